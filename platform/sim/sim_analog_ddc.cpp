#include "platform/sim/sim_analog_ddc.h"

#include <cmath>
#include <vector>

#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_bench_constants.h"

namespace platform {

namespace {
constexpr double kChannelFilterRateHz = 100000.0;
}  // namespace

int RecogniseNarrowFm(const SimFpgaBlockState& s) {
  const SimDdcChannelState& c1 = s.ddc[1];
  int taps = 0, used = 0;
  for (int i = 0; i < sim_block::kDdcInstructionWords; i += 4) {
    bool empty = true;
    for (int k = 0; k < 4; ++k) {
      uint32_t w = c1.instructions[i + k];
      if ((w & 0xFF000FFFu) == 0x01000000u) taps = static_cast<int>((w >> 12) & 0xFFFu) + 1;
      if (w != 0 && w != 0x80u) empty = false;
    }
    used += empty ? 0 : 1;
  }
  if (used != 3 || taps < 8 || taps > 2 * sim_block::kDdcCoefficientWords) return -1;
  // The stored half, mirrored: an even-length symmetric filter.
  std::vector<double> h;
  for (int i = 0; i < taps; ++i) h.push_back(c1.Coefficient(i));
  for (int i = taps - 1; i >= 0; --i) h.push_back(c1.Coefficient(i));
  auto gain = [&](double f) {
    double re = 0, im = 0;
    for (size_t n = 0; n < h.size(); ++n) {
      re += h[n] * std::cos(2 * M_PI * f * static_cast<double>(n));
      im -= h[n] * std::sin(2 * M_PI * f * static_cast<double>(n));
    }
    return std::hypot(re, im);
  };
  const double dc = gain(0.0);
  if (dc <= 0) return -1;
  double cutoff = 0;
  for (double f = 0.0; f < 0.5; f += 0.0002)
    if (gain(f) < 0.5 * dc) {
      cutoff = f;
      break;
    }
  const double bandwidthHz = 2.0 * cutoff * kChannelFilterRateHz;
  int best = -1;
  for (int t = 0; t < 9; ++t)
    if (best < 0 || std::fabs(bench::kFmFullScaleHz[t] - bandwidthHz) <
                        std::fabs(bench::kFmFullScaleHz[best] - bandwidthHz))
      best = t;
  return best;
}

void RegisterAnalogDdcKinds() {
  static const bool registered = [] {
    RegisterSimDdcKind({&RecogniseNarrowFm, nullptr});
    return true;
  }();
  (void)registered;
}

}  // namespace platform
