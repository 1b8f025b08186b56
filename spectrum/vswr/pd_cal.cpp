/*
 * Keeps the phase detector's peak line M·f + B and the ref value derived from it, and gives
 * captures a phase scale of ref / line. A collection runs in mode 1 as Reset, then FindPeaks on
 * each capture's phase voltages, then FinishCollection, which fits the line over the peaks found.
 * Recall answers go through DecodeRecord into the same arrays and refit. m_, b_ and ref_ are
 * atomics because PhaseScale reads them on the sweep thread while a refit may run on another
 * thread.
 */
#include "spectrum/vswr/pd_cal.h"

#include <algorithm>
#include <cmath>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/vswr/vswr_codes.h"

namespace {

constexpr float kDefaultFrequencies[4] = {1.0f, 226.53f, 473.23f, 725.48f};
constexpr float kDefaultVoltages[4] = {1.905f, 1.885f, 1.858f, 1.832f};
constexpr float kCrossingLevel = 1.6f;
constexpr float kPeakLevel = 1.75f;
constexpr float kPeakLow = 1.6f;
constexpr float kPeakHigh = 2.0f;

}  // namespace

PD_CAL::PD_CAL()
    : frequencies_(kDefaultFrequencies, kDefaultFrequencies + 4), voltages_(kDefaultVoltages, kDefaultVoltages + 4) {
  // Construction fits the line over the four default peaks, so PhaseScale has a line before any
  // recall.
  LeastSquaresCurveFit(capacity_);
  UpdateRef();
}

// ref is the line at 2 MHz, e.g. M = -0.0001 and B = 1.9 give 1.8998; it is 1 while collecting.
void PD_CAL::UpdateRef() { ref_.store(mode_.load() == kCollecting ? 1.0f : 2.0f * m_.load() + b_.load()); }

// Least squares: M = (n·Σxy − Σx·Σy) / (n·Σxx − (Σx)²), B = mean y − M·mean x. For x = {1, 3} and
// y = {2, 4}: denominator 20 − 16 = 4, M = (28 − 24) / 4 = 1, B = 3 − 2 = 1.
int PD_CAL::LeastSquaresCurveFit(uint32_t n) {
  n = std::min(n, capacity_);
  if (n < 1) return -1;
  double sx = 0, sy = 0, sxy = 0, sxx = 0, mx = 0, my = 0;
  const float nf = static_cast<float>(n);
  for (uint32_t i = 0; i < n; ++i) {
    const float x = frequencies_[i], y = voltages_[i];
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
    mx += x / nf;
    my += y / nf;
  }
  const double denominator = n * sxx - sx * sx;
  // Equal frequencies leave no slope to fit: the line stays as it was.
  if (!(denominator > 1e-9 * n * sxx) || !std::isfinite(denominator)) {
    TRACE_PRINT("PD_CAL::LeastSquaresCurveFit, %d equal frequencies, line kept\n", static_cast<int>(n));
    return -1;
  }
  const double m = (n * sxy - sx * sy) / denominator;
  m_.store(static_cast<float>(m));
  b_.store(static_cast<float>(my - m * mx));
  TRACE_PRINT("PD_CAL::LeastSquaresCurveFit, %d M, %f, B, %f\n", static_cast<int>(n), static_cast<double>(m_.load()),
              static_cast<double>(b_.load()));
  return 0;
}

void PD_CAL::FindPeaks(float startMHz, float stepMHz, const float* v, uint32_t count) {
  if (mode_.load() != kCollecting || v == nullptr || count == 0) return;
  if (found_ >= capacity_) {
    ERR_PRINT("PD_CAL::FindPeaks err: Cal Array already filled");
    return;
  }
  // The trace is split at each crossing of 1.6 V; a value exactly at the level keeps the current
  // side. A segment counts as a peak when its midpoint is above 1.75 V. For v = {1.5, 1.8, 1.9,
  // 1.8, 1.5} the segment from 1 to 4 has midpoint 2 (1.9 V), so its frequency is start + 2·step.
  // A segment still open at the end of the trace is never checked.
  int sign = v[0] > kCrossingLevel ? 1 : -1;
  uint32_t s = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int next = v[i] > kCrossingLevel ? 1 : (v[i] < kCrossingLevel ? -1 : sign);
    if (next == sign) continue;
    sign = next;
    const uint32_t mid = s + (i - s) / 2;
    if (v[mid] > kPeakLevel) {
      if (found_ >= capacity_) {
        ERR_PRINT("PD_CAL::FindPeaks err: Cal Array has filled");
        return;
      }
      // Peaks outside 1.6..2.0 V are logged and skipped.
      if (v[mid] > kPeakLow && v[mid] < kPeakHigh) {
        voltages_[found_] = v[mid];
        frequencies_[found_] = startMHz + static_cast<float>(mid) * stepMHz;
        ++found_;
      } else {
        ERR_PRINT("PD_CAL::FindPeaks err: failed data sanity check %f\n", static_cast<double>(v[mid]));
      }
    }
    s = i;
  }
}

