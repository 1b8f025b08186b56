/*
 * Calibrates the generator's output level point by point. Calibrate takes the current port's
 * constants and sets the generator up for a carrier. For each window frequency, LevelPoint sets a
 * leveler code, takes a reference reading and moves the code by a slope estimate until the reading
 * lies within the tolerance. Readings come from the step's own external meter or from the peer,
 * whose answers PutReading queues in readings_. The slope and code carry over between points, Stop
 * sets a flag the loops poll, and only a run that finishes every point asks for the port's table
 * to be saved.
 */
#include "calibration/gen_cal.h"

#include <cmath>
#include <cstdlib>

#include "calibration/cal_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/internal_meter.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/spi.h"
#include "platform/sleeper.h"
#include "rf/gen_codes.h"
#include "rf/generator.h"

// --- the hardware the step drives -------------------------------------------------------------

int GenCalHardware::Port() {
  GENERATOR* g = g_Generator.load();
  return g != nullptr ? static_cast<int>(g->GetPort()) : -1;
}

void GenCalHardware::SetAlc(uint32_t code) {
  if (GENERATOR* g = g_Generator.load()) g->SetAlc(code);
}

int GenCalHardware::CalPointCapture(int index, float mhz) {
  GENERATOR* g = g_Generator.load();
  return g != nullptr ? g->CalPointCapture(index, mhz) : -1;
}

int GenCalHardware::ReadRfStatus() {
  SPI* spi = g_Spi.load();
  return spi != nullptr ? spi->Read_Rf_Status() : 0;
}

uint32_t GenCalHardware::ReadGenLevel() {
  SPI* spi = g_Spi.load();
  return spi != nullptr ? spi->Read_Gen_Level() : 0;
}

// --- the leveling rules -----------------------------------------------------------------------

namespace gencal {

namespace {
constexpr PortConstants kPorts[] = {
    {-50.0f, 2000, 1, 50},  // T/R
    {-30.0f, 2500, 2, 0},   // ANT
    {-5.0f, 1000, 4, 0},    // VSWR
};
}  // namespace

// Port codes outside 0..2 give null, which Calibrate turns into -1 without sending any set-up or
// result message.
const PortConstants* ConstantsOf(int port) { return port >= 0 && port <= 2 ? &kPorts[port] : nullptr; }

std::vector<float> PointFrequencies(float low, float high, float step, int npoints) {
  std::vector<float> points;
  if (npoints < 1) return points;
  points.reserve(static_cast<size_t>(npoints));
  // The default grid is 2, 10 and 20 MHz, then 40 to 980 by 20, and finally 999: 3 + 48 + 1 = 52
  // points. Any window whose count works out to 52 gets this grid whatever its low, high and step.
  if (npoints == kDefaultPoints) {
    points = {2.0f, 10.0f, 20.0f};
    for (int i = 0; i < 48; ++i) points.push_back(40.0f + 20.0f * static_cast<float>(i));
    points.push_back(999.0f);
    return points;
  }
  float f = low;
  for (int i = 0; i < npoints; ++i) {
    if (i > 0) f = f < high ? f + step : high;
    points.push_back(f);
  }
  return points;
}

bool Converged(float reading, float target, float tolerance) {
  return target - tolerance < reading && reading < target + tolerance;
}

float UpdateSlope(float slope, int previousCode, int code, float previousReading, float reading) {
  const float d = std::fabs(reading - previousReading);
  if (!(d > 0.04f)) return slope;
  // Codes per 0.01 dB: codes 2000 to 2030 with readings -50.5 to -50.2 give 30 / (0.3 * 100) =
  // 1.0.
  const float s = static_cast<float>(std::abs(code - previousCode)) / (d * 100.0f);
  return s > 0.0f ? s : slope;
}

int NextCode(int code, float delta, float reading, float target) {
  // Large changes are capped at 500 codes, and a change under one code in size still moves the
  // code by one, so every call returns a code different from the one passed in.
  if (std::fabs(delta) > 500.0f) delta = delta > 0.0f ? 500.0f : -500.0f;
  else if (delta > -1.0f && delta < 0.0f) return code - 1;
  else if (delta == 0.0f) return reading < target ? code - 1 : code + 1;
  else if (delta > 0.0f && delta < 1.0f) return code + 1;
  const double d = delta;
  // Rounds half away from zero: delta 3.4 gives code + 3, and delta -2.6 gives -3.1, truncated to
  // code - 3.
  return code + static_cast<int>(d > 0.0 ? d + 0.5 : d - 0.5);
}

}  // namespace gencal

// --- the step ---------------------------------------------------------------------------------

namespace {

constexpr uint64_t kMs = 1000;
void Pause(uint64_t ms) { platform::SleepMicros(ms * kMs); }

void Local1(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(code, value); }

}  // namespace

