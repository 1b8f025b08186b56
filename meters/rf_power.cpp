/*
 * Runs the RF power meter: a reading task takes pairs of low- and high-path counts from a queue,
 * subtracts the zero, passes them through the calibration curves and the frequency response to get
 * dBm, picks a path, adds the external attenuation and feeds watts into the meter window, then
 * reports mean, extremes, indicator and peak. Control calls move the task between parked (waiting
 * on wake_) and sampling (blocked on the queue): a queued wake sample signals off and posting
 * wake_ signals on. Two display records, watts and dBm, are rescaled when the attenuation changes
 * the full scale. Procedures stop sampling with StopForProcedure and restore it with
 * RestartAfterProcedure.
 */
#include "meters/rf_power.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/receiver.h"

std::atomic<RFPOWER*> g_Rfpower{nullptr};

// Entry 0 is the default, entry 1 is used when mfioAbove9 is set, and set_rf_version switches such
// hardware to entry 2 for an RF version of 2 or more. Each entry gives the full scales, the dBm
// format, the path window, the limit clamps and the indicator threshold.
const RfPowerVariant kRfPowerVariants[3] = {
    {20.0f, 43.0f, "%3.1f", {10, 29, 26, 43}, {0, 43}, {0, 43}, 17.0f},
    {24.0f, 47.0f, "%3.2f", {14, 33, 30, 47}, {4, 47}, {4, 47}, 20.0f},
    {28.0f, 51.0f, "%3.2f", {16, 35, 34, 51}, {6, 49}, {8, 51}, 20.0f},
};

