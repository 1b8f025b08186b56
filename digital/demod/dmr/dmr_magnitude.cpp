// DMR envelope side: slot powers, the power reading and the magnitude error.
#include <atomic>
#include <cmath>
#include <cstring>

#include "digital/demod/dmr/dmr_demod.h"
#include "framework/log.h"

namespace {

// The ramp values sit after the kind and power-correction words.
constexpr int kRampFirst = 2;

}  // namespace

// Reads envelope word i of the tracked window, 0..287, one per symbol of both slots, as written by
// process_magnitude; the relaxed atomic_ref load pairs with the relaxed store there.
int DMR_DEMOD::RampValue(int i) const {
  // The frequency thread reads what the magnitude thread writes.
  auto& word = const_cast<int&>(ramp_message[static_cast<size_t>(kRampFirst + i)]);
  return std::atomic_ref<int>(word).load(std::memory_order_relaxed);
}

// The envelope history holds three blocks: each call drops the oldest and appends the new one. Odd
// counters stop after the shift; so does acquisition and any window offset outside 0..kBlock. Only
// the remaining blocks publish the per-symbol envelope and the slot powers.
void DMR_DEMOD::process_magnitude(const int* samples, float* power0, float* power1) {
  if (samples == nullptr || power0 == nullptr || power1 == nullptr) return;
  // The source and destination overlap, so memmove rather than memcpy is required here.
  std::memmove(dmr_mag_buffer.data(), dmr_mag_buffer.data() + kBlock, 2 * kBlock * sizeof(int));
  std::memcpy(dmr_mag_buffer.data() + 2 * kBlock, samples, kBlock * sizeof(int));

  const uint32_t mag_counter = demod_mag_burst_counter;
  if ((mag_counter & 1u) != 0 || acquiring.load() == 1) return;
  const int offset = acquisition_offset.load();
  // The window must lie inside the buffer (the frequency thread resets the
  // acquisition when the tracking would move it outside).
  if (offset < 0 || offset > kBlock) return;

  // The envelope stream counts as ahead when the frequency counter trails by more than one block:
  // magnitude 10 with frequency 8 gives 1, with frequency 9 gives 0.
  uint8_t ahead = demod_freq_burst_counter < mag_counter - 1u ? 1 : 0;

  const int* window = dmr_mag_buffer.data() + offset;
  // Every fourth sample, the first of each 4-sample symbol, becomes that symbol's envelope word.
  for (int i = 0; i < kSymbols; ++i)
    std::atomic_ref<int>(ramp_message[static_cast<size_t>(kRampFirst + i)]).store(window[4 * i],
                                                                                 std::memory_order_relaxed);

  float raw = 0.0f;
  power_calc(window + 6, 564, 4, power0, &raw);
  power_calc(window + kBlock + 6, 564, 4, power1, &raw);
  stats[kStatPwr].Add(*power0);
  stats[kStatPwr2].Add(*power1);

  const bool s0 = detect_slot0.load() == 1, s1 = detect_slot1.load() == 1;
  const float P0 = stats[kStatPwr].Mean(), P1 = stats[kStatPwr2].Mean();
  const float p0 = *power0, p1 = *power1;
  // With both syncs the reading is the mean of both slot averages; with one sync it normally
  // follows that slot's average.
  if (s0 && s1) {
    power = (P0 + P1) * 0.5f;
  } else if (p0 > p1 && s1) {
    // More envelope in the half other than the one whose sync was found.
    power = P0;
    ahead ^= 1;
  } else if (p0 < p1 && s0) {
    power = P1;
    ahead ^= 1;
  } else {
    power = s0 ? P0 : P1;
  }
  mag_ahead = ahead;
  if (DebugStages == 60) TRACE_PRINT("pwrs %f %f, detect %d %d\n", p0, p1, s0 ? 1 : 0, s1 ? 1 : 0);

  // The magnitude thread runs the estimate only when it is ahead; otherwise process_slot_pair runs
  // it on the frequency thread.
  if (ahead == 1) estimate_mag_error();
}

void DMR_DEMOD::estimate_mag_error() {
  std::lock_guard<std::mutex> hold(mag_error_mutex_);
  // The midpoint of the two positive levels separates +3 from +1 frequency symbols.
  const int threshold = static_cast<int>((static_cast<double>(level_outer_pos) + level_inner_pos) * 0.5);
  const bool present[2] = {detect_slot0.load() == 1, detect_slot1.load() == 1};
  const uint16_t types[2] = {fs0.load(), fs1.load()};
  float error[2] = {0.0f, 0.0f};
  int freq[kSymbols];
  int mag[kSymbols];
  for (int slot = 0; slot < 2; ++slot) {
    if (!present[slot]) continue;
    int freq_start, mag_start, count;
    // MS bursts skip the CACH symbols, so slot 0 spans 6..137 and slot 1 spans 150..281. The
    // envelope start is picked by RampValue(70), not by the slot index.
    if (IsMsSync(types[slot])) {
      count = 132;
      freq_start = slot == 0 ? 6 : 150;
      mag_start = RampValue(70) < 1001 ? 150 : 6;
    } else {
      count = 144;
      freq_start = mag_start = slot == 0 ? 0 : 144;
    }
    for (int i = 0; i < count; ++i) {
      freq[i] = freq_symbols[static_cast<size_t>(freq_start + i)].load(std::memory_order_relaxed);
      mag[i] = RampValue(mag_start + i);
    }
    const std::array<float, 4> levels = estimate_dev_and_mag_per_symbol_4fsk(freq, mag, threshold, count);
    error[slot] = (levels[0] + levels[1] + levels[2] + levels[3]) / 4.0f;
  }
  // With neither slot present, error[1] is still 0, so 0 is added to the statistic.
  float value;
  if (present[0] && present[1])
    value = (error[0] + error[1]) / 2.0f;
  else if (!present[0])
    value = error[1];
  else
    value = error[0];
  stats[kStatMagErr].Add(value);
  if (DebugStages == 61) TRACE_PRINT("mag error %f, %f, %f;\n", error[0], error[1], value);
}

// For each frequency level, returns the RMS of the envelope's distance from the span mean, as a
// percentage of that mean. For example, with mean 1000, magnitudes 990 and 1010 give sqrt(100) =
// 10, which is 1%.
std::array<float, 4> DMR_DEMOD::estimate_dev_and_mag_per_symbol_4fsk(const int* freq, const int* mag, int threshold,
                                                                    int count) const {
  std::array<float, 4> out{};
  if (count <= 0) return out;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += mag[i];
  const double m = static_cast<double>(total) / count;
  int n[4] = {};
  double sum[4] = {};
  for (int i = 0; i < count; ++i) {
    const int f = freq[i];
    // A value of 0 counts as -1, matching SliceDibit's sign rule.
    const int level = f > threshold ? 0 : f > 0 ? 1 : f >= -threshold ? 2 : 3;  // +3, +1, -1, -3
    const double d = mag[i] - m;
    ++n[level];
    sum[level] += d * d;
  }
  for (int k = 0; k < 4; ++k)
    if (n[k] > 0 && m > 0.0) out[k] = static_cast<float>(std::sqrt(sum[k] / n[k]) * 100.0 / m);
  return out;
}
