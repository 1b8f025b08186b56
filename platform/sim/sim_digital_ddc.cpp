#include "platform/sim/sim_digital_ddc.h"

#include <mutex>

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
constexpr Family kFamilies[] = {{127, 21}, {121, 22}, {125, 31}};
constexpr int kProgramInstructions = 5;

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
