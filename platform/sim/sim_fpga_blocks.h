// Models of the FPGA blocks whose registers are not plain memory, for the
// simulated window. New block models are added in InstallSimFpgaBlocks.
#pragma once

#include <cstdint>

#include "platform/sim/sim_fpga.h"

namespace platform {

namespace sim_reg {
constexpr uint32_t kFifoReadInterruptCtrl = 0x29200004u;
constexpr uint32_t kBusMonitor1 = 0x29200054u;
constexpr uint32_t kDvmCodeCtrl = 0x29204000u;
constexpr uint32_t kToneSequencerCommand = 0x292030B4u;
constexpr uint32_t kToneSequencerLoad = 0xF1F0u;
constexpr uint32_t kDdcGlobalStrobe = 0x29E3E024u;
constexpr uint32_t kBusMonitor1Running = 0x18000000u;  // bits 27-28
}  // namespace sim_reg

// Reads of the tone sequencer's command register that show the load-busy bit
// after a load command, before it clears.
constexpr int kSimToneLoadBusyReads = 2;

// Adds every block model to a freshly opened simulated window (once per
// window). A window without them is plain memory apart from its presets,
// counter and FIFO ports.
void InstallSimFpgaBlocks(SimFpga& fpga);

}  // namespace platform
