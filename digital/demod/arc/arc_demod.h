#pragma once
// ARC demodulator (2400 symbols/s 4FSK, 2160 Hz outer deviation): 768-bit
// frames found by their 40-bit sync and then taken back to back, the control
// channel decoded with ARC_CODEC into its two frame records, the bit error
// rate by test pattern, and recording of valid frames as 36-byte packets.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "digital/codec/arc_codec.h"
#include "digital/demod/core/call_recorder.h"
#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"

class ARC_DEMOD : public DEMOD_4FSK, public FrameRecorderSlots {
 public:
  static constexpr uint64_t kFrameSync = 0xF77DFDF55Full;
  static constexpr int kFrameBits = 768;
  static constexpr int kBlockBits = 288;
  static constexpr int kPayloadBits = 576;
  static constexpr int kPacketBytes = 36;
  static constexpr int kBufferWords = 30;
  static constexpr int kLastSyncStart = 247;

  explicit ARC_DEMOD(const DEMOD_PARAMS* params);
  ~ARC_DEMOD() override;

  void extra_initialize() override { synchronised = false; }
  void process_block(const int* samples, int* work, uint32_t* bits_out) override;
  void SetPattern(int pattern) override;
  int GetPattern() override;


  // What the front end reads (from the codec's records). The frequency
  // thread stores these words of a decoded frame atomically
  // (StoreRecordWord), and the front end's command threads read them so.
  uint32_t GetCallId() const { return RecordWord(0, kArcCallAddress); }
  uint32_t GetOwnId() const { return RecordWord(1, kArcCallAddress); }
  uint32_t GetCommsFormat() const { return RecordWord(0, kArcCommsFormat); }
  uint32_t GetEmergencyPriority() const { return RecordWord(0, kArcEmergency); }
  uint32_t GetVersion() const { return RecordWord(0, kArcVersion); }
  uint32_t GetEncryption() const { return RecordWord(0, kArcEncryption); }
  uint32_t GetFrameType() const { return RecordWord(0, kArcFrameType); }
  uint32_t GetChannelCodeIndex() const;
  uint32_t RecordWord(int frame, int word) const {
    return std::atomic_ref<uint32_t>(codec_->records[frame][word]).load(std::memory_order_relaxed);
  }
  static void StoreRecordWord(uint32_t* record, int word, uint32_t value) {
    std::atomic_ref<uint32_t>(record[word]).store(value, std::memory_order_relaxed);
  }

  // Debug re-scaling of the decision levels to u units per Hz; a value that
  // is not positive and finite is refused (returns -1).
  int symbolConversion(float u);

  // Steps of process_block.
  // The block's bit error rate by the selected pattern, into the ber statistic.
  void MeasureBlockBer();
  int FindFrameSync(const uint32_t* block);
  void AssembleFrame(const uint32_t* block);
  void DecodeCch();
  void handleFsDetected() { recorder_.OnSync(power); }
  void processRecordPacket(const unsigned char* payload, int size) { recorder_.OnPacket(power, payload, size); }
  ARC_CODEC& codec() { return *codec_; }

  bool synchronised = false;
  int sync_position = -1;
  int bits_needed = kFrameBits;
  int write_word = 0;
  int write_bit = 31;
  uint32_t working_buffer[kBufferWords] = {};
  int crc_result = 0;
  int current_frame_number = 0;
  int sync_bit_errors = 50;
  int frames_without_sync = 0;

 private:
  void HoldBits(int bits_held);

  std::unique_ptr<ARC_CODEC> codec_;
};
