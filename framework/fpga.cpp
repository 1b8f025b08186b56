/*
 * Wraps one process-wide platform FPGA port for every register, block and FIFO access, and keeps a
 * shadow of the control register so single bits can be changed without reading that register back.
 * FPGA_init must have succeeded before any access, because the accessors call the port directly.
 * FPGA_late_init then writes the shadow and the second control register. The RF hardware version
 * is a plain shared value kept beside them.
 */
#include "framework/fpga.h"

#include <atomic>
#include <memory>

#include "framework/log.h"
#include "platform/fpga_port.h"

namespace {
std::unique_ptr<platform::FpgaPort> g_port;
// A read of kControl returns status, not the control value, so the value to write is kept here;
// its atomic read-modify-write lets threads change separate bits without losing each other's
// change.
std::atomic<uint32_t> g_controlShadow{fpga_reg::kControlShadowInitial};
std::atomic<int> g_RfHwVersion{0};
}  // namespace

int FPGA_init() {
  // A second call reports that the port is already open, releases the old port and opens a new
  // one.
  if (g_port) ASSERT_ERR("FPGA_init");
  g_port.reset();
  g_port = platform::OpenFpgaPort();
  if (!g_port) {
    ASSERT_ERR("FPGA_init");
    return -1;
  }
  // Each init restarts the shadow from its initial value, discarding bits set before it.
  g_controlShadow.store(fpga_reg::kControlShadowInitial);
  return 0;
}

void FPGA_close() { g_port.reset(); }
bool FpgaIsOpen() { return static_cast<bool>(g_port); }

void FpgaWrite(uint32_t busAddress, uint32_t value) { g_port->Write(busAddress, value); }
uint32_t FpgaRead(uint32_t busAddress) { return g_port->Read(busAddress); }

void FpgaWriteBlock(uint32_t busAddress, const uint32_t* source, uint32_t count) {
  // Register blocks advance 4 bytes per word; the FIFO write below keeps one address for every
  // word.
  for (uint32_t i = 0; i < count; ++i) g_port->Write(busAddress + 4 * i, source[i]);
}

void FpgaReadBlock(uint32_t busAddress, uint32_t* destination, uint32_t count) {
  g_port->ReadBlock(busAddress, destination, count);
}

void FpgaWriteFifo(uint32_t busAddress, const uint32_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) g_port->Write(busAddress, source[i]);
}

void FpgaReadFifo(uint32_t busAddress, int32_t* destination, uint32_t count) {
  // One block read of the port, then each word shifted in place.
  auto* words = reinterpret_cast<uint32_t*>(destination);
  g_port->ReadFifo(busAddress, words, count);
  // Example: 0xFFFFFFFC becomes -1 and 0x00000010 becomes 4.
  for (uint32_t i = 0; i < count; ++i) destination[i] = static_cast<int32_t>(words[i]) >> 2;
}

// The place of a data-cache flush that this system does not need.
int FpgaSync() { return 0; }

int FpgaTestCtrl() { return g_port->Control(4, 0); }

uint32_t GetFpgaSystemVer() { return FpgaRead(fpga_reg::kSystemVersion); }
// Bits 31..28 of the status read give the revision; bit 20 below is the ADC overflow flag.
uint32_t GetMfioRev() { return FpgaRead(fpga_reg::kControl) >> 28; }
int IsMfioRevAbove9() { return GetMfioRev() > 9 ? 1 : 0; }
uint32_t GetAdcOverflow() { return (FpgaRead(fpga_reg::kControl) >> 20) & 1u; }
uint32_t GetFpgaTime() { return FpgaRead(fpga_reg::kTimeCounter); }

void SetFpgaDebugMarker(int on) {
  uint32_t v = FpgaRead(fpga_reg::kControl2);
  // Only bit 1 changes; the other bits of kControl2 are written back as read.
  v = on ? (v | 2u) : (v & ~2u);
  FpgaWrite(fpga_reg::kControl2, v);
}

void FPGA_late_init() {
  FpgaWrite(fpga_reg::kControl, g_controlShadow.load());
  FpgaWrite(fpga_reg::kControl2, 15);
}

void SetDcPowerBit(int on) {
  // fetch_or and fetch_and return the old value, so the bit is applied again to get the value just
  // stored; the write sends that value rather than a fresh load another thread may have changed.
  uint32_t v = on ? (g_controlShadow.fetch_or(0x20u) | 0x20u) : (g_controlShadow.fetch_and(~0x20u) & ~0x20u);
  FpgaWrite(fpga_reg::kControl, v);
}

void SetDcPowerBitN(int on) {
  // This bit is inverted: on clears 0x04, off sets it.
  uint32_t v = on ? (g_controlShadow.fetch_and(~0x04u) & ~0x04u) : (g_controlShadow.fetch_or(0x04u) | 0x04u);
  FpgaWrite(fpga_reg::kControl, v);
}

uint32_t GetFpgaControlShadow() { return g_controlShadow.load(); }

int GetRfHwVersion() { return g_RfHwVersion.load(); }
void SetRfHwVersion(int version) { g_RfHwVersion.store(version); }
