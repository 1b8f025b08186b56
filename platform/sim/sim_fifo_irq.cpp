#include "platform/sim/sim_fifo_irq.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"

namespace platform {

namespace {

class FifoInterrupts {
 public:
  explicit FifoInterrupts(SimFpga& fpga) : fpga_(fpga) {}

  // Raises the status bit and the event of every FIFO that is due.
  void Evaluate() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t select = fpga_.LastWritten(sim_fifo::kSlotSelect);
    uint32_t ctrl = fpga_.Read(sim_fifo::kInterruptCtrl);
    int raised = 0;
    for (int n = 0; n < sim_fifo::kFifos; ++n) {
      uint32_t byte = (ctrl >> (8 * n)) & 0xFFu;
      bool connected = ((select >> (8 * n)) & 0x3Fu) != sim_fifo::kSlotOff;
      bool enabled = (byte & 1u) != 0;
      bool pending = (byte & 2u) != 0;
      size_t threshold = sim_fifo::kThresholdWords[(byte >> 2) & 3u];
      if (!connected || !enabled || pending) continue;
      if (fpga_.FifoLevel(sim_fifo::DataPort(n)) < threshold) continue;
      if (fpga_.RaiseBits(sim_fifo::kInterruptCtrl, 2u << (8 * n))) ++raised;
    }
    if (raised == 0) return;
    if (SimSpi* spi = CurrentSimSpi()) spi->Raise(XSPI_BLOCK_FOR_FIFO);
  }

  // The overflows of every FIFO of the fill are flagged before the status
  // is evaluated: the interrupt that a fill raises shows all of them.
  void Fed(const std::vector<SimFpga::FilledFifo>& filled) {
    bool ours = false;
    for (const SimFpga::FilledFifo& f : filled)
      for (int n = 0; n < sim_fifo::kFifos; ++n) {
        if (f.busAddress != sim_fifo::DataPort(n)) continue;
        ours = true;
        if (f.level > sim_fifo::kDepthWords) fpga_.RaiseBits(sim_fifo::kInterruptCtrl, 32u << (8 * n));
      }
    if (ours) Evaluate();
  }

  void Written(uint32_t busAddress, uint32_t value) {
    // A disconnected FIFO is reset: it starts again empty when it is
    // connected, with its samples whole (an I/Q stream in its pairs).
    if (busAddress == sim_fifo::kSlotSelect)
      for (int n = 0; n < sim_fifo::kFifos; ++n)
        if (((value >> (8 * n)) & 0x3Fu) == sim_fifo::kSlotOff) fpga_.ClearFifo(sim_fifo::DataPort(n));
    if (busAddress == sim_fifo::kSlotSelect || busAddress == sim_fifo::kInterruptCtrl) Evaluate();
  }

 private:
  SimFpga& fpga_;
  std::mutex mutex_;
};

}  // namespace

void InstallSimFifoInterrupts(SimFpga& fpga) {
  auto model = std::make_shared<FifoInterrupts>(fpga);
  fpga.AddWriteObserver([model](uint32_t address, uint32_t value) { model->Written(address, value); });
  fpga.AddFifoObserver([model](const std::vector<SimFpga::FilledFifo>& filled) { model->Fed(filled); });
}

}  // namespace platform
