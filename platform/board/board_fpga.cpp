// Board side of the FPGA window: /dev/fpga mapped read/write shared.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fpga_port.h"

namespace platform {
namespace {

class BoardFpga final : public FpgaPort {
 public:
  BoardFpga(int fd, volatile uint32_t* base) : fd_(fd), base_(base) {}
  // The window stays mapped for the life of the process.
  ~BoardFpga() override = default;

  // The register index is (bus address − 0x29000000) / 4. For example, 0x29000010 reads word 4 of
  // the mapping.
  uint32_t Read(uint32_t busAddress) override { return base_[(busAddress - kFpgaBusBase) / 4]; }
  void ReadFifo(uint32_t busAddress, uint32_t* destination, uint32_t count) override {
    // The port pointer is volatile. Each iteration is therefore a real load from the same address,
    // and each load pops one FIFO word in order.
    const volatile uint32_t* port = &base_[(busAddress - kFpgaBusBase) / 4];
    for (uint32_t i = 0; i < count; ++i) destination[i] = *port;
  }
  void Write(uint32_t busAddress, uint32_t value) override {
    base_[(busAddress - kFpgaBusBase) / 4] = value;
  }
  int Control(unsigned long request, unsigned long argument) override {
    return ioctl(fd_, request, argument);
  }

 private:
  int fd_;
  // Points at the start of the shared mapping. Because it is volatile, every register access
  // reaches the device.
  volatile uint32_t* base_;
};

}  // namespace

// The mapping covers the whole window from offset 0. MAP_SHARED makes writes reach the device. On
// a mapping failure the descriptor is closed. On success it stays open for Control.
std::unique_ptr<FpgaPort> OpenBoardFpga() {
  int fd = open("/dev/fpga", O_RDWR);
  if (fd < 0) {
    std::perror("FPGA_init: open /dev/fpga");
    return nullptr;
  }
  void* p = mmap(nullptr, kFpgaWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    std::printf("%s: mmap returned error\n", "FPGA_init");
    close(fd);
    return nullptr;
  }
  return std::make_unique<BoardFpga>(fd, static_cast<volatile uint32_t*>(p));
}

}  // namespace platform
