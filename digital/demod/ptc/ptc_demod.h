// PTC_DEMOD: the PTC demodulator (protocol 5), the QPSK burst core set up
// for 8000 or 16000 symbols/s at 4 samples per symbol, with its 20 x 20
// polyphase filter bank and its four timing phasors. It measures against
// test pattern 14 only and records no packets.
#pragma once

#include <array>
#include <cstdint>

#include "digital/demod/core/qpsk_core.h"

class PTC_DEMOD : public DEMOD_QPSK {
 public:
  static constexpr int kFilterLists = 20;
  static constexpr int kFilterTaps = 20;
  static constexpr int kSamplesPerSymbol = 4;
  static constexpr int kPattern = 14;
  static constexpr int kNumBits = 640;
  // List c interpolates 9 + (19 - c) / 20 samples after its first tap (Q18).
  static const int64_t kFilterBank[kFilterLists][kFilterTaps];

  explicit PTC_DEMOD(const DEMOD_PARAMS* params);

  // Rate 0 requests a normalisation run (runNorm) and changes nothing else;
  // 8000 selects the slow settings, any other rate the fast ones.
  void SetDemodHi_Lo(int rate);

  // samples: the pick output; work: room for 336 complex samples.
  void process_block(const int* samples, int* work, uint32_t* bits) override;
  void SetPattern(int pattern) override;
  int GetPattern() override;

  int ptc_rate = 16000;
  // Debug settings, stored only.
  uint16_t skip = 0;
  uint16_t skip_evm = 0;

 private:
  void ApplyRate(int rate);

  // Four (cos, sin) pairs: e^(i 2 pi j / 4) in Q18.
  std::array<int64_t, 2 * kSamplesPerSymbol> phasors_{};
  std::array<const int64_t*, kFilterLists> lists_{};
};
