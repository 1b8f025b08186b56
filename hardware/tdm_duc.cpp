/*
 * Drives one FPGA up-converter block through a shadow copy of its register words. Each setter
 * turns its argument into a word under the node mutex, stores it in words_, and writes it to the
 * FPGA only while a resource block is held. Settings made without a block therefore survive until
 * ActiveHw replays them. Bit-field setters go through SetModControlBits or SetFifoCtrlBits, which
 * merge a masked value into the shadow and rewrite the whole word. The level, carrier and scaling
 * setters limit their inputs, derive words with the helpers at the top, and keep the dB, MHz or
 * percent value beside the word. Some getters read the live register and return 0 without a block;
 * others return the shadow or the kept value.
 */
#include "hardware/tdm_duc.h"

#include <cmath>
#include <cstring>

#include "framework/fpga.h"
#include "framework/log.h"

namespace {
// ModControl fields as the setters use them: bits 0-5 input slot, 8-9 modulation type, 10 SDE
// state, 11 inhibit, 12-13 carrier state, 14 carrier off, 15 RF inversion.
constexpr uint32_t kModTypeMask = 0x300u;
constexpr uint32_t kSdeStateBit = 1u << 10;
constexpr uint32_t kModInhibitBit = 1u << 11;
constexpr uint32_t kCarrierStateMask = 3u << 12;
constexpr uint32_t kCarrierOffBit = 1u << 14;
constexpr uint32_t kInvertRfBit = 1u << 15;
// Range in dB for SetIfLevel and SetIfLevelOffset.
constexpr double kIfLevelMin = -50.0;
constexpr double kIfLevelMax = 0.0;

// Clamps v into [lo, hi]. A NaN fails both tests and comes back unchanged, which is why every
// caller rejects NaN first.
double Limit(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A non-negative quantity as a register word: truncated, never below 0 or
// above the 32-bit range.
uint32_t Ticks(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  // Values at or above the top word saturate instead of overflowing the conversion.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// The output level word of a level in dB under a ModControl word: types 1
// and 3 carry a 6 dB correction. The word saturates at 0xFFFF: a level above
// the largest word must not wrap to a small one.
uint32_t LevelWord(double db, uint32_t modControl) {
  uint32_t type = (modControl & kModTypeMask) >> 8;
  double x = (type == 1 || type == 3) ? db - 6.0 : db;
  // For the start level of -5.2 dB under type 1, x = -11.2 and 10^(-0.56) is about 0.2754. Times
  // 32768 that gives about 9025, and adding 0.5 before trunc rounds to the nearest word.
  double word = std::trunc(std::pow(10.0, x / 20.0) * 32768.0 + 0.5);
  return word >= 65535.0 ? 0xFFFFu : Ticks(word);
}

// The carrier as a fraction of the reference clock, scaled to a phase-increment word and rounded.
// For example, 10.5 MHz at 80 MHz with scale 2^32 gives 0.13125 * 4294967296 = 563714457.6, and
// adding 0.5 then truncating gives 563714458.
uint32_t CarrierWord(double mhz, double refclock, double scale) { return Ticks(mhz / refclock * scale + 0.5); }
}  // namespace

// Member initialisers run before this body, so the derived words use the -5.2 dB, 10.5 MHz, 80 MHz
// and zero SDE gain defaults. The DMR words stay zero from the array initialiser.
TDM_DUC_DEF::TDM_DUC_DEF() : TDM_RESOURCES_DEF(TDM_DUC) {
  // Modulation type 1 with the carrier on, full AM and FM scaling, C4FSK
  // levels 600, 1800, -600, -1800; the level and carrier words follow from
  // the start values by the setters' rules.
  words_[ModControl] = 0x1100u;
  words_[AmScaling] = static_cast<uint32_t>(kAmScaleFull);
  words_[FmScaling] = static_cast<uint32_t>(kFmScaleFull);
  // sdeGain_ starts at 0, so SdeScaling starts at 0.
  words_[SdeScaling] = Ticks(sdeGain_ * 65535.0);
  words_[CarrierFreq] = CarrierWord(carrierMHz_, refclockMHz_, ncoScale_);
  words_[C4FSKScaling] = 0;
  // 0x22 sets FIFO control bits 1 and 5, the significant-bit and interrupt-status-clear bits of
  // the setters below.
  words_[C4FSKFifoCtrl] = 0x22u;
  words_[C4FSKMapSymbol0] = 0x0258u;
  words_[C4FSKMapSymbol1] = 0x0708u;
  words_[C4FSKMapSymbol2] = 0xFDA8u;
  words_[C4FSKMapSymbol3] = 0xF8F8u;
  words_[OutputLevel] = LevelWord(outputLevel_, words_[ModControl]);
  // Two stages at rate 5000 give CicOutputSelectFor 20, which is the select written two lines
  // down.
  words_[CICNoStages] = 2;
  words_[CICInterpRate] = 5000;
  words_[CICOutputSelect] = 20;
  words_[DmrBurstControl] = 0;
}

// Returns the stored word; the hardware is not read.
uint32_t TDM_DUC_DEF::Shadow(Reg reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return words_[reg];
}

// Copies the 130-word coefficient shadow; the hardware is not read.
void TDM_DUC_DEF::CicCoefficients(uint32_t (&out)[kCicCoefficients]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, cicCoefficients_, sizeof out);
}

// Does not test resource_, and Address dereferences it. Call this only once a block is known to be
// held, as WriteLocked and ActiveHw do.
void TDM_DUC_DEF::FpgaWriteReg(Reg reg) { FpgaWrite(Address(reg), words_[reg]); }

// Returns 0 when no block is held, so callers cannot tell a zero register from a missing block.
uint32_t TDM_DUC_DEF::ReadLocked(int reg) { return resource_ ? FpgaRead(Address(reg)) : 0; }

// Sends all 130 words as one block from the coefficient base, then writes each word again to its
// banked address. Bank b of 13 starts 64 bytes after bank b-1 and holds positions 0-9 four bytes
// apart. For example, coefficient 37 lands at base + 64*3 + 4*7 = base + 220.
void TDM_DUC_DEF::WriteCicCoefficientsLocked() {
  FpgaWriteBlock(Address(CICResamplerCoeff), cicCoefficients_, kCicCoefficients);
  for (int b = 0; b < kCicBanks; ++b) {
    for (int p = 0; p < 10; ++p) {
      FpgaWrite(Address(CICResamplerCoeff) + kCicBankStride * b + 4 * p, cicCoefficients_[10 * b + p]);
    }
  }
}

// ---- node operations ----

int TDM_DUC_DEF::ActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    // Fixed replay order: scalings first, then ModControl, the FIFO control and symbol map, output
    // level, carrier and the CIC settings. Version and the DMR words are left out, and the
    // coefficients follow separately.
    static const Reg kOrder[] = {FmScaling,       AmScaling,       SdeScaling,      C4FSKScaling,
                                 ModControl,      C4FSKFifoCtrl,   C4FSKMapSymbol0, C4FSKMapSymbol1,
                                 C4FSKMapSymbol2, C4FSKMapSymbol3, OutputLevel,     CarrierFreq,
                                 CICNoStages,     CICInterpRate,   CICOutputSelect};
    for (Reg r : kOrder) FpgaWriteReg(r);
  }
  // The lock is dropped between the register replay and the coefficient write, so resource_ is
  // tested again under the second lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) WriteCicCoefficientsLocked();
  return 0;
}

