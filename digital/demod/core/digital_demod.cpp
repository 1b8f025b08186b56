/*
 * The core shared by the digital demodulators. The constructor copies the parameter block, presets
 * the statistics and limits, and loads both tracking loops. ComputeBer aligns the received bits to
 * the reference pattern and counts errors. adjDataRtn and BuildHistogram scale data for display.
 * Sync runs the frequency and timing loops, and demod_agc_set steers the AGC. Other threads only
 * set request bits in asked_; ServeRequests serves them on the demodulation thread. The magnitude
 * stream's restart is a bit in restart_streams_, which MakePickContext consumes on that stream's
 * own thread.
 */
#include "digital/demod/core/digital_demod.h"

#include <algorithm>
#include <cmath>

#include "framework/fpga.h"
#include "framework/log.h"
#include "rf/agc.h"
#include "rf/receiver.h"

namespace {

constexpr int kFftSize = 1024;
constexpr int kHistogramBins = 600;

// Bit i of a bit string, most significant bit of word 0 first.
inline uint32_t BitAt(const uint32_t* words, int i) { return (words[i >> 5] >> (31 - (i & 31))) & 1u; }

// Rounds half away from zero, by the sign of the unscaled sample.
inline int ScaleRounded(int sample, float scale) {
  float v = static_cast<float>(sample) * scale;
  // Rounding half away from zero: sample 3 at scale 0.5 gives 2, and sample -3 gives -2.
  v = sample >= 0 ? v + 0.5f : v - 0.5f;
  return static_cast<int>(v);
}

void PrintCoeffs(const LOOP_MEMORY& f, const LOOP_MEMORY& t) {
  TRACE_PRINT("coeffs %f, %f, %f, %f, %f, %f\n", f.gain_p_active, f.gain_i_active, f.feedback, t.gain_p_active,
              t.gain_i_active, t.feedback);
}

void LoadLoop(LOOP_MEMORY& m, float p, float i, float fb) {
  m.gain_p = m.gain_p_active = p;
  m.gain_i = m.gain_i_active = i;
  m.feedback = fb;
  m.integrator = 0.0f;
  m.last_output = 0.0f;
}

}  // namespace

DIGITAL_DEMOD::DIGITAL_DEMOD(const DEMOD_PARAMS* params)
    : fft_int_long(kFftSize, true), fft_buffer(kFftSize) {
  DEMOD_PARAMS p;
  // A null block leaves every size at zero and every table pointer null.
  if (params != nullptr) p = *params;
  for (int i = 0; i < kStatCount; ++i) stats[i].Reset(i == kStatModFid ? 10 : 1);
  static constexpr float kLimitDefaults[kDemodLimitSets][2] = {
      {800, -800}, {100, 0}, {9999, 0}, {9999, 0}, {60, -130}, {0, 0}, {60, -130}, {100, 0}, {0, 0}, {0, 0}};
  for (int i = 0; i < kDemodLimitSets; ++i) limits[i].Set(kLimitDefaults[i][0], kLimitDefaults[i][1], 0);

  ideal_levels = p.ideal_levels;
  pick_phase_table = p.pick_phase_table;
  pattern_shift_table = p.pattern_shift_table;
  pattern_length = p.pattern_length;
  pattern_shift_count = p.pattern_shift_count;
  level_outer_pos = p.level_outer_pos;
  level_outer_neg = p.level_outer_neg;
  level_inner_pos = p.level_inner_pos;
  level_inner_neg = p.level_inner_neg;
  slice_threshold = p.slice_threshold;
  deviation_hz = p.deviation_hz;
  symbol_rate = p.symbol_rate;
  symbol_rate_x2 = TwiceRate(p.symbol_rate);
  // Negative counts are clamped to 0 so the vectors sized from them stay empty.
  samples_per_block = std::max(0, p.samples_per_block);
  input_samples_per_block = std::max(0, p.input_samples_per_block);
  saved_loop[0] = p.freq_gain_p;
  saved_loop[1] = p.freq_gain_i;
  saved_loop[2] = p.freq_feedback;
  saved_loop[3] = p.timing_gain_p;
  saved_loop[4] = p.timing_gain_i;
  saved_loop[5] = p.timing_feedback;
  timing_wrap = p.timing_wrap;
  reacquire_blocks = p.reacquire_blocks;
  clock_error_scale = p.clock_error_scale;
  symbols_per_block = static_cast<uint16_t>(p.symbols_per_block);
  bit_words_per_block = std::max(0, p.bit_words_per_block);
  // 9 words give 288 bits per block, the length that ComputeBer and pattern_ber measure.
  digNumBits = 32 * bit_words_per_block;
  power_fudge = p.power_fudge;

  symbols.assign(static_cast<size_t>(symbols_per_block), 0);
  symbols2.assign(static_cast<size_t>(symbols_per_block), 0);
  aligned_samples.assign(2 * static_cast<size_t>(samples_per_block), 0);

  // saved_loop keeps these gains so that RestoreLoopCoeffs can load them again at each reset.
  LoadLoop(sync_frequency_mem, saved_loop[0], saved_loop[1], saved_loop[2]);
  LoadLoop(sync_timing_mem, saved_loop[3], saved_loop[4], saved_loop[5]);
  PrintCoeffs(sync_frequency_mem, sync_timing_mem);
}

