/*
 * Sorts request numbers into blocking event requests and driver switches, and opens the board's
 * device or the simulated one depending on IsSimulated.
 */
#include "platform/spi_port.h"

#include "platform/platform.h"

namespace platform {

// Any request not listed below, such as a transfer, status or self test, is not an event request.
bool IsSpiEventRequest(unsigned long request) {
  switch (request) {
    case XSPI_BLOCK_FOR_RF_INTERRUPT:
    case XSPI_BLOCK_FOR_SHUTDOWN:
    case XSPI_BLOCK_FOR_AFCTR:
    case XSPI_BLOCK_FOR_RF_ERROR_A:
    case XSPI_BLOCK_FOR_FIFO:
    case XSPI_BLOCK_FOR_TX_FIFO:
    case XSPI_BLOCK_FOR_DVM:
      return true;
    default:
      return false;
  }
}

bool IsSpiControlRequest(unsigned long request) {
  return request == XSPI_RF_ERROR_START || request == XSPI_RF_ERROR_STOP;
}

std::unique_ptr<SpiPort> OpenSpiPort() {
  if (!IsSimulated()) return OpenBoardSpi();
  return OpenSimSpi();
}

}  // namespace platform
