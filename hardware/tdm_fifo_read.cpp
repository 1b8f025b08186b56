#include "hardware/tdm_fifo_read.h"

#include "framework/fpga.h"
#include "framework/log.h"

namespace {
// Serialises the read-modify-writes of SlotSelect and the interrupt shadow with its writes.
std::mutex g_fifoRegsMutex;
bool g_setUpDone = false;
uint32_t g_irqShadow = TDM_FIFO_READ_DEF::kInterruptShadowStart;
// Overflow flags (bit 5 of each FIFO byte) found set by AckIrqAll, until taken.
uint32_t g_clearedOverflows = 0;

bool ValidFifo(int n) { return n >= 0 && n <= 3; }

uint32_t WithSlotField(uint32_t word, int fifo, uint32_t slot) {
  uint32_t shift = 8u * static_cast<uint32_t>(fifo);
  return (word & ~(0x3Fu << shift)) | ((slot & 0x3Fu) << shift);
}

enum class Control { kShadow, kRegister };

// The caller holds g_fifoRegsMutex, from this read to this write.
// Acknowledges the FIFOs whose status bit is set in `acks`: the register is
// written with the enables and thresholds of the shadow or of the register
// as read here (both as the other threads last set them, under this lock),
// with those status bits and with the overflow flags of those FIFOs that
// the read shows set. Writing 1 clears a flag, so a flag the hardware
// raises between the read and the write stays set for the next read. The
// overflow flags cleared are kept for the FIFOs' own readers, which may not
// be the writer (TakeClearedOverflow).
void AcknowledgeLocked(uint32_t acks, Control control) {
  constexpr uint32_t kFlags = TDM_FIFO_READ_DEF::kAckAll | TDM_FIFO_READ_DEF::kOverflowAll;
  acks &= TDM_FIFO_READ_DEF::kAckAll;
  const uint32_t now = FpgaRead(TDM_FIFO_READ_DEF::kReadInterruptCtrlAddr);
  const uint32_t seen = now & (acks << 4);
  g_clearedOverflows |= seen;
  const uint32_t kept = (control == Control::kShadow ? g_irqShadow : now) & ~kFlags;
  FpgaWrite(TDM_FIFO_READ_DEF::kReadInterruptCtrlAddr, kept | acks | seen);
}

// The caller holds g_fifoRegsMutex. Acknowledges FIFO `fifo` alone; the
// overflow it clears is its own, not kept for another reader.
void AcknowledgeOneLocked(int fifo) {
  const uint32_t shift = 8u * static_cast<uint32_t>(fifo);
  AcknowledgeLocked(0x2u << shift, Control::kShadow);
  g_clearedOverflows &= ~(0x20u << shift);
}

// The caller holds g_fifoRegsMutex.
void WriteSlotField(int fifo, uint32_t slot) {
  uint32_t v = FpgaRead(TDM_FIFO_READ_DEF::kSlotSelectAddr);
  FpgaWrite(TDM_FIFO_READ_DEF::kSlotSelectAddr, WithSlotField(v, fifo, slot));
}

uint32_t SlotOrOff(int slot) { return slot < 0 ? kTdmSlotNotConnected : static_cast<uint32_t>(slot); }
}  // namespace

TDM_FIFO_READ_DEF::TDM_FIFO_READ_DEF() : TDM_RESOURCES_DEF(TDM_FIFO_READ) {
  std::lock_guard<std::mutex> lock(g_fifoRegsMutex);
  if (g_setUpDone) return;
  if (!FpgaIsOpen()) {
    // Left for the next node: the registers cannot be reached yet.
    ASSERT_ERR("TDM_FIFO_READ_DEF");
    return;
  }
  FpgaWrite(kSlotSelectAddr, kSlotSelectAllOff);
  g_irqShadow = kInterruptShadowStart;
  g_setUpDone = true;
}

void TDM_FIFO_READ_DEF::ResetSharedState() {
  std::lock_guard<std::mutex> lock(g_fifoRegsMutex);
  g_setUpDone = false;
  g_irqShadow = kInterruptShadowStart;
}