int TDM_DUC_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes the idle word straight to hardware and leaves words_[ModControl] untouched. The next
  // ActiveHw therefore restores the slot, type and carrier bits set before.
  if (resource_) FpgaWrite(Address(ModControl), kModControlIdle);
  return 0;
}

int TDM_DUC_DEF::SetInputSigSlot(uint32_t slot) {
  // Only the low six bits are kept, so slot 64 becomes 0 and slot 65 becomes 1.
  SetModControlBits(0x3Fu, slot & 0x3Fu);
  return 0;
}

// ---- modulation control ----

void TDM_DUC_DEF::SetModControlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bits outside mask keep their shadow value, and bits given outside mask are dropped. The whole
  // word is then written, so a mask of 0 just rewrites the shadow.
  words_[ModControl] = (words_[ModControl] & ~mask) | (bits & mask);
  WriteLocked(ModControl);
}

void TDM_DUC_DEF::SetModType(uint32_t type) {
  // Type 2 touches only bit 11, so bits 8-9 keep the last other type. Any other value is reduced
  // to its low two bits; for example, 5 writes type 1, with the inhibit cleared in the same write.
  if (type == 2) {
    SetModControlBits(kModInhibitBit, kModInhibitBit);
  } else {
    SetModControlBits(kModTypeMask | kModInhibitBit, (type & 3u) << 8);
  }
}

