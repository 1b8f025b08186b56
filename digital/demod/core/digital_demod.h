// DIGITAL_DEMOD: the base of every digital radio demodulator.
//
// The receive front end owns one demodulator per protocol and drives the
// current one through the virtual slots below, from three sample streams and
// its command handling:
//   - frequency stream: pick_data (use_timing 1), then per block of
//     samples_per_block resampled samples process_block without a lock and,
//     under the front end's mutex, the bit error rate step (frame_sync_ber,
//     pattern_ber or ComputeBer by selected_pattern); see receive_steps.h;
//   - magnitude stream: pick_data (use_timing 0), then per block power_calc,
//     or process_magnitude for DMR;
//   - I/Q stream (QPSK): pick_data and process_block under demod_mutex;
//   - commands: the acquisition reset (RequestAcqReset), SetLoopCoeffs,
//     DebugStages, the limits, and frequency_correction := 0 when the
//     down-converter frequency is set.
// The front end reads the results, statistics and display arrays directly.
//
// Threads. The acquisition state (loop memories, the pick states, the
// protocol's own state) belongs to the thread that steers the demodulator:
// the frequency stream's, or the I/Q stream's for the QPSK core. reset_acq
// runs there (the cores call it from their blocks); another thread asks for
// it with RequestAcqReset, served by the steering stream before its next
// buffer (ServeRequests). The magnitude stream's pick state is the
// magnitude thread's: an acquisition reset asks it to restart, which it does
// before its next buffer (MakePickContext). Each statistic holds its own
// lock for its few steps (SharedRunningStats); the single words that other
// threads read or set are atomics, so a reader sees the value of the
// previous or the current block. No lock is held across a block.
//
// Protocol classes derive from DEMOD_4FSK (or DEMOD_QPSK) and, when they
// record packets, also from PacketRecorderInterface. Their constructors set
// units_per_hz, ber_search_bits (30), selected_pattern and their own state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "digital/demod/core/demod_params.h"
#include "digital/demod/core/packet_interfaces.h"
#include "dsp/fft_int_long.h"
#include "framework/running_stats.h"

// One tracking loop's state.
struct LOOP_MEMORY {
  int16_t mode = 0;           // 1: tracking with the active gains; other values: zero gains
  float input = 0.0f;
  float last_output = 0.0f;
  float gain_p = 0.0f;        // configured gains
  float gain_i = 0.0f;
  float gain_p_active = 0.0f; // gains the filter step uses
  float gain_i_active = 0.0f;
  float feedback = 0.0f;      // weight of the previous output
  float integrator = 0.0f;
};

// The argument of pick_data. The three state pointers point into the
// demodulator's pick state of the stream (PickState below).
struct PickContext {
  int use_timing = 0;                 // 1: derive one_to_pick from the timing loop first
  const int* filter_table = nullptr;  // what the front end passes (the 4FSK core uses its own filter)
  const int* input = nullptr;         // input buffer; word 0 is not a sample
  const int64_t* iq_input = nullptr;  // assembled I/Q burst (I, Q pairs), QPSK only
  int* work = nullptr;                // 8 history samples followed by the new input
  int* output = nullptr;              // the stream's resampled output (three blocks and more)
  int* last_buffer_len = nullptr;
  int* total_buffer_inc = nullptr;
  int* last_one_to_pick = nullptr;
};

// The pick state of one sample stream.
struct PickState {
  int Total_Buffer_Inc = 0;  // resampled samples inserted minus dropped (less blocks consumed extra)
  int last_one_to_pick = 0;
  int Last_Buffer_Len = 0;   // outputs of the last call; 0: the stream has just started
};

enum DemodStream : int { kStreamFrequency = 0, kStreamMagnitude = 1, kStreamIq = 2, kStreamCount = 3 };

// The twelve statistics, by index.
enum DemodStat : int {
  kStatFreqErr = 0,   // frequency loop output
  kStatModFid = 1,    // EVM (averaged over 10)
  kStatPwr = 2,
  kStatPwr2 = 3,      // second slot power (DMR)
  kStatDev = 4,       // deviation factor
  kStatDev2 = 5,      // second slot deviation (DMR)
  kStatBer = 6,
  kStatFreq = 7,      // frequency estimate
  kStatFreq2 = 8,     // second slot (DMR)
  kStatTime = 9,      // clock error
  kStatMagErr = 10,   // magnitude error (DMR)
  kStatCarrierFeed = 11,  // carrier feed-through (QPSK)
  kStatCount = 12,
};