namespace {

// This is the smallest watt value RfPowerDbm takes a logarithm of.
constexpr double kWattFloor = 5e-8;
constexpr uint64_t kOneSecond = 1000000;

struct Sample {
  float low;
  float high;
};

MeterConfig RfPowerConfig() {
  MeterConfig c{};
  c.name = "RFPOWER";
  c.displayCode = rfpow::kDisplay;
  c.readingCode = rfpow::kReading;
  c.displayDestination = DEST_PEER;
  c.readingDestination = DEST_BOTH;
  // Two records (watts and dBm) share one averaging window, whose length can be set from 1 to 99.
  c.recordCount = 2;
  c.windowCount = 1;
  c.averageMin = 1;
  c.averageMax = 99;
  c.clampLimits = true;
  c.waitPollMicros = 30000;
  c.waitPollsPerReading = 15;
  return c;
}

void SemWait(sem_t* s) {
  // Retries only when a signal interrupts the wait; any other failure returns at once.
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

}  // namespace

// dBm to watts: 30 dBm gives 10^3 / 1000 = 1 W.
float RfPowerWatts(float dbm) { return static_cast<float>(std::pow(10.0, dbm / 10.0) / 1000.0); }

float RfPowerDbm(double watts) {
  // The negated comparison also catches NaN, so zero, negative and NaN input never reach log10.
  if (!(watts >= kWattFloor)) return static_cast<float>(kWattFloor);
  return static_cast<float>(10.0 * std::log10(1000.0 * watts));
}

RFPOWER::RFPOWER(bool mfioAbove9, bool startTask)
    : MeterBase(RfPowerConfig()),
      mfioAbove9_(mfioAbove9),
      variant_(&kRfPowerVariants[mfioAbove9 ? 1 : 0]),
      queue_(sizeof(Sample), kQueueEntries, 0) {
  // The path window is copied so that set_rf_version can replace it together with the variant.
  std::memcpy(window_, variant_->window, sizeof window_);
  FillRecords(*variant_);
  SelectRecord(kWattRecord);
  // The range tables exist before the task starts: the commands reach them at any time.
  const float wattSteps[11][2] = {{0, 0.1f},  {0.09f, 0.2f}, {0.18f, 0.5f}, {0.45f, 1},  {0.9f, 2},    {1.8f, 5},
                                  {4.5f, 10}, {9, 20},       {18, 50},      {45, 100},   {90, 200}};
  // Each watt step runs from 0 to its upper value and moves down below the first figure: the 0.2 W
  // step moves down under 0.09 W.
  for (const auto& s : wattSteps) wattRanges_.AddRange(0, s[1], s[0], s[1]);
  dbmRanges_.AddRange(20, 40, 20, 40);
  dbmRanges_.AddRange(40, 53, 36, 53);
  lowTable_.assign(11, RfPowerLinPoint{0.0f, 0});
  highTable_.assign(11, RfPowerLinPoint{0.0f, 0});
  respTable_.assign(5, RfPowerRespPoint{0.0f, 0.0f});
  pending_.assign(5, 0);
  lowCurve_.SetClamp(0);
  highCurve_.SetClamp(0);
  // The semaphore must exist before the task starts, because the task's first pass with the meter
  // off waits on it.
  sem_init(&wake_, 0, 0);
  if (startTask) {
    if (StartThread(&thread_, ReadingTaskEntry, this, 30) == 0)
      threadStarted_ = true;
    else
      ASSERT_ERR("RFPOWER");
  }
}

RFPOWER::~RFPOWER() {
  stopping_.store(true);
  // Both wakes are needed because the task may be parked on wake_ or blocked in GetQueue.
  // stopping_ is set first so the woken task breaks out instead of sampling again.
  sem_post(&wake_);
  Sample s{kWakeLow, kWakeHigh};
  queue_.PutQueue(&s);
  if (threadStarted_) StopThread(&thread_);
  sem_destroy(&wake_);
}

void RFPOWER::FillRecords(const RfPowerVariant& v) {
  SetRecord(kWattRecord, MakeMeterDisplay({"RF-Power", "Watts", "%3.2f", 0.1f, v.wattHigh, 0.0f, v.wattHigh, 0}));
  SetRecord(kDbmRecord, MakeMeterDisplay({"RF-Power", "dBm  ", v.dbmFormat, 1.0f, v.dbmHigh, 0.0f, v.dbmHigh, 0}));
}

float RFPOWER::Convert(float watts) const { return units_.load() != 0 ? watts : RfPowerDbm(watts); }

// --- control ---------------------------------------------------------------------

void RFPOWER::QueueWake() {
  int32_t dl = debugLow_.load(), dh = debugHigh_.load();
  // When either debug value is non-zero, that pair is queued in place of the wake pair.
  Sample s = (dl != 0 || dh != 0) ? Sample{static_cast<float>(dl), static_cast<float>(dh)} : Sample{kWakeLow, kWakeHigh};
  if (queue_.PutQueue(&s) != 0) TRACE_PRINT("RFPOWER::FillQueue Put error\n");
}

int RFPOWER::SetState(int on) {
  int previous = state_.load();
  if (on == 0) {
    // The task is blocked on the queue while it samples, so switching off queues a sample to wake
    // it. On its next pass it finds the state off and removes the sampling function.
    state_.store(0);
    QueueWake();
  } else {
    state_.store(1);
    // Switching on posts wake_ to free a task parked with the meter off. The previous state is
    // returned so callers can restore it.
    sem_post(&wake_);
    SendDisplay();
  }
  return previous;
}

void RFPOWER::FillQueue(float low, float high) {
  int32_t dl = debugLow_.load(), dh = debugHigh_.load();
  Sample s = (dl != 0 || dh != 0) ? Sample{static_cast<float>(dl), static_cast<float>(dh)} : Sample{low, high};
  if (queue_.PutQueue(&s) != 0) TRACE_PRINT("RFPOWER::FillQueue Put error\n");
}

void RFPOWER::SetUnits(int watts) {
  units_.store(watts);
  // A non-zero units_ means watts; Convert and the record choice both follow it.
  SelectRecord(watts != 0 ? kWattRecord : kDbmRecord);
  SendDisplay();
}

void RFPOWER::SendDisplay() {
  MeterBase::SendDisplay();
  // Every display send is followed by the unit flag for the peer.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rfpow::kUnits, units_.load());
}

void RFPOWER::SetRangeSelection(int sel) {
  // Only the three selections exist; anything else would leave the path undefined.
  if (sel < 0 || sel > 2) {
    ERR_PRINT("RFPOWER::SetRangeSelection err %d\n", sel);
    return;
  }
  rangeSelection_.store(sel);
  // Selection 2 (automatic) starts on the high path; ProcessSample then moves it using the window.
  path_.store(sel == 2 ? 1 : sel);
}

int RFPOWER::SetExtAtten(float pad) {
  float a = -pad;
  int result = 0;
  // The pad is negated into the stored attenuation: a pad of -60 becomes 60, is cut to 50 and
  // returns -1. Values within 0.01 of zero become exactly 0.
  if (a > 50.0f) {
    a = 50.0f;
    result = -1;
  } else if (a < -50.0f) {
    a = -50.0f;
    result = -2;
  } else if (std::fabs(a) <= 0.01f) {
    a = 0.0f;
  } else if (std::isnan(a)) {
    a = 0.0f;
    result = -2;
  }
  extAtten_.store(a);
  ReConfigMeter(kWattRecord, a);
  ReConfigMeter(kDbmRecord, a);
  return result;
}

void RFPOWER::ReConfigMeter(int record, float atten) {
  std::lock_guard<std::mutex> lock(Mutex());
  METER_DISPLAY& r = RecordLocked(record);
  if (record == kWattRecord) {
    // The watt full scale is 200 with a positive attenuation and 20 otherwise. Going from 20 to
    // 200 gives a ratio of 10, so the alarm limits are multiplied by 10.
    int32_t code = atten > 0.0f ? 200 : 20;
    int32_t old = wattCode_.load();
    if (code == old) return;
    // A stored code of 0 is refused here, because it would make the ratio divide by zero.
    if (old == 0) {
      ERR_PRINT("RFPOWER::ReConfigMeter atten err\n");
      return;
    }
    float ratio = static_cast<float>(code) / static_cast<float>(old);
    r.low_limit *= ratio;
    r.high_limit *= ratio;
    r.range_high = static_cast<float>(code);
    wattCode_.store(code);
  } else {
    int32_t code = atten > 0.0f ? 53 : 43;
    int32_t old = dbmCode_.load();
    if (code == old) return;
    r.range_high = static_cast<float>(code);
    dbmCode_.store(code);
    // The limits move with the full scale (not on the first setting), held to the variant's clamps.
    if (old != 0) {
      // The dBm scale moves between 43 and 53, so a change shifts both limits by ±10 dB before
      // clamping.
      float shift = static_cast<float>(code - old);
      r.low_limit = std::clamp(r.low_limit + shift, variant_->lowClamp[0], variant_->lowClamp[1]);
      r.high_limit = std::clamp(r.high_limit + shift, variant_->highClamp[0], variant_->highClamp[1]);
    }
  }
}

float RFPOWER::ClampLimit(float v, bool high) const {
  // In watts the limits are held to 0..100; in dBm they use the current variant's clamps.
  if (units_.load() != 0) return std::clamp(v, 0.0f, 100.0f);
  const float* c = high ? variant_->highClamp : variant_->lowClamp;
  return std::clamp(v, c[0], c[1]);
}

void RFPOWER::OnAverageSet(int32_t) { peak_.store(0.0f); }

void RFPOWER::ClearReadings() {
  peak_.store(0.0f);
  windowCounter_.store(0);
  MeterBase::ClearReadings();
  UpdateMeter();
}

void RFPOWER::SetDebugRaw(int32_t low, int32_t high) {
  debugLow_.store(low);
  debugHigh_.store(high);
}

void RFPOWER::ResetMaximum() {
  std::lock_guard<std::mutex> lock(Mutex());
  WindowLocked(0).max = -FLT_MAX;
}

void RFPOWER::ResetMinimum() {
  std::lock_guard<std::mutex> lock(Mutex());
  WindowLocked(0).min = FLT_MAX;
}

void RFPOWER::ResetMean() {
  std::lock_guard<std::mutex> lock(Mutex());
  RunningStats& s = WindowLocked(0);
  s.mean = 0.0f;
  s.writeIndex = 0;
  s.count = 0;
}

void RFPOWER::set_rf_version(const char* text) {
  size_t length = text != nullptr ? strnlen(text, 64) : 0;
  if (length != 3 || text[0] != '0' || text[1] != 'x') {
    ERR_PRINT("AGC::set_rf_version invalid version string : length %d  string %s\n", static_cast<int>(length),
              text != nullptr ? text : "");
    return;
  }
  // Only "0x" followed by one character is accepted; a non-digit third character gives version 0,
  // so "0x3" gives 3.
  int version = (text[2] >= '0' && text[2] <= '9') ? text[2] - '0' : 0;
  rfVersion_.store(version);
  TRACE_PRINT("AGC::set_rf_version %d\n", version);
  // Switching to entry 2 refills both records and the window; the records' current limits are
  // replaced.
  if (mfioAbove9_ && version >= 2) {
    variant_ = &kRfPowerVariants[2];
    FillRecords(*variant_);
    std::memcpy(window_, variant_->window, sizeof window_);
  }
}

// --- queries -----------------------------------------------------------------------

float RFPOWER::GetReading(int dbm) {
  // The window holds watts; a non-zero dbm converts the figure on the way out.
  float w = Mean();
  return dbm != 0 ? RfPowerDbm(w) : w;
}

float RFPOWER::GetMaxReading(int dbm) {
  float w = Maximum();
  return dbm != 0 ? RfPowerDbm(w) : w;
}

float RFPOWER::GetMinReading(int dbm) {
  float w = Minimum();
  return dbm != 0 ? RfPowerDbm(w) : w;
}

float RFPOWER::GetAverageReading(int dbm) {
  // -1 is returned when the windows do not fill in time.
  if (!WaitForFullWindows()) return -1.0f;
  float w = Mean();
  return dbm != 0 ? RfPowerDbm(w) : w;
}

// --- the reading task --------------------------------------------------------------

void RFPOWER::UpdateMeter() {
  int counter = windowCounter_.load() + 1;
  // Every kPeakWindow-th call clears the peak and the window maximum and sends no reading that
  // time.
  if (counter > kPeakWindow - 1) {
    peak_.store(0.0f);
    ResetMaximum();
    windowCounter_.store(0);
    return;
  }
  windowCounter_.store(counter);
  WindowFigures f = Figures();
  float mean = Convert(f.mean), maximum = Convert(f.maximum), minimum = Convert(f.minimum);
  if (maximum > peak_.load()) peak_.store(maximum);
  float meanDbm = RfPowerDbm(f.mean);
  // The indicator is on only while the meter is on and the mean is at least the attenuation plus
  // the variant's threshold: 17 dB over the attenuation for entry 0.
  int indicator =
      state_.load() == 1 && !std::isnan(meanDbm) && meanDbm >= extAtten_.load() + variant_->indicatorDb ? 1 : 0;
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, mean);
  r.SetFloat(METER_READING::MAXIMUM, maximum);
  r.SetFloat(METER_READING::MINIMUM, minimum);
  r.SetInt(METER_READING::INDICATOR, indicator);
  float peak = peak_.load();
  // The peak goes in field 9 of the reading, in the same units as the other figures.
  r.SetFloat(9, peak);
  lastPeak_.store(peak);
  SendReading(r);
}

