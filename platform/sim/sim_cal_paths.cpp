/*
 * Small helpers that turn scene settings into the calibration paths' values: the loop's extra
 * loss, the clamped pre-amplifier gain, and the input load, divider and reference voltage that
 * given load bits select.
 */
#include "platform/sim/sim_cal_paths.h"

#include <algorithm>
#include <cmath>

namespace platform::bench_model {

namespace {

// Load bits of the external audio A/D control for loads 0..4.
constexpr uint32_t kLoadBits[kSimAudioLoads] = {0x0, 0x2, 0x3, 0x4, 0x7};
constexpr int kHighVoltageLoad = 4;
constexpr double kHighVoltageDivider = 10.0;
constexpr double kPreampMinDb = 10.0, kPreampMaxDb = 30.0;

}  // namespace

double LoopResponseDb(const SimScene& scene, double mhz) {
  double db = scene.loopSlopeDbPerGHz * mhz / 1000.0;
  // The ripple is added only for a positive period, which also avoids dividing by zero. At a
  // quarter period it adds the full loopRippleDb.
  if (scene.loopRipplePeriodMHz > 0) db += scene.loopRippleDb * std::sin(2.0 * M_PI * mhz / scene.loopRipplePeriodMHz);
  return db;
}

double PreampGainDb(const SimScene& scene, double mhz) {
  // For example, 20 dB with 15 dB/GHz at 1000 MHz gives 35 dB, clamped to 30.
  return std::clamp(scene.preampGainDb + scene.preampSlopeDbPerGHz * mhz / 1000.0, kPreampMinDb, kPreampMaxDb);
}

int ExtAudioLoadOfBits(uint32_t loadBits) {
  for (int i = 0; i < kSimAudioLoads; ++i)
    if (kLoadBits[i] == loadBits) return i;
  return -1;
}

double ExtAudioInputDivider(uint32_t loadBits) {
  return ExtAudioLoadOfBits(loadBits) == kHighVoltageLoad ? kHighVoltageDivider : 1.0;
}

double AudioReferenceVrms(const SimScene& scene, uint32_t loadBits) {
  const int load = ExtAudioLoadOfBits(loadBits);
  // Unknown load bits, or a scene without a tone frequency, give 0 V.
  if (load < 0 || scene.audioReferenceHz <= 0) return 0.0;
  return scene.audioReferenceVrms[load];
}

}  // namespace platform::bench_model
