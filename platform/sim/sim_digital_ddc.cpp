#include "platform/sim/sim_digital_ddc.h"

#include <cmath>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/sim/sim_analog_ddc.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_burst_kind.h"
#include "platform/sim/sim_digital_rx.h"
#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

namespace {

constexpr int kPreFilterTaps = 32;
struct Family {
  int channelTaps;
  int type;
};
constexpr Family kFamilies[] = {{127, 21}, {125, 31}};
constexpr int kProgramInstructions = 5;

// The 121-tap family: the IF bandwidth of its channel filter tells the
// programs apart (type 24 and 34 have type 23's and read as 23).
constexpr int kSharedShapeTaps = 121;
struct Bandwidth {
  double hz;
  int type;
};
constexpr Bandwidth kBandwidths[] = {{6250.0, 22}, {12500.0, 23}, {25000.0, 25}, {9000.0, 26}};
// Corners (fractions of the filter's rate) further than this from every
// type's are no digital program.
constexpr double kCutoffTolerance = 0.005;

int TypeByCorner(const SimDdcChannelState& c, int offset) {
  const double cutoff = bench_model::MeasuredCutoff(c, {kSharedShapeTaps, offset});
  for (const Bandwidth& b : kBandwidths)
    if (std::fabs(bench_model::DesignCutoff(b.hz) - cutoff) < kCutoffTolerance) return b.type;
  return -1;
}

// A FIR instruction names its tap count less one in bits 12..23 and the
// offset of its coefficient set in bits 0..11 of one of its words.
bool FirAt(const SimDdcChannelState& c, int offset, int* taps) {
  for (int i = 0; i < sim_block::kDdcInstructionWords; ++i) {
    const uint32_t w = c.instructions[i];
    if ((w & 0xFF000000u) == 0x01000000u && static_cast<int>(w & 0xFFFu) == offset) {
      *taps = static_cast<int>((w >> 12) & 0xFFFu) + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

int RecogniseDigitalDdc(const SimFpgaBlockState& s) {
  using bench_model::UsedInstructions;
  if (UsedInstructions(s.ddc[0]) != kProgramInstructions || UsedInstructions(s.ddc[1]) != 0) return -1;
  int pre = 0, channel = 0;
  if (!FirAt(s.ddc[0], 0, &pre) || pre != kPreFilterTaps) return -1;
  if (!FirAt(s.ddc[0], kPreFilterTaps, &channel)) return -1;
  if (channel == kSharedShapeTaps) {
    // The bench asks after every register write; the answer changes only with the coefficients.
    thread_local std::vector<uint32_t> lastCoefficients;
    thread_local int lastType = -1;
    std::vector<uint32_t> coefficients(std::begin(s.ddc[0].coefficientWords), std::end(s.ddc[0].coefficientWords));
    if (coefficients != lastCoefficients) {
      lastCoefficients = std::move(coefficients);
      lastType = TypeByCorner(s.ddc[0], kPreFilterTaps);
    }
    return lastType;
  }
  for (const Family& f : kFamilies)
    if (f.channelTaps == channel) return f.type;
  return -1;
}

void RegisterDigitalDdcKinds() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterSimDdcKind({&RecogniseDigitalDdc, nullptr}); });
  RegisterDigitalRxSimKinds();
}

}  // namespace platform