// Only a positive state sets the bit; 0 and negative values clear it. SetSdeState below follows
// the same rule.
void TDM_DUC_DEF::SetModInhibit(int state) { SetModControlBits(kModInhibitBit, state > 0 ? kModInhibitBit : 0); }
void TDM_DUC_DEF::SetSdeState(int state) { SetModControlBits(kSdeStateBit, state > 0 ? kSdeStateBit : 0); }
void TDM_DUC_DEF::SetInvertRf(uint32_t bit) { SetModControlBits(kInvertRfBit, (bit & 1u) ? kInvertRfBit : 0); }
// Places the low two bits of bits into 12-13 without touching the carrier-off bit 14.
void TDM_DUC_DEF::SetCarrierStateBits(uint32_t bits) { SetModControlBits(kCarrierStateMask, (bits & 3u) << 12); }
void TDM_DUC_DEF::SetModInhibitBit(uint32_t bit) { SetModControlBits(kModInhibitBit, (bit & 1u) ? kModInhibitBit : 0); }
void TDM_DUC_DEF::RewriteModControl() { SetModControlBits(0, 0); }

void TDM_DUC_DEF::SetCarrierState(int state) {
  TRACE_PRINT("TDM_DUC_DEF::SetCarrierState %d \n", state);
  // State 0 sets bit 14 and clears 12-13; any other value clears bit 14 and sets the carrier-state
  // field to 1. The two updates are separate locked writes, so between them the register holds a
  // mixed word.
  SetModControlBits(kCarrierOffBit, state == 0 ? kCarrierOffBit : 0);
  SetModControlBits(kCarrierStateMask, state != 0 ? (1u << 12) : 0);
}

int TDM_DUC_DEF::GetCarrierState() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the carrier-off bit of the shadow counts here; bits 12-13 set through SetCarrierStateBits
  // do not change the result.
  return (words_[ModControl] & kCarrierOffBit) ? 0 : 1;
}

// ---- level and frequency ----

void TDM_DUC_DEF::SetOutputLevelLocked(float db) {
  // A NaN level is logged and leaves outputLevel_ and the word as they were.
  if (std::isnan(db)) {
    TRACE_PRINT("TDM_DUC_DEF::SetOutputLevel err\n");
    return;
  }
  outputLevel_ = db;
  // outputLevel_ keeps the requested dB, not the corrected or saturated value the word stands for.
  words_[OutputLevel] = LevelWord(db, words_[ModControl]);
  WriteLocked(OutputLevel);
}

void TDM_DUC_DEF::SetOutputLevel(float db) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetOutputLevelLocked(db);
}

// Recomputes the word from the stored dB. This is needed after a type change, because the
// correction follows the current ModControl type and the level word is not recomputed on its own.
void TDM_DUC_DEF::UpdateOutputLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  SetOutputLevelLocked(outputLevel_);
}

void TDM_DUC_DEF::SetIfLevel(float db) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::isnan(db)) {
    TRACE_PRINT("TDM_DUC_DEF::SetIfLevel err\n");
    return;
  }
  // The clamped value is stored as the IF level and also becomes the output level. A later
  // SetOutputLevel can make the two differ.
  ifLevel_ = static_cast<float>(Limit(db, kIfLevelMin, kIfLevelMax));
  SetOutputLevelLocked(ifLevel_);
}

void TDM_DUC_DEF::SetIfLevelOffset(float db) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::isnan(db)) {
    TRACE_PRINT("TDM_DUC_DEF::SetIfLevelOffset err\n");
    return;
  }
  // For example, an IF level of -5.2 and an offset of +10 give 4.8, which is limited to 0 dB.
  // ifLevel_ keeps -5.2; only the output level moves.
  SetOutputLevelLocked(static_cast<float>(Limit(static_cast<double>(ifLevel_) + db, kIfLevelMin, kIfLevelMax)));
}

