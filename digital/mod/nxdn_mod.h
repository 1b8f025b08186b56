// NXDN_MOD: the NXDN four-level FSK transmit modulator, at 2400 symbols/s
// (80 ms frames) or 4800 symbols/s (40 ms frames), set by SetNxdnRate.
//
// Every generate_pattern writes one 384-bit frame (12 words): the frame sync
// 0xCDF59, the link information (LICH), the slow associated control channel
// (SACCH) and 288 further bits. The stored test superframes (four frames) and
// the calibration superframe are sent with a SACCH re-encoded from the voice
// call settings for the frame's superframe position; at 4800 symbols/s frames 1
// and 3 of a superframe carry the voice call message as two FACCH1 blocks
// instead. Further patterns: the frame sync followed by PN9 bits, a continuous
// PN9 stream; while playback runs, recorded 384-bit frames are sent unchanged.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "digital/mod/mod_4fsk.h"

class NXDN_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kBlockWords = 12;
  static constexpr int kFrameBytes = 48;
  static constexpr int kFrameBits = 384;
  static constexpr int kSuperframeWords = 48;
  static constexpr uint32_t kFrameSync = 0xCDF59;
  static constexpr uint32_t kFacchLich = 0xD57F;
  static constexpr uint16_t kScaling = 20050;
  static constexpr unsigned kRefill = 22;
  static constexpr int kPlaybackPattern = 4;
  static constexpr int kMessageOctets = 10;

  explicit NXDN_MOD(const ModParams& params);
  ~NXDN_MOD() override = default;

  void SetNxdnRate(int rate) override;
  void DumpCoeffs() override;
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void generate_pattern() override;
  // Scales the 2400 symbols/s table, whatever the current rate.
  void ScaleCoeffs(float factor) override;

  int getProtocol() override { return 4; }
  std::string getProtocolName() override;
  double getPacketDuration() override { return nxdnRate_ == 2400 ? 0.08 : 0.04; }
  int startPlayback() override;

  // Voice call settings (the front end's thread; each but the RAN recomputes
  // the message octets).
  void SetRan(uint32_t ran) { ran_ = ran; }
  void SetEmergency(uint32_t on);
  void SetPriorityPaging(uint32_t on);
  void SetSourceUnitId(uint32_t id);
  void SetDestinationId(uint32_t id);
  uint32_t Ran() const { return ran_; }
  uint32_t Emergency() const { return emergency_; }
  uint32_t PriorityPaging() const { return priorityPaging_; }
  uint32_t SourceUnitId() const { return sourceUnitId_; }
  uint32_t DestinationId() const { return destinationId_; }
  uint32_t MessageOctet(int i) const { return message_[static_cast<size_t>(i)]; }

  int NxdnRate() const { return nxdnRate_; }
  unsigned WordsPerFrame() const { return wordsPerFrame_; }
  uint32_t SuperframePosition() const { return position_; }
  uint32_t ImageIndex() const { return imageIndex_; }
  uint32_t CalibrationIndex() const { return calIndex_; }
  uint32_t Lich() const { return lich_; }
  // The words of the last generate_pattern and how many were written.
  const uint32_t* LastBlock() const { return frame_; }
  int LastBlockWords() const { return lastWords_; }

  // The two SACCH words of 26 information bits: S0 (14 symbols in bits 27..0)
  // and S1 (16 symbols).
  struct SacchWords {
    uint32_t s0;
    uint32_t s1;
  };
  static SacchWords EncodeSacch(uint32_t structure, uint32_t ran, uint32_t data18);
  // The 72 symbols (before scrambling) of one FACCH1 block of ten octets.
  static void EncodeFacch1(const uint8_t* octets, uint8_t* symbols);
  // The stored 48-word superframes: test superframes A and B, calibration.
  static const uint32_t* SuperframeA();
  static const uint32_t* SuperframeB();
  static const uint32_t* CalibrationSuperframe();

 private:
  void RecomputeMessage();
  uint32_t SacchData(uint32_t p) const;
  // Frame builders into frame_.
  void FillPn9(int from, int bits);
  void FrameTest(int words);
  void FrameCal(int words);
  void FrameFacch();
  void PutSacch(const uint32_t* source, uint32_t sourceIndex, int words, bool haveSacch, SacchWords s);

  uint32_t imageIndex_ = 0;
  uint32_t calIndex_ = 0;
  unsigned wordsPerFrame_ = 0;
  std::atomic<uint32_t> ran_{0};
  int nxdnRate_ = 4800;
  uint32_t position_ = 0;
  uint32_t lich_ = 0;
  std::array<std::atomic<uint32_t>, kMessageOctets> message_{};
  uint8_t messageType_ = 1;
  uint32_t callType_ = 1;
  std::atomic<uint32_t> emergency_{0};
  uint8_t visitor_ = 0;
  std::atomic<uint32_t> priorityPaging_{0};
  uint8_t duplex_ = 0;
  uint8_t transmissionMode_ = 2;
  std::atomic<uint32_t> sourceUnitId_{0};
  std::atomic<uint32_t> destinationId_{0};
  uint8_t cipherType_ = 0;
  uint8_t keyId_ = 0;
  uint32_t frame_[kBlockWords] = {};
  int lastWords_ = 0;
};
