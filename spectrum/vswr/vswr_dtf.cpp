// Distance to fault: the corrected reflection over frequency, transformed
// into reflection over distance along the cable, with the cable's loss of the
// round trip taken out per distance bin. Length and span are two views of
// one setting.
#include <algorithm>
#include <cmath>

#include "framework/log.h"
#include "spectrum/vswr/vswr.h"

namespace {

// Speed of light in m/s, as single precision holds it.
constexpr float kLightSpeed = 299792448.0f;  // m/s, as single precision holds it
// Feet per meter. The min and max below are 12 m and 128 m times this factor.
constexpr double kFeetPerMeter = 3.281;
// 1024 / 512 = 2. A span is doubled before the distance step is derived from it.
constexpr double kRescale = 1024.0 / vswr::kCalPoints;
constexpr float kMinMeters = 12.0f;
constexpr float kMaxMeters = 128.0f;
constexpr float kMinFeet = 39.372f;
constexpr float kMaxFeet = 419.968f;
// Number of displayed distance bins. Both length-to-span conversions use it.
constexpr int kDisplayBins = 256;
// A bin of no power (an open point) and a perfect match have no finite
// level in dB; the display and the conversions take these limits instead.
constexpr double kFloorDb = -100.0;

}  // namespace

// Feet per FFT bin = c * vf * 3.281 / (2 * 2 * span * 1e6), with the span in MHz. For example, vf
// 1 and a 100 MHz span give about 2.459 ft per bin.
float VSWR::DeltaDistance(float spanMHz) {
  const float cvf = kLightSpeed * GetVelocity();
  const double rescaled = kRescale * spanMHz;
  return static_cast<float>(cvf * kFeetPerMeter / (2.0 * rescaled * 1e6));
}

void VSWR::StoreLengthLocked(float feet) {
  // Meters are derived from feet, and each unit is clamped to its own range.
  settings_.lengthMeters = std::clamp(static_cast<float>(feet / kFeetPerMeter), kMinMeters, kMaxMeters);
  settings_.lengthFeet = std::clamp(feet, kMinFeet, kMaxFeet);
}

void VSWR::Compute_DTF_Coeff(float spanMHz, float* traceX) {
  const uint32_t dbg = debugMask_.load();
  if (dbg & 0x8)
    TRACE_PRINT("VSWR::Compute_DTF_Coeff, span, %f, span_rescaled, %f\n", static_cast<double>(spanMHz),
                kRescale * spanMHz);
  const float dd = DeltaDistance(spanMHz);
  const float loss = GetSettings().loss;
  // Fills 1024 distances (traceX must hold 1024 floats). Each coefficient is 10^(2 * d * loss /
  // 100 / 10), the round trip at the loss per 100 ft. For example, loss 5 at 100 ft gives 10^(1) =
  // 10.
  for (int k = 0; k < 1024; ++k) {
    traceX[k] = static_cast<float>(k) * dd;
    dtfCoeff_[static_cast<size_t>(k)] =
        static_cast<float>(std::pow(10.0, (2.0 * traceX[k] * loss / 100.0) / 10.0));
    if (dbg & 0x8)
      TRACE_PRINT("VSWR::Compute_DTF_Coeff, %d, %f, %f, %f, %f\n", k, static_cast<double>(loss),
                  static_cast<double>(dd), static_cast<double>(traceX[k]),
                  static_cast<double>(dtfCoeff_[static_cast<size_t>(k)]));
  }
  if (dbg & 0x8)
    TRACE_PRINT("VSWR::Compute_DTF_Coeff, trace_x boundary, %f, %f\n", static_cast<double>(traceX[0]),
                static_cast<double>(traceX[255]));
}