void* RFPOWER::ReadingTaskEntry(void* self) {
  static_cast<RFPOWER*>(self)->ReadingTask();
  return nullptr;
}

void RFPOWER::ReadingTask() {
  while (WaitWhileStopped(GATE_RFPOWER_READING) && !stopping_.load()) {
    if (state_.load() == 0) {
      // Only a sampling function this task installed is removed: the first
      // pass at start-up finds none, and removing it would be an error.
      if (samplingActive_.load() != 0) DISPATCHERTOOL(DEST_LOCAL).SendMsg(rfpow::kSpiRemoveSampling);
      samplingActive_.store(0);
      UpdateMeter();
      SemWait(&wake_);
      if (stopping_.load()) break;
      if (state_.load() == 0) {
        // A post that finds the meter still off (for example from the destructor's race or a later
        // off) sleeps a second and parks again.
        platform::SleepMicros(kOneSecond);
        continue;
      }
    }
    // On without the sampling function (also when the meter was switched on
    // before the task's first pass): install it.
    if (samplingActive_.load() == 0) {
      // The same flag that guards removal guards installation, so the function is never installed
      // twice.
      DISPATCHERTOOL(DEST_LOCAL).SendMsg_2int(rfpow::kSpiAddSampling, 2, rfpow::kSamplingPeriodMicros);
      samplingActive_.store(1);
    }
    Sample s{};
    if (queue_.GetQueue(&s) != 0) {
      TRACE_PRINT("RFPOWER::ReadingTask GetQueue error");
      platform::SleepMicros(kOneSecond);
      continue;
    }
    if (stopping_.load()) break;
    ProcessSample(s.low, s.high);
  }
}

