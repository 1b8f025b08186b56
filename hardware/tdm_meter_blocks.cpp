/*
 * Implements three blocks that keep their register words in shadow fields: the AF counter, the DVM
 * input and the DCS generator. Each setter edits a shadow under the node mutex and writes the
 * register only while a block is held, so ActiveHw can replay the shadows when the route is
 * enabled. The DVM rebuilds CodeCtrl from the live register, because its event bits must not be
 * written back. The DCS node reports enable and disable to its encoder service through a message
 * sent outside the node mutex. DCS code changes stop the generator around the new code using timed
 * waits.
 */
#include "hardware/tdm_meter_blocks.h"

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sleeper.h"

// ---- AF counter ----

TDM_AFCTR_DEF::TDM_AFCTR_DEF() : TDM_RESOURCES_DEF(TDM_AF_COUNTER) {}

uint32_t TDM_AFCTR_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_;
}

int TDM_AFCTR_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The shadow is updated even without a block, so slot and resolution bits set earlier are kept
  // and written together with the counting bit.
  control_ |= kCounting | 0x8000u;
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

int TDM_AFCTR_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the counting bit is cleared; the slot and resolution stay, so a later ActiveHw resumes on
  // the same slot.
  control_ &= ~kCounting;
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

int TDM_AFCTR_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The slot takes the low six bits. For example, slot 63 gives 0x3F, and a value of 70 (0x46)
  // would land as 6.
  control_ = (control_ & ~0x3Fu) | (slot & 0x3Fu);
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

void TDM_AFCTR_DEF::SetResolution(int res) {
  // The value is rejected before the lock is taken, and the shadow is left as it was.
  if (res != 1 && res != 2) {
    TRACE_PRINT("TDM_AFCTR_DEF::SetResolution err %d\n", res);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Bits 8 and 9 are both cleared, then bit 8 is set for resolution 2. Resolution 1 leaves both
  // bits clear.
  control_ = (control_ & ~0x300u) | (res == 2 ? 0x100u : 0u);
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
}

// Without a block this reads 0, which looks the same as a real count of 0.
uint32_t TDM_AFCTR_DEF::ReadResult() { return ReadIfHeld(tdm_reg::kAfCounterResult); }

void TDM_AFCTR_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tControl 0x%8x  0x%8x \n", tdm_reg::kAfCounterControl, FpgaRead(tdm_reg::kAfCounterControl));
  TRACE_PRINT("\t\tResult  0x%8x  0x%8x \n", tdm_reg::kAfCounterResult, FpgaRead(tdm_reg::kAfCounterResult));
}

// ---- DVM ----

TDM_DVM_DEF::TDM_DVM_DEF() : TDM_RESOURCES_DEF(TDM_DVM) {}

uint32_t TDM_DVM_DEF::CodeCtrlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codeCtrl_;
}

// With no block the shadow is left as it is and nothing is written, but 0 is still returned.
int TDM_DVM_DEF::ActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    // Event and overload bits (9, 13, 15) are written as 0; ADC on, bits 12
    // and 14 set, the input select taken from the shadow.
    uint32_t v = (FpgaRead(Address(0)) & ~0xA230u) | 0x5001u | (codeCtrl_ & 0x30u);
    // The shadow becomes the word just built, so later bit setters start from the hardware's bits
    // rather than the old shadow.
    codeCtrl_ = v;
    FpgaWrite(Address(0), v);
  }
  // These are positions 8, 9 and 10 of the register list (kDvmBase + 0x50, 0x54, 0x58). Each write
  // retakes the lock and rechecks resource_, because the lock was released after CodeCtrl.
  const uint32_t params[3][2] = {{8, kParam8Value}, {9, kParam16Value}, {10, kParam14Value}};
  for (const auto& p : params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resource_) FpgaWrite(Address(static_cast<int>(p[0])), p[1]);
  }
  return 0;
}

int TDM_DVM_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the ADC bit drops; every other shadow bit is kept for the next ActiveHw.
  codeCtrl_ &= ~0x1u;
  if (resource_) FpgaWrite(Address(0), codeCtrl_);
  return 0;
}

// The table marks the DVM as taking no input, so the slot is ignored.
int TDM_DVM_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DVM_DEF::SetCodeCtrlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bits outside mask are ignored. A mask of 0 leaves the shadow as it is and simply rewrites it,
  // which is how RewriteCodeCtrl works.
  codeCtrl_ = (codeCtrl_ & ~mask) | (bits & mask);
  if (resource_) FpgaWrite(Address(0), codeCtrl_);
}

