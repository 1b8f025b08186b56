// DMR slot tracking: the sync check at the expected place, the burst timing,
// the voice superframe hold and the per-slot measurements.
#include <cmath>

#include "digital/demod/dmr/dmr_demod.h"
#include "framework/log.h"

namespace {

// Weight of a sample in the timing error detector.
inline int64_t Weight(int x) {
  constexpr int kThreshold = 357048;
  if (x > kThreshold) return 3;
  if (x > 0) return 1;
  if (x >= -kThreshold) return -1;
  return -3;
}

// Timing error detector of one half (144 symbols of 4 samples).
float SlotTimingError(const int* half, float norm) {
  int64_t e = 0;
  for (int i = 12; i < 132; ++i) {
    const int c = 4 * i;
    e += Weight(half[c]) * (static_cast<int64_t>(half[c + 2]) - half[c - 2]);
  }
  return static_cast<float>(static_cast<double>(e) / (535572.0 * norm));
}

// (a + b) / 2 rounded half away from zero.
inline int16_t MeanRounded(int a, int b) {
  const int s = a + b;
  return static_cast<int16_t>(s >= 0 ? (s + 1) / 2 : -((1 - s) / 2));
}

}  // namespace

bool DMR_DEMOD::detect_slot_sync(const int* samples, uint16_t* fs_rx, int16_t* phase) {
  *fs_rx = kNoSync;
  for (int p = 0; p < 4; ++p) {
    uint16_t packed[3] = {0, 0, 0};
    for (int i = 0; i < 24; ++i)
      packed[i / 8] = static_cast<uint16_t>(packed[i / 8] | SliceDibit(samples[4 * i + p], slice_threshold) << (14 - 2 * (i % 8)));
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      for (int w = 0; w < 3; ++w) {
        const uint16_t x = packed[w] ^ dmr_sync_patterns[k][w];
        d += kByteBits[x & 0xFF] + kByteBits[x >> 8];
      }
      if (d <= kSlotSyncLimit) {
        *fs_rx = static_cast<uint16_t>(k);
        *phase = static_cast<int16_t>(p);
      }
    }
    if (*fs_rx < kNoSync) break;
  }
  return *fs_rx != kNoSync;
}

