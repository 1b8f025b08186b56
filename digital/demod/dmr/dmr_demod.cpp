// DMR demodulator: construction, the block sequence, burst acquisition and
// the timing sweep.
#include "digital/demod/dmr/dmr_demod.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "dsp/target_clones.h"
#include "framework/log.h"

namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

uint64_t Pattern48(const uint16_t p[3]) {
  return static_cast<uint64_t>(p[0]) << 32 | static_cast<uint64_t>(p[1]) << 16 | p[2];
}

// Room kept at both ends of the int range for the search's frequency steps.
constexpr int kStepHeadroom = 2000000;

// The low bit of every sync dibit is 1: the patterns hold outer symbols only.
constexpr uint64_t kLowBits = 0x555555555555ull;

// Best candidate of one phase: the sliced symbols (every fourth sample from
// `phase`) run through a 48-bit window; each start is compared with the four
// patterns and only a strictly smaller distance replaces the best, so the
// first start reaching the minimum wins (which pattern matched is not kept).
// Every sync dibit has its low bit set, so a candidate's inner symbols count
// against all four patterns alike; the rest is counted per pattern, without
// branches. Cloned for the population-count instruction.
KOVA_TARGET_CLONES("popcnt", "default")
void SearchPhase(const int* samples, int symbols, int phase, int threshold, const uint64_t patterns[4], int* best,
                 int* best_pos) {
  constexpr uint64_t kHighBits = kMask48 & ~kLowBits;
  const uint64_t h0 = patterns[0] & kHighBits, h1 = patterns[1] & kHighBits, h2 = patterns[2] & kHighBits,
                 h3 = patterns[3] & kHighBits;
  uint64_t window = 0;
  for (int i = 0; i < 23; ++i) window = (window << 2) | DMR_DEMOD::SliceDibit(samples[4 * i + phase], threshold);
  const int candidates = symbols - 24;  // starts 0 .. symbols - 25
  int least = *best, at = *best_pos;
  for (int start = 0; start < candidates; ++start) {
    window = ((window << 2) | DMR_DEMOD::SliceDibit(samples[4 * (start + 23) + phase], threshold)) & kMask48;
    const uint64_t high = window & kHighBits;
    const int d0 = __builtin_popcountll(high ^ h0), d1 = __builtin_popcountll(high ^ h1);
    const int d2 = __builtin_popcountll(high ^ h2), d3 = __builtin_popcountll(high ^ h3);
    const int d = __builtin_popcountll(~window & kLowBits) + std::min(std::min(d0, d1), std::min(d2, d3));
    if (d < least) {
      least = d;
      at = 4 * start + phase;
    }
  }
  *best = least;
  *best_pos = at;
}

// The least distance of the 24 symbols at samples start, start + 4, ... (each
// less `lift`) from the four patterns; 1000 when they do not fit the samples.
int DistanceAt(const int* samples, int length, int start, int threshold, int lift, const uint64_t patterns[4]) {
  if (start < 0 || start + 4 * 23 >= length) return 1000;
  uint64_t window = 0;
  for (int i = 0; i < 24; ++i) window = window << 2 | DMR_DEMOD::SliceDibit(samples[start + 4 * i] - lift, threshold);
  int least = 48;
  for (int k = 0; k < 4; ++k) least = std::min(least, __builtin_popcountll(window ^ patterns[k]));
  return least;
}

}  // namespace

const uint16_t DMR_DEMOD::dmr_sync_patterns[4][3] = {
    {0x755F, 0xD7DF, 0x75F7},  // BS voice
    {0xDFF5, 0x7D75, 0xDF5D},  // BS data
    {0x7F7D, 0x5DD5, 0x7DFD},  // MS voice
    {0xD5D7, 0xF77F, 0xD757},  // MS data
};

const uint8_t DMR_DEMOD::kByteBits[256] = {
#define KOVA_B2(n) n, n + 1, n + 1, n + 2
#define KOVA_B4(n) KOVA_B2(n), KOVA_B2(n + 1), KOVA_B2(n + 1), KOVA_B2(n + 2)
#define KOVA_B6(n) KOVA_B4(n), KOVA_B4(n + 1), KOVA_B4(n + 1), KOVA_B4(n + 2)
    KOVA_B6(0), KOVA_B6(1), KOVA_B6(1), KOVA_B6(2)
#undef KOVA_B6
#undef KOVA_B4
#undef KOVA_B2
};

DMR_DEMOD::DMR_DEMOD(const DEMOD_PARAMS* params) : DEMOD_4FSK(params) {
  units_per_hz = kUnitsPerHz;
  ber_search_bits = 30;
  selected_pattern = 3;
  fec_.reset(new (std::nothrow) FEC_CODES());
  if (!fec_) ASSERT_ERR("DMR_DEMOD");
  // The remaining state starts at its member defaults; the acquisition words
  // as every reset leaves them.
  extra_initialize();
}

DMR_DEMOD::~DMR_DEMOD() = default;

