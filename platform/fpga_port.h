// Access to the FPGA register window.
//
// The FPGA's registers, DSP blocks and FIFOs sit in one window of 0xF00004
// bytes, addressed by FPGA bus address (0x29000000 upwards). On the board the
// window is /dev/fpga mapped into memory; on the simulated instrument it is a
// model in memory that sees every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

constexpr uint32_t kFpgaBusBase = 0x29000000u;
constexpr size_t kFpgaWindowBytes = 0xF00004u;

class FpgaPort {
 public:
  virtual ~FpgaPort() = default;
  virtual uint32_t Read(uint32_t busAddress) = 0;
  // `count` consecutive registers from `busAddress` upwards, as `count` reads.
  virtual void ReadBlock(uint32_t busAddress, uint32_t* destination, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) destination[i] = Read(busAddress + 4 * i);
  }
  // `count` reads of one FIFO read port, in order: the words the FIFO pops,
  // as `count` single reads would return them.
  virtual void ReadFifo(uint32_t busAddress, uint32_t* destination, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) destination[i] = Read(busAddress);
  }
  virtual void Write(uint32_t busAddress, uint32_t value) = 0;
  // The device's control request (request 4 with argument 0 is the only one used).
  virtual int Control(unsigned long request, unsigned long argument) = 0;
};

// True when the bus address names a 32-bit register inside the window.
inline bool FpgaAddressInWindow(uint32_t busAddress) {
  return busAddress >= kFpgaBusBase && busAddress - kFpgaBusBase <= kFpgaWindowBytes - 4 &&
         (busAddress & 3u) == 0;
}

// Opens the window of the active side. Null (with a printed reason) when the
// board's device cannot be opened or mapped.
std::unique_ptr<FpgaPort> OpenFpgaPort();

// Board side: /dev/fpga mapped read/write shared.
std::unique_ptr<FpgaPort> OpenBoardFpga();

}  // namespace platform
