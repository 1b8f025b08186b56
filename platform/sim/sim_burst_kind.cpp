#include "platform/sim/sim_burst_kind.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

namespace {

constexpr int kBurstType = 28;
// Channel 0 of the widest FM type passes about 0.2 of its rate; anything
// clearly narrower on that program shape is the burst envelope channel.
constexpr double kWideChannelCutoff = 0.16;

int Recognise(const SimFpgaBlockState& s) {
  using bench_model::UsedInstructions;
  if (UsedInstructions(s.ddc[0]) != 5 || UsedInstructions(s.ddc[1]) != 4) return -1;
  const double cutoff = bench_model::ChannelFilterCutoff(s.ddc[0]);
  return cutoff > 0.0 && cutoff < kWideChannelCutoff ? kBurstType : -1;
}

}  // namespace

namespace bench_model {

int UsedInstructions(const SimDdcChannelState& c) {
  int used = 0;
  for (int i = 0; i < sim_block::kDdcInstructionWords; i += 4) {
    bool empty = true;
    for (int k = 0; k < 4; ++k)
      if (c.instructions[i + k] != 0 && c.instructions[i + k] != 0x80u) empty = false;
    used += empty ? 0 : 1;
  }
  return used;
}

double ChannelFilterCutoff(const SimDdcChannelState& c) {
  // A FIR instruction names its tap count in bits 12..23 of one of its words.
  int taps = 0;
  for (int i = 0; i < sim_block::kDdcInstructionWords && taps == 0; ++i) {
    const uint32_t w = c.instructions[i];
    if ((w & 0xFF000FFFu) == 0x01000000u) taps = static_cast<int>((w >> 12) & 0xFFFu) + 1;
  }
  if (taps < 4 || taps > sim_block::kDdcCoefficientWords) return 0.0;
  // The set is the first half of a symmetric filter.
  std::vector<double> h;
  for (int i = 0; i < taps; ++i) h.push_back(c.Coefficient(i));
  for (int i = taps - 1; i >= 0; --i) h.push_back(c.Coefficient(i));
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
  for (double f = 0.0; f < 0.5; f += 0.0005)
    if (gain(f) < 0.5 * dc) return f;
  return 0.5;
}

}  // namespace bench_model

void RegisterBurstSimKind() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterSimDdcKind({&Recognise, nullptr}); });
}

}  // namespace platform