int* DMR_DEMOD::Ideal() { return ideal_levels != nullptr ? ideal_levels : own_ideal_.data(); }

void DMR_DEMOD::ResetRings() {
  for (int i = 0; i < kRing; ++i) {
    acq_freq[i] = i + 1;
    acq_detect[i] = static_cast<int16_t>(30000 + i);
  }
}

void DMR_DEMOD::extra_initialize() {
  display_period[4] = 20;
  blocks_seen = 0;
  acq_cntr = 0;
  acquisition_offset = 0;
  detect_slot0 = 0;
  detect_slot1 = 0;
  last_detect_slot0 = 0;
  last_detect_slot1 = 0;
  ResetRings();
  first_track_block = 1;
  acquiring = 1;
  TRACE_PRINT("extra_initialize %d;\n", 0);
}

// ---- The block sequence ----

void DMR_DEMOD::process_block(const int* samples, int* work, uint32_t* bits_out) {
  if (samples == nullptr || work == nullptr) return;
  std::memmove(dmr_demod_buffer.data(), dmr_demod_buffer.data() + kBlock, 2 * kBlock * sizeof(int));
  std::memcpy(dmr_demod_buffer.data() + 2 * kBlock, samples, kBlock * sizeof(int));
  std::memcpy(dmr_corr_buffer.data(), dmr_demod_buffer.data() + kBlock - kSearchLead, kSearchLength * sizeof(int));

  if (++blocks_seen < 3) return;

  if (acquiring.load() == 1) {
    RunAcquisition();
  } else if ((demod_freq_burst_counter & 1u) == 0) {
    if (skip_next_block == 1) {
      skip_next_block = 0;
      return;
    }
    const int offset = acquisition_offset.load();
    const int* window = dmr_demod_buffer.data() + offset;
    std::copy(window, window + kWindow, aligned_samples.begin());
    window_lost_ = false;
    process_slot_pair(window, work);
    decode_slots(bits_out != nullptr ? bits_out : bits.data());
    if (window_lost_) {
      // The burst timing has walked off the buffer: start over.
      ++window_lost_count;
      TRACE_PRINT("dmr window left the buffer at offset %d\n", offset);
      dmr_retry = 1;
      reset_acq();
      return;
    }
    if (sync_detected == 0 && acquiring.load() == 0) {
      ++dmr_retry;
      TRACE_PRINT("detect %d dmr_retry %d \n", sync_detected, dmr_retry);
    } else {
      dmr_retry = 1;
    }
  }

  if (reacquire_blocks > 0 && dmr_retry % reacquire_blocks == 0) {
    TRACE_PRINT("dmr_retry %d, retries %d\n", dmr_retry, reacquire_blocks);
    dmr_retry = 1;
    reset_acq();
  }
  processRecordPacket();
}

// ---- Acquisition ----

void DMR_DEMOD::RunAcquisition() {
  acquisition_freq = 0;
  tracking_enable = 0;

  // Samples beyond any real deviation are held back from the ends of the int
  // range, so that the steps below cannot overflow (their decisions stay).
  constexpr int kLow = std::numeric_limits<int>::min() + kStepHeadroom;
  constexpr int kHigh = std::numeric_limits<int>::max() - kStepHeadroom;
  for (int& x : dmr_corr_buffer) x = std::clamp(x, kLow, kHigh) + kFirstStepUnits;
  // Every step is searched; the step whose best candidate differs from a
  // pattern in the fewest bits wins. A step 500 Hz off the carrier still
  // slices the sync's outer symbols right, so up to three neighbouring steps
  // can match equally well: the middle one of the steps at the least distance
  // (the earlier of the two middle ones when their count is even) lies
  // nearest the carrier. Taking the first step within the threshold instead
  // would start tracking up to 650 Hz off, with the inner symbols at the edge
  // of their decisions.
  // Every step moves the whole search copy: a step is the offset a detection
  // reports, so each of its samples must be searched at that offset. Moved
  // one step further per search, the copy's last 96 samples would put a sync
  // ending there (one whose centre field starts after sample 384 of the
  // middle block) up to two steps off, and the tracking, corrected by that
  // frequency, would find no sync and start the acquisition over with the
  // same result for as long as the bursts keep their place in the blocks.
  int distance[8];
  int16_t position[8];
  for (int k = 1; k <= 7; ++k) {
    for (int& x : dmr_corr_buffer) x += kStepUnits;
    distance[k] = BestSyncCandidate(&position[k]);
  }
  const int least = *std::min_element(distance + 1, distance + 8);
  const bool found = least <= corrthresh;
  int step = 0;
  if (found) {
    int tied[7], ties = 0;
    for (int k = 1; k <= 7; ++k)
      if (distance[k] == least) tied[ties++] = k;
    step = tied[(ties - 1) / 2];
    detect_pos[0] = position[step];
    detect_pos[1] = kNoPosition;
    step = CentredStep(detect_pos[0]);
  } else {
    detect_pos[0] = detect_pos[1] = kNoPosition;
  }

  bool confirmed = false;
  if (found) {
    const uint32_t entry = acq_cntr % kRing;
    acq_freq[entry] = step * kStepUnits + kFirstStepUnits;
    acq_detect[entry] = detect_pos[0];
    acq_cntr = entry + 1;
    confirmed = ConfirmDetections();
  }

  if (confirmed) {
    first_track_block = 1;
    acquiring = 0;
    if ((demod_freq_burst_counter & 1u) != 0) skip_next_block = 1;
    last_detect_slot0 = demod_freq_burst_counter;
    last_detect_slot1 = demod_freq_burst_counter;
    int offset = detect_pos[0] - kSyncStart;
    if (offset < 0) offset += kBlock;
    acquisition_offset = offset;
    TRACE_PRINT("temp_var=%d,detect_pos[0]=%d, acquisition_offset %d \n", detect_pos[0] - kSyncStart, detect_pos[0],
                offset);
  } else if (stepacq == 1) {
    acquisition_offset = 0;
    SweepTiming();
  }

  timing_correction = 0.0f;
  frequency_error = 0.0f;
  timing_error = 0.0f;
  deviation = 0.0f;
  frequency_correction = static_cast<float>(acquisition_freq);
  sync_detected = 0;
}

