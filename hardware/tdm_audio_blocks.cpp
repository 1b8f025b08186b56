/*
 * Implements the audio nodes of the TDM bus: ADC inputs, DAC outputs, function generators and
 * summers. Each setter stores its value in the node under the node's mutex_ and writes the FPGA
 * only while the node holds a block (resource_). ActiveHw writes the stored values once a block is
 * held, and InActiveHw silences the output. The two ADC kinds share one control word and the two
 * DAC kinds share another; each lives in a file-scope shadow with its own mutex, which is always
 * taken after a node's mutex_. A summer builds its slot bitmaps at activation from the blocks its
 * inputs hold.
 */
#include "hardware/tdm_audio_blocks.h"

#include <cmath>
#include <new>

#include "framework/fpga.h"
#include "framework/log.h"

namespace {
// The shared control shadows and the lock that keeps each update together with its write.
std::mutex g_adcControlMutex;
// The shadow outlives activations, and a change made through either ADC node carries over to the
// other one.
uint32_t g_adcControl = TDM_AUD_ADC_DEF::kControlStart;
std::mutex g_dacControlMutex;
uint32_t g_dacControl = TDM_AUD_DAC_DEF::kControlStart;

// The gain rule of the ADC inputs and the generators: 2.0 at most (word
// 0xFFFF), the smallest gain below 0 (word 1). A gain just under 2.0 rounds to
// 65536: it saturates at 0xFFFF instead of wrapping to silence.
int GainToWord(float g, float* stored, uint16_t* word) {
  if (g >= 2.0f) {
    *stored = 2.0f;
    *word = 0xFFFF;
    return g > 2.0f ? -1 : 0;
  }
  if (!(g >= 0.0f)) {  // also NaN
    *stored = 3.1e-6f;
    *word = 1;
    return -2;
  }
  *stored = g;
  // Rounds to nearest: 1.0 gives 32768.5, truncated to 32768 (0x8000); 0.5 gives 16384; 1.99999
  // gives 65536.17, which is 65536, saturated to 0xFFFF. A gain of exactly 0 gives word 0, not the
  // word 1 used for negative input.
  double w = std::trunc(static_cast<double>(g) * 32768.0 + 0.5);
  *word = w >= 65535.0 ? 0xFFFF : static_cast<uint16_t>(w);
  return 0;
}

TDM_RESOURCE_TYPE CheckedKind(TDM_RESOURCE_TYPE kind, TDM_RESOURCE_TYPE a, TDM_RESOURCE_TYPE b,
                              const char* cls) {
  // Any other kind raises ASSERT_ERR with the class name.
  if (kind == a || kind == b) return kind;
  ASSERT_ERR(cls);
  return TDM_INVALID;  // no entry has this type: the node never holds a block
}
}  // namespace

// ---- audio ADC inputs ----

TDM_AUD_ADC_DEF::TDM_AUD_ADC_DEF(TDM_RESOURCE_TYPE kind)
    : TDM_RESOURCES_DEF(CheckedKind(kind, TDM_MIC_IN, TDM_EXT_AUDIO_IN, "TDM_AUD_ADC_DEF")) {}

uint32_t TDM_AUD_ADC_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(g_adcControlMutex);
  return g_adcControl;
}

int TDM_AUD_ADC_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  {
    std::lock_guard<std::mutex> shared(g_adcControlMutex);
    // The shared lock is held only for this write and is released before the gain write.
    FpgaWrite(ControlRegister(), g_adcControl);
  }
  // While muted the register gets 0, but gainWord_ is kept so that unmuting restores it.
  FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

int TDM_AUD_ADC_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the gain is zeroed; the shared control register and its shadow are left as they are.
  if (resource_) FpgaWrite(GainRegister(), 0);
  return 0;
}

int TDM_AUD_ADC_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_AUD_ADC_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCtrlAddress 0x%8x  0x%8x \n", ControlRegister(), FpgaRead(ControlRegister()));
  TRACE_PRINT("\t\tGainAddress 0x%8x  0x%8x \n", GainRegister(), FpgaRead(GainRegister()));
}

int TDM_AUD_ADC_DEF::SetGain(float g) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The value is stored even without a block, and ActiveHw writes it later; the return code
  // reports clamping even though the clamped value was applied.
  int result = GainToWord(g, &gain_, &gainWord_);
  if (resource_) FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return result;
}

