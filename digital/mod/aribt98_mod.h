// ARIBT98_MOD: the ARIB T98 four-level FSK transmit modulator (4800
// symbols/s). Each generate_pattern writes one 384-bit block (12 words, one
// recorded packet long): stored frames F0 (with or without 5 % bit errors)
// and F4, the O.153 sequence, the PN15 sequence, or recorded packets while
// playback runs.
#pragma once

#include <memory>
#include <string>

#include "digital/mod/mod_4fsk.h"
#include "dsp/fec_codes.h"

class ARIBT98_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kBlockWords = 12;
  static constexpr int kBlockBytes = 48;
  static constexpr int kPacketBuffer = 200;
  static constexpr int kCycleWords = 48;
  static constexpr uint16_t kScaling = 20050;
  static constexpr unsigned kRefill = 22;
  static constexpr int kFilterTaps = 130;

  explicit ARIBT98_MOD(const ModParams& params);
  ~ARIBT98_MOD() override = default;

  void DumpCoeffs() override;
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void generate_pattern() override;
  void ScaleCoeffs(float factor) override;

  int getProtocol() override { return 3; }
  std::string getProtocolName() override { return "ARIBT98"; }
  double getPacketDuration() override { return 0.08; }
  int startPlayback() override;

  const uint32_t* LastBlock() const { return block_; }
  // The stored 48-word image of pattern 0, 1 or 4 (null otherwise).
  static const uint32_t* StoredImage(int pattern);
  static const int32_t* TransmitFilter();

 private:
  // The next block of the current pattern.
  void NextPatternBlock();

  int imagePos_ = 0;
  std::unique_ptr<FEC_CODES> pn_;
  uint32_t block_[kBlockWords] = {};
};
