// The parameter blocks, construction defaults and the default slots.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "demod_fixture.h"
#include "digital/demod/core/qpsk_core.h"

namespace {

using namespace demodtest;

// Compares floats by their raw four bytes, so an expected value must match exactly rather than
// within a tolerance; memcpy reads the bytes without pointer type-punning.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Expected contents of one block: outer and inner are the positive slicing levels, which the block
// must mirror as negatives, and fudge_bits holds power_fudge as raw bits.
struct Row {
  DemodProtocol protocol;
  int outer, inner, thr, dev, rate, input;
  float fp;
  int reacq;
  float clock;
  int words;
  uint32_t fudge_bits;
};

TEST(DemodParams, SevenBlocksWordForWordInBuildOrder) {
  FrontEndTables t;
  const Row rows[] = {
      {kProtocolDpmr, 174930, 58310, 116620, 1050, 2400, 1500, 0.04f, 100, 0.06f, 9, 0xC2C9A6E9u},
      {kProtocolArc, 359856, 119952, 239904, 2160, 2400, 1500, 0.04f, 100, 0.06f, 9, 0xC2C9A6E9u},
      {kProtocolAribT98, 157437, 52479, 104958, 945, 2400, 1500, 0.04f, 100, 0.06f, 9, 0xC2C9A6E9u},
      {kProtocolP25, 149940, 49980, 99960, 1800, 4800, 1500, 0.04f, 100, 0.03f, 9, 0xC2C973B6u},
      {kProtocolPtc, 666400, 222136, 444268, 8000, 16000, 1344, 0.04f, 100, 0.03f, 21, Bits(17.4f)},
      {kProtocolDmr, 535572, 178524, 357048, 1944, 4800, 1500, 0.2f, 10, 0.03f, 9, 0xC2DF5168u},
      {kProtocolNxdn, 199920, 66640, 133280, 2400, 4800, 1500, 0.04f, 20, 0.03f, 9, 0xC2C9A6E9u},
  };
  // Row i must describe block i; the build-order check inside the loop confirms that the table
  // follows kDemodBuildOrder.
  const auto blocks = BuildDemodParamBlocks(t.Shared());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Row& r = rows[i];
    const DEMOD_PARAMS& b = blocks[i];
    SCOPED_TRACE(r.protocol);
    EXPECT_EQ(kDemodBuildOrder[i], r.protocol);
    // These are pointer comparisons, so each block must point into the fixture's own tables rather
    // than at copies of them.
    EXPECT_EQ(b.ideal_levels, t.ideal.data());
    EXPECT_EQ(b.pick_phase_table, t.phase.data());
    EXPECT_EQ(b.pattern_length, 3456);
    EXPECT_EQ(b.pattern_shift_count, 3456);
    EXPECT_EQ(b.level_outer_pos, r.outer);
    EXPECT_EQ(b.level_outer_neg, -r.outer);
    EXPECT_EQ(b.level_inner_pos, r.inner);
    EXPECT_EQ(b.level_inner_neg, -r.inner);
    EXPECT_EQ(b.slice_threshold, r.thr);
    EXPECT_EQ(b.deviation_hz, r.dev);
    EXPECT_EQ(b.symbol_rate, r.rate);
    EXPECT_EQ(b.samples_per_block, 576);
    EXPECT_EQ(b.input_samples_per_block, r.input);
    // Exact bit comparison: 0.04f and 0.2f must be the very same float constants, with no rounding
    // difference.
    EXPECT_EQ(Bits(b.freq_gain_p), Bits(r.fp));
    EXPECT_EQ(b.freq_gain_i, 0.0f);
    EXPECT_EQ(b.freq_feedback, 1.0f);
    EXPECT_EQ(Bits(b.timing_gain_p), Bits(0.2f));
    EXPECT_EQ(Bits(b.timing_gain_i), Bits(0.005f));
    EXPECT_EQ(b.timing_feedback, 1.0f);
    EXPECT_EQ(b.timing_wrap, 1.0f);
    EXPECT_EQ(b.reacquire_blocks, r.reacq);
    EXPECT_EQ(Bits(b.clock_error_scale), Bits(r.clock));
    EXPECT_EQ(b.symbols_per_block, 144);
    EXPECT_EQ(b.bit_words_per_block, r.words);
    EXPECT_EQ(Bits(b.power_fudge), r.fudge_bits);
  }
  // Numbers not listed select P25's block.
  EXPECT_EQ(DemodParamsFor(7, t.Shared()).deviation_hz, 1800);
  // Normalizing 11 also yields P25, just as 7 did above.
  EXPECT_EQ(NormalizeProtocol(11), kProtocolP25);
}

