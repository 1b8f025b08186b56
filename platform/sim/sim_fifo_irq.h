// The FIFO interrupts of the simulated FPGA.
//
// The four read FIFOs (data ports 0x29200010 + 4n) interrupt the processor
// through the SPI device's FIFO event (request 32). A FIFO raises its status
// bit (bit 1 of byte n of 0x29200004) and the event when it is enabled (its
// slot-select byte is not 63), its interrupt is enabled (bit 0 of its byte)
// and its level has reached the threshold of its threshold code (bits 2-3).
// The status is level-triggered: after an acknowledgement a FIFO still at or
// above its threshold raises again. A FIFO fed beyond its depth sets its
// overflow bit (bit 5). A FIFO whose slot-select field is set to 63
// (disconnected) is emptied. Words are fed with SimFpga::PushFifo, or by
// SimFpga::FillFifos into several FIFOs at once: their overflow bits are
// then all set before one interrupt is raised for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class SimFpga;

namespace sim_fifo {
constexpr uint32_t kSlotSelect = 0x29200000u;
constexpr uint32_t kInterruptCtrl = 0x29200004u;
constexpr uint32_t kFirstDataPort = 0x29200010u;
constexpr int kFifos = 4;
constexpr uint32_t kSlotOff = 63;
constexpr size_t kDepthWords = 8192;
// Words at which a FIFO interrupts, by threshold code 0..3.
constexpr size_t kThresholdWords[4] = {512, 1024, 2048, 4096};
constexpr uint32_t DataPort(int n) { return kFirstDataPort + 4u * static_cast<uint32_t>(n); }
}  // namespace sim_fifo

// Attaches the FIFO interrupt model to a simulated window (once per window).
void InstallSimFifoInterrupts(SimFpga& fpga);

}  // namespace platform