int TDM_FIFO_READ_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  fifoIndex_ = static_cast<int>(resource_->Registers[0]);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::ActiveHw err %d\n", fifoIndex_);
    return 0;
  }
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  WriteSlotField(fifoIndex_, SlotOrOff(inputSlot_));
  return 0;
}

int TDM_FIFO_READ_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::InActiveHw err %d\n", fifoIndex_);
    return 0;
  }
  {
    std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
    WriteSlotField(fifoIndex_, kTdmSlotNotConnected);
  }
  fifoIndex_ = -1;
  return 0;
}

int TDM_FIFO_READ_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputSlot_ = static_cast<int>(slot);
  return 0;
}

int TDM_FIFO_READ_DEF::FifoIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fifoIndex_;
}

int TDM_FIFO_READ_DEF::InputSlot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputSlot_;
}

int TDM_FIFO_READ_DEF::SlotEnable(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::SlotEnable  err %d\n", fifoIndex_);
    return -1;
  }
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  WriteSlotField(fifoIndex_, on ? SlotOrOff(inputSlot_) : kTdmSlotNotConnected);
  return 0;
}

int TDM_FIFO_READ_DEF::UpdateIrqField(const char* errorText, uint32_t mask, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("%s err %d\n", errorText, fifoIndex_);
    return -1;
  }
  uint32_t shift = 8u * static_cast<uint32_t>(fifoIndex_);
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  g_irqShadow = (g_irqShadow & ~(mask << shift)) | ((value & mask) << shift);
  FpgaWrite(kReadInterruptCtrlAddr, g_irqShadow);
  return 0;
}

int TDM_FIFO_READ_DEF::SetIrqEnable(int on) {
  return UpdateIrqField("TDM_FIFO_READ_DEF::SetIrqEnable", 0x1u, on > 0 ? 1u : 0u);
}

int TDM_FIFO_READ_DEF::SetIrqStatus(uint32_t value) {
  return UpdateIrqField("TDM_FIFO_READ_DEF::SetIrqStatus", 0x2u, (value & 1u) << 1);
}

int TDM_FIFO_READ_DEF::SetIrqThreshold(uint32_t value) {
  return UpdateIrqField("TDM_FIFO_READ_DEF::SetIrqThreshold", 0xCu, (value & 3u) << 2);
}

int TDM_FIFO_READ_DEF::AcknowledgeStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::AcknowledgeStatus err %d\n", fifoIndex_);
    return -1;
  }
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  AcknowledgeOneLocked(fifoIndex_);
  return 0;
}

void TDM_FIFO_READ_DEF::AcknowledgeFifo(int fifo) {
  if (!ValidFifo(fifo)) return;
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  AcknowledgeOneLocked(fifo);
}

void TDM_FIFO_READ_DEF::AckIrqAll() {
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  // A FIFO no capture slot serves (FIFO 3 under its own reader) would
  // otherwise lose its overflow to this acknowledgement unseen.
  AcknowledgeLocked(kAckAll, Control::kShadow);
}

void TDM_FIFO_READ_DEF::AcknowledgeBlock(uint32_t value) {
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  AcknowledgeLocked(value, Control::kRegister);
}

bool TDM_FIFO_READ_DEF::TakeClearedOverflow(int fifo) {
  if (!ValidFifo(fifo)) return false;
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  const uint32_t bit = 0x20u << (8u * static_cast<uint32_t>(fifo));
  const bool seen = (g_clearedOverflows & bit) != 0;
  g_clearedOverflows &= ~bit;
  return seen;
}

uint32_t TDM_FIFO_READ_DEF::ReadIRQStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidFifo(fifoIndex_)) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::ReadIRQStatus err %d\n", fifoIndex_);
    return 0;
  }
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  g_irqShadow = FpgaRead(kReadInterruptCtrlAddr);
  return (g_irqShadow >> (8u * static_cast<uint32_t>(fifoIndex_) + 1u)) & 1u;
}

