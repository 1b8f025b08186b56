#pragma once
// dPMR demodulator (2400 symbols/s 4FSK): FS2 frame sync, 384-bit payload
// frames followed back to back, the control channel of each frame
// (descrambling, de-interleaving, Hamming (12,8), CRC-7), the decoded fields
// per frame number, the bit error rate and the recording of valid frames as
// 36-byte packets.
#include <atomic>
#include <cstdint>
#include <string>

#include "digital/demod/core/call_recorder.h"
#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"

class DPMR_DEMOD : public DEMOD_4FSK, public FrameRecorderSlots {
 public:
  static constexpr uint32_t kFs2 = 0x5FF77D;
  static constexpr uint32_t kFs3 = 0x7DDFF5;
  static constexpr int kFrameBits = 384;
  static constexpr int kBlockBits = 288;
  static constexpr int kPayloadBits = 288;
  static constexpr int kPacketBytes = 36;
  static constexpr int kFrameWords = 13;
  static constexpr int kNoColourCode = 999;

  // The fields of one frame number's last valid control channel (the ones
  // the front end's command threads read are atomics).
  struct FrameRecord {
    std::atomic<uint32_t> sync_word{0};
    int colour_code_index = 0;
    int frame_number = 0;
    std::atomic<uint32_t> id_half{0};
    uint32_t comms_mode = 0;
    uint32_t version = 0;
    std::atomic<uint32_t> comms_format{0};
    std::atomic<uint32_t> emergency_priority{0};
    uint32_t slow_data = 0;
    uint32_t payload[kPayloadBits / 32] = {};  // most significant bit first
  };

  explicit DPMR_DEMOD(const DEMOD_PARAMS* params);

  void process_block(const int* samples, int* work, uint32_t* bits_out) override;
  void SetPattern(int pattern) override;
  int GetPattern() override;


  // What the front end reads.
  uint32_t GetCallId() const { return records[0].id_half << 12 | records[1].id_half; }
  uint32_t GetUnitId() const { return records[2].id_half << 12 | records[3].id_half; }
  uint32_t GetCommsFormat() const { return records[0].comms_format; }
  uint32_t GetEmergencyPriority() const { return records[0].emergency_priority; }
  uint32_t GetChannelCodeIndex() const;
  // Seven dialling digits ('0'..'9', '*' for 10); no terminator is written.
  static void ConvertIdToAddressDigits(uint32_t id, char* output);

  // Steps of process_block.
  // The block's bit error rate by the selected pattern, into the ber statistic.
  void MeasureBlockBer();
  void FrameLoop(const uint32_t* block);
  // FS2 search over the first n bits of words (FS3 sightings reported); the
  // position, or -1.
  int SearchFs2(const uint32_t* words, int n);
  // Decodes the control channel of the frame buffer; the CRC-7 remainder.
  int DecodeCch(const uint32_t* frame);
  void handleFs2Detected() { recorder_.OnSync(power); }
  void handleFs3Detected() { recorder_.OnEndPattern(power); }
  void processRecordPacket(const unsigned char* payload, int size) { recorder_.OnPacket(power, payload, size); }

  // Code-level helpers (also used to build test signals).
  static uint16_t HammingEncode(uint8_t byte);
  static uint8_t HammingDecode(uint16_t word);
  static uint8_t Crc7(uint64_t bits, int nbits);  // bits most significant first
  static const uint8_t* CchScrambling();  // the 72 PN bits, one per byte

  // Frame loop state.
  bool synchronised = false;
  int fs2_position = -1;
  int bits_missing = kFrameBits;
  int write_word = 0;
  int write_bit = 31;
  uint32_t frame[kFrameWords] = {};
  int fs2_errors = 50;
  int cch_crc = 0;
  int last_frame_number = 0;
  FrameRecord records[4];

 private:
  void HoldBits(int bits_held);

};
