/*
 * Measures received signal strength: a reading thread, held by the GATE_RSSI_READING run gate and
 * by state_, reads the down-converter's detector word and combines its dB figure with AGC, RF
 * amplifier, configuration offset, receiver correction, external pad and AM depth into a dBm
 * level. Levels taken while the receive set-up stood still go into the MeterBase averaging
 * windows; every reading then refreshes the display, which converts mean, maximum and minimum into
 * the chosen units, steps the matching range table and sends a METER_READING. Other threads reach
 * the task through atomics, Mutex() and channelMutex_.
 */
#include "meters/rssi.h"

#include <cerrno>
#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/receiver.h"

std::atomic<RSSI*> g_Rssi{nullptr};

namespace rssi {

// Level offset in dB per configuration index, the value SetConfig216 stores; TakeReading reads it
// through LevelOffset.
const float kLevelOffset[kConfigCount] = {14.00f, 14.02f, 14.02f, 14.02f, 14.02f, 16.15f, 16.16f, 13.81f, 16.17f,
                                          5.01f,  5.02f,  5.02f,  5.02f,  5.02f,  7.15f,  7.16f,  0.0f,   0.0f,
                                          0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,
                                          0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f};

// 6.0206 (g - 11) dB.
const float kGainStep[16] = {-66.2266f, -60.206f, -54.1854f, -48.1648f, -42.1442f, -36.1236f, -30.103f, -24.0824f,
                             -18.0618f, -12.0412f, -6.0206f,  0.0f,       6.0206f,   12.0412f,  18.0618f, 24.0824f};

// Cubic in the AM depth percent, evaluated in Horner form; SetAmDepth keeps the depth in 0..100,
// where the added dB runs from about 0.002 at 0 % through 0.51 at 50 % to 1.77 at 100 %.
double AmCorrection(double d) {
  constexpr double c3 = -6.74048e-07, c2 = 2.5169e-04, c1 = -7.50194e-04, c0 = 1.95804e-03;
  return ((c3 * d + c2) * d + c1) * d + c0;
}

// The low 11 bits are the mantissa and bits 11..14 index kGainStep, whose steps are 20 log10(2)
// each; m = 0 with g = 11 gives 20 log10(2048) = 66.23 dB, and with g = 0 the step cancels that to
// 0 dB.
float GainOfWord(uint32_t word) {
  const uint32_t m = word & 0x7FFu;
  const uint32_t g = (word >> 11) & 0xFu;
  return static_cast<float>(20.0 * std::log10(2048.0 + m) + static_cast<double>(kGainStep[g]));
}

float LevelOffset(int32_t config) { return config >= 0 && config < kConfigCount ? kLevelOffset[config] : 0.0f; }

}  // namespace rssi

