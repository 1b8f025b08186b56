/*
 * Scales the looped output's samples to volts: the output level law turns the samples' peak into
 * volts, and each sample gets the same volts per fraction of full scale.
 */
#include "platform/sim/sim_audio_loop.h"

#include <algorithm>
#include <cmath>

#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_bench_constants.h"

namespace platform {
namespace bench_model {

std::vector<double> AudioOutSampleVolts(const std::vector<double>& x, size_t n, uint32_t revision,
                                        double loadOhms) {
  std::vector<double> volts(n, 0.0);
  if (x.size() != n) return volts;
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  peak /= bench::kFullScale;
  // All-zero (or NaN) input stays silent, which also keeps the division below away from zero.
  if (!(peak > 0.0)) return volts;
  // Example: a peak of 0.5 whose law gives 1.0 makes 1.414 × 1.0 / 0.5 ≈ 2.83, so a sample at half
  // full scale comes out at about 1.41 V.
  const double perFraction = M_SQRT2 * AudioOutVolts(peak, revision, loadOhms) / peak;
  for (size_t i = 0; i < n; ++i) volts[i] = x[i] / bench::kFullScale * perFraction;
  return volts;
}

}  // namespace bench_model
}  // namespace platform
