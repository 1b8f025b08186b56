// The SPI device "/dev/xspi": bus transfers, the driver's status record, its
// self test and the blocking event requests.
//
// On the board every call is one ioctl on an open descriptor of the device.
// The transfer record of the driver carries a 32-bit buffer address, so the
// port takes the record's fields and builds the record itself. On the
// simulated instrument the descriptor is a handle on the simulated SPI devices
// (platform/sim/sim_spi.h).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

constexpr const char* kSpiDevicePath = "/dev/xspi";

// Requests of the device.
enum SpiRequest : unsigned long {
  XSPI_BLOCK_FOR_RF_INTERRUPT = 1,
  XSPI_GET_STATUS = 2,
  XSPI_SELF_TEST = 3,
  XSPI_WRITE = 4,
  XSPI_READ = 5,
  XSPI_BLOCK_FOR_SHUTDOWN = 20,
  XSPI_BLOCK_FOR_AFCTR = 25,
  XSPI_BLOCK_FOR_RF_ERROR_A = 26,
  XSPI_RF_ERROR_START = 27,  // the RF error counter's interrupt on
  XSPI_RF_ERROR_STOP = 28,   // and off
  XSPI_BLOCK_FOR_FIFO = 32,
  XSPI_BLOCK_FOR_TX_FIFO = 33,
  XSPI_BLOCK_FOR_DVM = 34,
};

// True for the requests that block until an event of the device.
bool IsSpiEventRequest(unsigned long request);
// True for the requests that only switch something of the driver (no argument, no wait).
bool IsSpiControlRequest(unsigned long request);

// The three ports of the bus.
enum SpiBusPort : uint8_t {
  SPI_PORT_RF_CONTROL = 0,  // 32-bit RF control shift register
  SPI_PORT_ADDRESS = 1,     // device select
  SPI_PORT_DATA = 2,        // data register of the selected device
};

// What the 12-byte transfer record says: the port, the number of bytes to
// shift, and the register's bytes, most significant byte first (the bytes
// sent, or the place that receives the bytes read).
struct SpiTransfer {
  uint8_t port = 0;
  uint8_t count = 0;
  uint8_t* data = nullptr;
};

// The 20-byte status record of the last request: five words. After a self
// test words 2 and 3 are both 0 when the test passed.
struct SpiStatus {
  uint32_t word[5] = {};
};

// Results: 0 or a negative driver result (an errno value, negated).
class SpiPort {
 public:
  virtual ~SpiPort() = default;
  virtual int Write(const SpiTransfer& transfer) = 0;  // request 4
  virtual int Read(const SpiTransfer& transfer) = 0;   // request 5
  virtual int GetStatus(SpiStatus* status) = 0;        // request 2
  virtual int SelfTest(uint32_t test) = 0;             // request 3
  // One of the event requests: blocks until the event, then 0. A request that
  // is not an event request fails at once.
  virtual int WaitEvent(unsigned long request) = 0;
  // One of the control requests (argument 0); any other request fails at once.
  virtual int Control(unsigned long request) = 0;
  // Wakes every thread blocked in WaitEvent on this descriptor and makes every
  // later wait on it fail at once (negative result). Used before the owner
  // stops its threads. The board's driver cannot be asked to do this, so there
  // a waiter leaves only when its event comes.
  virtual void Interrupt() = 0;
};

// Opens the device of the active side (read-write). Null when it cannot be
// opened; the caller reports it and runs without the device.
std::unique_ptr<SpiPort> OpenSpiPort();

// Board side: the character device.
std::unique_ptr<SpiPort> OpenBoardSpi();
// Simulated side: a descriptor on the current simulated SPI devices.
std::unique_ptr<SpiPort> OpenSimSpi();

}  // namespace platform
