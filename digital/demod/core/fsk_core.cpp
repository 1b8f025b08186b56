// The 4-level FSK core: sample picking, power and symbol demodulation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/fsk_resample_filter.h"
#include "framework/log.h"
#include "rf/agc.h"
#include "rf/receiver.h"

namespace {

constexpr int kHistory = 8;
constexpr int kTaps = 8;

// One output of the polyphase filter: phase p at work[n .. n + 7].
inline int32_t Interpolate(const int* work, int n, int p) {
  int64_t acc = 0;
  for (int k = 0; k < kTaps; ++k)
    acc += static_cast<int64_t>(kFskResampleFilter[p + kFskResamplePhases * (kTaps - 1 - k)]) * work[n + k];
  return static_cast<int32_t>(((acc + 8192) >> 14) * 48);
}

}  // namespace

DEMOD_4FSK::DEMOD_4FSK(const DEMOD_PARAMS* params) : DIGITAL_DEMOD(params) {
  selected_pattern = 0;
  reacquire_count = 0;
  own_ideal_.assign(static_cast<size_t>(symbols_per_block), 0);
}

int* DEMOD_4FSK::IdealBuffer() { return ideal_levels != nullptr ? ideal_levels : own_ideal_.data(); }

// ---- Sample picking ----

float DEMOD_4FSK::pick_data(PickContext* c) {
  if (c == nullptr || c->input == nullptr || c->work == nullptr || c->output == nullptr ||
      c->last_buffer_len == nullptr || c->total_buffer_inc == nullptr || c->last_one_to_pick == nullptr)
    return static_cast<float>(one_to_pick);
  const int n_in = input_samples_per_block;
  const int n = samples_per_block;
  int* work = c->work;
  int* out = c->output;

  std::memcpy(work + kHistory, c->input + 1, static_cast<size_t>(n_in) * sizeof(int));

  if (c->use_timing == 1) {
    const float r = std::round(sync_timing_mem.last_output * 125.0f);
    int v = std::isfinite(r) ? static_cast<int>(std::clamp(r, -1000.0f, 1000.0f)) : 0;
    if (v > 62) v = 62;
    if (v <= -63) v = -62;
    one_to_pick = v;
  }
  const int cur = one_to_pick;
  const int pick_index = pick_phase_table != nullptr ? pick_phase_table[63 + cur] : ((cur % 125) + 125) % 125;

  // A surplus below minus one block leaves nothing to keep: the stream restarts.
  if (*c->last_buffer_len != 0 && n + *c->total_buffer_inc < 0) {
    *c->last_buffer_len = 0;
    *c->total_buffer_inc = 0;
  }
  int write = n;
  if (*c->last_buffer_len != 0) {
    const int keep = n + *c->total_buffer_inc;
    std::memmove(out, out + n, static_cast<size_t>(keep) * sizeof(int));
    write = keep;
  }

  // Crossing 0 moves the grid by almost a whole output sample: one sample is
  // inserted (towards negative) or dropped (towards positive), also when the
  // step skips 0 itself, so a steady clock offset never slips a symbol. The
  // wrap at +-62 moves the grid by one step only and changes nothing.
  const int prev = *c->last_one_to_pick;
  const bool through_zero = std::abs(cur - prev) < 63;
  int first = 0;
  int written = 0;
  if (prev >= 0 && cur < 0 && through_zero) {
    *c->total_buffer_inc += 1;
    out[write++] = Interpolate(work, 0, 0);
    ++written;
  } else if (prev < 0 && cur >= 0 && through_zero) {
    *c->total_buffer_inc -= 1;
    first = 1;
  }
  for (int i = first; i < n; ++i) {
    const int pos = 125 * i + pick_index;
    out[write++] = Interpolate(work, pos / 48, pos % 48);
    ++written;
  }

  std::memmove(work, work + n_in, kHistory * sizeof(int));
  *c->last_one_to_pick = cur;
  *c->last_buffer_len = written;
  return static_cast<float>(cur);
}

// ---- Power ----