TEST(DemodParams, PickPhaseTable) {
  int t[kPickPhaseEntries];
  BuildPickPhaseTable(t);
  EXPECT_EQ(t[0], 62);
  EXPECT_EQ(t[62], 124);
  EXPECT_EQ(t[63], 0);
  EXPECT_EQ(t[125], 62);
  // For each a from -62 to 62, entry 63+a holds a mod 125 made non-negative. For example, a=-1
  // puts 124 at index 62, a=0 puts 0 at index 63, and a=-62 puts 63 at index 1.
  for (int a = -62; a <= 62; ++a) EXPECT_EQ(t[63 + a], ((a % 125) + 125) % 125);
}

TEST(DemodBase, ConstructionDefaultsAndDefaultSlots) {
  FrontEndTables t;
  const DEMOD_PARAMS p = DemodParamsFor(kProtocolDmr, t.Shared());
  DIGITAL_DEMOD d(&p);
  // A plain DIGITAL_DEMOD selects no pattern (-1), and its pick_data slot returns 0.
  EXPECT_EQ(d.GetPattern(), -1);
  PickContext c;
  EXPECT_EQ(d.pick_data(&c), 0.0f);
  EXPECT_EQ(d.pattern_bits, nullptr);
  EXPECT_EQ(d.pattern_length, 3456);
  // 288 equals two bits for each of the 144 symbols per block, and 9600 is twice DMR's 4800 symbol
  // rate.
  EXPECT_EQ(d.digNumBits, 288);
  EXPECT_EQ(d.symbol_rate_x2, 9600);
  EXPECT_EQ(d.ber_resync, 1);
  EXPECT_EQ(d.tracking_enable, 1);
  EXPECT_EQ(d.freq_input_limit, 100.0f);
  const uint16_t periods[5] = {40, 40, 40, 40, 10};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.display_period[i], periods[i]);
  for (int i = 0; i < kStatCount; ++i) {
    // Only the kStatModFid statistic keeps a 10-entry history; every other one has length 1, and
    // all of them start empty.
    EXPECT_EQ(d.stats[i].Length(), i == kStatModFid ? 10 : 1) << i;
    EXPECT_EQ(d.stats[i].Count(), 0);
  }
  EXPECT_EQ(d.limits[0].upper, 800.0f);
  EXPECT_EQ(d.limits[0].lower, -800.0f);
  EXPECT_EQ(d.limits[4].lower, -130.0f);
  EXPECT_EQ(d.limits[9].upper, 0.0f);
  EXPECT_EQ(d.stepacq, 1);
  EXPECT_EQ(d.corrthresh, 5);
  EXPECT_EQ(d.stepbitpick, 5.0f);
  EXPECT_EQ(d.step_modulo, 6);
  EXPECT_EQ(d.qpsk_short[0], 4);
  EXPECT_EQ(d.qpsk_count, 312);
  EXPECT_EQ(d.constellation_symbols, 312);
  // Both loops loaded from the saved set.
  EXPECT_EQ(d.sync_frequency_mem.gain_p, 0.2f);
  EXPECT_EQ(d.sync_frequency_mem.gain_p_active, 0.2f);
  EXPECT_EQ(d.sync_timing_mem.gain_i_active, 0.005f);
  EXPECT_EQ(d.sync_timing_mem.feedback, 1.0f);
  EXPECT_EQ(d.symbols.size(), 144u);
  // 1152 is twice the 576 samples per block.
  EXPECT_EQ(d.aligned_samples.size(), 1152u);

  // Unlike the base class, 4FSK selects pattern 0 and QPSK built on PTC's block selects pattern
  // 14.
  DEMOD_4FSK f(&p);
  EXPECT_EQ(f.selected_pattern, 0);
  EXPECT_EQ(f.reacquire_count, 0u);
  const DEMOD_PARAMS q = DemodParamsFor(kProtocolPtc, t.Shared());
  DEMOD_QPSK k(&q);
  EXPECT_EQ(k.selected_pattern, 14);
  EXPECT_EQ(k.digNumBits, 672);
}

}  // namespace