float TDM_DUC_DEF::GetOutputLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Converts the shadow word back without undoing the 6 dB correction, so -5.2 dB set under type 1
  // reads about -11.2. A zero word gives minus infinity.
  return static_cast<float>(20.0 * std::log10(words_[OutputLevel] / 32768.0));
}

float TDM_DUC_DEF::GetIfLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ifLevel_;
}

void TDM_DUC_DEF::SetCarrierFreq(double mhz) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::isnan(mhz)) {
    TRACE_PRINT("TDM_DUC_DEF::SetCarrierFreq err\n");
    return;
  }
  // Values outside 8-12 MHz are clamped rather than refused, and carrierMHz_ keeps the clamped
  // value.
  carrierMHz_ = Limit(mhz, 8.0, 12.0);
  words_[CarrierFreq] = CarrierWord(carrierMHz_, refclockMHz_, ncoScale_);
  WriteLocked(CarrierFreq);
}

double TDM_DUC_DEF::GetCarrierFreq() {
  std::lock_guard<std::mutex> lock(mutex_);
  return carrierMHz_;
}

// ---- scaling ----

void TDM_DUC_DEF::SetAmScaling(float percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Above 100 % saturates at the full word. NaN and negatives fail the second test and give 0.
  // Otherwise 50 % gives 50 * 42496 / 100 = 21248.
  if (percent > 100.0f) {
    amPercent_ = 100.0f;
    words_[AmScaling] = static_cast<uint32_t>(kAmScaleFull);
  } else if (!(percent >= 0.0f)) {
    amPercent_ = 0.0f;
    words_[AmScaling] = 0;
  } else {
    amPercent_ = percent;
    words_[AmScaling] = Ticks(percent * kAmScaleFull / 100.0);
  }
  WriteLocked(AmScaling);
}

void TDM_DUC_DEF::SetFmScaling(float percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Same rules against the FM full word: 50 % gives 13292.5, truncated to 13292.
  if (percent > 100.0f) {
    fmPercent_ = 100.0f;
    words_[FmScaling] = static_cast<uint32_t>(kFmScaleFull);
  } else if (!(percent >= 0.0f)) {
    fmPercent_ = 0.0f;
    words_[FmScaling] = 0;
  } else {
    fmPercent_ = percent;
    words_[FmScaling] = Ticks(percent * kFmScaleFull / 100.0);
  }
  WriteLocked(FmScaling);
}

void TDM_DUC_DEF::SetSdeGainLocked(double gain) {
  // Gain is a fraction of 65535: 0.5 gives 32767.5, truncated to 32767. Above 1 saturates at
  // 0xFFFF, and NaN or a negative gain gives 0.
  if (gain > 1.0) {
    sdeGain_ = 1.0f;
    words_[SdeScaling] = 0xFFFFu;
  } else if (!(gain >= 0.0)) {
    sdeGain_ = 0.0f;
    words_[SdeScaling] = 0;
  } else {
    sdeGain_ = static_cast<float>(gain);
    words_[SdeScaling] = Ticks(gain * 65535.0);
  }
  WriteLocked(SdeScaling);
}

void TDM_DUC_DEF::SetSdeScaling(float gain) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetSdeGainLocked(gain);
}

void TDM_DUC_DEF::SetSdeFm(float percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The percent is clamped to 0..100 (NaN fails both tests and becomes 0), then scaled by the FM
  // gain: 100 % gives 0.037 * 65535 = 2424.8, truncated to 2424. SetSdeFm, SetSdeAm and
  // SetSdeScaling share the one SDE word, so the latest call wins.
  sdeFmPercent_ = percent > 100.0f ? 100.0f : (percent >= 0.0f ? percent : 0.0f);
  SetSdeGainLocked(sdeFmPercent_ * kSdeFmGain / 100.0);
}

void TDM_DUC_DEF::SetSdeAm(float percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdeAmPercent_ = percent > 100.0f ? 100.0f : (percent >= 0.0f ? percent : 0.0f);
  // At 100 %, 0.046 * 65535 = 3014.6 gives 3014.
  SetSdeGainLocked(sdeAmPercent_ * kSdeAmGain / 100.0);
}