// One pass/fail limit set (the front end sets them on its command threads
// and evaluates them on its processing threads).
struct DemodLimit {
  std::atomic<float> upper{0.0f};
  std::atomic<float> lower{0.0f};
  std::atomic<int32_t> check{0};
  void Set(float upper_limit, float lower_limit, int32_t check_flag) {
    upper = upper_limit;
    lower = lower_limit;
    check = check_flag;
  }
};
constexpr int kDemodLimitSets = 10;

class DIGITAL_DEMOD : private fft_int_long {
 public:
  explicit DIGITAL_DEMOD(const DEMOD_PARAMS* params);
  virtual ~DIGITAL_DEMOD();
  DIGITAL_DEMOD(const DIGITAL_DEMOD&) = delete;
  DIGITAL_DEMOD& operator=(const DIGITAL_DEMOD&) = delete;

  // ---- The virtual slots (defaults do nothing) ----
  virtual void extra_initialize() {}
  // Resamples one input buffer of a stream; returns one_to_pick.
  virtual float pick_data(PickContext* /*context*/) { return 0.0f; }
  virtual void power_calc(const int* /*samples*/, unsigned /*n*/, int /*step*/, float* /*power_dbm*/,
                          float* /*raw_db*/) {}
  virtual void process_magnitude(const int* /*samples*/, float* /*power*/, float* /*second*/) {}
  virtual void frame_sync_ber() {}
  virtual void pattern_ber(const uint32_t* /*bits*/) {}
  virtual void update_pattern() {}
  // Received power of `count` words, in dBm, into *power_dbm (QPSK core).
  virtual void peak_power(const int* /*words*/, float* /*power_dbm*/, int /*count*/, int /*flag*/) {}
  // One block of samples_per_block samples; samples has at least 3 readable
  // words after the block. work holds at least 288 ints.
  virtual void process_block(const int* /*samples*/, int* /*work*/, uint32_t* /*bits*/) {}
  virtual void reserved_hook() {}
  virtual void SetPattern(int /*pattern*/) {}
  virtual int GetPattern() { return -1; }

  // ---- Bit error rate and display scaling ----
  // Bit error rate of rx_bits against the installed pattern into the ber
  // statistic; finds the alignment when ber_resync is set and search is 1.
  void ComputeBer(const uint32_t* rx_bits, int skip, int search, int word_offset);
  // Scales data[start .. start + n - 1] so that the mean of the positive
  // outer-symbol samples (every step-th from start) equals `deviation` in Hz.
  // Returns the factor applied (1.0 when nothing could be scaled).
  float adjDataRtn(int* data, int n, int start, int step);
  // The 600-bin histogram of data[start .. start + n - 1] over -range .. range
  // (a negative range puts -R in bin 0), in percent of the fullest bin.
  void BuildHistogram(const int* data, int n, int start, int range);

  // ---- Tracking loops, level control, acquisition ----
  static void signal_detect(LOOP_MEMORY memory, float result[2]);
  void Sync(float timing_error, float frequency_estimate, int mode);
  void demod_agc_set(float power_at_adc_db, uint32_t time, int flag);
  void reset_acq();
  void reset_variables();
  void SetLoopCoeffs(float freq_p, float freq_i, float freq_fb, float timing_p, float timing_i, float timing_fb,
                     float freq_integrator, float timing_integrator);
  void RestoreLoopCoeffs();

  // Installs a test pattern's bit error reference (the front end's pattern
  // setter, under its mutex, after SetPattern).
  void SetPatternReference(const uint32_t* bits, const uint32_t* shift_table, int length, int shift_count);

  // The pick context of a stream's next buffer. A stream whose restart an
  // acquisition reset asked for (the magnitude stream's) starts afresh here.
  PickContext MakePickContext(DemodStream stream, int use_timing, const int* filter_table, const int* input,
                              int* work, int* output);