// The arrays only grow; every entry is zeroed, not just the first size.
void PD_CAL::Reset(uint32_t size) {
  if (mode_.load() != kCollecting) return;
  if (size > capacity_) {
    capacity_ = size;
    frequencies_.resize(size);
    voltages_.resize(size);
  }
  found_ = 0;
  std::fill(frequencies_.begin(), frequencies_.end(), 0.0f);
  std::fill(voltages_.begin(), voltages_.end(), 0.0f);
}

void PD_CAL::Refit() {
  const uint32_t n = std::min(validVoltages_, validFrequencies_);
  if (n <= 1) return;
  // ref follows only a fit that succeeded; a failed fit keeps both the line and ref.
  if (LeastSquaresCurveFit(n) == 0) UpdateRef();
}

void PD_CAL::FinishCollection() {
  if (found_ > 1) {
    validVoltages_ = found_;
    validFrequencies_ = found_;
  }
  // The mode is set before the refit so that UpdateRef takes ref from the line and not the
  // collecting value of 1.
  mode_.store(kCalibrated);
  if (found_ > 1) Refit();
  UpdateRef();
}

void PD_CAL::DecodeRecord(const float* values, uint32_t count, Record which) {
  if (values == nullptr) return;
  const uint32_t n = std::min(count, capacity_);
  // Fewer values than the capacity leave the later entries unchanged.
  if (n < capacity_)
    TRACE_PRINT("PD_CAL::DecodeRecord %d values for %d entries\n", static_cast<int>(count), static_cast<int>(capacity_));
  if (which == kVoltages) {
    validVoltages_ = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Out-of-range voltages keep their old entries. validVoltages_ counts the accepted values,
      // not their positions.
      if (values[i] > kPeakLow && values[i] < kPeakHigh) {
        voltages_[i] = values[i];
        ++validVoltages_;
      }
    }
    Refit();
    return;
  }
  for (uint32_t i = 0; i < n; ++i) frequencies_[i] = values[i];
  validFrequencies_ = n;
  Refit();
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(cmd::GENERAL_TRIG_RESPONSE_34, 0);
}

void PD_CAL::Recall() {
  DISPATCHERTOOL tool(DEST_LOCAL);
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  tool.SendMsg_2int(cmd::DATABASE_RECALL, vswr::kTablePdVoltages, static_cast<int32_t>(vswr::kPdVoltagesAnswer));
  tool.SendMsg_2int(cmd::DATABASE_RECALL, vswr::kTablePdFrequencies, static_cast<int32_t>(vswr::kPdFrequenciesAnswer));
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

void PD_CAL::Save() {
  // The tables hold one line of the first four values; the request carries
  // exactly the arrays (count values of 4 bytes).
  DISPATCHERTOOL tool(DEST_LOCAL);
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, vswr::kTablePdVoltages, capacity_, 4, voltages_.data());
  tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, vswr::kTablePdFrequencies, capacity_, 4, frequencies_.data());
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

float PD_CAL::PhaseScale(float mhz) const {
  if (mode_.load() == kCollecting) return 1.0f;
  const float line = m_.load() * mhz + b_.load();
  if (!(line > 0.0f)) {
    TRACE_PRINT("PD_CAL::PhaseScale line %f at %f MHz, scale 1\n", static_cast<double>(line), static_cast<double>(mhz));
    return 1.0f;
  }
  // E.g. ref 1.8998 and a line of 1.85 V at 500 MHz give a scale of about 1.027.
  return ref_.load() / line;
}