void RFPOWER::ProcessSample(float low, float high) {
  rawLow_.store(low);
  rawHigh_.store(high);
  // While zeroCountdown_ is positive, each sample becomes the new zero and no reading is made. The
  // last one tells the peer that zeroing is done.
  if (zeroCountdown_.load() > 0) {
    int left = zeroCountdown_.fetch_sub(1) - 1;
    zeroLow_.store(low);
    zeroHigh_.store(high);
    TRACE_PRINT("RFPOWER::ReadingTask Zero [%f %f]\n", static_cast<double>(low), static_cast<double>(high));
    if (left <= 0) DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rfpow::kZeroDone, 0);
    return;
  }
  float cl = low - zeroLow_.load();
  float ch = high - zeroHigh_.load();
  countsLow_.store(cl);
  countsHigh_.store(ch);
  // Calibration state 1 only reports raw, zero and net counts of the current path to the peer.
  if (calState_.load() == 1) {
    bool hi = path_.load() == 1;
    float raw = hi ? high : low, zero = hi ? zeroHigh_.load() : zeroLow_.load(), net = hi ? ch : cl;
    auto u = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
    DISPATCHERTOOL(DEST_PEER).SendMsg_4uint(rfpow::kLiveCounts, u(raw), u(zero), u(net), 0);
    return;
  }
  if (cl < 0.0f) {
    TRACE_PRINT("RFPOWER::ReadingTask low_power Zero error [%f]\n", static_cast<double>(cl));
    cl = 0.0f;
  }
  if (ch < 0.0f) {
    TRACE_PRINT("RFPOWER::ReadingTask high_power Zero error [%f]\n", static_cast<double>(ch));
    ch = 0.0f;
  }
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    float y;
    // The spline is tried first and the linear table is the fallback; if both fail the zeroed
    // count passes on unconverted.
    if (lowCurve_.DoSpline(cl, &y, 2) == 0 || lowCurve_.DoLinear(cl, &y) == 0)
      cl = y;
    else
      ERR_PRINT("RFPOWER::Spline err, Curve_Low\n");
    if (highCurve_.DoSpline(ch, &y, 2) == 0 || highCurve_.DoLinear(ch, &y) == 0)
      ch = y;
    else
      ERR_PRINT("RFPOWER::Spline err, Curve_High\n");
  }
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) {
    ERR_PRINT("RFPOWER::ReadingTask RecObj Err\n");
    return;
  }
  // Calibration state 2 uses the low-path curve value directly, with no frequency response, path
  // choice or attenuation.
  if (calState_.load() == 2) {
    reading_.store(cl);
    AddReading(RfPowerWatts(cl));
    UpdateMeter();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    float y;
    if (respCurve_.DoSpline(static_cast<float>(rec->TunedFreq()), &y, 2) == 0) {
      cl += y;
      ch += y;
    } else {
      ERR_PRINT("RFPOWER::Freq_Response err, Curve_Low\n");
    }
  }
  // A wake sample queued by SetState(0) reaches here and is dropped instead of entering the
  // window.
  if (state_.load() == 0) return;
  int sel = rangeSelection_.load();
  int path = path_.load();
  if (sel == 0) {
    path = 0;
  } else if (sel == 1) {
    path = 1;
  } else {
    // Automatic selection uses hysteresis: above window_[1] on the low path it moves to high, and
    // below window_[2] on the high path it moves back. With entry 0, cl 30 and ch 25 both hold,
    // and the later test wins, giving path 0.
    if (cl > window_[1]) path = 1;
    if (ch < window_[2]) path = 0;
  }
  path_.store(path);
  float dbm = (path == 0 ? cl : ch) + extAtten_.load();
  reading_.store(dbm);
  float watts = RfPowerWatts(dbm);
  int32_t wattStep = AutoRange(kWattRecord, &wattRanges_, watts, false);
  int32_t dbmStep = AutoRange(kDbmRecord, &dbmRanges_, dbm, false);
  // A positive step from AutoRange means the range changed, so the records are rescaled and the
  // display resent.
  if (wattStep > 0) {
    ReConfigMeter(kWattRecord, extAtten_.load());
    SendDisplay();
  }
  if (dbmStep > 0) {
    ReConfigMeter(kDbmRecord, extAtten_.load());
    SendDisplay();
  }
  // The state is checked again because SetState may switch the meter off while this sample is
  // processed.
  if (state_.load() == 1) {
    AddReading(watts);
    if (state_.load() == 1) UpdateMeter();
  }
}

