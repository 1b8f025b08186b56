#pragma once
// NXDN demodulator: frame sync, 384-bit frame assembly across blocks, LICH and
// SACCH decoding (with the superframe's voice call message), bit error rate by
// test pattern, RAN tracking and call recording, at 2400 or 4800 symbols/s.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"
#include "digital/demod/core/trace_pacer.h"
#include "digital/demod/nxdn/frame_recorder.h"
#include "dsp/bitmanip.h"
#include "dsp/circular_buffer.h"

// The decoded link information, SACCH and voice call fields.
struct ChanData {
  uint32_t lich : 7;
  uint32_t sr_structure : 2;
  uint32_t ran : 6;
  int32_t success;
  uint16_t message_type;
  int32_t call_type;
  uint16_t emergency;
  uint16_t priority;
  uint16_t duplex;
  uint16_t source_id;
  uint16_t group_dest_id;
  uint16_t cipher;
  uint16_t key_id;
  int32_t chan_type;
  int32_t lich_option;
  int32_t usc_type;
};

// The nine octets of one SACCH superframe, filled 18 bits per SACCH.
struct SacchOctets {
  uint16_t octet[9] = {};
  uint16_t mask = 0x80;
  int index = 0;
};

class NXDN_DEMOD : public DEMOD_4FSK, public PacketRecorderInterface {
 public:
  static constexpr uint32_t kFrameSync = 0xCDF59;
  static constexpr int kSyncBits = 20;
  static constexpr int kFrameBits = 384;
  static constexpr int kFrameWords = 12;
  static constexpr int kBlockBits = 288;
  static constexpr int kSyncMaxErrors = 2;
  // The 182-bit scrambling sequence, most significant bit first.
  static const uint32_t kScramble[6];

  explicit NXDN_DEMOD(const DEMOD_PARAMS* params);
  ~NXDN_DEMOD() override;

  // Demodulator slots.
  void process_block(const int* samples, int* work, uint32_t* bits_out) override;
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void SetDemodHi_Lo(int rate);

  // Recorder slots.
  void usePacketStorageInterface(PacketStorageInterface* storage) override { recorder.UseStorage(storage); }
  int getProtocol() override { return 4; }
  std::string getProtocolName() override;
  double getPacketDuration() override { return symbol_rate == 2400 ? 0.08 : 0.04; }
  int setRecordThreshold(float dbm) override {
    recorder.recordThreshold = dbm;
    return 0;
  }
  float getRecordThreshold() override { return recorder.recordThreshold; }
  int startRecord(double seconds) override { return recorder.Start(seconds, getPacketDuration(), frame_bits); }
  int stopRecord() override { return recorder.Stop(); }

  // Block handling.
  void process_demod_bits(const uint32_t* block);
  void align_and_calculate_ber(const uint32_t* block);

  // Channel decoding.
  void decode_frame(const uint32_t* frame, CIRCULAR_BUFFER* ring);
  void decode_sacch(const uint16_t* received);   // 60 bits
  void decode_facch1(const uint16_t* received);  // 144 bits; returns through chan_data
  // The two Viterbi decoders; the return value is the end state.
  static int viterbi_sacch(const uint16_t* in, uint16_t* out);   // 60 in, 36 out
  static int viterbi_facch1(const uint16_t* in, uint16_t* out);  // 144 in, 96 out
  static int crc6_sacch(const uint16_t* bits);                   // over 32 bits
  static int crc12_facch1(const uint16_t* bits);                 // over 92 bits

  std::atomic<int> detected_ran{0};  // read by the front end's command threads
  // Worked on by the frequency thread while it decodes; other threads read
  // the copy that each block leaves (ReportedChanData).
  ChanData chan_data{};
  ChanData ReportedChanData() const;
  int last_ran = 0;
  int look4fs = 1;
  int fs_start = -1;
  int bits_needed = kFrameBits;
  BitManip::BitBuffer frame_bits{kFrameBits};
  int no_fs_blocks = 0;
  SacchOctets sacch_octets;
  int trace_level = 0;
  int facch1_crc = 0;  // remainder of the last FACCH1
  Frame384Recorder recorder{"NXDN_DEMOD"};

 private:
  void RawBlockBer(const uint32_t* block);
  // Sets pattern_length for a frame-aligned code; false (with a trace) when
  // the installed pattern is shorter, so that nothing reads past it.
  bool UsePatternLength(int length);
  void FrameBer(const uint32_t* frame, int from_bit, int nbits, int length);
  void DriftTest();
  void VcallFromOctets(const uint16_t* octets);

  mutable std::mutex reported_mutex_;
  ChanData reported_{};  // chan_data as the last block left it
  TracePacer dump_pacer_{10.0, 5};  // paces the selector-94 dumps
  const uint32_t* installed_bits_ = nullptr;
  int installed_length_ = 0;
  int set_length_ = -1;
};