int TDM_AUD_ADC_DEF::SetMute(uint32_t m) {
  std::lock_guard<std::mutex> lock(mutex_);
  mute_ = m ? 1 : 0;
  if (resource_) FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

// Bits outside mask are ignored. For example, mask 0xF0 with bits 0x30 turns the start shadow 0x04
// into 0x34. With mask 0 the shadow is unchanged and is only rewritten.
void TDM_AUD_ADC_DEF::SetControlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> shared(g_adcControlMutex);
  g_adcControl = (g_adcControl & ~mask) | (bits & mask);
  if (resource_) FpgaWrite(ControlRegister(), g_adcControl);
}

uint32_t TDM_AUD_ADC_DEF::SetLoad(uint32_t load) {
  // Maps the load index to the bits 4-7 value; load 2, for example, writes 0x30.
  static const uint32_t kCodes[5] = {0x00, 0x20, 0x30, 0x40, 0x70};
  uint32_t applied = load;
  if (load > 4) {
    TRACE_PRINT("TDM_AUD_ADC_DEF::SetLoad warning %d\n", static_cast<int>(load));
    applied = 0;
  } else if (load >= 3 && GetMfioRev() <= 1) {
    // This fallback is silent, unlike the trace above, but the return value shows that 0 was
    // applied.
    applied = 0;  // the heavier loads need a newer MF I/O board
  }
  SetControlBits(0xF0u, kCodes[applied]);
  return applied;
}

int TDM_AUD_ADC_DEF::SetRange(float v) {
  // Range bits are 15-14. A value of 6.0 gives 01, 0.0 gives 00, and 3.0 or 10.0 leaves them as
  // they are; the return is 0 in every case.
  if (v > 5.0f && v < 7.0f) {
    SetControlBits(0xC000u, 0x4000u);
  } else if (v > -1.0f && v < 1.0f) {
    SetControlBits(0xC000u, 0);
  }
  return 0;
}

uint32_t TDM_AUD_ADC_DEF::BreakOutBoxStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) {
    TRACE_PRINT("TDM_AUD_ADC_DEF::BreakOutBoxStatus not routed\n");
    return 0;
  }
  // Reads the live register, not the shadow, so bit 13 reflects the hardware.
  return (FpgaRead(ControlRegister()) >> 13) & 1u;
}

void TDM_AUD_ADC_DEF::SetControlBit12(uint32_t on) { SetControlBits(0x1000u, on > 0 ? 0x1000u : 0); }
void TDM_AUD_ADC_DEF::RewriteControl() { SetControlBits(0, 0); }

uint16_t TDM_AUD_ADC_DEF::GainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gainWord_;
}

float TDM_AUD_ADC_DEF::Gain() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gain_;
}

// ---- audio DAC outputs ----

TDM_AUD_DAC_DEF::TDM_AUD_DAC_DEF(TDM_RESOURCE_TYPE kind)
    : TDM_RESOURCES_DEF(CheckedKind(kind, TDM_EXT_AUDIO_OUT, TDM_SPEAKER_OUT, "TDM_AUD_DAC_DEF")) {}

uint32_t TDM_AUD_DAC_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(g_dacControlMutex);
  return g_dacControl;
}

int TDM_AUD_DAC_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  // Clears bits 0, 12, 14 and 15 in the shadow itself, so from the start value 0x9101 the register
  // gets 0x0100; they stay clear until a setter sets them again.
  g_dacControl &= ~(0x1u | 0x1000u | 0x4000u | 0x8000u);
  FpgaWrite(tdm_reg::kDacControl, g_dacControl);
  return 0;
}

int TDM_AUD_DAC_DEF::InActiveHw() {
  // The register is shared: this idles the other output's fields too, until
  // the next activation of a DAC node. The shadow keeps its value.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  // The shadow is left untouched, so the next ActiveHw writes back the slot fields and the mute
  // bit.
  FpgaWrite(tdm_reg::kDacControl, kControlIdle);
  return 0;
}