namespace {

constexpr int kAmTypeFirst = 9;
constexpr int kAmTypeLast = 15;
constexpr uint64_t kIdleMicros = 1000000;

MeterConfig RssiConfig() {
  MeterConfig c{};
  c.name = "RSSI";
  c.displayCode = rssi::kDisplay;
  c.readingCode = rssi::kReading;
  c.displayDestination = DEST_PEER;
  c.readingDestination = DEST_BOTH;
  c.rangeFieldsEveryStep = true;
  c.waitPollMicros = 30000;
  c.waitPollsPerReading = 16;
  return c;
}

// {lower, upper} with the thresholds equal to the bounds.
constexpr float kDbmRanges[8][2] = {{-120, -80}, {-100, -60}, {-80, -40}, {-60, -20},
                                    {-40, 0},    {-20, 20},   {0, 40},    {20, 60}};
constexpr float kUvRanges[11][2] = {{0, 0.1f}, {0.1f, 1}, {1, 2},   {2, 5},    {5, 10},   {10, 20},
                                    {20, 40},  {40, 60},  {60, 80}, {80, 100}, {100, 120}};
// Watt range i has an upper bound of mantissa 1, 2 or 5 times 10^(i/3 - 15) W: i = 0 is 1e-15, i =
// 10 is 2e-12 and i = 51 is 100.
constexpr int kWattRangeCount = 52;

// The display prefix of a watts range index.
struct Prefix {
  const char* units;
  // Scales watts into the prefix unit; OnRangeChanged stores it in multiplier_, which
  // UpdateDisplay applies to the report.
  float multiplier;
  // OnRangeChanged copies factor1 and spare1 into the record for rssi::kWatts, and factor2 and
  // spare2 for any other watts units.
  float factor1, spare1;  // units 1
  float factor2, spare2;  // units 2
};
constexpr Prefix kPrefixes[6] = {
    {"  fW  ", 1e15f, 10.0f, 15.0f, 10.0f, 9.0f}, {"  pW  ", 1e12f, 10.0f, 12.0f, 10.0f, 6.0f},
    {"  nW  ", 1e9f, 10.0f, 9.0f, 10.0f, 3.0f},   {"  uW  ", 1e6f, 10.0f, 6.0f, 10.0f, 0.0f},
    {"  mW  ", 1e3f, 10.0f, 3.0f, 10.0f, -3.0f},  {"  W  ", 1.0f, 1.0f, 0.0f, 10.0f, -6.0f},
};
// A range index before any range (-1) takes the first prefix.
const Prefix& PrefixOf(int32_t rangeIndex) {
  // Index 10 gives row 1, the pW prefix; index 45 and above all give row 5, since any row past 5
  // is capped.
  const int32_t row = rangeIndex < 0 ? 0 : rangeIndex / 9;
  return kPrefixes[row > 5 ? 5 : row];
}

bool IsWatts(int32_t units) { return units == rssi::kWatts || units == rssi::kWatts2; }

float DbmToWatts(float dbm) { return static_cast<float>(std::pow(10.0, dbm / 10.0) / 1000.0); }
float DbmToMicrovolts(float dbm) {
  return static_cast<float>(1e6 * std::sqrt(std::pow(10.0, dbm / 10.0) / 1000.0 * 50.0));
}

}  // namespace

RSSI::RSSI(bool startTask) : MeterBase(RssiConfig()) {
  SetRecord(0, MakeMeterDisplay({"RSSI", "dBm", "%3.2f", -110.0f, 10.0f, -110.0f, 43.0f, -1}));
  for (const auto& r : kDbmRanges) dbmRanges_.AddRange(r[0], r[1], r[0], r[1]);
  for (const auto& r : kUvRanges) uvRanges_.AddRange(r[0], r[1], r[0], r[1]);
  float previous = 0.0f;
  for (int i = 0; i < kWattRangeCount; ++i) {
    static constexpr float kMantissa[3] = {1.0f, 2.0f, 5.0f};
    const float upper = static_cast<float>(kMantissa[i % 3] * std::pow(10.0, i / 3 - 15));
    // The lower threshold is 90 % of the previous range's upper bound, and 0 for the first, so
    // range 1 spans 0..2e-15 with a lower threshold of 0.9e-15.
    wattRanges_.AddRange(0.0f, upper, 0.9f * previous, upper);
    previous = upper;
  }
  // wake_ starts at 0 and exists before the thread does, since the task waits on it as soon as
  // state_ is not 1.
  sem_init(&wake_, 0, 0);
  // With startTask false no thread runs, threadStarted_ stays false and the destructor skips all
  // gate and join handling.
  if (startTask) {
    if (StartThread(&thread_, ReadingTaskEntry, this, kPriorityService) == 0)
      threadStarted_ = true;
    else
      ASSERT_ERR("RSSI");
  }
}

RSSI::~RSSI() {
  stopping_.store(true);
  if (threadStarted_) {
    // The task stops by itself: the wake semaphore ends its wait, a closed
    // run gate lets it through once, and its sleeps see the stop within one slice.
    sem_post(&wake_);
    // The same parked flag decides both the extra post and the drain after the join, so the gate
    // is drained only when it was posted here.
    const bool parked = IsThreadRunning(GATE_RSSI_READING) == 0;
    if (parked) sem_post(RunGateSemaphore(GATE_RSSI_READING));
    pthread_join(thread_, nullptr);
    if (parked) DrainRunGate(RunGateSemaphore(GATE_RSSI_READING));
  }
  sem_destroy(&wake_);
}

// --- settings --------------------------------------------------------------------------

void RSSI::SetState(int32_t on) {
  // 1 means on, and the post wakes the task from its wait; 2 means off, the task stops at its next
  // state check, and this one update sends a report with INDICATOR 0.
  if (on != 0) {
    state_.store(1);
    sem_post(&wake_);
  } else {
    state_.store(2);
    UpdateDisplay();
  }
}

