// TDM_FIFO_READ_DEF: one of the four FPGA FIFOs that collect samples from a
// TDM slot for the processor.
//
// The four FIFOs share a slot-select register (byte n: the slot FIFO n reads,
// 63 = off) and an interrupt-control register (byte n: bit 0 enable, bit 1
// status, write 1 to acknowledge; bits 2-3 threshold; bit 4 set at start; bit
// 5 overflow, write 1 to clear). Interrupt operations keep a process-wide
// shadow of the control register and write it whole. One lock serialises
// every update of the two shared registers and the shadow: a read-modify-write
// of either holds it from the read to the write. The hardware raises the
// status and overflow flags whenever it likes: an acknowledgement writes 1
// only to the overflow flags its read showed, so one raised after that read
// is left for the next.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

class TDM_FIFO_READ_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kSlotSelectAddr = 0x29200000u;
  static constexpr uint32_t kReadInterruptCtrlAddr = 0x29200004u;
  static constexpr uint32_t kBusMonitor1Addr = 0x29200054u;
  static constexpr uint32_t kBusMonitor2Addr = 0x29200050u;
  static constexpr uint32_t kSlotSelectAllOff = 0x3F3F3F3Fu;
  static constexpr uint32_t kInterruptShadowStart = 0x1C1C1C1Cu;  // threshold 3 and bit 4, every FIFO
  static constexpr uint32_t kAckAll = 0x02020202u;
  static constexpr uint32_t kOverflowAll = 0x20202020u;

  // The first node constructed in the process turns all four FIFOs off and
  // sets the interrupt shadow to its start value.
  TDM_FIFO_READ_DEF();

  int ActiveHw() override;    // the held FIFO reads the input slot
  int InActiveHw() override;  // the held FIFO is turned off
  int SetInputSigSlot(uint32_t slot) override;  // stored only
  void Report() override;

  // Operations of the capture service on the held FIFO. Each returns 0, or -1
  // (with a trace print of the index, nothing written) when no FIFO is held.
  int SlotEnable(int on);
  int SetIrqEnable(int on);
  int SetIrqStatus(uint32_t value);
  int SetIrqThreshold(uint32_t value);
  // Acknowledges the held FIFO's interrupt status, and the overflow flag its
  // read shows, leaving the shadow as it is: a FIFO just reset starts without
  // the flags of the words it held before. -1 (with a trace print) when no FIFO is held.
  int AcknowledgeStatus();
  // The same for FIFO `fifo` (0..3), which a reader outside the capture
  // service serves (FIFO 3 under the PTC reader): the overflow cleared is its
  // own, not kept for another reader. Nothing for another index.
  static void AcknowledgeFifo(int fifo);
  // Acknowledges the interrupt status of all four FIFOs; the shadow is unchanged.
  // The acknowledgement clears the overflow flags its read shows too: a flag
  // it clears is kept for the FIFO's own reader, which may not be the
  // capture service (TakeClearedOverflow).
  static void AckIrqAll();
  // Acknowledges the FIFOs whose status bit is set in `value` (a status word
  // read from the register, with the status bits of the FIFOs to acknowledge
  // set): the acknowledgement of a block read from a FIFO outside the
  // capture service. The register is read again and written back with those
  // status bits under the registers' lock, so that what another thread wrote
  // since `value` was read stays.
  // An overflow flag it clears is kept as AckIrqAll keeps it: a FIFO that
  // overflowed while its block was read or waited for has lost words the
  // reader must not join across.
  static void AcknowledgeBlock(uint32_t value);
  // Whether an acknowledgement met FIFO n's overflow flag since the last call
  // for n (which forgets it); false for an index outside 0..3.
  static bool TakeClearedOverflow(int fifo);
  // Bit 1 of the held FIFO's byte after reloading the shadow from the register; 0 when none held.
  uint32_t ReadIRQStatus();

  // The held FIFO's data register (bus address), or 0 when the node holds no
  // FIFO: there is then nothing to read.
  uint32_t GetReadDataAddr();

  // Two FIFOs on two slots with one write; an index outside 0..3 is reported
  // and nothing is written (-1).
  int Set2Slots(int fifoA, uint32_t slotA, int fifoB, uint32_t slotB);
  int Clr2Slots(int fifoA, int fifoB);

  // shadow := (shadow & ~mask) | value, written.
  static void UpdateIrqCtrl(uint32_t mask, uint32_t value);
  static uint32_t ReadSlotSelect();
  static uint32_t IrqCtrlShadow();

  int FifoIndex();
  int InputSlot();

  // Forgets the one-time set-up, so that the next node constructed performs it
  // again (a newly opened register window).
  static void ResetSharedState();

 private:
  int UpdateIrqField(const char* errorText, uint32_t mask, uint32_t value);

  int inputSlot_ = -1;  // guarded by the node mutex
  int fifoIndex_ = -1;
};
