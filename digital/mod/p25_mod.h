// P25_MOD: the P25 Phase 1 (C4FM, 4800 symbols/s) transmit modulator.
//
// Each generate_pattern writes one 288-bit block (nine words, 30 ms): voice
// superframes of LDU1 and LDU2 (patterns 0, 1 with 5 % bit errors, 3 with the
// second voice frames), the O.153 sequence (pattern 2), or recorded packets
// while playback runs.
#pragma once

#include <cstdint>
#include <string>

#include "digital/mod/mod_4fsk.h"

class P25_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kBlockWords = 9;
  static constexpr int kBlockBytes = 36;
  static constexpr int kLduWords = 54;
  static constexpr int kPattern3Code = 21;
  static constexpr uint16_t kScaling = 30700;
  static constexpr unsigned kRefill = 29;
  static constexpr int kFilterTaps = 130;

  explicit P25_MOD(const ModParams& params);
  ~P25_MOD() override = default;

  void DumpCoeffs() override;
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void generate_pattern() override;
  void SetNac(int nac) override;
  void SetTgId(uint32_t id) override { talkGroup_ = id & 0xFFFFu; }
  int GetTgId() override { return static_cast<int>(talkGroup_); }
  void SetP25UnitId(uint32_t id) override { unitId_ = id & 0xFFFFFFu; }
  int GetP25UnitId() override { return static_cast<int>(unitId_); }
  void SetP25Priority(int priority) override { priority_ = static_cast<uint32_t>(priority); }
  int GetP25Priority() override { return static_cast<int>(priority_); }
  void SetP25Emergency(int on) override { emergency_ = static_cast<uint32_t>(on) & 1u; }
  int GetP25Emergency() override { return static_cast<int>(emergency_); }

  int getProtocol() override { return 0; }
  std::string getProtocolName() override { return "P25"; }
  double getPacketDuration() override { return 0.03; }
  int startPlayback() override;

  int Nac() const { return static_cast<int>(nac_); }
  // The block generate_pattern last wrote.
  const uint32_t* LastBlock() const { return block_; }
  // The link-control bytes of the last LDU1 built.
  const uint32_t* LinkControlBytes() const { return lcBytes_; }

  // The stored 117-word image of user pattern 0, 1 or 3 (null otherwise).
  static const uint32_t* StoredImage(int pattern);
  static const uint32_t* TransmitFilter();

  // The process-wide block counter of the inserted bit errors.
  static void ResetErrorBlockCounter();

 private:
  void EncodeLinkControl();
  void EncodeEncryptionSync();
  void EncodeLowSpeedData();
  // Fill a cleared 54-word buffer with LDU1 or LDU2 (duid_ already set).
  void BuildLdu1(uint32_t* buffer) { BuildLdu(buffer, true); }
  void BuildLdu2(uint32_t* buffer) { BuildLdu(buffer, false); }
  void BuildLdu(uint32_t* buffer, bool ldu1);
  void UpdateImageNid();
  void ApplyBitErrors(uint32_t* words);
  // Fills block_ (packet, O.153 or the next nine LDU words); no FIFO write.
  void BuildBlock();

  uint32_t nac_ = 0x293;
  uint32_t lcFormat_ = 0;
  uint32_t manufacturer_ = 0;
  uint32_t emergency_ = 0;
  uint32_t talkGroup_ = 1;
  uint32_t unitId_ = 1;
  uint32_t priority_ = 0;
  bool rebuildLdu1_ = true;
  bool rebuildLdu2_ = true;
  int ldu1Pos_ = 0;
  int ldu2Pos_ = 0;
  int nextLdu_ = 5;
  uint32_t lcBytes_[9] = {};
  uint32_t esBytes_[12] = {};
  uint32_t lowSpeedData_ = 0;
  uint32_t lcCodewords_[24] = {};
  uint32_t esCodewords_[24] = {};
  uint32_t lsdCodewords_[4] = {};
  uint32_t duid_ = 5;
  uint32_t ldu1_[kLduWords] = {};
  uint32_t ldu2_[kLduWords] = {};
  uint32_t block_[kBlockWords] = {};
};
