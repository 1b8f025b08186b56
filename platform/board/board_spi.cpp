// Board side of the SPI device: ioctls on "/dev/xspi".
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/spi_port.h"

namespace platform {
namespace {

// The driver's transfer record, in the board's own byte order: port, byte
// count, two bytes of padding, a zero word and the 32-bit buffer address.
struct XspiRecord {
  uint8_t port;
  uint8_t count;
  uint8_t padding[2];
  uint32_t zero;
  uint32_t address;
};
static_assert(sizeof(XspiRecord) == 12, "the driver's transfer record is 12 bytes");

class BoardSpi final : public SpiPort {
 public:
  explicit BoardSpi(int fd) : fd_(fd) {}
  ~BoardSpi() override { close(fd_); }

  int Write(const SpiTransfer& transfer) override { return Transfer(XSPI_WRITE, transfer); }
  int Read(const SpiTransfer& transfer) override { return Transfer(XSPI_READ, transfer); }

  int GetStatus(SpiStatus* status) override {
    uint32_t words[5] = {};
    int r = Request(XSPI_GET_STATUS, words);
    if (status != nullptr) std::memcpy(status->word, words, sizeof words);
    return r;
  }

  int SelfTest(uint32_t test) override {
    return Request(XSPI_SELF_TEST, reinterpret_cast<void*>(static_cast<uintptr_t>(test)));
  }

  int WaitEvent(unsigned long request) override {
    if (!IsSpiEventRequest(request)) return -EINVAL;
    return Request(request, nullptr);
  }

  int Control(unsigned long request) override {
    if (!IsSpiControlRequest(request)) return -EINVAL;
    return Request(request, nullptr);
  }

  // The driver has no request that wakes its waiters; they leave with their event.
  void Interrupt() override {}

 private:
  int Transfer(unsigned long request, const SpiTransfer& transfer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(transfer.data);
    // The record holds a 32-bit address; a buffer beyond it cannot be described.
    if (transfer.data == nullptr || address > UINT32_MAX) return -EFAULT;
    XspiRecord record{};
    record.port = transfer.port;
    record.count = transfer.count;
    record.zero = 0;
    record.address = static_cast<uint32_t>(address);
    return Request(request, &record);
  }

  int Request(unsigned long request, void* argument) {
    int r = ioctl(fd_, request, argument);
    return r < 0 ? -errno : r;
  }

  int fd_;
};

}  // namespace

std::unique_ptr<SpiPort> OpenBoardSpi() {
  int fd = open(kSpiDevicePath, O_RDWR);
  if (fd <= 0) {
    if (fd == 0) close(fd);
    return nullptr;
  }
  return std::make_unique<BoardSpi>(fd);
}

}  // namespace platform