uint32_t TDM_FIFO_READ_DEF::GetReadDataAddr() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) {
    TRACE_PRINT("TDM_FIFO_READ_DEF::GetReadDataAddr no FIFO held %p\n", static_cast<void*>(this));
    return 0;
  }
  return resource_->Registers[1];
}

namespace {
// Sets the slot fields of two FIFOs in the slot-select register in one
// read-modify-write; `who` names the caller in the trace lines.
int WriteTwoSlots(const char* who, int fifoA, uint32_t slotA, int fifoB, uint32_t slotB) {
  for (int n : {fifoA, fifoB}) {
    if (!ValidFifo(n)) {
      TRACE_PRINT("TDM_FIFO_READ_DEF::%s  err %d\n", who, n);
      return -1;
    }
  }
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  uint32_t v = FpgaRead(TDM_FIFO_READ_DEF::kSlotSelectAddr);
  TRACE_PRINT("%s::fifo.rawdata 0x%X\n", who, v);
  v = WithSlotField(WithSlotField(v, fifoA, slotA), fifoB, slotB);
  FpgaWrite(TDM_FIFO_READ_DEF::kSlotSelectAddr, v);
  TRACE_PRINT("%s::fifo.rawdata now 0x%X\n", who, v);
  return 0;
}
}  // namespace

int TDM_FIFO_READ_DEF::Set2Slots(int fifoA, uint32_t slotA, int fifoB, uint32_t slotB) {
  return WriteTwoSlots("Set2Slots", fifoA, slotA, fifoB, slotB);
}

int TDM_FIFO_READ_DEF::Clr2Slots(int fifoA, int fifoB) {
  return WriteTwoSlots("Clr2Slots", fifoA, kTdmSlotNotConnected, fifoB, kTdmSlotNotConnected);
}

void TDM_FIFO_READ_DEF::UpdateIrqCtrl(uint32_t mask, uint32_t value) {
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  g_irqShadow = (g_irqShadow & ~mask) | value;
  FpgaWrite(kReadInterruptCtrlAddr, g_irqShadow);
}

uint32_t TDM_FIFO_READ_DEF::ReadSlotSelect() {
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  return FpgaRead(kSlotSelectAddr);
}

uint32_t TDM_FIFO_READ_DEF::IrqCtrlShadow() {
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  return g_irqShadow;
}

void TDM_FIFO_READ_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  std::lock_guard<std::mutex> regs(g_fifoRegsMutex);
  TRACE_PRINT("\t\tGlobal\n");
  TRACE_PRINT("\t\t\tSlotSelectAddr         0x%8x  0x%8x \n", kSlotSelectAddr, FpgaRead(kSlotSelectAddr));
  TRACE_PRINT("\t\t\tReadInterruptCtrlAddr  0x%8x  0x%8x \n", kReadInterruptCtrlAddr,
              FpgaRead(kReadInterruptCtrlAddr));
  TRACE_PRINT("\t\t\tFpgaDataAddr           0x%8x\n", resource_->Registers[2]);
  TRACE_PRINT("\t\tChannel\n");
  // Reading the data port takes a sample from the FIFO, as on the board.
  TRACE_PRINT("\t\t\tReadDataAddr           0x%8x  0x%8x \n", resource_->Registers[1],
              FpgaRead(resource_->Registers[1]));
  TRACE_PRINT("\t\t\tBus Monitor 1          0x%8x  0x%8x \n", kBusMonitor1Addr, FpgaRead(kBusMonitor1Addr));
  TRACE_PRINT("\t\t\tBus Monitor 2          0x%8x  0x%8x \n", kBusMonitor2Addr, FpgaRead(kBusMonitor2Addr));
  TRACE_PRINT("\t\t\tFifoReadBusSlot        0x%x\n", static_cast<uint32_t>(inputSlot_));
  TRACE_PRINT("\t\t\tWhoAmI                   %4d\n", static_cast<int>(resource_->Registers[0]));
  TRACE_PRINT("\t\t\tWhoAmINum                %4d\n", fifoIndex_);
}
