/*
 * Runs the receive front end's steps on one demodulator: installing a test pattern's bit error
 * reference, building shifted copies of a reference bit stream, generating the PN9 sequence, and
 * handling one filled buffer of either sample stream. For each buffer, pick_data fills `output`
 * and sets the stream's Total_Buffer_Inc in the shared pick state. BlocksToTake turns that value
 * into 0, 1 or 2 blocks, and PrepareBlock copies each block with three look-ahead samples.
 * AfterBlocks then shifts or resets the output from the same pick state, so it has to run after
 * the block loop.
 */
#include "digital/demod/core/receive_steps.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int kHistory = 8;
constexpr int kLookAhead = 3;
// Room past the three blocks of `output` for samples the pick writes beyond them.
constexpr int kInsertMargin = 16;
constexpr int kSymbolWork = 288;

// Protocols whose own decode feeds the BER statistic, checked after NormalizeProtocol; the
// frequency step skips ComputeBer for them.
bool RatesItself(int protocol) {
  switch (NormalizeProtocol(protocol)) {
    case kProtocolDmr:
    case kProtocolNxdn:
    case kProtocolArc:
    case kProtocolDpmr:
      return true;
    default:
      return false;
  }
}

// Copies block k of the stream's output, and the 3 samples that follow it in
// the stream (zeros past what the stream holds), into the block buffer.
const int* PrepareBlock(DemodStreamBuffers& s, int k, int held) {
  const int n = s.samples_per_block;
  int* dst = s.block.data();
  const int from = k * n;
  for (int i = 0; i < n + kLookAhead; ++i) {
    const int at = from + i;
    // Positions at or past `held`, or past the output's size, read as zero. For example, with n =
    // 100, held = 150 and k = 1, positions 100..149 are copied and 150..202 are zero.
    dst[i] = (at < held && at < static_cast<int>(s.output.size())) ? s.output[static_cast<size_t>(at)] : 0;
  }
  return dst;
}

// After the pick: how many samples the output holds from its start.
int HeldSamples(const DIGITAL_DEMOD& d, DemodStream stream, int n) {
  // For example, with n = 100 and Total_Buffer_Inc = -30, 170 samples are held; any increment
  // below -2n gives 0.
  return std::max(0, 2 * n + d.pick[stream].Total_Buffer_Inc);
}

// The consumption rule shared by both streams, after the blocks were taken.
void AfterBlocks(DIGITAL_DEMOD& d, DemodStream stream, DemodStreamBuffers& s, int taken) {
  PickState& p = d.pick[stream];
  const int n = s.samples_per_block;
  // Two blocks taken: the samples from 2n onward move down to n, and the increment drops by one
  // block. For example, with n = 100 and an increment of 110, samples 200..309 move to 100..209
  // and the increment becomes 10. One block taken leaves the pick state as pick_data set it.
  if (taken == 2) {
    const int move = std::clamp(p.Total_Buffer_Inc, 0, static_cast<int>(s.output.size()) - 2 * n);
    std::memmove(s.output.data() + n, s.output.data() + 2 * n, static_cast<size_t>(move) * sizeof(int));
    p.Total_Buffer_Inc -= n;
  } else if (taken == 0) {
    p.Total_Buffer_Inc = 0;
    p.Last_Buffer_Len = 0;
  }
}

}  // namespace

// ---- Test patterns ----

void InstallPattern(std::mutex& lock, DIGITAL_DEMOD& demod, int pattern, const PatternLibrary& library) {
  // SetPattern and the reference install happen under one lock, so another holder of `lock` never
  // sees the new code paired with the old reference.
  std::lock_guard<std::mutex> hold(lock);
  demod.SetPattern(pattern);
  // The code the demodulator now holds (GetPattern answers the user's number).
  const int n = demod.selected_pattern;
  PatternReference ref;
  // When Lookup returns false, the reference installed earlier stays in place.
  if (library.Lookup(n, &ref)) demod.SetPatternReference(ref.bits, ref.shift_table, ref.length, ref.shift_count);
  if (n == 0 || n == 1 || n == 14 || n == 15 || n == 24) demod.update_pattern();
}

namespace {

// The 32 bits of `src` that start at bit `first` (>= 0; bit 0 is the most
// significant bit of word 0), the first of them the most significant; the
// bits past `source_bits` read as zeros.
inline uint32_t BitsFrom(const uint32_t* src, int source_bits, int64_t first) {
  if (first >= source_bits) return 0;
  const int64_t word = first >> 5;
  const int shift = static_cast<int>(first & 31);
  const int64_t words = (static_cast<int64_t>(source_bits) + 31) / 32;
  uint32_t w = src[word];
  if (shift != 0) {
    w <<= shift;
    // The next word is read only when it exists. For example, with source_bits = 40 and first =
    // 36, only word 1 is used, and the mask keeps its top 4 bits.
    if (word + 1 < words) w |= src[word + 1] >> (32 - shift);
  }
  const int64_t valid = source_bits - first;
  if (valid < 32) w &= ~0u << (32 - valid);
  return w;
}

}  // namespace

