// ARC_MOD: the ARC four-level FSK transmit modulator (2400 symbols/s).
//
// Each generate_pattern writes one 768-bit frame (24 words, 160 ms): the
// 40-bit sync, the frame type, the 24-bit channel code, the 80-bit header
// (frame number, address, formats, CRC-8) coded by ARC_CODEC into 120 bits,
// and 576 payload bits (a vocoder test pattern or a recorded packet). Frames
// alternate between the codec's two frame records: record 0 carries the
// called address, record 1 the own address. Pattern 0 is a continuous PN9
// (O.153) bit stream instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "digital/codec/arc_codec.h"
#include "digital/mod/mod_4fsk.h"

class ARC_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kBlockWords = 24;
  static constexpr int kFrameBufferWords = 50;
  static constexpr int kPacketBytes = 80;  // a record's payload area
  static constexpr uint16_t kScaling = 18470;
  static constexpr unsigned kRefill = 11;
  static constexpr int kPnCode = 2;
  static constexpr int kPlaybackPattern = 4;

  explicit ARC_MOD(const ModParams& params);
  ~ARC_MOD() override;

  using MOD_4FSK::GetCalledId;
  using MOD_4FSK::GetCallingId;
  using MOD_4FSK::SetCallId;
  using MOD_4FSK::SetUnitId;

  void SetPattern(int pattern) override;
  int GetPattern() override;
  void SetCallId(uint32_t address) override;
  uint32_t GetCalledId() override;
  void SetUnitId(uint32_t address) override;
  uint32_t GetCallingId() override;
  void SetCommsFormat(int format) override;
  int GetCommsFormat() override;
  void SetEmergencyPriority(int value) override;
  int GetEmergencyPriority() override;
  void SetChannelCode(int index) override;
  int GetChannelCode() override;
  void generate_pattern() override;
  void ScaleCoeffs(float factor) override;

  int getProtocol() override { return 10; }
  std::string getProtocolName() override { return "ARC"; }
  double getPacketDuration() override { return 0.08; }
  int startPlayback() override;

  // The words of the last generate_pattern.
  const uint32_t* LastBlock() const { return frame_; }
  ARC_CODEC& Codec() { return *codec_; }
  uint32_t FrameParity() const { return parity_; }
  // The 36-byte payload of a user pattern (null for 0, 5 and unknown numbers).
  static const uint8_t* PatternPayload(int pattern);

 private:
  void BuildFrame();
  uint32_t* Record(int r) { return codec_->records[r]; }

  uint32_t parity_ = 0;
  std::unique_ptr<ARC_CODEC> codec_;
  uint32_t frame_[kFrameBufferWords] = {};
};