DIGITAL_DEMOD::~DIGITAL_DEMOD() = default;

void DIGITAL_DEMOD::SetPatternReference(const uint32_t* bits_in, const uint32_t* shift_table, int length,
                                        int shift_count) {
  // Only the pointers are kept, so the caller's tables must outlive this use.
  pattern_bits = bits_in;
  pattern_shift_table = shift_table;
  pattern_length = length;
  pattern_shift_count = shift_count;
}

PickContext DIGITAL_DEMOD::MakePickContext(DemodStream stream, int use_timing, const int* filter_table,
                                           const int* input, int* work, int* output) {
  PickState& s = pick[stream];
  const uint32_t bit = 1u << stream;
  // The relaxed load skips the atomic update in the usual case. fetch_and clears only this
  // stream's bit and confirms it was set, so each request resets the state exactly once.
  if ((restart_streams_.load(std::memory_order_relaxed) & bit) != 0 &&
      (restart_streams_.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0)
    s = PickState{};
  PickContext c;
  c.use_timing = use_timing;
  c.filter_table = filter_table;
  c.input = input;
  c.work = work;
  c.output = output;
  // The context points into this stream's state, so the pick routine carries its buffer position
  // from one call to the next.
  c.last_buffer_len = &s.Last_Buffer_Len;
  c.total_buffer_inc = &s.Total_Buffer_Inc;
  c.last_one_to_pick = &s.last_one_to_pick;
  return c;
}

// ---- Bit error rate, histogram, display scaling ----

void DIGITAL_DEMOD::ComputeBer(const uint32_t* rx_bits, int skip, int search, int word_offset) {
  SharedRunningStats& stat = stats[kStatBer];
  const int seq = pattern_length - skip;
  // Nothing to compare against (no pattern, or one not longer than the skip):
  // the block counts as all errors and the next one searches again.
  if (pattern_bits == nullptr || rx_bits == nullptr || seq <= 0) {
    stat.Add(100.0f);
    ber_resync = 1;
    return;
  }
  const int nbits = digNumBits - skip;
  // For example, a 3456-bit pattern with no skip and a 30-bit search gives 3426 candidate
  // positions.
  const int positions = seq - ber_search_bits;
  if (ber_resync == 1 && search == 1) {
    int best = 2000;
    const int base = 32 * word_offset;
    // The fast path needs a window of at most 32 bits, and the last window must end inside the
    // pattern.
    if (ber_search_bits > 0 && ber_search_bits <= 32 && base >= 0 && base + positions - 1 + ber_search_bits <= pattern_length) {
      // No window wraps around the pattern: compare whole windows at once.
      const int n = ber_search_bits;
      // This keeps the first n received bits right-aligned: for n = 30 it is rx_bits[0] >> 2.
      const uint32_t rx = n == 32 ? rx_bits[0] : rx_bits[0] >> (32 - n);
      const int last_word = (pattern_length - 1) >> 5;
      for (int p = 0; p < positions; ++p) {
        const int at = base + p;
        const int w = at >> 5;
        const uint64_t pair = static_cast<uint64_t>(pattern_bits[w]) << 32 | (w + 1 <= last_word ? pattern_bits[w + 1] : 0u);
        // The offset is at most 31 and n is at most 32, so the window fits in the 64-bit pair. At
        // at = 40 it takes bits 8.. of word 1 followed by bits of word 2.
        const uint32_t window = static_cast<uint32_t>((pair << (at & 31)) >> (64 - n));
        const int count = __builtin_popcount(rx ^ window);
        // Ties keep the earliest position. The search runs once for each resync.
        if (count < best) {
          best = count;
          BerPosition = at;
        }
      }
    } else {
      for (int p = 0; p < positions; ++p) {
        int count = 0;
        for (int j = 0; j < ber_search_bits; ++j)
          count += BitAt(rx_bits, j) != BitAt(pattern_bits, (32 * word_offset + p + j) % pattern_length);
        if (count < best) {
          best = count;
          BerPosition = p + 32 * word_offset;
        }
      }
    }
    ber_resync = 0;
  }
  if (BerPosition < 0) BerPosition = 0;
  // A shorter pattern installed since the last block leaves the position beyond it.
  BerPosition %= seq;
  int errors = 0;
  // The position wraps at seq and carries over to the next block: position 3450 with seq 3456 and
  // 288 bits ends at 282.
  for (int i = 0; i < nbits; ++i) {
    errors += BitAt(rx_bits, i) != BitAt(pattern_bits, BerPosition);
    BerPosition = (BerPosition + 1) % seq;
  }
  const float rate = digNumBits == 0 ? 100.0f : static_cast<float>(errors) / static_cast<float>(digNumBits) * 100.0f;
  // Above 7 % errors, the next block with search set looks for the alignment again.
  if (rate > 7.0f) ber_resync = 1;
  stat.Add(std::min(rate, 100.0f));
}

float DIGITAL_DEMOD::adjDataRtn(int* data, int n, int start, int step) {
  if (data == nullptr || n <= 0 || step <= 0) return 1.0f;
  // For deviation_hz 1800 the threshold is (1800 + 600) / 2 = 1200, two thirds of the deviation.
  const int thr = (deviation_hz + deviation_hz / 3) / 2;
  const int count = n / step;
  int peak = 0;
  // The peak looks at count = n / step samples, every step-th one from start. If none is positive,
  // the peak stays 0 and the data is left unchanged.
  for (int k = 0; k < count; ++k) peak = std::max(peak, data[start + k * step]);
  if (peak == 0) return 1.0f;
  const float scale1 = deviation / static_cast<float>(peak);
  // The outer-symbol mean after the first scaling; without any outer sample
  // there is no second scale and the data stays as it was.
  int64_t sum = 0;
  int number = 0;
  for (int k = 0; k < count; ++k) {
    const int v = ScaleRounded(data[start + k * step], scale1);
    if (v > thr) {
      sum += v;
      ++number;
    }
  }
  if (number == 0 || sum / number <= 0) return 1.0f;
  const int mean = static_cast<int>(sum / number);
  // Both scalings cover all n consecutive samples from start, not only the stepped ones, and each
  // pass rounds. The return value is the combined gain.
  for (int i = 0; i < n; ++i) data[start + i] = ScaleRounded(data[start + i], scale1);
  const float scale2 = deviation / static_cast<float>(mean);
  for (int i = 0; i < n; ++i) data[start + i] = ScaleRounded(data[start + i], scale2);
  return scale1 * scale2;
}

void DIGITAL_DEMOD::BuildHistogram(const int* data, int n, int start, int range) {
  histogram.fill(0);
  if (data == nullptr || range == 0) return;
  // The value range maps to bin 0 and -range to bin 599, so 0 lands in bin 300 (299.5 rounded).
  // Values outside ±range are clamped to the end bins.
  const float scale = static_cast<float>(-599.0 / (2.0 * range));
  for (int i = 0; i < n; ++i) {
    const float x = scale * static_cast<float>(static_cast<int64_t>(data[start + i]) - range);
    double b = std::trunc(static_cast<double>(x) + 0.5);
    int bin = b < 0.0 ? 0 : (b > kHistogramBins - 1 ? kHistogramBins - 1 : static_cast<int>(b));
    ++histogram[bin];
  }
  const int big = *std::max_element(histogram.begin(), histogram.end());
  if (big <= 0) return;
  const float percent = 100.0f / static_cast<float>(big);
  // The tallest bin becomes 100, and every other bin is rescaled as a rounded percentage of it.
  for (int& h : histogram) h = static_cast<int>(static_cast<float>(h) * percent + 0.5f);
}

// ---- Tracking loops ----

void DIGITAL_DEMOD::signal_detect(LOOP_MEMORY m, float result[2]) {
  const float x = m.input;
  const float kp = m.mode == 1 ? m.gain_p_active : 0.0f;
  const float ki = m.mode == 1 ? m.gain_i_active : 0.0f;
  const float integrator = m.integrator + ki * x;
  result[0] = kp * x + integrator + m.feedback * m.last_output;
  result[1] = integrator;
}

void DIGITAL_DEMOD::Sync(float timing_err, float frequency_estimate, int mode) {
  // A non-finite estimate would stay in the loops for good.
  if (!std::isfinite(timing_err)) timing_err = 0.0f;
  if (!std::isfinite(frequency_estimate)) frequency_estimate = 0.0f;
  float f = frequency_estimate;
  if (f > freq_input_limit)
    f = freq_input_limit;
  else if (f < -freq_input_limit)
    f = -freq_input_limit;

  float previous = 0.0f;
  // With no burst yet, or tracking off, the loops are preset to half of each estimate, the
  // integrators are cleared and no loop step runs.
  if (demod_freq_burst_counter == 0 || tracking_enable == 0) {
    sync_frequency_mem.last_output = 0.5f * f;
    sync_timing_mem.last_output = 0.5f * timing_err;
    sync_frequency_mem.integrator = 0.0f;
    sync_timing_mem.integrator = 0.0f;
  } else {
    previous = sync_timing_mem.last_output;
    sync_frequency_mem.input = f;
    sync_timing_mem.input = timing_err;
    sync_frequency_mem.mode = static_cast<int16_t>(mode);
    sync_timing_mem.mode = static_cast<int16_t>(mode);
    float r[2];
    signal_detect(sync_frequency_mem, r);
    sync_frequency_mem.last_output = r[0];
    sync_frequency_mem.integrator = r[1];
    signal_detect(sync_timing_mem, r);
    sync_timing_mem.last_output = r[0];
    sync_timing_mem.integrator = r[1];
  }
  // This is the change in the timing output; in the preset branch it is minus the preset value.
  clock_drift_input = previous - sync_timing_mem.last_output;

  float& y = sync_timing_mem.last_output;
  // With timing_wrap 1, -0.7 becomes 0.3 and 0.8 becomes -0.2. Values within ±0.5 are kept, and
  // values beyond ±1 restart at 0.
  if (y >= -1.0f && y < -0.5f)
    y += timing_wrap;
  else if (y > 0.5f && y <= 1.0f)
    y -= timing_wrap;
  else if (y < -1.0f || y > 1.0f)
    y = 0.0f;

  sync_frequency_mem.last_output = std::clamp(sync_frequency_mem.last_output, -4000.0f, 4000.0f);
}

// ---- Level control ----

void DIGITAL_DEMOD::demod_agc_set(float power_at_adc_db, uint32_t time, int flag) {
  AGC* agc = g_Agc.load();
  RECEIVER* rec = g_Receiver.load();
  // With no global AGC or receiver, the level is left alone.
  if (agc == nullptr || rec == nullptr) return;
  const bool overflow = GetAdcOverflow() != 0;
  const float tos = static_cast<float>(agc->get_tos());
  const float tos_max = rec->Port() != 0 ? 10.0f : 60.0f;
  // A change is allowed once more than 6 time units have passed, or if none has been made yet.
  const bool allowed = (time - agc_last_change) > 6u || agc_last_change == 0;

  auto set = [&](float value) {
    const int v = static_cast<int>(value);
    agc->set_tos(v, flag);
    agc->store_tos(v);
  };
  // On overflow the maximum is set at every call, but the time and the input level are updated
  // only when a change is allowed.
  if (overflow) {
    set(tos_max);
    if (allowed) {
      agc_last_change = time;
      agc->clear_input_level();
    }
    return;
  }
  if (!allowed) return;
  // For example, power -5 dB with tos 20 sets min(25, tos_max). At -40 dB or below, tos drops by
  // 10. In between, nothing is set, yet the time is still stamped and the input level is cleared.
  if (power_at_adc_db > -10.0f) {
    TRACE_PRINT("go up\n");
    set(std::min(power_at_adc_db + (tos + 10.0f), tos_max));
  } else if (power_at_adc_db <= -40.0f) {
    TRACE_PRINT("go down\n");
    set(tos - 10.0f);
  }
  agc_last_change = time;
  agc->clear_input_level();
}

// ---- Acquisition reset ----

void DIGITAL_DEMOD::RestoreLoopCoeffs() {
  LoadLoop(sync_frequency_mem, saved_loop[0], saved_loop[1], saved_loop[2]);
  LoadLoop(sync_timing_mem, saved_loop[3], saved_loop[4], saved_loop[5]);
  clock_drift = 0.0f;
  PrintCoeffs(sync_frequency_mem, sync_timing_mem);
}

void DIGITAL_DEMOD::reset_acq() {
  RestoreLoopCoeffs();
  one_to_pick = 0;
  timing_correction = 0.0f;
  frequency_correction = 0.0f;
  evm = 0.0f;
  TRACE_PRINT("************************************ reset_acq *****************\n");
  // The steering streams' pick states are this thread's; the magnitude
  // stream restarts on its own thread, before its next buffer.
  pick[kStreamFrequency] = PickState{};
  // The frequency and IQ states belong to this thread and are reset here; the magnitude stream's
  // state is reset on its own thread.
  pick[kStreamIq] = PickState{};
  restart_streams_.fetch_or(1u << kStreamMagnitude, std::memory_order_acq_rel);
  frequency_step = 0.0f;
  sample_offset_held = false;  // the timing starts over: the next block takes the nearest sample
  extra_initialize();
  // The statistics are emptied last, after the protocol's own extra_initialize.
  reset_variables();
}

void DIGITAL_DEMOD::reset_variables() {
  status_word = 0;
  TRACE_PRINT("reset_variables\n");
  // Emptied completely: RunningStats::Reset would keep the maximum and minimum.
  for (SharedRunningStats& s : stats) s.Clear();
}

void DIGITAL_DEMOD::RequestAcqReset() {
  // The statistics are cleared at once on the calling thread; the reset itself waits for
  // ServeRequests.
  for (SharedRunningStats& s : stats) s.Clear();
  asked_.fetch_or(kAskAcqReset, std::memory_order_acq_rel);
}

void DIGITAL_DEMOD::RequestExtraInitialize() { asked_.fetch_or(kAskExtraInitialize, std::memory_order_acq_rel); }

void DIGITAL_DEMOD::ServeRequests() {
  if (asked_.load(std::memory_order_relaxed) == 0) return;
  // The exchange takes every pending bit at once; a request that arrives afterwards is served on
  // the next call.
  const uint32_t asked = asked_.exchange(0, std::memory_order_acq_rel);
  // A reset outranks a lone extra_initialize; when both are asked for, extra_initialize runs once,
  // inside reset_acq.
  if ((asked & kAskAcqReset) != 0)
    reset_acq();  // extra_initialize among its steps
  else if ((asked & kAskExtraInitialize) != 0)
    extra_initialize();
}

void DIGITAL_DEMOD::SetLoopCoeffs(float freq_p, float freq_i, float freq_fb, float timing_p, float timing_i,
                                  float timing_fb, float freq_integrator, float timing_integrator) {
  LOOP_MEMORY& f = sync_frequency_mem;
  f.gain_p = f.gain_p_active = freq_p;
  f.gain_i = f.gain_i_active = freq_i;
  f.feedback = freq_fb;
  f.integrator = freq_integrator;
  LOOP_MEMORY& t = sync_timing_mem;
  t.gain_p = t.gain_p_active = timing_p;
  t.gain_i = t.gain_i_active = timing_i;
  t.feedback = timing_fb;
  t.integrator = timing_integrator;
  const float saved[6] = {freq_p, freq_i, freq_fb, timing_p, timing_i, timing_fb};
  // Saving the gains makes a later reset_acq restore them, but that reset clears the integrators
  // given here.
  std::copy(saved, saved + 6, saved_loop);
  PrintCoeffs(f, t);
}
