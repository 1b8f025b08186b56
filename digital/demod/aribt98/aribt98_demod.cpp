/*
 * ARIB T98 demodulation on the 4FSK core. Each block is demodulated and copied out, and the
 * recorder's timeout is checked. When recording is on with pattern 0, recordBits cuts the decided
 * bits into 384-bit frames: it searches for a sync, collects one frame from that point, offers it
 * to the recorder, and then searches again. The bit error rate is measured against a PN sequence
 * from pn_gen. Whenever a resync is due, that sequence is reseeded from the first 15 received
 * bits.
 */
#include "digital/demod/aribt98/aribt98_demod.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

ARIBT98_DEMOD::ARIBT98_DEMOD(const DEMOD_PARAMS* params)
    : DEMOD_4FSK(params), pn_gen(std::make_unique<FEC_CODES>()) {
  // Patterns 0..3 are held as 9..12; SetPattern and GetPattern convert between the two forms.
  selected_pattern = 9;
  units_per_hz = 166.6f;
  ber_search_bits = 30;
  pn_gen->SetPnState(0x7FFF);
}

ARIBT98_DEMOD::~ARIBT98_DEMOD() = default;

void ARIBT98_DEMOD::SetPattern(int pattern) {
  // For example, pattern 2 is stored as 11. Any value outside 0..3 is logged and also selects 11.
  if (pattern >= 0 && pattern <= 3) {
    selected_pattern = 9 + pattern;
  } else {
    std::fprintf(stderr, "ARIBT98_DEMOD::SetPattern: %d Error\n", pattern);
    selected_pattern = 11;
  }
}

int ARIBT98_DEMOD::GetPattern() {
  // A stored value outside 9..12 is reported as -1.
  if (selected_pattern >= 9 && selected_pattern <= 12) return selected_pattern - 9;
  std::fprintf(stderr, "ARIBT98_DEMOD::GetPattern: %d Error\n", selected_pattern);
  return -1;
}

void ARIBT98_DEMOD::process_block(const int* samples, int* work, uint32_t* bits_out) {
  Demodulate(samples, work);
  // The copy is skipped when the caller passed the internal bit buffer itself, because memcpy onto
  // the same memory is not defined.
  if (bits_out != nullptr && bits_out != bits.data()) std::memcpy(bits_out, bits.data(), sizeof bits);
  if (dump_pacer_.Step(DebugStages == 94, &trace_level)) std::printf("<%f sec pause>\n\n", 10.0);
  recorder.CheckTimeout(power, trace_level);
  // Only pattern 0 (stored 9) feeds frame assembly for recording.
  if (recorder.Active() && selected_pattern == 9) recordBits(bits.data());
}

void ARIBT98_DEMOD::pattern_ber(const uint32_t* rx) {
  const int n = digNumBits;
  // The 50-word reference covers at most 1600 bits; with 9 words per block this demodulator
  // measures 288.
  if (rx == nullptr || n <= 0 || n > 32 * kReferenceWords) {
    // The reference holds 50 words: a longer block is not measured.
    std::fprintf(stderr, "ARIBT98_DEMOD::pattern_ber: %d bits refused\n", n);
    return;
  }
  uint32_t reference[kReferenceWords] = {};
  if (ber_resync == 1) {
    uint32_t seed = 0;
    // Received bit k becomes seed bit k, so the first received bit lands in the least significant
    // bit; rx[0] = 0x80000000 gives seed 1.
    for (int k = 0; k < 15; ++k) seed |= ((rx[k >> 5] >> (31 - (k & 31))) & 1u) << k;
    pn_gen->SetPnState(seed);
    ber_resync = 0;
    BerPosition = 0;
  }
  pn_gen->GeneratePn(static_cast<unsigned>(n), reference);
  int errors = 0;
  // Only whole words are compared: n / 32 words, which is 9 for a 288-bit block.
  for (int w = 0; w < n / 32; ++w) errors += static_cast<int>(FEC_CODES::CountBits(reference[w] ^ rx[w]));
  const float rate = 100.0f * static_cast<float>(errors) / static_cast<float>(n);
  // Above 7 % errors, the next block reseeds the generator from its own bits.
  if (rate > 7.0f) ber_resync = 1;
  stat(kStatBer).Add(std::min(rate, 100.0f));
}

void ARIBT98_DEMOD::recordBits(const uint32_t* block) {
  // With 9 words per block this is 288 bits, fewer than a 384-bit frame, so a frame always spans
  // more than one block.
  const int b = 32 * bit_words_per_block;
  int p = 0;
  int left = b;
  if (trace_level > 0) {
    std::printf("\nrecordBits look4fs: %s, fsstart: %d, demod_bits[%d]/%d\n", look4fs ? "true" : "false", fs_start,
                bit_words_per_block, 12);
    for (int i = 0; i < bit_words_per_block; ++i) std::printf("%08X %s", block[i], i % 8 == 7 ? "\n" : "");
    std::printf("\n");
  }
  if (look4fs) {
    const int s = FindFrameSync384(block, b);
    // A block without a sync adds nothing while searching.
    if (s < 0) return;
    look4fs = 0;
    bits_needed = kFrameBits;
    fs_start = s;
    p = s;
    // Counting starts at the sync. For a sync at bit 100, 188 bits are left, fewer than 384, so
    // the loop below is skipped and those bits go to AssembleBlockRest.
    left = b - s;
    if (trace_level > 0) std::printf("\t>>> found fs, fsstart: %d\n", s);
    frame_bits.clear();
    if (recorder.Active() && recorder.waiting_first_fs) {
      recorder.waiting_first_fs = false;
      if (trace_level > 0) std::printf("top look4fs: found first FSW, m_fs_start = %d\n", s);
    }
  }
  if (trace_level > 0) std::printf("bits_needed: %d, bits_remaining: %d\n", bits_needed, left);
  while (bits_needed <= left) {
    const int added = static_cast<int>(frame_bits.append(block, static_cast<uint32_t>(p), static_cast<uint32_t>(bits_needed)));
    bits_needed -= added;
    if (trace_level > 0) std::printf("addBits from %d, needed: %d, added %d\n", p, bits_needed, added);
    p += added;
    left -= added;
    // No frame is offered until the first sync after recording started has cleared
    // waiting_first_fs; after each completed frame, the next one must again be found by its sync.
    if (!recorder.waiting_first_fs) recorder.Offer(frame_bits.data(), recorder.packetBytes, power);
    look4fs = 1;
    bits_needed = kFrameBits;
    frame_bits.clear();
  }
  AssembleBlockRest(block, p, b, look4fs, bits_needed, frame_bits, recorder, trace_level);
  if (trace_level > 0) std::printf("numFilledBits: %d\n", frame_bits.size());
}