void TDM_DUC_DEF::SetC4FSKScaling(uint16_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored as given, with no range check. GetC4FSKScaling returns this shadow, not the register.
  words_[C4FSKScaling] = word;
  WriteLocked(C4FSKScaling);
}

uint16_t TDM_DUC_DEF::GetC4FSKScaling() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint16_t>(words_[C4FSKScaling]);
}

// ---- C4FSK FIFO control and symbols ----

void TDM_DUC_DEF::SetFifoCtrlBits(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  words_[C4FSKFifoCtrl] = (words_[C4FSKFifoCtrl] & ~mask) | (bits & mask);
  WriteLocked(C4FSKFifoCtrl);
}

// Each FIFO setter keeps only the low bits of its argument, so a value of 2 given to a one-bit
// setter clears the bit.
void TDM_DUC_DEF::SetC4FSKFifoState(uint32_t bit) { SetFifoCtrlBits(1u << 0, (bit & 1u) << 0); }
void TDM_DUC_DEF::SetC4FSKFifoSignificantBit(uint32_t bit) { SetFifoCtrlBits(1u << 1, (bit & 1u) << 1); }
void TDM_DUC_DEF::SetC4FSKFifoTestMode(uint32_t bit) { SetFifoCtrlBits(1u << 2, (bit & 1u) << 2); }
void TDM_DUC_DEF::ClrC4FSKFifoErrorFlag() { SetFifoCtrlBits(1u << 3, 1u << 3); }
void TDM_DUC_DEF::SetC4FSKFifoIntState(uint32_t bit) { SetFifoCtrlBits(1u << 4, (bit & 1u) << 4); }
void TDM_DUC_DEF::ClrC4FSKFifoIntStatus() { SetFifoCtrlBits(1u << 5, 1u << 5); }
// The threshold is a two-bit code in bits 6-7; the debug mux below is a four-bit code in bits
// 8-11.
void TDM_DUC_DEF::SetC4FSKFifoIntThresh(uint32_t code) { SetFifoCtrlBits(3u << 6, (code & 3u) << 6); }
void TDM_DUC_DEF::SetC4FSKFifoDebugMux(uint32_t code) { SetFifoCtrlBits(0xFu << 8, (code & 0xFu) << 8); }
void TDM_DUC_DEF::SetC4FSKRateSelect(uint32_t bit) { SetFifoCtrlBits(1u << 12, (bit & 1u) << 12); }
void TDM_DUC_DEF::RewriteC4FSKFifoCtrl() { SetFifoCtrlBits(0, 0); }

// Reads the live register, unlike the shadow the setters update.
uint32_t TDM_DUC_DEF::GetC4FSKFifoCtrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(C4FSKFifoCtrl);
}

int TDM_DUC_DEF::SetC4FSKMapSymbol(uint32_t index, uint16_t value) {
  // The index is checked before the lock. The register is found by offset from C4FSKMapSymbol0,
  // which relies on the four symbol entries being consecutive in Reg.
  if (index > 3) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  Reg reg = static_cast<Reg>(C4FSKMapSymbol0 + static_cast<int>(index));
  words_[reg] = value;
  WriteLocked(reg);
  return 0;
}

uint32_t TDM_DUC_DEF::GetC4FSKMapSymbol(uint32_t index) {
  if (index > 3) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns 0 both for a bad index and when no block is held.
  return ReadLocked(C4FSKMapSymbol0 + static_cast<int>(index));
}

// ---- CIC interpolator ----

void TDM_DUC_DEF::SetCicNoStages(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The value is clamped to 0..5 before masking, so the three-bit mask changes nothing.
  words_[CICNoStages] = static_cast<uint32_t>(n < 0 ? 0 : (n > 5 ? 5 : n)) & 7u;
  WriteLocked(CICNoStages);
}

void TDM_DUC_DEF::SetCicInterpRate(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Out-of-range rates are clamped, not refused: 1 becomes 2 and 60000 becomes 50000.
  words_[CICInterpRate] = static_cast<uint32_t>(rate < 2 ? 2 : (rate > 50000 ? 50000 : rate));
  WriteLocked(CICInterpRate);
}