int TDM_AUD_DAC_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike the other setters, nothing is stored without a block, so the slot is lost.
  if (!resource_) return -1;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  if (resource_->Type == TDM_EXT_AUDIO_OUT) {
    // External output uses bits 16-21 and the speaker bits 24-29; the slot is cut to 6 bits, so 70
    // becomes 6.
    g_dacControl = (g_dacControl & ~(0x3Fu << 16)) | ((slot & 0x3Fu) << 16);
  } else {
    g_dacControl = (g_dacControl & ~(0x3Fu << 24)) | ((slot & 0x3Fu) << 24);
  }
  FpgaWrite(tdm_reg::kDacControl, g_dacControl);
  return 0;
}

void TDM_AUD_DAC_DEF::SetControlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  g_dacControl = (g_dacControl & ~mask) | (bits & mask);
  if (resource_) FpgaWrite(tdm_reg::kDacControl, g_dacControl);
}

int TDM_AUD_DAC_DEF::SetMute(uint32_t on) {
  // A set bit 8 means muted. kControlStart has bit 8 set and ActiveHw keeps it, so outputs stay
  // muted until SetMute(0).
  SetControlBits(0x100u, on > 0 ? 0x100u : 0);
  return 0;
}

void TDM_AUD_DAC_DEF::SetBit0(uint32_t on) { SetControlBits(0x1u, on > 0 ? 0x1u : 0); }
void TDM_AUD_DAC_DEF::SetBit1(uint32_t on) { SetControlBits(0x2u, on > 0 ? 0x2u : 0); }
void TDM_AUD_DAC_DEF::SetBits4to7(uint32_t v) { SetControlBits(0xF0u, (v & 0xFu) << 4); }
void TDM_AUD_DAC_DEF::SetBit12(uint32_t on) { SetControlBits(0x1000u, on > 0 ? 0x1000u : 0); }
void TDM_AUD_DAC_DEF::SetBit14(uint32_t on) { SetControlBits(0xC000u, on > 0 ? 0x4000u : 0); }
void TDM_AUD_DAC_DEF::RewriteControl() { SetControlBits(0, 0); }

void TDM_AUD_DAC_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCtrlAddress 0x%8x  0x%8x \n", tdm_reg::kDacControl, FpgaRead(tdm_reg::kDacControl));
}

// ---- function generators ----

TDM_FGEN_DEF::TDM_FGEN_DEF() : TDM_RESOURCES_DEF(TDM_FGEN) {}

int TDM_FGEN_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  FpgaWrite(FreqRegister(), freqWord_);
  FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

int TDM_FGEN_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the gain is zeroed; the frequency register keeps its word.
  if (resource_) FpgaWrite(GainRegister(), 0);
  return 0;
}

int TDM_FGEN_DEF::SetInputSigSlot(uint32_t) { return 0; }

int TDM_FGEN_DEF::SetFreq(float hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  int result = 0;
  if (hz > kMaxHz) {
    freq_ = kMaxHz;
    result = -1;
  } else if (!(hz >= 0.0f)) {  // also NaN
    freq_ = 0.0f;
    result = -2;
  } else {
    freq_ = hz;
  }
  // For example, 1000 Hz gives 10485.76 + 0.5, truncated to 10486; 20000 Hz gives 209715, well
  // inside the 19-bit mask 0x7FFFF.
  freqWord_ = static_cast<uint32_t>(std::trunc(static_cast<double>(freq_) * kWordPerHz + 0.5)) & 0x7FFFFu;
  if (resource_) FpgaWrite(FreqRegister(), freqWord_);
  return result;
}

int TDM_FGEN_DEF::SetGain(float g) {
  std::lock_guard<std::mutex> lock(mutex_);
  int result = GainToWord(g, &gain_, &gainWord_);
  if (resource_) FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return result;
}

int TDM_FGEN_DEF::SetMute(uint32_t m) {
  std::lock_guard<std::mutex> lock(mutex_);
  mute_ = m ? 1 : 0;
  if (resource_) FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

uint32_t TDM_FGEN_DEF::FreqWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return freqWord_;
}

uint16_t TDM_FGEN_DEF::GainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gainWord_;
}

void TDM_FGEN_DEF::SetClaimWhenSounding(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  claimWhenSounding_ = on;
}

