// The 4FSK core: resampling filter, sample picking, power and demodulation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "demod_fixture.h"
#include "digital/demod/core/fsk_resample_filter.h"

namespace {

using namespace demodtest;

TEST(FskFilter, PropertiesOfTheTable) {
  const int* c = kFskResampleFilter;
  // Taps 0 to 16 and their mirror images 367 to 383 are zero, so each of the 48 phases has a zero
  // outer tap.
  for (int i = 0; i <= 16; ++i) {
    EXPECT_EQ(c[i], 0) << i;
    EXPECT_EQ(c[383 - i], 0) << i;
  }
  for (int i = 17; i <= 27; ++i) EXPECT_EQ(c[i], -1) << i;
  for (int i = 28; i <= 41; ++i) EXPECT_EQ(c[i], -2) << i;
  const std::pair<int, int> fixed[] = {{100, -9}, {150, 46},  {160, 136}, {175, 273}, {190, 341}, {191, 341},
                                       {192, 341}, {200, 322}, {250, -44}, {300, 14},  {350, -2}};
  for (auto [i, v] : fixed) EXPECT_EQ(c[i], v) << i;
  // The table is symmetric about 191.5, and no tap is above the 341 reached at 190 to 192.
  for (int i = 0; i < 384; ++i) {
    EXPECT_EQ(c[i], c[383 - i]) << i;
    EXPECT_LE(c[i], 341);
  }
  // Phase p of the 8-tap polyphase filter uses taps p, p+48, …, p+336. Each phase summing to 341
  // or 343 keeps the DC gain nearly equal across phases. With the ×48 in Expected, 341 × 48 /
  // 16384 is about 0.999.
  for (int p = 0; p < 48; ++p) {
    int sum = 0;
    for (int k = 0; k < 8; ++k) sum += c[p + 48 * k];
    EXPECT_TRUE(sum == 341 || sum == 343) << p << ": " << sum;
  }
  // Half the input rate (1/96 of the table's rate) is about 6 dB down.
  double re = 0, dc = 0;
  // The table runs at 48 times the input rate, so a cosine with a period of 96 taps, centred on
  // 191.5, is half the input rate. The result is compared in dB with the plain tap sum, which is
  // the DC response.
  for (int i = 0; i < 384; ++i) {
    re += c[i] * std::cos(2 * M_PI * (i - 191.5) / 96.0);
    dc += c[i];
  }
  EXPECT_NEAR(20 * std::log10(std::fabs(re) / dc), -6.0, 1.5);
}

class Pick : public ::testing::Test {
 protected:
  // input[0] is never read; the 1500 samples of a buffer are input[1..1500]. work holds 8 history
  // entries, the 1500 inputs and 16 spare.
  Pick() : params(DemodParamsFor(kProtocolP25, tables.Shared())), d(&params) {
    input.assign(1501, 0);
    work.assign(8 + 1500 + 16, 0);
    output.assign(3 * 576 + 16, 0);
  }
  PickContext Ctx(int use_timing) {
    // Every context is built for the frequency stream; use_timing chooses whether the timing
    // loop's output sets one_to_pick.
    return d.MakePickContext(kStreamFrequency, use_timing, nullptr, input.data(), work.data(), output.data());
  }
  // Recomputes the output at position pos, counted in 1/48 input samples. Work entry n = pos/48
  // starts the 8-tap window and phase p = pos%48 chooses the taps, applied in reverse order. For
  // example, pos = 125 gives n = 2 and p = 29. Adding 8192 rounds the >>14, and ×48 restores unit
  // gain.
  int Expected(int pos) {
    int64_t acc = 0;
    const int n = pos / 48, p = pos % 48;
    for (int k = 0; k < 8; ++k) acc += int64_t{kFskResampleFilter[p + 48 * (7 - k)]} * work[n + k];
    return static_cast<int>(((acc + 8192) >> 14) * 48);
  }
  FrontEndTables tables;
  DEMOD_PARAMS params;
  DEMOD_4FSK d;
  std::vector<int> input, work, output;
  PickState& state() { return d.pick[kStreamFrequency]; }
};

TEST_F(Pick, AdjustmentSelectsThePhase) {
  std::mt19937 rng(5);
  for (int& v : input) v = static_cast<int>(rng() % 200001) - 100000;
  struct Case {
    int one_to_pick, index;
  };
  // one_to_pick moves the first output's position by that many 1/48 steps, taken modulo 125: -1
  // starts at 124 and -62 at 63. Outputs then advance 125 steps apart, which is 576 outputs from
  // 1500 inputs.
  for (const Case& c : {Case{0, 0}, Case{-1, 124}, Case{62, 62}, Case{-62, 63}}) {
    // last_one_to_pick equals the new value and Last_Buffer_Len is 576, so the block is a plain
    // 576-sample one.
    state() = PickState{0, c.one_to_pick, 0};  // no boundary crossing
    d.one_to_pick = c.one_to_pick;
    PickContext ctx = Ctx(0);
    // Zero history makes the expected values depend only on this call's inputs.
    std::fill(work.begin(), work.end(), 0);
    EXPECT_EQ(d.pick_data(&ctx), static_cast<float>(c.one_to_pick));
    // The work buffer now holds the last 8 inputs as history; rebuild the buffer as it was.
    std::vector<int> saved(work);
    std::fill(work.begin(), work.begin() + 8, 0);
    std::copy(input.begin() + 1, input.end(), work.begin() + 8);
    // The new block is written from output[576]; output[0..575] holds the previous call's block.
    for (int i : {0, 1, 100, 575}) EXPECT_EQ(output[576 + i], Expected(125 * i + c.index)) << c.one_to_pick << " " << i;
    // The history is the last 8 inputs, ready for the next buffer.
    EXPECT_EQ(std::vector<int>(saved.begin(), saved.begin() + 8), std::vector<int>(input.end() - 8, input.end()));
  }
}

TEST_F(Pick, TimingOutputRoundsAndLimits) {
  struct Case {
    float timing;
    int one_to_pick;
  };
  // The timing output is scaled by 125 and rounded with halves away from zero: 0.1 gives 12.5,
  // which becomes 13, and -0.004 gives -0.5, which becomes -1. The result is limited to ±62, so
  // ±0.5 (62.5) and -0.51 (-63.75) both end at ±62.
  for (const Case& c : {Case{0.5f, 62}, Case{-0.5f, -62}, Case{-0.51f, -62}, Case{0.1f, 13}, Case{-0.004f, -1},
                        Case{0.0f, 0}}) {
    d.sync_timing_mem.last_output = c.timing;
    PickContext ctx = Ctx(1);
    EXPECT_EQ(d.pick_data(&ctx), static_cast<float>(c.one_to_pick)) << c.timing;
    EXPECT_EQ(d.one_to_pick, c.one_to_pick);
  }
  // The magnitude stream follows what the frequency stream set.
  d.sync_timing_mem.last_output = 0.1f;
  // With use_timing set, the frequency stream stores 13 in one_to_pick.
  PickContext freq = Ctx(1);
  d.pick_data(&freq);
  d.sync_timing_mem.last_output = 0.3f;
  // With use_timing 0 the stream takes the stored 13, not the 38 that 0.3 would give.
  PickContext mag = Ctx(0);
  EXPECT_EQ(d.pick_data(&mag), 13.0f);
}

TEST_F(Pick, BoundaryCrossingsInsertAndDrop) {
  struct Case {
    int prev, cur, written, inc;
  };
  // A step that skips 0 is compensated too; the wrap at +-62 is not a crossing.
  for (const Case& c : {Case{0, -3, 577, 1}, Case{-3, 0, 575, -1}, Case{3, -3, 577, 1}, Case{-3, 4, 575, -1},
                        Case{-3, -5, 576, 0}, Case{62, -62, 576, 0}, Case{-62, 62, 576, 0}, Case{0, 5, 576, 0}}) {
    state() = PickState{0, c.prev, 576};
    d.one_to_pick = c.cur;
    PickContext ctx = Ctx(0);
    d.pick_data(&ctx);
    EXPECT_EQ(state().Last_Buffer_Len, c.written) << c.prev << "->" << c.cur;
    EXPECT_EQ(state().Total_Buffer_Inc, c.inc);
    // last_one_to_pick always takes the new value, so the next call compares against it.
    EXPECT_EQ(state().last_one_to_pick, c.cur);
  }
}

TEST_F(Pick, ConstantInputPassesAtUnitGain) {
  // 599999 × 341 in each phase sum fits the int64 accumulator.
  for (int v : {1000, -200000, 599999}) {
    std::fill(input.begin() + 1, input.end(), v);
    state() = PickState{};
    d.one_to_pick = 0;
    // Three calls fill both the history and the previous-block half of output with the constant.
    for (int call = 0; call < 3; ++call) {
      PickContext ctx = Ctx(0);
      d.pick_data(&ctx);
    }
    // For example, v = 1000 gives 1000 × 341 × 48 / 16384 = 999.02, inside the 1 % tolerance.
    const double expect = v * 341.0 * 48 / 16384;
    for (int i : {0, 300, 575, 1151}) EXPECT_NEAR(output[i], expect, std::fabs(expect) * 0.01) << v;
    EXPECT_NEAR(output[0], v, std::fabs(v) * 0.01);
  }
}

TEST_F(Pick, StreamContinuesAcrossBuffersAndAKeepBelowZeroRestarts) {
  // A ramp: resampled values follow the input position (125 i + index) / 48.
  for (int call = 0; call < 3; ++call) {
    // The ramp carries on across calls: sample i of call c is (1500c + i − 1) × 100.
    for (int i = 1; i <= 1500; ++i) input[i] = (call * 1500 + i - 1) * 100;
    PickContext ctx = Ctx(0);
    d.pick_data(&ctx);
    // After the first call, output[0..575] holds no previous block yet.
    if (call == 0) continue;
    // Output 0 is the first resampled sample of the previous call.
    for (int i : {0, 575, 576, 1151})
      EXPECT_NEAR(output[i], ((call - 1) * 576 + i) * 125.0 / 48 * 100 - 4 * 100 + 50, 800) << call << " " << i;
  }
  // An accumulated increment far below zero makes the next call restart the stream state: the
  // increment returns to 0 and the block to 576 samples.
  state().Total_Buffer_Inc = -600;
  PickContext ctx = Ctx(0);
  d.pick_data(&ctx);
  EXPECT_EQ(state().Total_Buffer_Inc, 0);
  EXPECT_EQ(state().Last_Buffer_Len, 576);
}

TEST(FskPower, MeanEnvelopeInDb) {
  FrontEndTables t;
  DEMOD_PARAMS p = DemodParamsFor(kProtocolP25, t.Shared());
  // With no fudge, power and raw must be equal.
  p.power_fudge = 0.0f;
  DEMOD_4FSK d(&p);
  std::vector<int> s(576, 1000);
  float power = -1, raw = -1;
  d.power_calc(s.data(), 576, 1, &power, &raw);
  // A mean envelope of 1000 gives 20 log10(1000) = 60 dB.
  EXPECT_FLOAT_EQ(power, 60.0f);
  EXPECT_FLOAT_EQ(raw, 60.0f);
  // A strong envelope: the sum needs more than 32 bits.
  std::fill(s.begin(), s.end(), 2000000000);
  d.power_calc(s.data(), 576, 1, &power, &raw);
  EXPECT_NEAR(power, 20 * std::log10(2e9), 0.01);
  // A negative sum ends the call with 0 and the raw value untouched.
  std::fill(s.begin(), s.end(), -5);
  raw = 123.0f;
  // A non-zero correction checks that the early return leaves power_correction alone.
  d.power_correction = 9.0f;
  d.power_calc(s.data(), 576, 1, &power, &raw);
  EXPECT_EQ(power, 0.0f);
  EXPECT_EQ(raw, 123.0f);
  EXPECT_EQ(d.power_correction, 9.0f);
  // Every other sample, and the fudge added.
  DEMOD_PARAMS q = DemodParamsFor(kProtocolP25, t.Shared());
  DEMOD_4FSK e(&q);
  // With a stride of 2 only s[0], s[2], … are read, all 100, so raw is 40 dB and power is raw plus
  // the default fudge.
  for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 0 : 100;
  e.power_calc(s.data(), 576, 2, &power, &raw);
  EXPECT_FLOAT_EQ(raw, 40.0f);
  EXPECT_FLOAT_EQ(power, 40.0f + q.power_fudge);
}

class Demod : public ::testing::Test {
 protected:
  // Counts extra_initialize calls, which happen on each acquisition reset.
  class Counting : public DEMOD_4FSK {
   public:
    using DEMOD_4FSK::DEMOD_4FSK;
    void extra_initialize() override { ++resets; }
    int resets = 0;
  };
  Demod() : params(DemodParamsFor(kProtocolP25, tables.Shared())), d(&params) {
    // Levels in these tests are Hz × 83.3: 1800 Hz is 149940 and 600 Hz is 49980.
    d.units_per_hz = 83.3f;
    // A block is 144 symbols of 4 samples, and out gets one value per symbol.
    samples.assign(576 + 3, 0);
    out.assign(144, 0);
  }
  // Every sample of symbol j at value(j).
  template <class F>
  void Symbols(F value) {
    for (int j = 0; j < 144; ++j)
      for (int k = 0; k < 4; ++k) samples[4 * j + k] = value(j);
  }
  FrontEndTables tables;
  DEMOD_PARAMS params;
  Counting d;
  std::vector<int> samples, out;
};

TEST_F(Demod, IdealBalancedBlock) {
  // The outer level is three times the inner one, and the pattern +3, +1, −1, −3 repeats.
  const int levels[4] = {149940, 49980, -49980, -149940};
  Symbols([&](int j) { return levels[j % 4]; });
  d.Demodulate(samples.data(), out.data());  // the first block resets the acquisition
  EXPECT_EQ(d.resets, 1);
  d.Demodulate(samples.data(), out.data());
  EXPECT_EQ(d.resets, 1);
  EXPECT_EQ(d.timing_c4fsk, 0.0f);
  EXPECT_EQ(d.sample_offset, 0);
  EXPECT_EQ(d.evm, 0.0f);
  // The deviation 149940 / 83.3 = 1800 Hz is the outer level in Hz.
  EXPECT_EQ(d.deviation_factor, 1024);
  EXPECT_EQ(out[0], 149940);
  EXPECT_EQ(out[3], -149940);
  EXPECT_EQ(d.frequency_error, 0.0f);
  EXPECT_FLOAT_EQ(d.deviation, 1800.0f);
  // 144 symbols × 2 bits fill 9 words. +3, +1, −1, −3 pack as 01 00 10 11 = 0x4B, most significant
  // first.
  for (int w = 0; w < 9; ++w) EXPECT_EQ(d.bits[w], 0x4B4B4B4Bu) << w;
  EXPECT_EQ(d.bits[9], 0u);
  EXPECT_EQ(tables.ideal[1], 49980);
  EXPECT_EQ(d.symbols[2], -49980);
  EXPECT_EQ(d.aligned_samples[575], -149940);
}

TEST_F(Demod, ThresholdDecisionsAndDibits) {
  const int syms[4] = {99960, -99960, 99961, -99961};
  // The thresholds sit at ±99960, twice the inner level. A value equal to a threshold is decided
  // as the inner level, and one unit beyond it as the outer level.
  d.SliceSymbols(syms, tables.ideal.data(), 4);
  EXPECT_EQ(d.bits[0], 0x27u << 24) << "+1, -1, +3, -3: 00 10 01 11";
  EXPECT_EQ(tables.ideal[0], 49980);
  EXPECT_EQ(tables.ideal[1], -49980);
  EXPECT_EQ(tables.ideal[2], 149940);
  EXPECT_EQ(tables.ideal[3], -149940);
}

// Samples whose square-law timing estimate is t.
void TimingSamples(std::vector<int>& samples, float t) {
  // The squares satisfy s0² − s2² = a and s1² − s3² = b, so the estimate atan2(b, a) × 2/π is t,
  // within ±2 samples.
  const double angle = t * M_PI / 2;
  const double a = 1e9 * std::cos(angle), b = 1e9 * std::sin(angle);
  for (int j = 0; j < 144; ++j) {
    samples[4 * j] = static_cast<int>(std::sqrt(std::max(a, 0.0)));
    samples[4 * j + 2] = static_cast<int>(std::sqrt(std::max(-a, 0.0)));
    samples[4 * j + 1] = static_cast<int>(std::sqrt(std::max(b, 0.0)));
    samples[4 * j + 3] = static_cast<int>(std::sqrt(std::max(-b, 0.0)));
  }
}

TEST_F(Demod, TimingEstimatePicksTheOffset) {
  struct Case {
    float t;
    int offset;
  };
  // The offset is round(t) taken modulo 4 and timing_error is t − round(t). For example, −1.6
  // rounds to −2, giving offset 2 and error 0.4.
  for (const Case& c : {Case{-0.3f, 0}, Case{1.6f, 2}, Case{-1.6f, 2}, Case{0.4f, 0}, Case{0.6f, 1}}) {
    d.sample_offset_held = false;  // no pick of an earlier block
    TimingSamples(samples, c.t);
    d.Demodulate(samples.data(), out.data());
    EXPECT_NEAR(d.timing_c4fsk, c.t, 1e-3) << c.t;
    EXPECT_EQ(d.sample_offset, c.offset) << c.t;
    EXPECT_NEAR(d.timing_error, c.t - std::round(c.t), 1e-3);
  }
}

// Estimates moving about the middle of two samples keep the first pick, and
// the timing error its sign, until the estimate is 0.75 samples from it.
TEST_F(Demod, TimingEstimateNearTheMiddleKeepsThePick) {
  struct Step {
    float t;
    int offset;
    float error;
  };
  // The first block resets the acquisition, which lets the next one pick afresh.
  const Step steps[] = {{1.4f, 1, 0.4f}, {1.6f, 2, -0.4f}, {1.4f, 2, -0.6f},  {1.55f, 2, -0.45f}, {1.2f, 1, 0.2f},
                        {1.6f, 1, 0.6f},  {-1.9f, 2, 0.1f}, {1.9f, 2, -0.1f},   {-0.3f, 0, -0.3f}};
  for (const Step& s : steps) {
    TimingSamples(samples, s.t);
    d.Demodulate(samples.data(), out.data());
    EXPECT_EQ(d.sample_offset, s.offset) << s.t;
    EXPECT_NEAR(d.timing_error, s.error, 1e-3) << s.t;
  }
}

TEST_F(Demod, FrequencyOffsetMeasuredOver143Symbols) {
  const int levels[4] = {149940, 49980, -49980, -149940};
  // An offset of 100 Hz is 8330 units added to every symbol.
  const int off = static_cast<int>(100 * 83.3f);
  std::vector<int> s(144);
  // Symbol 143 lies outside the 143 measured symbols; its outlier value would spoil the estimate
  // otherwise.
  for (int j = 0; j < 144; ++j) s[j] = j == 143 ? 999999 : levels[j % 4] + off;
  EXPECT_NEAR(d.EstimateFrequency(576, s.data(), 83.3f), 100.0f, 0.01f);
  // A zero units_per_hz gives 0 rather than a division by zero.
  EXPECT_EQ(d.EstimateFrequency(576, s.data(), 0.0f), 0.0f);
}

TEST_F(Demod, SilentBlockKeepsTheFactor) {
  Symbols([](int) { return 0; });
  d.Demodulate(samples.data(), out.data());
  EXPECT_EQ(d.deviation_factor, 1024);
  // All-zero input must leave the factor at 1024 and EVM finite, with no NaN from a zero
  // reference.
  EXPECT_EQ(out[5], 0);
  EXPECT_TRUE(std::isfinite(d.evm));
}

TEST_F(Demod, PoorBlocksResetTheAcquisition) {
  // Samples on both sides of the threshold: every block's EVM is above 25 %.
  Symbols([](int j) { return (j % 2 ? 100000 : 99000) * (j % 4 < 2 ? 1 : -1); });
  int resets_at[3] = {0, 0, 0};
  int k = 0;
  for (int block = 1; block <= 199; ++block) {
    const int before = d.resets;
    d.Demodulate(samples.data(), out.data());
    if (d.resets != before && k < 3) resets_at[k++] = block;
  }
  EXPECT_EQ(d.resets, 3);
  // The first block resets, then every 99th poor block: blocks 100 and 199.
  EXPECT_EQ(resets_at[0], 1);
  EXPECT_EQ(resets_at[1], 100);
  EXPECT_EQ(resets_at[2], 199);
  // No automatic reset with a period of 0.
  d.reacquire_blocks = 0;
  d.resets = 0;
  for (int block = 0; block < 300; ++block) d.Demodulate(samples.data(), out.data());
  EXPECT_EQ(d.resets, 0);
}

}  // namespace
