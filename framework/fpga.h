// FPGA register access by FPGA bus address (0x29000000 upwards).
//
// Every register, block and FIFO access of the engine goes through these
// functions and the platform's FPGA port, so the simulated instrument sees
// every write.
#pragma once

#include <cstdint>

// Opens and maps the register window. 0, or -1 when the window cannot be
// opened or mapped (reported; the engine does not start without it).
int FPGA_init();
// Releases the window (tests and the end of the process).
void FPGA_close();
bool FpgaIsOpen();

void FpgaWrite(uint32_t busAddress, uint32_t value);
uint32_t FpgaRead(uint32_t busAddress);
void FpgaWriteBlock(uint32_t busAddress, const uint32_t* source, uint32_t count);
void FpgaReadBlock(uint32_t busAddress, uint32_t* destination, uint32_t count);
void FpgaWriteFifo(uint32_t busAddress, const uint32_t* source, uint32_t count);
// Reads the FIFO port count times; each sample is the word shifted right by 2
// with its sign kept (samples stand in bits 31..2).
void FpgaReadFifo(uint32_t busAddress, int32_t* destination, uint32_t count);
int FpgaSync();
int FpgaTestCtrl();

uint32_t GetFpgaSystemVer();
uint32_t GetMfioRev();
int IsMfioRevAbove9();
uint32_t GetAdcOverflow();
uint32_t GetFpgaTime();
void SetFpgaDebugMarker(int on);
void FPGA_late_init();
void SetDcPowerBit(int on);
void SetDcPowerBitN(int on);
// The control register's shadow (last value written or to be written).
uint32_t GetFpgaControlShadow();

// RF hardware version, stored once by the generator service from the RF
// version word; 0 until then.
int GetRfHwVersion();
void SetRfHwVersion(int version);

namespace fpga_reg {
constexpr uint32_t kControl = 0x29000010u;       // write: control (from shadow); read: status
constexpr uint32_t kControl2 = 0x2900001Cu;      // second control register / inputs
constexpr uint32_t kTimeCounter = 0x29000060u;
constexpr uint32_t kSystemVersion = 0x29D00048u;
constexpr uint32_t kControlShadowInitial = 0x6094u;
constexpr uint32_t kSystemStandard = 0xA0u;
}  // namespace fpga_reg
