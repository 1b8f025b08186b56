#include "platform/sim/sim_analog_ddc.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_bench_constants.h"
#include "platform/sim/sim_burst_kind.h"

namespace platform {

namespace {

// The channel filter of channel 1 (its last FIR stage) runs at twice the
// channel's complex output rate: 1.25 times the IF bandwidth, rounded up to a
// whole number of 50 kHz steps (at least one).
constexpr double kOutputRateStepHz = 50000.0;
constexpr double kOutputRatePerBandwidth = 1.25;
// Taps of channel 1's last FIR stage for the narrow FM types 0..8, and the
// number of FIR stages there (type 8 has a decimating pre-filter).
constexpr int kFmChannelFilterTaps[9] = {127, 127, 127, 127, 127, 114, 114, 126, 114};
constexpr int kFmChannelStages[9] = {1, 1, 1, 1, 1, 1, 1, 1, 2};
// Cut-offs (fractions of the filter's rate) further apart than this from
// every FM type's are some other type of the same shape.
constexpr double kCutoffTolerance = 0.01;
// The AM types 14 and 15 load the program shape of FM types 5 and 6: channel
// 0 of five instructions, channel 1 of one 114-tap FIR stage. Such a program
// that is neither FM type's is theirs; they demodulate alike and read as 14.
constexpr int kAmNarrowShapeType = 14;
constexpr int kAmNarrowShapeChannel0Instructions = 5;
constexpr int kAmNarrowShapeTaps = 114;

}  // namespace

namespace bench_model {

double DesignCutoff(double bandwidthHz) {
  const double steps = std::max(1.0, std::ceil(kOutputRatePerBandwidth * bandwidthHz / kOutputRateStepHz - 1e-9));
  const double outputRate = steps * kOutputRateStepHz;
  return bandwidthHz / 2.0 / (2.0 * outputRate);
}

std::vector<FirStage> FirStages(const SimDdcChannelState& c) {
  std::vector<FirStage> stages;
  for (int i = 0; i < sim_block::kDdcInstructionWords; i += 4)
    for (int k = 0; k < 4; ++k) {
      uint32_t w = c.instructions[i + k];
      if ((w & 0xFF000000u) == 0x01000000u) {
        stages.push_back({static_cast<int>((w >> 12) & 0xFFFu) + 1, static_cast<int>(w & 0xFFFu)});
        break;
      }
    }
  return stages;
}

double MeasuredCutoff(const SimDdcChannelState& c, const FirStage& stage) {
  std::vector<double> h;
  for (int i = 0; i < stage.taps; ++i) h.push_back(c.Coefficient(stage.offset + i));
  for (int i = stage.taps - 1; i >= 0; --i) h.push_back(c.Coefficient(stage.offset + i));
  auto gain = [&](double f) {
    double re = 0, im = 0;
    for (size_t n = 0; n < h.size(); ++n) {
      re += h[n] * std::cos(2 * M_PI * f * static_cast<double>(n));
      im -= h[n] * std::sin(2 * M_PI * f * static_cast<double>(n));
    }
    return std::hypot(re, im);
  };
  const double dc = gain(0.0);
  if (dc <= 0) return 0.0;
  // A coarse scan finds the first point below half, a fine one the corner.
  for (double f = 0.0; f < 0.5; f += 0.005) {
    if (gain(f) >= 0.5 * dc) continue;
    for (double g = std::max(0.0, f - 0.005); g <= f; g += 0.0002)
      if (gain(g) < 0.5 * dc) return g;
    return f;
  }
  return 0.0;
}

}  // namespace bench_model

namespace {

using bench_model::DesignCutoff;
using bench_model::FirStage;
using bench_model::FirStages;
using bench_model::MeasuredCutoff;

int RecogniseChannelFilter(const SimFpgaBlockState& s);

}  // namespace

int RecogniseNarrowShape(const SimFpgaBlockState& s) {
  // The bench asks after every register write; the answer changes only with
  // channel 1's program and channel 0's instructions.
  thread_local std::vector<uint32_t> lastProgram;
  thread_local int lastType = -1;
  std::vector<uint32_t> program(std::begin(s.ddc[1].instructions), std::end(s.ddc[1].instructions));
  program.insert(program.end(), std::begin(s.ddc[1].coefficientWords), std::end(s.ddc[1].coefficientWords));
  program.insert(program.end(), std::begin(s.ddc[0].instructions), std::end(s.ddc[0].instructions));
  if (program == lastProgram) return lastType;
  lastProgram = program;
  lastType = RecogniseChannelFilter(s);
  return lastType;
}

namespace {
int RecogniseChannelFilter(const SimFpgaBlockState& s) {
  const std::vector<FirStage> stages = FirStages(s.ddc[1]);
  if (stages.empty()) return -1;
  const FirStage& last = stages.back();
  if (last.taps < 8 || last.offset + last.taps > sim_block::kDdcCoefficientWords) return -1;
  const double cutoff = MeasuredCutoff(s.ddc[1], last);
  int best = -1;
  double bestError = kCutoffTolerance;
  for (int t = 0; t < 9; ++t) {
    if (kFmChannelFilterTaps[t] != last.taps || kFmChannelStages[t] != static_cast<int>(stages.size())) continue;
    const double error = std::fabs(DesignCutoff(bench::kFmFullScaleHz[t]) - cutoff);
    if (error < bestError) {
      best = t;
      bestError = error;
    }
  }
  if (best < 0 && stages.size() == 1 && last.taps == kAmNarrowShapeTaps &&
      bench_model::UsedInstructions(s.ddc[0]) == kAmNarrowShapeChannel0Instructions)
    return kAmNarrowShapeType;
  return best;
}
}  // namespace

void RegisterAnalogDdcKinds() {
  static const bool registered = [] {
    RegisterSimDdcKind({&RecogniseNarrowShape, nullptr});
    return true;
  }();
  (void)registered;
}

}  // namespace platform
