// The FPGA's two bus monitor registers as the hardware shows them.
//
// Bus Monitor 1 (0x29200054): bits 27-28 once the down-converters' global
// strobe was written (the converters run), and bit 15 + n while audio filter
// block n listens to a slot that carries a signal. Bus Monitor 2 (0x29200050):
// bit 3 + n while summer n adds at least one slot that carries a signal.
//
// A slot carries a signal when its producer runs: a function generator with a
// non-zero gain, an audio input with a non-zero gain, a filter that is fed
// itself, a summer with a fed input, or any other producer's output. The
// model follows the register writes (a write observer) and keeps its own copy
// of the block addresses; a preset of a monitor register overrides it.
#pragma once

#include "platform/sim/sim_fpga.h"

namespace platform {

namespace sim_reg {
constexpr uint32_t kBusMonitor2 = 0x29200050u;
constexpr uint32_t kBusMonitor1Filters = 0x07FF8000u;  // bits 15-26
constexpr uint32_t kBusMonitor2Summers = 0x00000038u;  // bits 3-5
}  // namespace sim_reg

// Adds the monitor model to a window (once per window).
void InstallSimBusMonitor(SimFpga& fpga);

}  // namespace platform
