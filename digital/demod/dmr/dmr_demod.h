#pragma once
// DMR demodulator: burst acquisition (sync search over seven carrier offsets,
// confirmed by two matching detections), slot tracking on every second block,
// the per-slot measurements (deviation, frequency, EVM, timing) and, on the
// magnitude stream, the slot powers and the magnitude error.
//
// One block is one 30 ms slot period: 576 samples, 144 symbols. A processed
// block covers a window of 2 x 576 samples (both slots) that starts at
// acquisition_offset in dmr_demod_buffer; each half is laid out as
//   symbols 0..5 CACH tail, 6..59 payload, 60..83 centre field (sync),
//   84..137 payload, 138..143 CACH head.
//
// Threads: process_block and extra_initialize run on the frequency thread,
// process_magnitude on the magnitude thread. The words both read are single
// atomics, so a reader sees the previous or the current block's value; the
// magnitude error statistic, which either thread may update, has its own lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "digital/demod/core/call_recorder.h"
#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"
#include "dsp/fec_codes.h"

// The DMR test patterns, bits most significant first: the 72-bit frame, the
// 511-bit O.153 sequence (x^9 + x^5 + 1, register all ones), the 1296-bit
// voice pattern (the sequence repeated) and its errored twin (bits 99, 199,
// ..., 1199 and 1295 inverted).
struct DmrTestPatterns {
  static constexpr int kFrameBits = 72, kO153Bits = 511, kVoiceBits = 1296;
  uint32_t frame[3];
  uint32_t o153[16];
  uint32_t voice[41];
  uint32_t voice_errored[41];
  static const DmrTestPatterns& Get();
};

class DMR_DEMOD : public DEMOD_4FSK, public PacketRecorderInterface {
 public:
  static constexpr int kBlock = 576;
  static constexpr int kWindow = 2 * kBlock;
  static constexpr int kSearchLead = 96;  // samples of the older block in front of the search copy
  static constexpr int kSearchLength = kBlock + kSearchLead;
  static constexpr int kSyncStart = 240;  // sample of a half where its centre field starts
  static constexpr int kSymbols = 288;    // symbols of both slots
  static constexpr int kRing = 14;
  static constexpr int kStepUnits = 137750;      // 500 Hz at 275.5 units per Hz
  static constexpr int kFirstStepUnits = -551000;
  static constexpr float kUnitsPerHz = 275.5f;
  static constexpr int16_t kNoPosition = 3000;
  static constexpr uint16_t kNoSync = 5;
  static constexpr int kSlotSyncLimit = 4;  // differing bits a tracked sync may have
  static constexpr uint32_t kSuperframeBlocks = 12;

  // Sync types: 0 BS voice, 1 BS data, 2 MS voice, 3 MS data (5: none).
  static const uint16_t dmr_sync_patterns[4][3];
  // Set bits of each byte value.
  static const uint8_t kByteBits[256];

  explicit DMR_DEMOD(const DEMOD_PARAMS* params);
  ~DMR_DEMOD() override;

  // Demodulator slots.
  void extra_initialize() override;
  void process_magnitude(const int* samples, float* power0, float* power1) override;
  void process_block(const int* samples, int* work, uint32_t* bits_out) override;

  // Recorder slots. Each MS voice burst of either slot is one packet: the
  // slot's 288 bits (CACH half, burst, CACH half), 36 bytes in transmission order.
  void usePacketStorageInterface(PacketStorageInterface* storage) override;
  int getProtocol() override { return 1; }
  std::string getProtocolName() override { return "DMR"; }
  double getPacketDuration() override { return 0.03; }
  int setRecordThreshold(float dbm) override;
  float getRecordThreshold() override;
  int startRecord(double seconds) override;
  int stopRecord() override;

  // Test pattern index 0..4 <-> selected_pattern 3, 4, 5, 6, 25 (another
  // index selects 6; another selected value answers -1).
  void SetPattern(int index) override;
  int GetPattern() override;

  // ---- Burst decoding ----
  // Centre field of a voice burst: bits 120..151 in data[0], 152..167 in the
  // upper half of data[1].
  struct midburstData {
    uint32_t data[2] = {0, 0};
    int valid = 0;
  };
  static constexpr int kSlotWords = 9;    // 288 bits of one slot
  static constexpr int kPacketBytes = 36;
  // The five centre-field patterns besides the four syncs (embedded-signalling
  // free centre fields count as syncs too).
  static const uint64_t kCentrePatterns[6];

  void decode_slots(const uint32_t* bits_in);
  // The voice burst's place (0 for A .. 5 for F) in the superframe since the
  // slot's last voice sync; -1 when that is not known.
  int SuperframeBurst(int slot) const;
  // The 216 voice bits of the slot starting at bits_in[first_word] (7 words,
  // most significant first) and its centre field; first the record step.
  void get_ib_voice_payload(const uint32_t* bits_in, uint32_t* payload, midburstData* md, int first_word);
  void deframe_data_burst(const uint32_t* bits_in, uint32_t* payload, int slot);
  void deframe_voice_midburst(midburstData* md);
  void decode_embedded_lc();
  // The slot type (20 bits) as an extended Golay word: data (colour code in
  // the upper four bits, data type in the lower four) and errors (4: uncorrectable).
  static uint32_t DecodeSlotType(uint32_t slot_type, int* errors);
  void processRecordPacket();