bool TDM_FGEN_DEF::StandsBy() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gain word 0 comes from SetGain with g below 1/65536, 0 included.
  return claimWhenSounding_ && (mute_ != 0 || gainWord_ == 0);
}

void TDM_FGEN_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tfreq  0x%8x  0x%8x \n", FreqRegister(), FpgaRead(FreqRegister()));
  TRACE_PRINT("\t\tgain  0x%8x  0x%8x \n", GainRegister(), FpgaRead(GainRegister()));
}

// ---- summers ----

TDM_SUMMER_DEF::TDM_SUMMER_DEF()
    : TDM_RESOURCES_DEF(TDM_SUMMER), inputs_(new (std::nothrow) TDM_RESOURCES_DEF*[kMaxInputs]()) {
  // If the allocation fails, inputs_ stays null and every summer method below checks it.
  if (!inputs_) ASSERT_ERR("TDM_SUMMER_DEF");
}

TDM_SUMMER_DEF::~TDM_SUMMER_DEF() { delete[] inputs_; }

int TDM_SUMMER_DEF::SetSummerInputSignalPtr(TDM_RESOURCES_DEF* node) {
  if (inputs_) {
    for (int i = 0; i < kMaxInputs; ++i) {
      // The duplicate check comes first, so adding the same node twice uses one position. A null
      // node matches an empty position and returns 0 without adding anything.
      if (inputs_[i] == node) return 0;
    }
    for (int i = 0; i < kMaxInputs; ++i) {
      if (!inputs_[i]) {
        inputs_[i] = node;
        return 0;
      }
    }
  }
  ERR_PRINT("TDM_SUMMER_DEF::SetSummerInputSignalPtr %p\n", static_cast<void*>(node));
  return -1;
}

int TDM_SUMMER_DEF::ClrSummerInputSignalPtr(TDM_RESOURCES_DEF* node) {
  // A null node is refused here rather than clearing an empty position.
  if (!inputs_ || !node) return -1;
  for (int i = 0; i < kMaxInputs; ++i) {
    if (inputs_[i] == node) {
      inputs_[i] = nullptr;
      return 0;
    }
  }
  return -1;
}

TDM_RESOURCES_DEF* TDM_SUMMER_DEF::InputAt(int position) const {
  return (inputs_ && position >= 0 && position < kMaxInputs) ? inputs_[position] : nullptr;
}

int TDM_SUMMER_DEF::ActiveHw() {
  uint32_t bitmap[3] = {0, 0, 0};
  // The inputs' entries are read first, each under its own node mutex, so that
  // no two node mutexes are ever held together.
  for (int i = 0; inputs_ && i < kMaxInputs; ++i) {
    TDM_RESOURCES_DEF* input = inputs_[i];
    if (!input) continue;
    MASTER_TDM_ENTRY* entry = input->Resource();
    if (!entry) {
      // A silent generator that claims when it sounds is summed once it has a block.
      auto* generator = input->Type() == TDM_FGEN ? static_cast<TDM_FGEN_DEF*>(input) : nullptr;
      if (!generator || !generator->StandsBy())
        ERR_PRINT("TDM_SUMMER_DEF::ActiveHw missing hw err: %d %p\n", i, static_cast<void*>(input));
      continue;
    }
    uint32_t s = entry->Slot;
    int code = 0;
    int word = 0;
    if (s > kTdmMaxSignalSlot) {
      code = -1;
    } else {
      // Slot s sets bit s%16 of word s/16; slot 20, for example, sets 0x10 in word 1. A slot seen
      // twice gives -2 - word, such as -3 for word 1, and is left out.
      word = static_cast<int>(s / 16);
      if (bitmap[word] & (1u << (s % 16))) code = -2 - word;
    }
    if (code != 0) {
      ERR_PRINT("TDM_SUMMER_DEF::ActiveHw AssignBitMap err: %d %d %d %p\n", code, static_cast<int>(s), i,
                static_cast<void*>(input));
      continue;
    }
    bitmap[word] |= 1u << (s % 16);
  }
  // The summer's own mutex is taken only after the bitmaps are gathered; without a block they are
  // discarded.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  for (int k = 0; k < 3; ++k) FpgaWrite(resource_->Registers[k], bitmap[k]);
  return 0;
}

int TDM_SUMMER_DEF::SetRawSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawSlot_ = slot;
  return 0;
}