void DEMOD_4FSK::power_calc(const int* samples, unsigned n, int step, float* power_dbm, float* raw_db) {
  if (power_dbm == nullptr || raw_db == nullptr) return;
  *power_dbm = 0.0f;
  if (samples == nullptr || step < 1) return;
  // 64 bits: a strong envelope would overflow a 32-bit sum.
  int64_t sum = 0;
  int64_t count = 0;
  for (unsigned i = 0; i < n; i += static_cast<unsigned>(step)) {
    sum += samples[i];
    ++count;
  }
  if (sum < 0) return;
  if (sum > 0) *power_dbm = 20.0f * std::log10(static_cast<float>(sum) / static_cast<float>(count));
  float tos = 0.0f, cal = 0.0f, extpad = 0.0f;
  AGC* agc = g_Agc.load();
  RECEIVER* rec = g_Receiver.load();
  if (agc != nullptr && rec != nullptr) {
    tos = static_cast<float>(agc->get_tos() + (rec->RfAmp() != 0 ? 20 : 0));
    cal = rec->GetLevelCorrection(0.0f);
    extpad = rec->ExtPad();
  }
  if (DebugStages == 5) {
    TRACE_PRINT("pwr=%f \n", *power_dbm);
    TRACE_PRINT("fudge=%f, tos=%f, cal=%f, extpad=%f \n", power_fudge, tos, cal, extpad);
  }
  power_correction = power_fudge + ((tos + cal) - extpad);
  *raw_db = *power_dbm;
  *power_dbm += power_correction;
  if (DebugStages == 6) TRACE_PRINT("power_calc=%lld, %f\n", static_cast<long long>(sum), *power_dbm);
}

// ---- Symbol demodulation ----

void DEMOD_4FSK::SliceSymbols(const int* syms, int* ideal_out, int n) {
  bits.fill(0);
  const int limit = std::min(n, static_cast<int>(bits.size()) * 16);
  for (int j = 0; j < limit; ++j) {
    const int v = syms[j];
    int level;
    uint32_t dibit;
    if (v > slice_threshold) {
      level = level_outer_pos;
      dibit = 1;  // +3: 01
    } else if (v < -slice_threshold) {
      level = level_outer_neg;
      dibit = 3;  // -3: 11
    } else if (v > 0) {
      level = level_inner_pos;
      dibit = 0;  // +1: 00
    } else {
      level = level_inner_neg;
      dibit = 2;  // -1: 10
    }
    if (ideal_out != nullptr) ideal_out[j] = level;
    bits[j / 16] |= dibit << (30 - 2 * (j % 16));
  }
}

void DEMOD_4FSK::adjust_deviation_factor(int* syms, const int* /*samples*/, int n_samples,
                                         SharedRunningStats* dev_stat) {
  const int n = static_cast<uint16_t>(n_samples / 4);
  if (n == 0 || dev_stat == nullptr) return;
  int64_t s = 0;
  for (int j = 0; j < n; ++j) {
    const int64_t v = syms[j];
    if (v > slice_threshold)
      s += v;
    else if (v < -slice_threshold)
      s -= v;
    else if (v > 0)
      s += 3 * v;
    else
      s -= 3 * v;
  }
  const int avg = static_cast<int>(s / n);
  dev_stat->Add(static_cast<float>(avg));
  const double mean = dev_stat->Mean();
  // A silent input has no deviation to normalise to: the symbols stay.
  int factor = 1024;
  if (mean > 0.0) {
    const double f = std::trunc(level_outer_pos * 1024.0 / mean);
    if (f < 2147483647.0) factor = static_cast<int>(f);
  }
  deviation_factor = factor;
  for (int j = 0; j < n; ++j) syms[j] = static_cast<int>((static_cast<int64_t>(factor) * syms[j]) >> 10);
  if (DebugStages == 7) TRACE_PRINT("adjust_deviation_factor %d, adj_dev %d\n", avg, factor);
}

float DEMOD_4FSK::EstimateFrequency(int n_samples, const int* syms, float uph) {
  const int n = static_cast<uint16_t>(n_samples / 4 - 1);
  if (uph == 0.0f || n <= 0) return 0.0f;
  int64_t total = 0;
  for (int j = 0; j < n; ++j) total += syms[j];
  const int64_t mean = total / n;
  float acc = 0.0f;
  for (int j = 0; j < n; ++j) {
    const int64_t v = syms[j];
    int level;
    if (v > mean + slice_threshold)
      level = level_outer_pos;
    else if (v > mean)
      level = level_inner_pos;
    else if (v >= mean - slice_threshold)
      level = level_inner_neg;
    else
      level = level_outer_neg;
    acc += static_cast<float>(v - level) / uph;
  }
  return acc / static_cast<float>(n);
}

float DEMOD_4FSK::ComputeEvm(const int* syms, const int* ideal, int n) {
  if (n <= 0 || level_outer_pos == 0) return 0.0f;
  int64_t sum = 0;
  for (int j = 0; j < n; ++j) {
    const int64_t e = static_cast<int64_t>(syms[j]) - ideal[j];
    sum += e * e;
  }
  const int64_t mse = sum / n;
  return static_cast<float>(std::sqrt(static_cast<double>(mse)) * 100.0 / level_outer_pos);
}