GEN_CAL::GEN_CAL(CAL_BASE* next) : CAL_BASE(next), readings_(sizeof(uint32_t), 5, 0) {}

GEN_CAL::~GEN_CAL() = default;

int GEN_CAL::Start(int /*arg*/, int flag) {
  Calibrate(flag);
  return 0;
}

int GEN_CAL::Stop(int /*arg*/) {
  stop_.store(1);
  return 0;
}

int GEN_CAL::PutReading(uint32_t value) {
  readings_.PutQueue(&value);  // a full queue drops it
  return 0;
}

void GEN_CAL::SetElimit(float value) { elimit_.store(value); }

int GEN_CAL::SetCalWindow(float low, float high, float step) {
  if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step) || !(step > 0.0f)) {
    ERR_PRINT("GEN_CAL::SetCalWindow %f %f %f refused: the step must be above 0 and every value finite\n", low, high,
              step);
    return -1;
  }
  std::lock_guard<std::mutex> hold(windowLock_);
  // Low is raised to at least 2 MHz, high lowered to at most 999, and the step cut to the span.
  // Low 100, high 200 and step 30 give int(100 / 30 + 1) = 4 points: 100, 130, 160 and 190.
  window_.low = low > 2.0f ? low : 2.0f;
  window_.high = high < 999.0f ? high : 999.0f;
  const float span = window_.high - window_.low;
  window_.step = span > step ? step : span;
  // A window of one frequency (low and high equal) is one point.
  window_.npoints = window_.step != 0.0f ? static_cast<int>(span / window_.step + 1.0f) : 1;
  TRACE_PRINT("GEN_CAL::SetCalWindow npoint = %d\n", window_.npoints);
  return 0;
}

GEN_CAL::Window GEN_CAL::GetWindow() {
  std::lock_guard<std::mutex> hold(windowLock_);
  return window_;
}

void GEN_CAL::Qry_Pwr() { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kMeterClose, 0); }
void GEN_CAL::Cls_Pwr_Meter_Sta() { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kMeterOpen, 0); }

void GEN_CAL::SetGenLvler(int code) {
  TRACE_PRINT("GEN_CAL::SetGenLvler lvl=[%d]\n", code);
  Hardware().SetAlc(static_cast<uint32_t>(code) & 0xFFFFu);
}

void GEN_CAL::SetHardware(GenCalHardware* hardware) { hardware_.store(hardware); }

GenCalHardware& GEN_CAL::Hardware() {
  GenCalHardware* h = hardware_.load();
  return h != nullptr ? *h : defaultHardware_;
}

bool GEN_CAL::TakeStop() { return stop_.exchange(0) != 0; }

bool GEN_CAL::Reading(int flag, int index, int npoints, float* reading) {
  if (flag == 0) {
    // Points are numbered from 1 for the peer. An answer that is infinite or NaN counts as no
    // reading.
    DISPATCHERTOOL(DEST_PEER).SendMsg_2int(cal::kGenReadingRequest, index + 1, npoints);
    uint32_t bits = 0;
    const int limit = ReferenceReadingTimeoutMs();
    if (readings_.GetQueueTimed(&bits, static_cast<uint64_t>(limit) * 1000u) != 0) {
      ERR_PRINT("GEN_CAL::Calibrate no reading from the peer for point %d within %d ms\n", index + 1, limit);
      return false;
    }
    *reading = WordFloat(bits);
    return std::isfinite(*reading);
  }
  Pause(100);
  bool first = true;
  // With its own meter, the step polls the RF status up to kMaxAdjustments times, 100 ms apart,
  // until it reads 0. On the first unsettled poll it also reads the generator level and takes one
  // meter reading whose value is discarded.
  for (int tries = 0; Hardware().ReadRfStatus() != 0; ++tries) {
    if (tries >= gencal::kMaxAdjustments) {
      ERR_PRINT("GEN_CAL::Calibrate the RF status stays unsettled\n");
      return false;
    }
    Pause(100);
    if (first) {
      Hardware().ReadGenLevel();
      meter_.Read();
      first = false;
    }
  }
  const double value = meter_.Read();
  *reading = static_cast<float>(value);
  return std::isfinite(value);
}