void TDM_DVM_DEF::SetAdc(uint32_t on) { SetCodeCtrlBits(1u << 0, on ? 1u << 0 : 0); }
void TDM_DVM_DEF::SetFifo(uint32_t on) { SetCodeCtrlBits(1u << 1, on ? 1u << 1 : 0); }
void TDM_DVM_DEF::SetInterface(uint32_t on) { SetCodeCtrlBits(1u << 2, on ? 1u << 2 : 0); }
// Only two bits of the selector are used; for example, sel 5 becomes 1, which is written as 0x10.
void TDM_DVM_DEF::SetInputSelect(uint32_t sel) { SetCodeCtrlBits(3u << 4, (sel & 3u) << 4); }
void TDM_DVM_DEF::SetDivBy20(uint32_t on) { SetCodeCtrlBits(1u << 6, on ? 1u << 6 : 0); }
void TDM_DVM_DEF::SetInt(uint32_t on) { SetCodeCtrlBits(1u << 8, on ? 1u << 8 : 0); }
void TDM_DVM_DEF::SetThreshold(uint32_t code) { SetCodeCtrlBits(3u << 10, (code & 3u) << 10); }
void TDM_DVM_DEF::SetBit12(uint32_t on) { SetCodeCtrlBits(1u << 12, on ? 1u << 12 : 0); }
void TDM_DVM_DEF::SetBit14(uint32_t on) { SetCodeCtrlBits(1u << 14, on ? 1u << 14 : 0); }
void TDM_DVM_DEF::RewriteCodeCtrl() { SetCodeCtrlBits(0, 0); }

// The bit reaches the register once, together with the rest of the shadow. It is then removed from
// the shadow, so no later write repeats the command. Without a block the command is lost, but the
// shadow is still left clean.
void TDM_DVM_DEF::OneShot(uint32_t bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  codeCtrl_ |= bit;
  if (resource_) FpgaWrite(Address(0), codeCtrl_);
  codeCtrl_ &= ~bit;
}

void TDM_DVM_DEF::ResetOverload() { OneShot(1u << 15); }
void TDM_DVM_DEF::ClearOverloadEvent() { OneShot(1u << 13); }

uint32_t TDM_DVM_DEF::CodeCtrlBit(int bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads the live register rather than the shadow, since the shadow drops bits 9, 13 and 15. The
  // result is 0 or 1.
  return resource_ ? (FpgaRead(Address(0)) >> bit) & 1u : 0;
}

uint32_t TDM_DVM_DEF::GetOverloadRemoved() { return CodeCtrlBit(15); }
uint32_t TDM_DVM_DEF::GetOverloadEvent() { return CodeCtrlBit(13); }
uint32_t TDM_DVM_DEF::GetFifoInterrupt() { return CodeCtrlBit(9); }
uint32_t TDM_DVM_DEF::GetBit20() { return CodeCtrlBit(20); }

void TDM_DVM_DEF::ReadControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Masking 0xA200 removes bits 9, 13 and 15, so a later shadow write does not send those status
  // bits back as commands.
  if (resource_) codeCtrl_ = FpgaRead(Address(0)) & ~0xA200u;
}

bool TDM_DVM_DEF::ReadCodeCtrl(uint32_t* word) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_ || !word) return false;
  *word = FpgaRead(Address(0));
  return true;
}

void TDM_DVM_DEF::SetGainWord(uint16_t& field, int position, uint16_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The shadow is stored even without a block; positions 3, 4 and 6 are the CIC, FIFO and
  // down-sample gain registers.
  field = word;
  if (resource_) FpgaWrite(Address(position), word);
}

namespace {
uint16_t FifoGainCode(uint32_t code) {
  switch (code) {
    case 0: return 0;
    case 1: return 8192;
    case 2: return 16384;
    case 4: return 0xFFFF;
    // Code 3 falls here too, so it gives the same 0x8000 as any code above 4.
    default: return 0x8000;
  }
}
}  // namespace

void TDM_DVM_DEF::SetCicGain(uint32_t code) {
  static const uint16_t kWords[4] = {0, 13107, 26214, 32768};
  // Any code of 4 or more, for example 7, gives 52428.
  SetGainWord(cicGain_, 3, code < 4 ? kWords[code] : 52428);
}
void TDM_DVM_DEF::SetFifoGain(uint32_t code) { SetGainWord(fifoGain_, 4, FifoGainCode(code)); }
void TDM_DVM_DEF::SetDwnSmplGain(uint32_t code) { SetGainWord(dwnSmplGain_, 6, FifoGainCode(code)); }