  SharedRunningStats& stat(DemodStat s) { return stats[s]; }

  // ---- Resets asked for by other threads ----
  // The statistics are emptied at once; the rest of reset_acq waits for the
  // steering stream's next buffer.
  void RequestAcqReset();
  // extra_initialize at the steering stream's next buffer.
  void RequestExtraInitialize();
  // The steering stream, before each buffer: the resets asked for since.
  void ServeRequests();

  // ---- State (meanings bind; the front end and protocols read them) ----
  std::atomic<int> DebugStages{0};
  std::atomic<uint32_t> demod_freq_burst_counter{0};  // read by the magnitude thread (DMR)
  std::atomic<uint32_t> demod_mag_burst_counter{0};
  uint32_t demod_iq_burst_counter = 0;
  uint32_t status_word = 0;  // cleared by every acquisition reset (QPSK core)

  float clock_error = 0.0f;
  std::atomic<float> frequency_correction{0.0f};  // Hz, applied by the front end to the down-converter
  float evm = 0.0f;                   // percent
  float deviation = 0.0f;             // measured outer deviation, Hz
  std::atomic<float> power{0.0f};     // dBm (the magnitude stream's, read by the frequency stream)
  float timing_correction = 0.0f;
  float timing_error = 0.0f;
  float frequency_error = 0.0f;
  float ber = 0.0f;                   // percent
  int sync_detected = 0;              // DMR
  float phase_correction = 0.0f;      // QPSK, radians

  LOOP_MEMORY sync_frequency_mem;
  LOOP_MEMORY sync_timing_mem;

  // Display periods in blocks: histogram/constellation, second, power ramp, eye, fifth.
  std::atomic<uint16_t> display_period[5] = {40, 40, 40, 40, 10};

  float clock_drift = 0.0f;
  uint32_t agc_last_change = 0;
  float units_per_hz = 0.0f;
  const void* fir_coeffs = nullptr;  // QPSK core's polyphase coefficient lists
  int32_t dmr_word = 0;
  std::vector<Int64Complex> fft_buffer;  // 1024 samples, QPSK core
  int selected_pattern = 0;

  std::array<int, 290> ramp_message{};   // kind, power correction, 288 values
  std::vector<int> symbols;              // symbols_per_block
  std::vector<int> symbols2;             // DMR second slot
  std::array<int, 600> histogram{};
  std::vector<int> aligned_samples;      // 2 x samples_per_block
  std::array<uint32_t, 18> bits{};
  std::array<uint32_t, 21> qpsk_bits{};
  std::array<int, 672> constellation_message{};

  int BerPosition = 0;
  std::atomic<int> ptc_ber_state{0};  // set by the commands, read by the I/Q reader
  int ber_resync = 1;
  int tracking_enable = 1;
  float power_correction = 0.0f;

  std::array<SharedRunningStats, kStatCount> stats;
  std::array<DemodLimit, kDemodLimitSets> limits;

  // Copies of the parameter block.
  int* ideal_levels = nullptr;
  const int* pick_phase_table = nullptr;
  const uint32_t* pattern_bits = nullptr;  // the installed pattern (null until installed)
  const uint32_t* pattern_shift_table = nullptr;
  int pattern_length = 0;                  // digNumBitsSeq
  int pattern_shift_count = 0;
  int level_outer_pos = 0, level_outer_neg = 0, level_inner_pos = 0, level_inner_neg = 0;
  int slice_threshold = 0;
  int deviation_hz = 0;
  int symbol_rate = 0;
  int symbol_rate_x2 = 0;
  // Twice a symbol rate, which a client may give as any 32-bit value: formed
  // in 64 bits and held at the ends of int.
  static int TwiceRate(int rate) {
    const int64_t twice = 2 * static_cast<int64_t>(rate);
    return static_cast<int>(twice > INT32_MAX ? INT32_MAX : twice < INT32_MIN ? INT32_MIN : twice);
  }
  int symbols_per_block = 0;
  int bit_words_per_block = 0;
  int digNumBits = 0;
  int ber_search_bits = 0;  // set by each protocol constructor
  int samples_per_block = 0;
  int input_samples_per_block = 0;
  float saved_loop[6] = {};  // frequency p, i, feedback; timing p, i, feedback
  float timing_wrap = 0.0f;
  int reacquire_blocks = 0;
  float clock_error_scale = 0.0f;