  // ---- Acquisition ----
  // Searches dmr_corr_buffer (as it stands) for the best sync candidate on
  // phases 0 and 2; true when it differs in at most corrthresh bits.
  // detect_pos[0] receives its position relative to the middle block.
  bool search_burst_sync(int n, int16_t* detect_pos_out, int step);
  // The best candidate of dmr_corr_buffer as it stands: the bits it differs
  // in, and in *pos its position relative to the middle block.
  int BestSyncCandidate(int16_t* pos);
  // The frequency step (1..7) of a detection at pos, judged on the samples
  // around it (the search copy as the last step left it).
  int CentredStep(int16_t pos);
  // The timing sweep of a block without confirmation.
  void SweepTiming();

  // ---- Tracking ----
  // 96 samples at a fixed place: the sync type found (5 none) and its phase.
  bool detect_slot_sync(const int* samples, uint16_t* fs_rx, int16_t* phase);
  void process_slot_pair(const int* window, int* work);
  void estimate_evm_slots(const int* syms, const int* ideal);

  // ---- Envelope ----
  void estimate_mag_error();
  std::array<float, 4> estimate_dev_and_mag_per_symbol_4fsk(const int* freq, const int* mag, int threshold,
                                                           int count) const;

  // Measuring span of a slot (in symbols of its half): MS bursts 6..137, else 0..143.
  static int SpanStart(uint16_t fs) { return IsMsSync(fs) ? 6 : 0; }
  static int SpanSymbols(uint16_t fs) { return IsMsSync(fs) ? 132 : 144; }
  static bool IsMsSync(uint16_t fs) { return fs == 2 || fs == 3; }
  static bool IsVoiceSync(uint16_t fs) { return fs == 0 || fs == 2; }
  // The dibit of a sample against the slice threshold t: +3 01, +1 00, -1 10, -3 11.
  static uint32_t SliceDibit(int x, int t) {
    // Outer when x lies outside -t .. t (computed modulo 2^32: no overflow).
    const uint32_t outer = static_cast<uint32_t>(x) + static_cast<uint32_t>(t) > 2u * static_cast<uint32_t>(t);
    return static_cast<uint32_t>(x <= 0) << 1 | outer;
  }

  // The ramp value i (one envelope sample per symbol of both slots).
  int RampValue(int i) const;

  // ---- State (the words the magnitude thread shares are atomics) ----
  std::atomic<uint16_t> detect_slot0{0}, detect_slot1{0};
  int16_t detect_pos[2] = {kNoPosition, kNoPosition};
  std::atomic<int> acquisition_offset{0};
  int acquisition_freq = 0;
  int acq_freq[kRing] = {};
  int16_t acq_detect[kRing] = {};
  int16_t slot_timing_adjust = 0;
  uint32_t last_detect_slot0 = 0, last_detect_slot1 = 0;
  std::atomic<uint16_t> fs0{kNoSync}, fs1{kNoSync};
  uint16_t last_fs0 = kNoSync, last_fs1 = kNoSync;
  int half_cach_samples = 24;
  uint32_t blocks_seen = 0;
  uint32_t acq_cntr = 0;
  std::atomic<int> acquiring{1};
  float timing_norm = 20.0f;
  int skip_next_block = 0;
  float sweep_step = 0.1f;
  int dmr_retry = 1;
  std::atomic<int> color_code{0};
  int detect_type = 2;
  std::atomic<uint8_t> mag_ahead{0};
  uint16_t first_track_block = 1;
  int sync_bit_errors = 0;

  std::array<int, 3 * kBlock> dmr_demod_buffer{};
  std::array<int, kSearchLength> dmr_corr_buffer{};
  std::array<int, 3 * kBlock> dmr_mag_buffer{};
  std::array<std::atomic<int>, kSymbols> freq_symbols{};

  int sync_ber_ready = 0;

  // Decoded fields (atomics: the front end's command threads read them).
  std::atomic<int> chan_id{0};  // destination or group address, -1 after a failed checksum
  std::atomic<int> unit_id{0};  // source address, -1 after a failed checksum
  std::atomic<int> lc_pf{0}, lc_flco{0}, lc_fid{0}, lc_service_options{0}, lc_emergency{0}, lc_privacy{0};
  int emb_pi = 0, lcss = 0;
  int tact_at = 0, tact_tc = 0, tact_lcss = 0, tact_valid = 0, tact_tc_slot0 = 0;
  uint32_t cach_bits = 0;
  uint32_t slot_type_bits = 0;
  uint32_t emb_lc_buffer[4] = {};
  int emb_lc_index = 0;
  midburstData midburst[2];
  std::array<uint32_t, kSlotWords> payload_words{};
  // Consecutive low-power blocks of a record call.
  int low_power_count = 0;
  bool inVoiceRecordCall() const { return recorder_.InCall(); }
  CallRecorder& recorder() { return recorder_; }

  // Times the tracked window would have left dmr_demod_buffer (each one reset
  // the acquisition).
  uint32_t window_lost_count = 0;

 private:
  void ResetRings();
  void RunAcquisition();
  bool ConfirmDetections();
  int* Ideal();
  void RecordStep(const uint32_t* slot_words);
  void EndCallBySync(int slot);

  std::unique_ptr<FEC_CODES> fec_;
  std::array<int, kSymbols> own_ideal_{};
  bool window_lost_ = false;
  std::mutex mag_error_mutex_;

  CallRecorder recorder_{"DMR_DEMOD", 0.36, kPacketBytes, 6};
};
