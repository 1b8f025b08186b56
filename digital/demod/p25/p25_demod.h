#pragma once
// P25 demodulator: frame sync, NID (NAC and DUID) with BCH correction, bit
// error rate against the 3456-bit test pattern, link-control decoding of the
// logical link data units, and recording of voice calls as 36-byte packets.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"
#include "digital/demod/core/trace_pacer.h"
#include "dsp/bitmanip.h"
#include "dsp/fec_codes.h"
#include "platform/time_of_day.h"

class REED_SOLOMON_CODES;

class P25_DEMOD : public DEMOD_4FSK, public PacketRecorderInterface {
 public:
  static constexpr uint64_t kFrameSync = 0x5575F5FF77FFull;
  static constexpr int kFrameBits = 1728;
  static constexpr int kLduBits = 1680;       // collected payload bits per LDU
  static constexpr int kLduWords = 53;
  static constexpr int kPatternBits = 3456;   // the test pattern: two LDUs
  static constexpr int kPatternCopyBits = 3744;  // the pattern and its first 288 bits
  static constexpr int kNoDuid = 17;
  static constexpr int kPacketBytes = 36;
  static constexpr int kPacketsPerFrame = 6;

  explicit P25_DEMOD(const DEMOD_PARAMS* params);
  ~P25_DEMOD() override;

  // Demodulator slots.
  void process_block(const int* samples, int* work, uint32_t* bits_out) override;
  void frame_sync_ber() override;
  void update_pattern() override;
  void SetPattern(int pattern) override;
  int GetPattern() override;

  // Recorder slots.
  void usePacketStorageInterface(PacketStorageInterface* storage) override;
  int getProtocol() override { return 0; }
  std::string getProtocolName() override { return "P25"; }
  double getPacketDuration() override { return 0.03; }
  int setRecordThreshold(float dbm) override;
  float getRecordThreshold() override { return record_threshold_; }
  int startRecord(double seconds) override;
  int stopRecord() override;

  // Steps of the frame-sync measurement (public for the front end's tests).
  int ExtractPatternBits(int position, int count, uint32_t* out);
  void SearchFrameSync(const uint32_t* words, int n, int* errors, int* position);
  void try_framesync(int* found, int length);
  void DecodeNid();
  // Start of the NID window the block meets (48, 1776 or 3504), -1 for none.
  int NidWindow() const;
  // Takes the block's share of the NID at `w`; 1 once it is complete.
  int ExtractNid(int w);
  // Takes the first bits of a NID that begins in this block while the
  // collector still runs, leaving the collector's pending count alone.
  void BeginNextNid();
  void DecodeLdu1();
  void DecodeLdu2();

  // Record gatherer.
  void processBitsForRecord();
  void processRecordPacket(const uint32_t* frame, int bytes);
  void inputStreamStopped();

  // Stored NAC: -1 when the last NID could not be corrected. It and the
  // link-control fields are read by the front end's command threads.
  std::atomic<int> stored_nac{0};

  // Decoded link-control fields.
  std::atomic<int> lc_format{0};
  std::atomic<int> lc_mfid{0};
  std::atomic<int> lc_service_options{0};
  std::atomic<int> lc_emergency{0};
  std::atomic<int> lc_talk_group{0};
  std::atomic<int> lc_source{0};
  std::atomic<int> lc_destination{0};
  std::atomic<int> lc_algid{0};
  std::atomic<int> lc_kid{0};
  // The 24 link-control code words of the last collected LDU.
  uint16_t lc_codewords[24] = {};
  // The link control of the last LDU1 decoded (valid once one was): the
  // reference's LDU1 carries it, as its NIDs carry the decoded NAC.
  uint8_t lc_received[9] = {};
  bool lc_received_valid = false;

  // Frame-sync and NID state.
  int framesync_found = 0;
  // A NID begun in this block goes on in the next one.
  bool nid_open = false;
  int try_count = 0;
  int acuire_cnt = 0;
  uint64_t prev_tail = 0;    // last 48 bits of the previous block
  uint64_t captured_fs = 0;  // bits at the best position of the last search
  int fs_bit_errors = 48;
  uint32_t nid_nac = 0, nid_duid = 0, nid_parity_high = 0;
  uint32_t nid_parity_low[2] = {};  // 10-bit and 32-bit words
  int duid = kNoDuid;
  int nac_bit_errors = 0;
  int pending_bits = 0;
  int ldu_collecting = 0;
  int ldu_collected = 0;
  int status_counter = 0;
  uint32_t ldu1_bits[kLduWords] = {};
  uint32_t ldu2_bits[kLduWords] = {};
  int debug_counter = 0;

  // Recorder state.
  bool recordActive() const;
  bool inVoiceRecordCall = false;
  // DUID of the frame the record gatherer is filling (kNoDuid until read). Kept
  // apart from `duid`, which selects the decoder of the LDU being collected.
  int record_duid = kNoDuid;
  int look4fs = 1;
  int fsStart = -1;
  int frame_length = 0;
  int packets_per_frame = kPacketsPerFrame;

 private:
  void CopyLduBits();
  // Reed-Solomon decoding of 24 link-control code words into nine bytes (left
  // alone when uncorrectable); the decoder's result.
  int DecodeLinkControl(const uint16_t* codewords, uint8_t* lc);
  // Replaces the link control of the pattern copy's first LDU1 by the one
  // received, keeping the bit errors the pattern puts on it.
  void PutReceivedLinkControl(uint32_t* copy);
  void GatherLinkControl();
  void AddBer(float value);
  void EndCall();

  static std::unique_ptr<REED_SOLOMON_CODES> MakeLduCode(int k, int p);

  std::unique_ptr<FEC_CODES> fec_;
  std::unique_ptr<REED_SOLOMON_CODES> rs_ldu1_;  // RS(24,12,13)
  std::unique_ptr<REED_SOLOMON_CODES> rs_ldu2_;  // RS(24,16,9)
  std::vector<uint32_t> own_shift_table_;  // rows built by update_pattern
  std::vector<uint32_t> pattern_copy_;

  mutable std::mutex record_mutex_;
  PacketStorageInterface* storage_ = nullptr;
  bool record_active_ = false;
  float record_threshold_ = -40.0f;
  platform::TimeOfDay call_start_{};
  float min_power_ = 0.0f, max_power_ = 0.0f;
  std::unique_ptr<BitManip::BitBuffer> search_buffer_;
  std::unique_ptr<BitManip::BitBuffer> frame_buffer_;
  TracePacer record_pacer_{5.0, 20};  // paces the gatherer's dumps (selector 94)
};