// Each parameter is cut to its register width; for example, 0x1FF written through SetParam8 lands
// as 0xFF. No shadow is kept, so ActiveHw writes its fixed values over these.
void TDM_DVM_DEF::SetParam8(uint32_t v) { WriteIfHeld(tdm_reg::kDvmBase + 0x50, v & 0xFFu); }
void TDM_DVM_DEF::SetParam16(uint32_t v) { WriteIfHeld(tdm_reg::kDvmBase + 0x54, v & 0xFFFFu); }
void TDM_DVM_DEF::SetParam14(uint32_t v) { WriteIfHeld(tdm_reg::kDvmBase + 0x58, v & 0x3FFFu); }

uint16_t TDM_DVM_DEF::CicGainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cicGain_;
}
uint16_t TDM_DVM_DEF::FifoGainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fifoGain_;
}
uint16_t TDM_DVM_DEF::DwnSmplGainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dwnSmplGain_;
}

void TDM_DVM_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCodeCtrlAddr 0x%8x  0x%8x \n", Address(0), FpgaRead(Address(0)));
  TRACE_PRINT("\t\tLiveSampleAddr 0x%8x  0x%8x \n", Address(1), FpgaRead(Address(1)));
  TRACE_PRINT("\t\tLiveTdmaAddr 0x%8x  0x%8x \n", Address(2), FpgaRead(Address(2)));
  TRACE_PRINT("\t\tCICGainAddr 0x%8x  0x%8x \n", Address(3), FpgaRead(Address(3)));
  TRACE_PRINT("\t\tFIFOGainAddr 0x%8x  0x%8x \n", Address(4), FpgaRead(Address(4)));
  TRACE_PRINT("\t\tDwnSmplGainAddr 0x%8x  0x%8x \n", Address(6), FpgaRead(Address(6)));
  TRACE_PRINT("\t\tDataFifoAddr 0x%8x  0x%8x \n", Address(7), FpgaRead(Address(7)));
}

// ---- DCS generator ----

TDM_DCS_DEF::TDM_DCS_DEF() : TDM_RESOURCES_DEF(TDM_DCS) {}

uint32_t TDM_DCS_DEF::CodeCtrlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codeCtrl_;
}

void TDM_DCS_DEF::SendRouted(int routed) {
  // The encoder service re-applies its code and polarity when told 1.
  DISPATCHERTOOL local(0);
  // A dispatcher object is created on every call and the message goes out with the routed flag as
  // its one integer.
  local.SendMsg_1int(kRoutedMessage, routed);
}

// Pushes all three shadows, then sends 1 outside the node mutex. Without a block the method
// returns before the message, so nothing is sent.
int TDM_DCS_DEF::ActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    FpgaWrite(tdm_reg::kDcsCodeCtrl, codeCtrl_);
    FpgaWrite(tdm_reg::kDcsLogic0, logic0_);
    FpgaWrite(tdm_reg::kDcsLogic1, logic1_);
  }
  SendRouted(1);
  return 0;
}

int TDM_DCS_DEF::InActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the register goes to 0; the shadow is kept for the next ActiveHw. The 0 message is sent
    // whether or not a block is held.
    if (resource_) FpgaWrite(tdm_reg::kDcsCodeCtrl, 0);
  }
  SendRouted(0);
  return 0;
}

int TDM_DCS_DEF::SetLogic0(uint32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Levels keep 24 bits; for example, 0x1234567 is stored as 0x234567.
  logic0_ = level & 0xFFFFFFu;
  if (resource_) FpgaWrite(tdm_reg::kDcsLogic0, logic0_);
  return 0;
}

int TDM_DCS_DEF::SetLogic1(uint32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  logic1_ = level & 0xFFFFFFu;
  if (resource_) FpgaWrite(tdm_reg::kDcsLogic1, logic1_);
  return 0;
}

int TDM_DCS_DEF::SetCodeCtrlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  codeCtrl_ = (codeCtrl_ & ~mask) | (bits & mask);
  if (resource_) FpgaWrite(tdm_reg::kDcsCodeCtrl, codeCtrl_);
  return 0;
}

namespace {
constexpr uint32_t kDcsCodeMask = 0x1FFu;
constexpr uint32_t kDcsPolarityBit = 1u << 25;
constexpr uint32_t kDcsRunningBit = 1u << 28;
constexpr uint32_t kDcsDisableBit = 1u << 29;
}  // namespace