void VSWR::DTF(float* buffer, float* traceY) {
  const uint32_t dbg = debugMask_.load();
  // The FFT runs in place on 1024 interleaved complex values.
  dtfFft_.DoFFT(buffer, twiddles_.data());
  if (dbg & 0x10)
    for (int k = 0; k < 1024; ++k)
      TRACE_PRINT("VSWR::DTF FFT, %d, %f, %f\n", k, static_cast<double>(buffer[2 * k]),
                  static_cast<double>(buffer[2 * k + 1]));
  const bool vswrUnits = dtfVswrUnits_.load() != 0;
  for (int k = 0; k < 1024; ++k) {
    // Bin 0 stays in place and the rest are read reversed, so k = 1 reads bin 1023.
    const int bin = k == 0 ? 0 : 1024 - k;
    // Multiplies by 1/1024 to normalise the transform.
    const float re = buffer[2 * bin] * 0.0009765625f;
    const float im = buffer[2 * bin + 1] * 0.0009765625f;
    const float c = dtfCoeff_[static_cast<size_t>(k)];
    // The bin's power is scaled by the squared loss coefficient of its distance.
    const float p = (re * re + im * im) * c * c;
    double y;
    if (!vswrUnits) {
      y = p > 0.0f ? 10.0 * std::log10(static_cast<double>(p)) : kFloorDb;
    } else {
      // p >= 1 (total reflection or more) has no finite VSWR.
      y = p < 1.0f ? (1.0 + p) / (1.0 - p) : 20.0;
      // Also catches NaN, which fails every comparison.
      if (!(y >= 1.0)) y = 20.0;
    }
    traceY[k] = static_cast<float>(y);
    if (dbg & 0x40)
      TRACE_PRINT("VSWR::DTF Trace, %d, %f, %f, %f\n", k, static_cast<double>(p), static_cast<double>(c), y);
  }
  if (dbg & 0x8)
    TRACE_PRINT("VSWR::DTF, trace_y boundary, %f, %f\n", static_cast<double>(traceY[0]),
                static_cast<double>(traceY[255]));
}

float VSWR::SetEstimatedCableLength(float feet) {
  float clamped;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // NaN keeps the stored length. Any other value is clamped to 39.372..419.968 ft.
    StoreLengthLocked(std::isnan(feet) ? settings_.lengthFeet : feet);
    clamped = settings_.lengthFeet;
  }
  const float cvf = kLightSpeed * GetVelocity();
  // This inverts DeltaDistance over 256 bins and returns the span in Hz, not MHz. For example, 100
  // ft at vf 1 gives about 629.5e6 Hz.
  const float span = static_cast<float>(kDisplayBins * cvf * kFeetPerMeter / (2.0 * kRescale * clamped));
  if (debugMask_.load() & 0x8)
    TRACE_PRINT("VSWR::SetEstimatedCableLength %f %f %f\n", static_cast<double>(clamped), kRescale * clamped,
                static_cast<double>(span));
  return span;
}

float VSWR::CableLengthFromSpan(float spanMHz) {
  // Length = 256 bins times feet per bin. It is stored clamped, and the clamped feet are returned.
  const float feet = static_cast<float>(kDisplayBins * static_cast<double>(DeltaDistance(spanMHz)));
  std::lock_guard<std::mutex> lock(settingsMutex_);
  StoreLengthLocked(feet);
  return settings_.lengthFeet;
}

void VSWR::ApplyCableSpan(double spanMHz) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    SpanRuleLocked(spanMHz);
  }
  // The echo is requested after settingsMutex_ is released.
  RequestDelayedEcho();
}

// Converts the length to a span in Hz, then to MHz, and applies it.
void VSWR::SetCableLength(float feet) { ApplyCableSpan(SetEstimatedCableLength(feet) / 1e6); }

void VSWR::SetVelocityFactor(float vf) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // NaN and anything below 0.1 become 0.1, and anything above 1 becomes 1.
    if (std::isnan(vf) || static_cast<double>(vf) < 0.1)
      vf = 0.1f;
    else if (vf > 1.0f)
      vf = 1.0f;
    settings_.velocity = vf;
  }
  // The span is derived again from the stored length, because the same length needs a different
  // span at a new velocity.
  ApplyCableSpan(SetEstimatedCableLength(GetSettings().lengthFeet) / 1e6);
}

void VSWR::SetCableLoss(float loss) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // NaN and negatives become 0, and anything above 20 is capped at 20.
    settings_.loss = std::isnan(loss) || loss < 0.0f ? 0.0f : std::min(loss, 20.0f);
  }
  // Re-applies the current span now that the loss has changed.
  SetSpan(GetSettings().span, true);
}
