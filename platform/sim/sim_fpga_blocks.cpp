#include "platform/sim/sim_fpga_blocks.h"

#include <memory>

#include "platform/sim/sim_bus_monitor.h"
#include "platform/sim/sim_duc_fifo.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_tone_sequencer.h"

namespace platform {
namespace {

// Status bits that the hardware sets and that a write of 1 clears (writing 0
// leaves them). Reads show the stored word with these bits replaced by the
// hardware's status.
class WriteOneToClearBlock final : public SimFpgaBlock {
 public:
  struct Register {
    uint32_t address;
    uint32_t mask;
    uint32_t status;
  };

  WriteOneToClearBlock() {
    // FIFO read interrupt control: bit 1 interrupt status, bit 5 overflow, per FIFO byte.
    registers_[0] = {sim_reg::kFifoReadInterruptCtrl, 0x22222222u, 0};
    // DVM code control: bit 13 overload event, bit 15 overload removed.
    registers_[1] = {sim_reg::kDvmCodeCtrl, 0x0000A000u, 0};
  }

  bool Covers(uint32_t busAddress) const override { return Find(busAddress) != nullptr; }
  // Reads show the stored word and the status, which only writes and Raise change.
  bool StableReads(uint32_t /*busAddress*/) const override { return true; }

  // Each status bit clears when 1 is written to it; a FIFO's overflow flag
  // too, whatever is written to its interrupt status.
  void AfterWrite(uint32_t busAddress, uint32_t value) override {
    Register* r = Find(busAddress);
    r->status &= ~(value & r->mask);
  }

  uint32_t OnRead(uint32_t busAddress, uint32_t stored) override {
    const Register* r = Find(busAddress);
    return (stored & ~r->mask) | r->status;
  }

  bool Raise(uint32_t busAddress, uint32_t bits) override {
    Register* r = Find(busAddress);
    if (!r || (bits & r->mask) == 0) return false;
    r->status |= bits & r->mask;
    return true;
  }

 private:
  Register* Find(uint32_t busAddress) {
    for (Register& r : registers_) {
      if (r.address == busAddress) return &r;
    }
    return nullptr;
  }
  const Register* Find(uint32_t busAddress) const {
    return const_cast<WriteOneToClearBlock*>(this)->Find(busAddress);
  }

  Register registers_[2];
};

}  // namespace

void InstallSimFpgaBlocks(SimFpga& fpga) {
  fpga.AddBlock(std::make_unique<WriteOneToClearBlock>());
  InstallSimToneSequencer(fpga);
  InstallSimBusMonitor(fpga);
  InstallSimFifoInterrupts(fpga);
  InstallSimDucFifo(fpga);
}

}  // namespace platform