// Index into limits_: dBm, relative and any unknown units share 0, both watts codes 1, microvolts
// 2.
int RSSI::Family(int32_t units) {
  if (IsWatts(units)) return 1;
  if (units == rssi::kMicrovolts) return 2;
  return 0;
}

AUTO_RANGE* RSSI::TableOf(int32_t units) {
  if (IsWatts(units)) return &wattRanges_;
  if (units == rssi::kMicrovolts) return &uvRanges_;
  return &dbmRanges_;
}

AUTO_RANGE& RSSI::TableRef(Table t) const {
  switch (t) {
    case kWattsTable: return wattRanges_;
    case kMicrovoltTable: return uvRanges_;
    default: return dbmRanges_;
  }
}

void RSSI::SetUnits(int32_t units) {
  std::lock_guard<std::mutex> lock(Mutex());
  dbReference_ = 0.0f;
  units_.store(units);
  METER_DISPLAY& r = CurrentLocked();
  const int family = Family(units);
  r.low_limit = limits_[family][0];
  r.high_limit = limits_[family][1];
  if (IsWatts(units)) {
    r.SetUnits(PrefixOf(r.range_index).units);
  } else if (units == rssi::kMicrovolts) {
    r.SetUnits("uVolt");
  } else if (units == rssi::kRelative) {
    // The reference is window 0's mean at this moment, so a mean of -47.3 dBm shows as 0 dB now
    // and a later mean of -44.3 as 3 dB.
    dbReference_ = WindowLocked(0).Mean();
    r.SetUnits("dB");
  } else {
    r.SetUnits("dBm");
  }
  // The next display update re-applies a manual range, or picks the first
  // automatic one; either reports a change and sends the record.
  AUTO_RANGE* table = TableOf(units);
  if (table->GetMode() != AUTO_RANGE::MODE_AUTO)
    table->SetMode(AUTO_RANGE::MODE_MANUAL_CHOSEN);
  else
    table->Reset();
}

void RSSI::SetUnitsNotify(int32_t units) {
  SetUnits(units);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rssi::kSetUnits, units);
}

float RSSI::DbReference() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return dbReference_;
}

float RSSI::Multiplier() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return multiplier_;
}

void RSSI::ExtPadChanged() {
  const int32_t u = units_.load();
  // Re-applying clears dbReference_ and, for relative, takes a new reference from the current
  // mean; units outside kDbm..kMicrovolts become kRelative.
  SetUnits(u >= rssi::kDbm && u <= rssi::kMicrovolts ? u : rssi::kRelative);
}

void RSSI::SetConfig216(int32_t index) {
  std::lock_guard<std::mutex> lock(channelMutex_);
  configIndex_ = index;
  // The bump makes the next TakeReading's set-up sum differ from lastSetUp_, so that reading is
  // shown but not averaged.
  ++configChanges_;
}

int32_t RSSI::ConfigIndex() const {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return configIndex_;
}

void RSSI::SetDownConverter(TDM_DWN_CNVTR_DEF* channel) {
  bool detached;
  {
    std::lock_guard<std::mutex> lock(channelMutex_);
    channel_ = channel;
    ++configChanges_;
    detached = channel_ == nullptr;
  }
  if (detached) {
    if (AGC* agc = g_Agc.load()) agc->set_state(0);
  }
}

uint32_t RSSI::ReadDetector() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return channel_ != nullptr ? channel_->ReadDetector() : rssi::kNoChannelWord;
}

void RSSI::SetAmDepth(float percent) {
  // Not a number counts as no modulation.
  amDepth_.store(percent >= 0.0f ? (percent > 100.0f ? 100.0f : percent) : 0.0f);
}

void RSSI::RememberedLimits(int32_t units, float* low, float* high) const {
  std::lock_guard<std::mutex> lock(Mutex());
  const int family = Family(units);
  *low = limits_[family][0];
  *high = limits_[family][1];
}