// The search looks at every second sample only. When the symbol centres lie
// between them, the sync's outer symbols are read on their flanks, where the
// neighbouring symbols pull them in, and a step 500 Hz beside the carrier can
// slice more of them right than the carrier's own: locked there, the tracking
// (which reads the centres) finds inner symbols of the sync sliced wrong,
// resets, and the next search, on the same signal, chooses the same step. The
// step is therefore chosen again on the samples around the detection: the
// distances at its position and the samples either side of it, the least of
// the three for each step, and the middle of the steps at the least distance.
// The buffer holds the last step's offset; each step's is taken back out.
int DMR_DEMOD::CentredStep(int16_t pos) {
  uint64_t patterns[4];
  for (int k = 0; k < 4; ++k) patterns[k] = Pattern48(dmr_sync_patterns[k]);
  const int start = pos < kBlock - kSearchLead ? pos + kSearchLead : pos - (kBlock - kSearchLead);
  int distance[8];
  for (int k = 1; k <= 7; ++k) {
    const int lift = (7 - k) * kStepUnits;
    distance[k] = 1000;
    for (int d = -1; d <= 1; ++d)
      distance[k] = std::min(distance[k], DistanceAt(dmr_corr_buffer.data(), kSearchLength, start + d,
                                                     slice_threshold, lift, patterns));
  }
  const int least = *std::min_element(distance + 1, distance + 8);
  int tied[7], ties = 0;
  for (int k = 1; k <= 7; ++k)
    if (distance[k] == least) tied[ties++] = k;
  return tied[(ties - 1) / 2];
}

bool DMR_DEMOD::ConfirmDetections() {
  for (int p = 0; p < kRing - 1; ++p) {
    for (int q = p + 1; q < kRing; ++q) {
      if (acq_detect[p] != acq_detect[q] || acq_freq[p] != acq_freq[q]) continue;
      detect_pos[0] = detect_pos[1] = acq_detect[p];
      acquisition_freq = static_cast<int>(-(static_cast<double>(acq_freq[p]) / kUnitsPerHz));
      return true;
    }
  }
  return false;
}

int DMR_DEMOD::BestSyncCandidate(int16_t* pos_out) {
  uint64_t patterns[4];
  for (int k = 0; k < 4; ++k) patterns[k] = Pattern48(dmr_sync_patterns[k]);
  const int symbols = kSearchLength / 4;  // 168
  int best = 1000;
  int best_pos = 0;
  SearchPhase(dmr_corr_buffer.data(), symbols, 0, slice_threshold, patterns, &best, &best_pos);
  SearchPhase(dmr_corr_buffer.data(), symbols, 2, slice_threshold, patterns, &best, &best_pos);
  int pos = best_pos - kSearchLead;
  if (best_pos < kSearchLead) pos += kBlock;
  *pos_out = static_cast<int16_t>(pos);
  return best;
}

bool DMR_DEMOD::search_burst_sync(int n, int16_t* pos_out, int /*step*/) {
  pos_out[0] = pos_out[1] = kNoPosition;
  if (n != kBlock) return false;
  int16_t pos = kNoPosition;
  if (BestSyncCandidate(&pos) > corrthresh) return false;
  pos_out[0] = pos;
  return true;
}

void DMR_DEMOD::SweepTiming() {
  if (step_modulo <= 0 || demod_freq_burst_counter % static_cast<uint32_t>(step_modulo) != 0) return;
  float& t = sync_timing_mem.last_output;
  const float s = stepbitpick * 0.008f;
  if (t >= -1.0f && t <= -0.5f) {
    sweep_step = s;
  } else if (t >= 0.5f && t <= 1.0f) {
    sweep_step = -s;
  } else if (t < -1.0f || t > 1.0f) {
    t = 0.0f;
    sweep_step = s;
  }
  t += sweep_step;
}