void DMR_DEMOD::process_slot_pair(const int* window, int* work) {
  // 1. The syncs at their nominal places (two samples early, four phases).
  uint16_t f0 = kNoSync, f1 = kNoSync;
  int16_t a = 0, b = 0;
  bool s0 = detect_slot_sync(window + kSyncStart - 2, &f0, &a);
  bool s1 = detect_slot_sync(window + kBlock + kSyncStart - 2, &f1, &b);
  int shift0 = a - 2, shift1 = b - 2;

  // 2. Slot 0 missing: widen the search. A slot-1 sync already found at its
  // nominal place is kept; the tries only search slot 1 when it had none.
  if (!s0) {
    const bool keep1 = s1;
    for (int d = -8; d <= 8; d += 2) {
      s0 = detect_slot_sync(window + kSyncStart + d, &f0, &a);
      shift0 = d + a;
      if (!keep1) {
        s1 = detect_slot_sync(window + kBlock + kSyncStart + d, &f1, &b);
        shift1 = d + b;
      }
      if (s0) break;
    }
  }

  // 3. The burst timing.
  if (s0 && s1)
    slot_timing_adjust = MeanRounded(shift0, shift1);
  else if (s0)
    slot_timing_adjust = static_cast<int16_t>(shift0);
  else if (s1)
    slot_timing_adjust = static_cast<int16_t>(shift1);
  else
    slot_timing_adjust = 0;
  const int moved = acquisition_offset.load() + slot_timing_adjust;
  if (moved < 0 || moved > kBlock)
    window_lost_ = true;  // process_block resets the acquisition after this block
  else
    acquisition_offset = moved;

  uint16_t d0 = s0 ? 1 : 0, d1 = s1 ? 1 : 0;
  // 4. The first tracked block only corrects the timing.
  if (first_track_block == 1) {
    first_track_block = 0;
    d0 = d1 = 0;
    last_detect_slot0 = last_detect_slot1 = 0;
  }

  // 5. Voice superframe hold: five bursts without sync follow a voice sync.
  const uint32_t counter = demod_freq_burst_counter;
  auto hold = [counter](uint16_t& detect, uint16_t& fs, uint16_t& last_fs, uint32_t& last_detect) {
    if (detect == 1 && IsVoiceSync(fs)) {
      last_fs = fs;
      last_detect = counter;
    }
    if (counter < last_detect + kSuperframeBlocks && counter > kSuperframeBlocks) {
      detect = 1;
      fs = last_fs;
    }
  };
  hold(d0, f0, last_fs0, last_detect_slot0);
  hold(d1, f1, last_fs1, last_detect_slot1);
  fs0 = f0;
  fs1 = f1;
  detect_slot0 = d0;
  detect_slot1 = d1;
  const bool p0 = d0 == 1, p1 = d1 == 1;

  // 6. Timing error.
  const float e0 = SlotTimingError(window, timing_norm);
  const float e1 = SlotTimingError(window + kBlock, timing_norm);
  if (p0 && p1)
    timing_error = (e0 + e1) / 2.0f / 20.0f;
  else if (p1)
    timing_error = e1 / 20.0f;
  else if (p0)
    timing_error = e0 / 20.0f;
  else
    timing_error = 0.0f;

  // 7, 8. Presence and one sample per symbol.
  sync_detected = (p0 || p1) ? 1 : 0;
  for (int i = 0; i < kSymbols; ++i) {
    work[i] = window[4 * i];
    freq_symbols[i].store(work[i], std::memory_order_relaxed);
  }

  // 9. The magnitude error, unless the envelope stream runs ahead.
  if (mag_ahead.load() == 0) estimate_mag_error();

  // 10. Deviation per slot (rescales the measuring spans in place).
  const int start0 = SpanStart(f0), len0 = SpanSymbols(f0);
  const int start1 = 144 + SpanStart(f1), len1 = SpanSymbols(f1);
  adjust_deviation_factor(work + start0, nullptr, 4 * len0, &stats[kStatDev]);
  adjust_deviation_factor(work + start1, nullptr, 4 * len1, &stats[kStatDev2]);
  std::copy(work, work + 144, symbols.begin());
  std::copy(work + 144, work + kSymbols, symbols2.begin());

  // 11. Deviation.
  const float dev0 = stats[kStatDev].Mean(), dev1 = stats[kStatDev2].Mean();
  float dmean = 0.0f;
  if (p0 && p1)
    dmean = (dev0 + dev1) / 2.0f;
  else if (p1)
    dmean = dev1;
  else if (p0)
    dmean = dev0;
  deviation = level_outer_pos != 0 ? dmean * static_cast<float>(deviation_hz) / static_cast<float>(level_outer_pos)
                                   : 0.0f;

  // 12. Frequency per slot.
  stats[kStatFreq].Add(EstimateFrequency(4 * len0, work + start0, kUnitsPerHz));
  stats[kStatFreq2].Add(EstimateFrequency(4 * len1, work + start1, kUnitsPerHz));
  float f = 0.0f;
  if (p0 && p1)
    f = (stats[kStatFreq].Mean() + stats[kStatFreq2].Mean()) / 2.0f;
  else if (p1)
    f = stats[kStatFreq2].Mean();
  else if (p0)
    f = stats[kStatFreq].Mean();

  // 13, 14. Decisions and EVM.
  int* ideal = Ideal();
  SliceSymbols(work, ideal, kSymbols);
  estimate_evm_slots(work, ideal);

  // 15, 16. Loops and results.
  Sync(timing_error, f, sync_detected);
  tracking_enable = 1;
  timing_correction = sync_timing_mem.last_output;
  frequency_error = f;
  // Held through blocks without a sync (the loop then keeps its output): a
  // correction dropped to 0 would move the carrier by the whole acquired
  // offset and lose the bursts for good.
  frequency_correction = static_cast<float>(acquisition_freq) + sync_frequency_mem.last_output;
  stats[kStatFreqErr].Add(frequency_correction);

  // 17. Symbol clock.
  clock_drift = 0.98f * clock_drift + 0.02f * clock_drift_input;
  const float denom = 2.0f * static_cast<float>(symbol_rate) * clock_error_scale;
  if (denom != 0.0f) {
    const float y = clock_drift / denom;
    if (y != -1.0f) stats[kStatTime].Add(y * static_cast<float>(symbol_rate) / (y + 1.0f));
  }
  clock_error = stats[kStatTime].Mean() * 1000.0f * 0.235f;
}

void DMR_DEMOD::estimate_evm_slots(const int* syms, const int* ideal) {
  const uint16_t f0 = fs0.load(), f1 = fs1.load();
  const bool p0 = detect_slot0.load() == 1, p1 = detect_slot1.load() == 1;
  const int start0 = SpanStart(f0), start1 = 144 + SpanStart(f1);
  const float evm0 = ComputeEvm(syms + start0, ideal + start0, SpanSymbols(f0));
  const float evm1 = ComputeEvm(syms + start1, ideal + start1, SpanSymbols(f1));
  if (p0 && p1)
    stats[kStatModFid].Add((evm0 + evm1) / 2.0f);
  else if (p1)
    stats[kStatModFid].Add(evm1);
  else if (p0)
    stats[kStatModFid].Add(evm0);
  evm = stats[kStatModFid].Mean();
}