void DEMOD_4FSK::Demodulate(const int* samples, int* symbols_out) {
  const int S = symbols_per_block;
  const int n = samples_per_block;
  // 1. Timing from the square law over the four samples of each symbol.
  int64_t re = 0, im = 0;
  for (int j = 0; j < S; ++j) {
    const int64_t s0 = samples[4 * j], s1 = samples[4 * j + 1], s2 = samples[4 * j + 2], s3 = samples[4 * j + 3];
    re += s0 * s0 - s2 * s2;
    im += s1 * s1 - s3 * s3;
  }
  const float t = static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)) * 4.0 *
                                     0.15915497620314795);
  timing_c4fsk = t;
  // 2. Sample offset 0..3: the nearest sample, but the previous block's pick
  // is kept while it lies less than kOffsetHold samples from the estimate.
  // The estimate of a block moves with its data by about +-0.1 sample; with
  // the nearest sample alone, an estimate near the middle of two samples
  // picked each of them in turn and the timing error (step 10) jumped between
  // +0.4 and -0.4, whose mean of 0 held the loop there, half a sample off the
  // symbol centre in every block (one symbol of a stored pattern decided
  // wrong in every second block).
  constexpr float kOffsetHold = 0.75f;
  const float u = t > 0.0f ? t : t + 4.0f;
  int offset = static_cast<int16_t>(std::trunc(u + 0.5f));
  if (offset == 4) offset = 0;
  auto from = [u](int o) {  // u - o wrapped into (-2, 2]
    float d = u - static_cast<float>(o);
    if (d > 2.0f) d -= 4.0f;
    if (d <= -2.0f) d += 4.0f;
    return d;
  };
  if (sample_offset_held && sample_offset >= 0 && sample_offset <= 3 && std::fabs(from(sample_offset)) < kOffsetHold)
    offset = sample_offset;
  sample_offset = offset;
  // A block without any signal gives no timing: its pick is not kept.
  sample_offset_held = re != 0 || im != 0;
  // 3, 4. One sample per symbol; the eye copy of the block (3 samples past it at most).
  for (int j = 0; j < S; ++j) symbols_out[j] = samples[offset + 4 * j];
  std::copy(symbols_out, symbols_out + std::min<size_t>(S, symbols.size()), symbols.begin());
  std::copy(samples + offset, samples + offset + std::min<size_t>(n, aligned_samples.size()), aligned_samples.begin());
  // 5. Decisions.
  int* ideal = IdealBuffer();
  SliceSymbols(symbols_out, ideal, S);
  // 6. Normalisation.
  adjust_deviation_factor(symbols_out, samples, n, &stats[kStatDev]);
  // 7. Frequency.
  stats[kStatFreq].Add(EstimateFrequency(n, symbols_out, units_per_hz));
  frequency_error = stats[kStatFreq].Mean();
  // 8. EVM.
  stats[kStatModFid].Add(ComputeEvm(symbols_out, ideal, S));
  evm = stats[kStatModFid].Mean();
  // 9. Reacquisition: the first block after construction resets, then every
  // reacquire_blocks - 1 poor blocks, counted whether or not they follow each
  // other (no automatic reset with a period of 0). The count is tested before
  // this block's poor EVM is added, so the first block resets whatever its EVM.
  const bool poor = evm > 25.0f;
  if (reacquire_blocks > 0 && reacquire_count % static_cast<uint32_t>(reacquire_blocks) == 0) {
    reacquire_count = 1;
    reset_acq();
    sync_frequency_mem.last_output = 0.0f;
  }
  if (poor) ++reacquire_count;
  // 10, 11. Loops: the timing error is the estimate's distance from the
  // sample picked, so it keeps its sign while the pick is held.
  timing_error = from(offset);
  Sync(timing_error, frequency_error, 1);
  // 12, 13. Results.
  timing_correction = sync_timing_mem.last_output;
  frequency_correction = sync_frequency_mem.last_output;
  stats[kStatFreqErr].Add(frequency_correction);
  deviation = level_outer_pos != 0 ? stats[kStatDev].Mean() * deviation_hz / level_outer_pos : 0.0f;
  // 14. Symbol clock error.
  clock_drift = 0.98f * clock_drift + 0.02f * clock_drift_input;
  const float denom = static_cast<float>(symbol_rate) * clock_error_scale;
  if (denom != 0.0f) {
    const float x = clock_drift / denom;
    if (x != -1.0f) stats[kStatTime].Add(static_cast<float>(symbol_rate) * x / (x + 1.0f));
  }
  clock_error = stats[kStatTime].Mean() * 1000.0f * 0.235f;
}