int TDM_DCS_DEF::SetState(uint32_t on) { return SetCodeCtrlBits(kDcsRunningBit, (on & 1u) ? kDcsRunningBit : 0); }
int TDM_DCS_DEF::SetStateInverted(uint32_t bit) {
  return SetCodeCtrlBits(kDcsRunningBit, (bit & 1u) ? 0 : kDcsRunningBit);
}
int TDM_DCS_DEF::SetDisable(uint32_t bit) { return SetCodeCtrlBits(kDcsDisableBit, (bit & 1u) ? kDcsDisableBit : 0); }
int TDM_DCS_DEF::SetBits9to11(uint32_t v) { return SetCodeCtrlBits(7u << 9, (v & 7u) << 9); }
int TDM_DCS_DEF::SetBits12to22(uint32_t v) { return SetCodeCtrlBits(0x7FFu << 12, (v & 0x7FFu) << 12); }
int TDM_DCS_DEF::SetBit24(uint32_t bit) { return SetCodeCtrlBits(1u << 24, (bit & 1u) << 24); }
int TDM_DCS_DEF::RewriteCodeCtrl() { return SetCodeCtrlBits(0, 0); }

void TDM_DCS_DEF::PresetState(uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shadow only: the bit reaches the register with the next CodeCtrl write or ActiveHw.
  codeCtrl_ = (codeCtrl_ & ~kDcsRunningBit) | ((on & 1u) ? kDcsRunningBit : 0);
}

int TDM_DCS_DEF::SetPolarity(int p) {
  // The sense flips with the RF hardware version. With version 0, p = 1 clears bit 25 and p = 0
  // sets it; with a non-zero version, p = 1 sets it.
  bool set = GetRfHwVersion() != 0 ? p > 0 : p <= 0;
  return SetCodeCtrlBits(kDcsPolarityBit, set ? kDcsPolarityBit : 0);
}

int TDM_DCS_DEF::SetCode(uint32_t code) {
  uint32_t running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the nine code bits are compared; for example, asking for 0x201 while 0x001 is loaded
    // counts as the same code, and nothing is written.
    if ((codeCtrl_ & kDcsCodeMask) == (code & kDcsCodeMask)) return 0;
    // The running bit is remembered so the generator comes back in the state it had, even if it
    // was stopped.
    running = codeCtrl_ & kDcsRunningBit;
    codeCtrl_ &= ~kDcsRunningBit;
    if (resource_) FpgaWrite(tdm_reg::kDcsCodeCtrl, codeCtrl_);
  }
  // The waits happen outside the lock, so other calls on this node can run during them.
  platform::SleepMicros(kCodeSwitchWaitMicros);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new code and the saved running bit are in the shadow but not yet in the register. A
    // CodeCtrl setter called during the second wait would write them at once.
    codeCtrl_ = (codeCtrl_ & ~(kDcsCodeMask | kDcsRunningBit)) | (code & kDcsCodeMask) | running;
  }
  platform::SleepMicros(kCodeSwitchWaitMicros);
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(tdm_reg::kDcsCodeCtrl, codeCtrl_);
  return 0;
}

// The getters read the shadow, not the register, so they also answer while no block is held.
uint32_t TDM_DCS_DEF::GetCode() { return CodeCtrlShadow() & kDcsCodeMask; }
uint32_t TDM_DCS_DEF::GetPolarity() { return (CodeCtrlShadow() >> 25) & 1u; }
uint32_t TDM_DCS_DEF::GetState() { return (CodeCtrlShadow() >> 28) & 1u; }

uint32_t TDM_DCS_DEF::Logic0Word() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logic0_;
}

uint32_t TDM_DCS_DEF::Logic1Word() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logic1_;
}

// The DCS generator takes no input slot, so the value is ignored.
int TDM_DCS_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DCS_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCodeCtrlAddr 0x%8x  0x%8x \n", tdm_reg::kDcsCodeCtrl, FpgaRead(tdm_reg::kDcsCodeCtrl));
  TRACE_PRINT("\t\tLogic_0_Addr 0x%8x  0x%8x \n", tdm_reg::kDcsLogic0, FpgaRead(tdm_reg::kDcsLogic0));
  TRACE_PRINT("\t\tLogic_1_Addr 0x%8x  0x%8x \n", tdm_reg::kDcsLogic1, FpgaRead(tdm_reg::kDcsLogic1));
}
