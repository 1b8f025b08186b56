// DPMR_MOD: the dPMR four-level FSK transmit modulator (2400 symbols/s).
//
// Each generate_pattern writes one 384-bit frame (12 words, 80 ms) of a
// four-frame superframe: the 24-bit frame sync (frames 0 and 2) or colour code
// (frames 1 and 3), the 72-bit control channel (frame number, half of an
// identity, modes and formats, CRC-7, Hamming (12,8), column interleave, PN9
// scrambling) and 288 payload bits (four vocoder frames of a test pattern, or
// a recorded packet). Frames 0 and 1 carry the called identity, frames 2 and 3
// the own one. Pattern 0 is a continuous PN9 (O.153) bit stream instead.
// Identities are dialled as 7-character address strings.
#pragma once

#include <cstdint>
#include <string>

#include "digital/mod/mod_4fsk.h"

class DPMR_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kBlockWords = 12;
  static constexpr int kPacketBytes = 36;
  static constexpr uint16_t kScaling = 20050;
  static constexpr unsigned kRefill = 22;
  static constexpr uint32_t kFrameSync = 0x5FF77D;
  static constexpr int kDefaultChannelCode = 48;
  static constexpr int kPlaybackPattern = 4;
  static constexpr int kAddressChars = 7;

  struct FrameRecord {
    uint32_t lead = 0;  // frame sync or colour code, 24 bits
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t addressHalf = 0;  // 12 bits
    uint32_t commsMode = 0;    // 3 bits
    uint32_t version = 0;      // 2 bits
    uint32_t commsFormat = 0;  // 2 bits
    uint32_t emergencyPriority = 0;
    uint32_t reservedBit = 0;
    uint32_t slowData = 0;  // 18 bits
    uint32_t reserved3[2] = {};
    uint32_t payload[9] = {};  // most significant bit first
  };

  explicit DPMR_MOD(const ModParams& params);
  ~DPMR_MOD() override = default;

  using MOD_4FSK::GetCalledId;
  using MOD_4FSK::GetCallingId;
  using MOD_4FSK::SetCallId;
  using MOD_4FSK::SetUnitId;

  void SetPattern(int pattern) override;
  int GetPattern() override;
  // Address strings: up to seven characters '0'..'9' or '*' (a shorter text
  // counts as padded on the left with '0', a longer one is cut to its first
  // seven); the getters write seven characters and no terminator.
  void SetCallId(const char* text) override;
  void GetCalledId(char* out) override;
  void SetUnitId(const char* text) override;
  void GetCallingId(char* out) override;
  void SetCommsFormat(int format) override;
  int GetCommsFormat() override;
  void SetEmergencyPriority(int value) override;
  int GetEmergencyPriority() override;
  void SetChannelCode(int index) override;
  int GetChannelCode() override;
  void generate_pattern() override;
  void ScaleCoeffs(float factor) override;

  int getProtocol() override { return 2; }
  std::string getProtocolName() override { return "DPMR"; }
  double getPacketDuration() override { return 0.08; }
  int startPlayback() override;

  // The address string (null or up to its first seven characters) as an
  // identity; invalid characters count 0 and are reported.
  static uint32_t AddressToId(const char* text);

  const uint32_t* LastBlock() const { return frame_; }
  const FrameRecord& Record(int r) const { return records_[r & 3]; }
  uint32_t FrameCounter() const { return frameCounter_; }

 private:
  void SetId(int firstRecord, const char* text);
  void GetId(int firstRecord, char* out) const;
  void BuildFrame(uint32_t f);

  uint32_t frameCounter_ = 0;
  FrameRecord records_[4];
  uint32_t frame_[kBlockWords] = {};
};