GEN_CAL::Outcome GEN_CAL::LevelPoint(int flag, int index, int npoints, float freq, float target, float tolerance,
                                     float* slope, int* code) {
  // floor and ceiling record that the previous step was clamped to 0 or kCodeMax. A second clamp
  // on the same side fails the point, and a step strictly inside the range clears both.
  bool floor = false, ceiling = false, first = true;
  int previousCode = 0;
  float previousReading = 0.0f;
  for (int adjustments = 0;; ++adjustments) {
    SetGenLvler(*code);
    float reading = 0.0f;
    if (!Reading(flag, index, npoints, &reading)) return Outcome::Failed;
    if (gencal::Converged(reading, target, tolerance)) {
      Hardware().CalPointCapture(index, freq);  // a frequency mismatch is ignored
      return Outcome::Converged;
    }
    if (!first) *slope = gencal::UpdateSlope(*slope, previousCode, *code, previousReading, reading);
    // delta is the required code change: slope 1, target -50 and reading -50.3 give 1 * 0.3 * 100
    // = 30 codes up.
    const float delta = *slope * (target - reading) * 100.0f;
    int next = gencal::NextCode(*code, delta, reading, target);
    if (next <= 0) {
      if (floor) return Outcome::Failed;
      next = 0;
      floor = true;
    } else if (next >= gencal::kCodeMax) {
      if (ceiling) return Outcome::Failed;
      next = gencal::kCodeMax;
      ceiling = true;
    } else {
      floor = ceiling = false;
    }
    previousCode = *code;
    previousReading = reading;
    first = false;
    *code = next;
    if (TakeStop()) return Outcome::Stopped;
    // After 200 code changes without convergence the point fails, which ends the whole run.
    if (adjustments + 1 >= gencal::kMaxAdjustments) {
      ERR_PRINT("GEN_CAL::Calibrate point %d at %f MHz did not settle in %d adjustments\n", index + 1, freq,
                gencal::kMaxAdjustments);
      return Outcome::Failed;
    }
  }
}

int GEN_CAL::Calibrate(int flag) {
  // With the default elimit of 0.1 the tolerance is 0.01, so a point settles when the reading is
  // within 0.01 dB of the target.
  const float tolerance = elimit_.load() / 10.0f;
  const Window w = GetWindow();
  stop_.store(0);
  running_.store(1);
  // Readings left from an earlier run belong to it.
  uint32_t stale;
  while (readings_.GetQueueTimed(&stale, 0) == 0) {
  }
  const int port = Hardware().Port();
  TRACE_PRINT("GenCalibrate port %d\n", port);
  const gencal::PortConstants* pc = gencal::ConstantsOf(port);
  if (port < 0) ASSERT_ERR("GenCalibrate");
  if (pc == nullptr) {
    running_.store(0);
    return -1;
  }

  if (flag != 0) {
    meter_.Open();
    meter_.SetAverage(pc->averaging);
  } else {
    // With flag 0 the peer is told it supplies the readings; it then gets one 0x202A request for
    // each reading.
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kGenPeerReadings, 0);
  }
  Local1(cmd::GEN_DCPWR, 1);
  Local1(cmd::MOD_SET_TYPE, 1);
  Local1(cmd::MOD_MOD_INHIBIT, 1);
  Local1(cmd::MOD_ROUTE_ENABLE, 1);
  Local1(cmd::MOD_CARRIER_STATE, 1);
  Local1(cmd::GEN_DEBUG_LVL_STATE, 1);
  Local1(cmd::GEN_DEBUG_LVL_STATE, 4);
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(cmd::GEN_SET_ATTEN, 0.0f);
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(cmd::GEN_SET_RF_LEVEL, pc->target);

  bool complete = true;
  if (w.npoints >= 1) {
    const std::vector<float> points = gencal::PointFrequencies(w.low, w.high, w.step, w.npoints);
    float slope = 1.0f;
    int code = pc->firstCode;
    for (int i = 0; i < w.npoints && complete; ++i) {
      const float freq = points[static_cast<size_t>(i)];
      if (flag != 0) meter_.SetFreq(freq);
      DISPATCHERTOOL(DEST_BOTH).SendMsg_1dbl(cmd::GEN_SET_FREQ, freq);
      if (TakeStop()) {
        complete = false;
        break;
      }
      switch (LevelPoint(flag, i, w.npoints, freq, pc->target, tolerance, &slope, &code)) {
        case Outcome::Converged:
          if (TakeStop()) complete = false;
          break;
        case Outcome::Stopped: complete = false; break;
        case Outcome::Failed:
          stop_.store(1);
          complete = false;
          break;
      }
    }
  }
  // The save is sent only when every point converged; a stopped or failed run sends no save.
  if (complete) {
    Local1(gen::GEN_DEBUG_CAL_SAVE_PORT, port);
    Pause(1000);
  }

  TRACE_PRINT("GEN_CAL::Calibrate - DONE!!!");
  Local1(cmd::GEN_DCPWR, 0);
  Local1(cmd::GEN_DEBUG_LVL_STATE, 2);
  Local1(cmd::MOD_MOD_INHIBIT, 0);
  Local1(cmd::MOD_ROUTE_ENABLE, 0);
  if (flag != 0) meter_.Close();
  // The port's result bit (1 T/R, 2 ANT, 4 VSWR) goes to both the local bus and the peer, or 0
  // when stop_ is set; a failed point leaves it set.
  const int result = stop_.load() == 0 ? pc->resultBit : 0;
  Local1(cal::kGenResult, result);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kGenResult, result);
  running_.store(0);
  return 0;
}