int TDM_SUMMER_DEF::IsRawSlotValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rawSlot_ <= kTdmMaxSignalSlot ? 1 : 0;
}

int TDM_SUMMER_DEF::ChangeSlotBitLocked(uint32_t s, bool enable) {
  uint32_t bitmap[3];
  // This is a read-modify-write of all three enable registers. On an error the values read are
  // written back unchanged.
  for (int k = 0; k < 3; ++k) bitmap[k] = FpgaRead(resource_->Registers[k]);
  int code = 0;
  if (s > kTdmMaxSignalSlot) {
    code = -1;
  } else {
    int word = static_cast<int>(s / 16);
    uint32_t bit = 1u << (s % 16);
    bool set = (bitmap[word] & bit) != 0;
    if (set == enable) {
      // For example, enabling slot 35 when it is already set gives word 2 and returns -4.
      code = -2 - word;
    } else {
      bitmap[word] ^= bit;
    }
  }
  for (int k = 0; k < 3; ++k) FpgaWrite(resource_->Registers[k], bitmap[k]);
  return code;
}

int TDM_SUMMER_DEF::ChangeRawSlot(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  const uint32_t s = rawSlot_;
  const int code = ChangeSlotBitLocked(s, enable);
  if (code != 0) {
    if (enable) {
      TRACE_PRINT("TDM_SUMMER_DEF::enable_raw_slot AssignBitMap err: %d %d\n", code, static_cast<int>(s));
    } else {
      TRACE_PRINT("TDM_SUMMER_DEF::ActiveHw AssignBitMap err: %d %d\n", code, static_cast<int>(s));
    }
  }
  // Errors are only traced, and the result is always 0; the trace for the disable path names
  // ActiveHw.
  return 0;
}

int TDM_SUMMER_DEF::AddInputSlot(uint32_t slot) {
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    code = ChangeSlotBitLocked(slot, true);
  }
  // The error is printed after the mutex is released.
  if (code != 0)
    ERR_PRINT("TDM_SUMMER_DEF::AddInputSlot AssignBitMap err: %d %d %p\n", code, static_cast<int>(slot),
              static_cast<void*>(this));
  return code;
}

int TDM_SUMMER_DEF::enable_raw_slot() { return ChangeRawSlot(true); }
int TDM_SUMMER_DEF::disable_raw_slot() { return ChangeRawSlot(false); }

int TDM_SUMMER_DEF::SetScaling(uint32_t n) {
  int code = -1;
  for (int k = 0; k < 8; ++k) {
    // Only powers of two from 1 to 128 match; code is the exponent, so 16 gives 4, while 0 or 3
    // give -1.
    if (n == (1u << k)) code = k;
  }
  if (code < 0) {
    ERR_PRINT("TDM_SUMMER_DEF::SetScaling err %p %d\n", static_cast<void*>(this), static_cast<int>(n));
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a block the scale is not stored, so it must be set again after activation.
  if (resource_) FpgaWrite(resource_->Registers[3], static_cast<uint32_t>(code));
  return 0;
}

int TDM_SUMMER_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  // Only the three enable words are cleared; the scale register and the input list stay, and the
  // next ActiveHw rebuilds the bitmaps.
  for (int k = 0; k < 3; ++k) FpgaWrite(resource_->Registers[k], 0);
  return 0;
}

int TDM_SUMMER_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_SUMMER_DEF::Report() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return;
    static const char* const kLines[4] = {"\t\tEnable1 0x%8x  0x%8x \n", "\t\tEnable2 0x%8x  0x%8x \n",
                                          "\t\tEnable3 0x%8x  0x%8x \n", "\t\tScale   0x%8x  0x%8x \n"};
    for (int k = 0; k < 4; ++k) {
      uint32_t a = resource_->Registers[k];
      ERR_PRINT(kLines[k], a, FpgaRead(a));
    }
  }
  // The input list is printed after mutex_ is released, since the TDM mutex guards it.
  ERR_PRINT("\t\tInput Addr(s):\n");
  for (int i = 0; inputs_ && i < kMaxInputs; ++i) {
    if (inputs_[i]) ERR_PRINT("\t\t\t%d  %p\n", i, static_cast<void*>(inputs_[i]));
  }
}