void TDM_DUC_DEF::SetCicOutputSelect(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Likewise -3 becomes 0 and 70 becomes 63.
  words_[CICOutputSelect] = static_cast<uint32_t>(n < 0 ? 0 : (n > 63 ? 63 : n));
  WriteLocked(CICOutputSelect);
}

// The three CIC getters read the live registers, not the shadow.
uint32_t TDM_DUC_DEF::GetCicNoStages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(CICNoStages);
}

uint32_t TDM_DUC_DEF::GetCicInterpRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(CICInterpRate);
}

uint32_t TDM_DUC_DEF::GetCicOutputSelect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(CICOutputSelect);
}

uint32_t TDM_DUC_DEF::CicOutputSelectFor(uint32_t stages, uint32_t rate) {
  // An interpolating CIC of N stages at rate R grows the signal by R^N / R:
  // the output takes the bits above that growth, 7 bits of headroom added.
  if (stages == 0 || rate < 2) return 7;
  // With the defaults, stages 2 and rate 5000 give ceil(1 * 12.29) + 7 = 20. The 1e-9 stops a
  // product that lands a hair above a whole number through rounding from moving up one.
  return static_cast<uint32_t>(std::ceil((stages - 1) * std::log2(static_cast<double>(rate)) - 1e-9)) + 7;
}

void TDM_DUC_DEF::CicFilterCoeffLoad(const uint32_t* coeffs, uint32_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On a null pointer or a wrong length the old shadow stays, but the write below still runs and
  // replays it.
  if (!coeffs || len != kCicCoefficients) {
    TRACE_PRINT("TDM_DUC_DEF::CicFilterCoeffLoad len err\n");
  } else {
    std::memcpy(cicCoefficients_, coeffs, sizeof cicCoefficients_);
  }
  if (resource_) WriteCicCoefficientsLocked();
}

void TDM_DUC_DEF::WriteCicCoefficients() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) WriteCicCoefficientsLocked();
}

void TDM_DUC_DEF::SetCicFilterCoeff(uint32_t index, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  // An index past the last coefficient is clamped to 129 instead of refused. The address follows
  // the bank layout of WriteCicCoefficientsLocked.
  if (index > kCicCoefficients - 1) index = kCicCoefficients - 1;
  FpgaWrite(Address(CICResamplerCoeff) + kCicBankStride * (index / 10) + 4 * (index % 10), value);
}

uint32_t TDM_DUC_DEF::GetCicFilterCoeff(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  if (index > kCicCoefficients - 1) index = kCicCoefficients - 1;
  return FpgaRead(Address(CICResamplerCoeff) + kCicBankStride * (index / 10) + 4 * (index % 10));
}

void TDM_DUC_DEF::ReportCicFilterCoeff() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("From FPGA:");
  for (int b = 0; b < kCicBanks; ++b) {
    uint32_t bank = Address(CICResamplerCoeff) + kCicBankStride * b;
    TRACE_PRINT("\nBank %2d: (0x%08x)", b, bank);
    for (int p = 0; p < 10; ++p) {
      // Each bank's ten values print on two rows of five.
      if (p == 0 || p == 5) TRACE_PRINT("\n\t\t");
      TRACE_PRINT("0x%08x ", FpgaRead(bank + 4 * p));
    }
    TRACE_PRINT("\n");
  }
}

// ---- DMR burst timing ----

void TDM_DUC_DEF::SetDmrEnableBurst(uint32_t bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets bit 0 of the burst control word; bit 1 and the rest of the shadow are kept.
  words_[DmrBurstControl] = (words_[DmrBurstControl] & ~1u) | (bit & 1u);
  WriteLocked(DmrBurstControl);
}

void TDM_DUC_DEF::SetDmrInitState(uint32_t bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  words_[DmrBurstControl] = (words_[DmrBurstControl] & ~2u) | ((bit & 1u) << 1);
  WriteLocked(DmrBurstControl);
}

uint32_t TDM_DUC_DEF::GetDmrEnableBurst() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a block is held, the live word replaces the whole shadow, including bits written by
  // neither setter, before bit 0 is taken. Without a block the shadow answers.
  if (resource_) words_[DmrBurstControl] = FpgaRead(Address(DmrBurstControl));
  return words_[DmrBurstControl] & 1u;
}