// Row k, word j starts at source bit k + 32j. For example, row 3, word 1 holds bits 35..66.
void BuildPatternShiftTable(const uint32_t* source, int source_bits, uint32_t* table, int rows) {
  for (int k = 0; k < rows; ++k)
    for (int j = 0; j < kPatternShiftRowWords; ++j)
      table[static_cast<size_t>(k) * kPatternShiftRowWords + j] =
          BitsFrom(source, source_bits, static_cast<int64_t>(k) + 32 * j);
}

const uint32_t* Pn9Sequence() {
  static const std::array<uint32_t, 16> words = [] {
    std::array<uint32_t, 16> w{};
    // The register is shifted right with the XOR of its bits 0 and 4 fed into bit 8, and bit 0 is
    // output. The 511 outputs fill words 0..14 and the top 31 bits of word 15. The static is built
    // on the first call.
    uint32_t reg = 0x1FF;
    for (int i = 0; i < kPn9Bits; ++i) {
      const uint32_t out = reg & 1u;
      const uint32_t fb = (reg ^ (reg >> 4)) & 1u;  // taps 9 and 5
      reg = (reg >> 1) | (fb << 8);
      w[i >> 5] |= out << (31 - (i & 31));
    }
    return w;
  }();
  return words.data();
}

// ---- Sample streams ----

DemodStreamBuffers::DemodStreamBuffers(int input_samples_per_block, int samples_per_block_in)
    : samples_per_block(std::max(0, samples_per_block_in)),
      work(static_cast<size_t>(kHistory + std::max(0, input_samples_per_block) + kInsertMargin), 0),
      output(3 * static_cast<size_t>(samples_per_block) + kInsertMargin, 0),
      block(static_cast<size_t>(samples_per_block) + kLookAhead, 0),
      symbol_work(kSymbolWork, 0) {}

// For example, with n = 100: an increment of 100 gives 2, -99 gives 1, and -100 gives 0.
int BlocksToTake(int total_buffer_inc, int samples_per_block) {
  if (total_buffer_inc >= samples_per_block) return 2;
  if (total_buffer_inc > -samples_per_block) return 1;
  return 0;
}

float RunFrequencyBuffer(DIGITAL_DEMOD& d, int protocol, const int* input, DemodStreamBuffers& s,
                         std::mutex& ber_lock, const BlockHook& after_block) {
  // Resets that other threads asked for are applied before this buffer's pick, so they act on it.
  d.ServeRequests();
  PickContext c = d.MakePickContext(kStreamFrequency, 1, s.filter_table, input, s.work.data(), s.output.data());
  const float picked = d.pick_data(&c);
  const int n = s.samples_per_block;
  const int taken = BlocksToTake(d.pick[kStreamFrequency].Total_Buffer_Inc, n);
  // Read after pick_data, because it depends on the Total_Buffer_Inc that the pick just set.
  const int held = HeldSamples(d, kStreamFrequency, n);
  for (int k = 0; k < taken; ++k) {
    d.process_block(PrepareBlock(s, k, held), s.symbol_work.data(), d.bits.data());
    {
      // The pattern is read under ber_lock, so each block's BER step works with a single pattern
      // code.
      std::lock_guard<std::mutex> hold(ber_lock);
      const int pattern = d.selected_pattern;
      if (pattern == 0 || pattern == 1 || pattern == 24)
        d.frame_sync_ber();
      else if (pattern == 12)
        d.pattern_ber(d.bits.data());
      else if (!RatesItself(protocol))
        d.ComputeBer(d.bits.data(), 0, 1, 0);
    }
    // Refreshed even when no step ran here, because protocols that rate themselves add to the same
    // statistic.
    d.ber = d.stat(kStatBer).Mean();
    if (after_block) after_block(k);
    ++d.demod_freq_burst_counter;
  }
  // Must follow the loop: PrepareBlock reads `output` from its start, and AfterBlocks moves it.
  AfterBlocks(d, kStreamFrequency, s, taken);
  return picked;
}

float RunMagnitudeBuffer(DIGITAL_DEMOD& d, int protocol, const int* input, DemodStreamBuffers& s,
                         const BlockHook& after_block) {
  PickContext c = d.MakePickContext(kStreamMagnitude, 0, s.filter_table, input, s.work.data(), s.output.data());
  const float picked = d.pick_data(&c);
  const int n = s.samples_per_block;
  const int taken = BlocksToTake(d.pick[kStreamMagnitude].Total_Buffer_Inc, n);
  const int held = HeldSamples(d, kStreamMagnitude, n);
  for (int k = 0; k < taken; ++k) {
    const int* block = PrepareBlock(s, k, held);
    // For DMR, process_magnitude handles the block; its two outputs are discarded, and the pwr
    // statistic and `power` are left unchanged.
    if (NormalizeProtocol(protocol) == kProtocolDmr) {
      float p1 = 0.0f, p2 = 0.0f;
      d.process_magnitude(block, &p1, &p2);
    } else {
      float p = 0.0f, raw = 0.0f;
      d.power_calc(block, static_cast<unsigned>(n), 1, &p, &raw);
      d.stat(kStatPwr).Add(p);
      d.power = d.stat(kStatPwr).Mean();
    }
    if (after_block) after_block(k);
    ++d.demod_mag_burst_counter;
  }
  AfterBlocks(d, kStreamMagnitude, s, taken);
  return picked;
}