// The second argument is unused; the bounds follow the current units, with relative dB sharing the
// dBm bounds -110..53.
float RSSI::ClampLimit(float v, bool) const {
  switch (units_.load()) {
    case rssi::kWatts: return clamp(0.0f, 100.0f, v);
    case rssi::kWatts2: return clamp(0.0f, 1e8f, v);
    case rssi::kMicrovolts: return clamp(0.0f, 1.2e8f, v);
    default: return clamp(-110.0f, 53.0f, v);
  }
}

void RSSI::OnLimitStored(bool high, float v, float previous) {
  // Remembered per family only when the value changed, so SetUnits can restore it when that family
  // is chosen again.
  if (v != previous) limits_[Family(units_.load())][high ? 1 : 0] = v;
}

// --- readings --------------------------------------------------------------------------

void RSSI::TakeReading() {
  uint32_t x = rssi::kNoChannelWord;
  uint32_t g = 1;
  int32_t config;
  RECEIVER* receiver = g_Receiver.load();
  const uint64_t chain = receiver != nullptr ? receiver->ChainChanges() : 0;
  uint64_t setUp = chain;
  {
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (channel_ != nullptr) {
      const uint32_t w = channel_->ReadDetector();
      x = 2048u + (w & 0x7FFu);
      g = (w >> 11) & 0xFu;
    }
    config = configIndex_;
    setUp += configChanges_;
  }
  // The reading counts towards the average only when the receive chain
  // stood still since the reading before (one reading period) and no retune
  // or gain setting is still on its way: a reading across a change, or of a
  // detector that has not caught up with it, belongs to no one set-up.
  const float gain = static_cast<float>(20.0 * std::log10(static_cast<double>(x)) + static_cast<double>(rssi::kGainStep[g]));
  AGC* agc = g_Agc.load();
  const float path =
      static_cast<float>((agc != nullptr ? agc->get_tos() : 0) + 20 * (receiver != nullptr ? receiver->RfAmp() : 0));
  // ChainChanges() is read a second time to catch a change during this reading; e.g. after
  // SetConfig216 the sum differs, this reading is skipped and lastSetUp_ takes the new sum, so the
  // next unchanged reading is averaged.
  const bool steady = setUp == lastSetUp_ &&
                      (receiver == nullptr || (receiver->ChainChanges() == chain && !receiver->RetunePending() &&
                                               receiver->GainOnHardware()));
  lastSetUp_ = setUp;
  // A configuration outside the table has no offset.
  const float offset = rssi::LevelOffset(config);
  float level = path + (offset - gain);
  if (receiver != nullptr) level = level + receiver->GetLevelCorrection(0.0f) - receiver->ExtPad();
  const int32_t type = demodType_.load();
  if (type >= kAmTypeFirst && type <= kAmTypeLast)
    level = static_cast<float>(level + rssi::AmCorrection(static_cast<double>(amDepth_.load())));
  if (steady) AddReading(level);
  lastReading_.store(level);
  UpdateDisplay();
}

void RSSI::UpdateDisplay() {
  const int32_t units = units_.load();
  const WindowFigures f = Figures();
  float value = f.mean, maximum = f.maximum, minimum = f.minimum;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    METER_DISPLAY& r = CurrentLocked();
    // The watts branch leaves factor, spare and multiplier_ as OnRangeChanged set them; the other
    // units reset them to 1, 0 and 1.
    if (IsWatts(units)) {
      value = DbmToWatts(value);
      maximum = DbmToWatts(maximum);
      minimum = DbmToWatts(minimum);
    } else {
      if (units == rssi::kDbm) {
        r.SetUnits("dBm");
      } else if (units == rssi::kMicrovolts) {
        value = DbmToMicrovolts(value);
        maximum = DbmToMicrovolts(maximum);
        minimum = DbmToMicrovolts(minimum);
        r.SetUnits("uVolts");
      } else {
        value -= dbReference_;
        maximum -= dbReference_;
        minimum -= dbReference_;
        r.SetUnits("dB");
      }
      r.factor = 1.0f;
      r.spare = 0.0f;
      multiplier_ = 1.0f;
    }
  }
  // A change of range sends the record (with a new watts prefix, OnRangeChanged).
  AutoRange(0, TableOf(units), value);
  // Read after AutoRange so a prefix chosen in this step already scales the report: 1.5e-12 W in
  // the pW range goes out as 1.5.
  const float m = Multiplier();
  METER_READING report;
  report.SetFloat(METER_READING::VALUE, value * m);
  report.SetFloat(METER_READING::MAXIMUM, maximum * m);
  report.SetFloat(METER_READING::MINIMUM, minimum * m);
  report.SetInt(METER_READING::INDICATOR, state_.load() == 1 ? 1 : 0);
  report.SetFloat(static_cast<int>(rssi::kReadingLastWord), lastReading_.load());
  SendReading(report);
}

