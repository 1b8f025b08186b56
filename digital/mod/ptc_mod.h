// PTC_MOD: feeds the symbol FIFO for PTC, which the up-converter sends with
// its own modulation type. Two patterns: a stored 640-bit frame sent over and
// over (normal), or 640 zero bits with the carrier 1 kHz below its default
// (carrier). Two symbol rates, 8000 and 16000 symbols/s. It plays no packets.
#pragma once

#include <cstdint>

#include "digital/mod/mod_4fsk.h"

class PTC_MOD : public MOD_4FSK {
 public:
  static constexpr int kImageWordsUsed = 20;
  static constexpr int kNormalCode = 14;
  static constexpr int kCarrierCode = 15;
  static constexpr unsigned kRefill = 13;
  static constexpr double kCarrierMHz = 10.5;
  static constexpr double kCarrierPatternMHz = 10.499;

  explicit PTC_MOD(const ModParams& params);

  void SetPtcRate(int rate) override;
  void DumpCoeffs() override;
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void generate_pattern() override;

  int PtcRate() const { return ptcRate_; }
  int WordsPerBlock() const { return wordsPerBlock_; }
  const uint32_t* LastBlock() const { return block_; }
  static const uint32_t* NormalImage();
  // The carrier pattern's image: kImageWordsUsed zero words.
  static const uint32_t* CarrierImage();

 private:
  int wordsPerBlock_ = 0;
  int ptcRate_ = 16000;
  uint32_t block_[kImageWordsUsed] = {};
};