uint32_t TDM_DUC_DEF::GetDmrInitState() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) words_[DmrBurstControl] = FpgaRead(Address(DmrBurstControl));
  return (words_[DmrBurstControl] >> 1) & 1u;
}

// No setter here writes bit 2; it is only read.
uint32_t TDM_DUC_DEF::GetDmrBurstBit2() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) words_[DmrBurstControl] = FpgaRead(Address(DmrBurstControl));
  return (words_[DmrBurstControl] >> 2) & 1u;
}

void TDM_DUC_DEF::SetDmrDelayTime(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Seconds become ticks at 50000 per second, rounded: 1 ms gives 50.5, truncated to 50.
  words_[DmrDelayTime] = Ticks(seconds * kDmrTicksPerSecond + 0.5);
  WriteLocked(DmrDelayTime);
}

uint32_t TDM_DUC_DEF::GetDmrDelayTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadLocked(DmrDelayTime);
}

void TDM_DUC_DEF::SetDmrDutyCycle(float fraction) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike the delay, the value is truncated without rounding: a fraction of 0.5 gives 25000. The
  // getter divides by the same 50000.
  words_[DmrDutyCycle] = Ticks(fraction * kDmrTicksPerSecond);
  WriteLocked(DmrDutyCycle);
}

float TDM_DUC_DEF::GetDmrDutyCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<float>(ReadLocked(DmrDutyCycle) / kDmrTicksPerSecond);
}

void TDM_DUC_DEF::SetDmrPeriodTime(float seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Truncated the same way: 0.25 s gives 12500 ticks.
  words_[DmrPeriodTime] = Ticks(seconds * kDmrTicksPerSecond);
  WriteLocked(DmrPeriodTime);
}

float TDM_DUC_DEF::GetDmrPeriodTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<float>(ReadLocked(DmrPeriodTime) / kDmrTicksPerSecond);
}

// ---- report ----

void TDM_DUC_DEF::Report() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return;
    uint32_t version = FpgaRead(Address(Version));
    auto line = [this](const char* text, int reg) {
      TRACE_PRINT("%s0x%8x  0x%8x \n", text, Address(reg), FpgaRead(Address(reg)));
    };
    line("\t\tModControl     ", ModControl);
    line("\t\tAmScaling      ", AmScaling);
    line("\t\tFmScaling      ", FmScaling);
    line("\t\tSdeScaling     ", SdeScaling);
    line("\t\tCarrierFreq    ", CarrierFreq);
    line("\t\tC4FSKScaling     ", C4FSKScaling);
    line("\t\tC4FSKFifoCtrl    ", C4FSKFifoCtrl);
    line("\t\tC4FSKMapSymbol0  ", C4FSKMapSymbol0);
    line("\t\tC4FSKMapSymbol1  ", C4FSKMapSymbol1);
    line("\t\tC4FSKMapSymbol2  ", C4FSKMapSymbol2);
    line("\t\tC4FSKMapSymbol3  ", C4FSKMapSymbol3);
    line("\t\tOutputLevel    ", OutputLevel);
    // Version was read once at the top; its fields at bits 12-15, 8-11 and 0-7 print as decimals.
    TRACE_PRINT("\t\tVersion        0x%8x  0x%8x %d %d %d\n", Address(Version), version,
                static_cast<int>((version >> 12) & 0xF), static_cast<int>((version >> 8) & 0xF),
                static_cast<int>(version & 0xFF));
    line("\t\tCICNoStages       ", CICNoStages);
    line("\t\tCICInterpRate     ", CICInterpRate);
    line("\t\tCICOutputSelect   ", CICOutputSelect);
    // The calc uses the live stage and rate registers, masked to 3 and 16 bits, so it can be
    // compared with the CICOutputSelect line above it.
    TRACE_PRINT("\t\tOuput Select calc = 0x%x \n",
                CicOutputSelectFor(FpgaRead(Address(CICNoStages)) & 7u, FpgaRead(Address(CICInterpRate)) & 0xFFFFu));
    TRACE_PRINT("\t\tCICResamplerCoeff 0x%8x: \n", Address(CICResamplerCoeff));
  }
  // Called after the lock scope closes, because ReportCicFilterCoeff takes the same non-recursive
  // std::mutex; calling it inside would deadlock.
  ReportCicFilterCoeff();
}