  std::array<PickState, kStreamCount> pick;
  float power_fudge = 0.0f;
  float clock_drift_input = 0.0f;
  std::atomic<float> freq_input_limit{100.0f};  // set by the protocol switch

  // DMR acquisition sweep (sync maximum and step are set by debug commands and stored).
  float sync_max = 0.0f;
  float sync_step = 0.0f;
  int stepacq = 1;
  int corrthresh = 5;
  float stepbitpick = 5.0f;
  int step_modulo = 6;
  int dmr_extra[2] = {0, 0};

  std::atomic<int> one_to_pick{0};  // current pick adjustment, -62 .. 62 (set by the frequency stream, read by the others)

  int p25_front_word = 0;
  // QPSK core words.
  int samples_per_symbol = 0;
  float frequency_step = 0.0f;
  // Whether the 4FSK core's sample_offset holds a block's pick to keep (not
  // after construction or a reset: the next block takes the nearest sample).
  bool sample_offset_held = false;
  uint16_t qpsk_short[2] = {4, 0};
  int qpsk_count = 312;
  int constellation_symbols = 312;
  int32_t* iq_fifo_buffer = nullptr;  // the front end's raw FIFO block (3008 words)
  // The last burst's sync word: its first bit in the decided stream (0..52),
  // -1 when the burst had none. The burst capture times its next burst by it.
  int sync_bit = -1;
  // FIFO blocks that the stages read while they ran (the capture counts the
  // samples of the stream it did not see).
  uint32_t drained_blocks = 0;
  std::atomic<uint8_t> runNorm{0};  // set by the rate commands, read by the I/Q reader

 protected:
  using fft_int_long::DoFFT;
  fft_int_long& fft() { return *this; }

 private:
  // What other threads asked of the steering stream, and the streams an
  // acquisition reset asked to restart (bits by DemodStream).
  static constexpr uint32_t kAskAcqReset = 1u << 0;
  static constexpr uint32_t kAskExtraInitialize = 1u << 1;
  std::atomic<uint32_t> asked_{0};
  std::atomic<uint32_t> restart_streams_{0};
};

// The 4-level FSK core (sample picking, power and symbol demodulation),
// shared by P25, DMR, dPMR, NXDN, ARIB T98 and ARC.
//
// pick_data resamples each buffer of input_samples_per_block samples by
// 48/125 (four outputs per symbol at 125/12 x the symbol rate) with its own
// 48-phase filter (the context's filter_table is not used), steered by the
// timing loop; it writes 575, 576 or 577 samples when the steering crosses a
// sample boundary. Demodulate turns one block into symbol decisions (bits,
// 16 dibits per word, +3 = 01, +1 = 00, -1 = 10, -3 = 11), measurements and a
// loop update; a protocol's process_block calls it.
class DEMOD_4FSK : public DIGITAL_DEMOD {
 public:
  explicit DEMOD_4FSK(const DEMOD_PARAMS* params);

  float pick_data(PickContext* context) override;
  void power_calc(const int* samples, unsigned n, int step, float* power_dbm, float* raw_db) override;

  // One block of samples_per_block samples (3 more readable after it);
  // symbols_out receives symbols_per_block normalised symbols.
  void Demodulate(const int* samples, int* symbols_out);
  void adjust_deviation_factor(int* symbols, const int* samples, int n_samples, SharedRunningStats* dev_stat);
  float EstimateFrequency(int n_samples, const int* symbols, float units_per_hz_in);
  float ComputeEvm(const int* symbols, const int* ideal, int n);
  void SliceSymbols(const int* symbols, int* ideal_out, int n);

  // The last values Demodulate computed (for displays and tests).
  float timing_c4fsk = 0.0f;
  int sample_offset = 0;
  int deviation_factor = 1024;

  uint32_t reacquire_count = 0;

 private:
  int* IdealBuffer();
  std::vector<int> own_ideal_;  // used when the front end gave no ideal-level buffer
};