bool RFPOWER::TakeQueuedSample(float* low, float* high) {
  // Returns false without taking anything when EmptyState reports 2 or the get fails.
  if (queue_.EmptyState() == 2) return false;
  Sample s{};
  if (queue_.GetQueue(&s) != 0) return false;
  *low = s.low;
  *high = s.high;
  return true;
}

// --- procedures --------------------------------------------------------------------

void RFPOWER::ProcedurePause(uint32_t micros) { platform::SleepMicros(micros); }

bool RFPOWER::StopForProcedure(const char* who, int* previous) {
  *previous = state_.load();
  state_.store(0);
  QueueWake();
  // The task clears samplingActive_ once it sees the state off. This loop waits for that in
  // half-second steps, up to kStopWaitSteps steps.
  for (int step = 0; samplingActive_.load() != 0; ++step) {
    if (step >= kStopWaitSteps) {
      ERR_PRINT("%s: the reading task did not stop sampling in 10 s; given up\n", who);
      return false;
    }
    ProcedurePause(500000);
  }
  return true;
}

void RFPOWER::RestartAfterProcedure(int previous) {
  // The meter is switched on again only if it was on before the procedure, using the same wake as
  // SetState.
  if (previous == 0) return;
  state_.store(1);
  sem_post(&wake_);
  SendDisplay();
}
