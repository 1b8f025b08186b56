/*
 * Feeds the PTC symbol FIFO by copying a 20-word image, one block per generate_pattern. SetPtcRate
 * sets up the up-converter for the symbol rate and sets the block length; until it runs
 * wordsPerBlock_ is 0 and generate_pattern writes nothing. SetPattern selects the stored frame or
 * the all-zero carrier image, retuning the up-converter and, for the normal frame, stepping the
 * generator.
 */
#include "digital/mod/ptc_mod.h"

#include <cstring>

#include "framework/log.h"
#include "hardware/tdm_duc.h"
#include "rf/generator.h"

namespace {

constexpr uint32_t kNormal[PTC_MOD::kImageWordsUsed] = {
    0xF337EEB6, 0x37660672, 0x86D39CDF, 0xC92CFFC6, 0x8ABF83D5, 0x15A2DFC4, 0xA7C717C4,
    0xEC593240, 0x92670921, 0xDF8F4E18, 0x93BAD14E, 0x530DE755, 0x306DCD86, 0x18D88AF4,
    0xCACC91DC, 0x34E8C619, 0xADF8716D, 0xA6FB1EB1, 0x504C881A, 0xD402FFFF};
constexpr uint32_t kCarrier[PTC_MOD::kImageWordsUsed] = {};

}  // namespace

PTC_MOD::PTC_MOD(const ModParams& params) : MOD_4FSK(params) { pattern_ = kNormalCode; }

const uint32_t* PTC_MOD::NormalImage() { return kNormal; }
const uint32_t* PTC_MOD::CarrierImage() { return kCarrier; }

void PTC_MOD::SetPtcRate(int rate) {
  symbolRate_ = rate;
  ptcRate_ = rate;
  if (duc_) {
    duc_->SetC4FSKScaling(32768);
    // Only 8000 takes this branch; any other rate uses the second one. For 8000 and 16000 the
    // product of rate and interpolation is the same: 8000 × 2500 = 16000 × 1250 = 20,000,000.
    if (rate == 8000) {
      duc_->SetC4FSKRateSelect(1);
      duc_->SetCicInterpRate(2500);
      duc_->SetCicOutputSelect(34);
    } else {
      duc_->SetC4FSKRateSelect(0);
      duc_->SetCicInterpRate(1250);
      duc_->SetCicOutputSelect(31);
    }
  }
  refillCount_ = kRefill;
  wordsPerBlock_ = kImageWordsUsed;
  LoadSymbolMap(0, 32767, 23170, 0);
}

void PTC_MOD::DumpCoeffs() {
  for (int i = 0; i < kImageWordsUsed; ++i) TRACE_PRINT("%08X, %08X\n", image_[static_cast<size_t>(i)], kNormal[i]);
}

int PTC_MOD::GetPattern() {
  if (pattern_ == kNormalCode) return 0;
  if (pattern_ == kCarrierCode) return 1;
  TRACE_PRINT("PTC_MOD::GetPattern: %d Error\n", pattern_);
  return -1;
}

void PTC_MOD::SetPattern(int pattern) {
  // The generator's frequency is read before anything changes; the carrier pattern returns without
  // the generator retune below.
  GENERATOR* gen = g_Generator.load();
  const double f = gen ? gen->GetFreq() : 0.0;
  if (pattern == 1) {
    TRACE_PRINT("PTC_MOD::SetPattern: to carrier ");
    if (duc_) {
      duc_->SetCarrierFreq(kCarrierPatternMHz);
      duc_->SetIfLevel(0.0f);
      duc_->SetC4FSKScaling(42500);
    }
    pattern_ = kCarrierCode;
    std::memcpy(image_.data(), kCarrier, sizeof kCarrier);
    return;
  }
  // A retune through f - 10 Hz and back makes the generator hand its residual
  // IF to the transmit front end again.
  if (gen) gen->SetFreq(f - 0.00001);
  // Any number other than 1, including out-of-range ones, ends in the normal pattern.
  if (pattern == 0) {
    TRACE_PRINT("PTC_MOD::SetPattern: to normal ");
  } else {
    TRACE_PRINT("PTC_MOD::SetPattern: %d Error\n", pattern);
  }
  if (duc_) {
    duc_->SetCarrierFreq(kCarrierMHz);
    duc_->SetIfLevel(-9.0f);
    duc_->SetC4FSKScaling(32768);
  }
  if (gen) gen->SetFreqNotify(f);
  pattern_ = kNormalCode;
  std::memcpy(image_.data(), kNormal, sizeof kNormal);
}

void PTC_MOD::generate_pattern() {
  // An unknown pattern code writes nothing to the FIFO.
  if (pattern_ != kNormalCode && pattern_ != kCarrierCode) {
    TRACE_PRINT("don't know what you're talkin ");
    return;
  }
  const int n = wordsPerBlock_;
  std::memcpy(block_, image_.data(), sizeof(uint32_t) * static_cast<size_t>(n));
  if (DebugStages == 2) {
    for (int i = 0; i < n; ++i) TRACE_PRINT("packed_data(%d)=0x%08X;\n", i + 1, block_[i]);
  }
  if (n > 0) WriteSymbolFifo(block_, static_cast<uint32_t>(n));
}