void RSSI::OnRangeChanged(int record, AUTO_RANGE* table, int32_t) {
  const int32_t units = units_.load();
  if (!IsWatts(units) || table != &wattRanges_) return;
  METER_DISPLAY& r = RecordLocked(record);
  const Prefix& p = PrefixOf(r.range_index);
  r.SetUnits(p.units);
  r.factor = units == rssi::kWatts ? p.factor1 : p.factor2;
  r.spare = units == rssi::kWatts ? p.spare1 : p.spare2;
  multiplier_ = p.multiplier;
  r.range_low *= p.multiplier;
  r.range_high *= p.multiplier;
}

int32_t RSSI::WaitPolls(int32_t n) const { return n * 16; }

float RSSI::GetReading(int32_t inWatts) {
  const float dbm = Mean();
  return inWatts != 0 ? DbmToWatts(dbm) : dbm;
}

float RSSI::GetMax(int32_t inWatts) const {
  const float dbm = Maximum();
  return inWatts != 0 ? DbmToWatts(dbm) : dbm;
}

float RSSI::GetMin(int32_t inWatts) const {
  const float dbm = Minimum();
  return inWatts != 0 ? DbmToWatts(dbm) : dbm;
}

float RSSI::GetAverageReading(int32_t inWatts) {
  float dbm = 0.0f;
  // When the windows do not fill, -1.0f comes back without any watts conversion.
  if (!WaitForFullWindows()) return -1.0f;
  dbm = Mean();
  return inWatts != 0 ? DbmToWatts(dbm) : dbm;
}

// --- range tables ----------------------------------------------------------------------

void RSSI::RangeSetMode(Table t, int32_t mode) {
  std::lock_guard<std::mutex> lock(Mutex());
  TableRef(t).SetMode(mode);
}
void RSSI::RangeSetRange(Table t, int32_t index) {
  std::lock_guard<std::mutex> lock(Mutex());
  TableRef(t).SetRange(index);
}
int32_t RSSI::RangeMode(Table t) const {
  std::lock_guard<std::mutex> lock(Mutex());
  return TableRef(t).GetMode();
}
int32_t RSSI::RangeIndex(Table t) const {
  std::lock_guard<std::mutex> lock(Mutex());
  return TableRef(t).GetRange();
}
void RSSI::RangeSetDebug(Table t, int32_t on) {
  std::lock_guard<std::mutex> lock(Mutex());
  TableRef(t).SetDebug(on);
}
void RSSI::RangeLimitsText(Table t, char* buffer) const {
  std::lock_guard<std::mutex> lock(Mutex());
  TableRef(t).GetLimitsText(buffer);
}

// --- reading task ----------------------------------------------------------------------

void RSSI::ReadingPause(uint32_t micros) {
  constexpr uint64_t kSlice = 100000;
  uint64_t left = micros;
  while (left > 0 && !stopping_.load()) {
    // Sleeps in slices of at most 100 ms, so 250000 µs runs as 100000, 100000 and 50000, and a
    // stop is seen within one slice.
    const uint64_t step = left < kSlice ? left : kSlice;
    platform::SleepMicros(step);
    left -= step;
  }
}

void* RSSI::ReadingTaskEntry(void* self) {
  static_cast<RSSI*>(self)->ReadingTask();
  return nullptr;
}

void RSSI::ReadingTask() {
  while (WaitWhileStopped(GATE_RSSI_READING) && !stopping_.load()) {
    if (state_.load() != 1) {
      while (sem_wait(&wake_) != 0 && errno == EINTR) {
      }
      if (stopping_.load()) break;
      // Posts left over from repeated SetState(1) calls wake the task after it is off; it then
      // idles for kIdleMicros and waits again.
      if (state_.load() != 1) {
        ReadingPause(kIdleMicros);
        continue;
      }
    }
    TakeReading();
    ReadingPause(periodMicros_.load());
  }
}
