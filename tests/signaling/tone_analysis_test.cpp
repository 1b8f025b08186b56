// The tone analysis front end, the peak rule and the tone timer of the
// signaling decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signaling/decoder_fixture.h"
#include "signaling/tone_analysis.h"

namespace {

using tone_analysis::Peak;
using tone_analysis::ScanPeaks;

struct PeakCase {
  const char* what;
  std::vector<uint32_t> power;  // bins 0.. (the scan runs over 0..size-3)
  bool rising;
  Peak want;
};

TEST(PeakRule, HoldsTheFirstPeakCountsComparableOnesAndYieldsToDominantOnes) {
  const PeakCase cases[] = {
      {"one peak", {0, 5, 20, 5, 0, 0, 0}, false, {true, 2, 20, 1}},
      {"no rise before the first bin", {20, 5, 1, 0, 0}, false, {false, 0, 0, 0}},
      {"a rise given at the start", {20, 5, 1, 0, 0}, true, {true, 0, 20, 1}},
      {"a rise from zero counts", {0, 7, 7, 3, 0, 0}, false, {true, 2, 7, 1}},
      {"two comparable peaks", {0, 10, 100, 10, 1, 30, 300, 30, 0, 0}, false, {true, 2, 300, 2}},
      {"a later peak over 50 times", {0, 1, 10, 1, 0, 100, 501, 100, 0, 0}, false, {true, 6, 501, 1}},
      {"a later peak 50 times weaker", {0, 100, 500, 100, 0, 1, 10, 1, 0, 0}, false, {true, 2, 500, 1}},
  };
  for (const PeakCase& c : cases) {
    const Peak got = ScanPeaks(c.power.data(), 0, static_cast<int>(c.power.size()) - 3, c.rising);
    EXPECT_EQ(got.found, c.want.found) << c.what;
    if (!c.want.found) continue;
    EXPECT_EQ(got.bin, c.want.bin) << c.what;
    EXPECT_EQ(got.value, c.want.value) << c.what;
    EXPECT_EQ(got.count, c.want.count) << c.what;
  }
}

TEST(ToneAnalysis, APureToneLandsInItsBinAndSilenceInNone) {
  tone_analysis::ToneAnalysis a;
  ASSERT_TRUE(a.Ready());
  dectest::ToneSource src;
  src.Set({{1000.0, 1 << 20}});
  const std::vector<int32_t> s = src.EverySecond();
  a.Analyse(s.data(), 0);
  EXPECT_EQ(a.StrongestToneBin(), 41);  // 1000 Hz / 24.414 Hz
  const uint32_t* p = a.Power();
  EXPECT_GT(p[41], 100u * p[45]) << "the window keeps the tone in its bins";
  for (int b = 512; b < 1024; ++b) ASSERT_EQ(p[b], 0u) << b;

  src.Silence();
  const std::vector<int32_t> quiet = src.EverySecond();
  a.Analyse(quiet.data(), 0);
  EXPECT_EQ(a.StrongestToneBin(), -1);
  for (int b = 0; b < 1024; ++b) ASSERT_EQ(a.Power()[b], 0u) << b;
}

TEST(ToneAnalysis, OffsetFollowsTheBiasOfAFullLevelTone) {
  // Near full scale the squares need 64 bits: kept to 32 bits their low
  // words would give a meaningless offset.
  const double amplitude = 4.0e6;
  std::vector<int32_t> s(1024);
  for (double bias : {0.0, 1.0e6, -1.0e6}) {
    for (int i = 0; i < 1024; ++i)
      s[i] = static_cast<int32_t>(std::lround(bias + amplitude * std::sin(2 * M_PI * 1000.0 * i / 25000.0)));
    const int32_t offset = tone_analysis::EstimateOffset(s.data(), 1024, 0);
    // The roots of the two half-waves' mean squares differ by about 1.25 x the bias.
    EXPECT_NEAR(offset, 1.25 * bias, 0.1 * amplitude) << bias;
  }
  std::vector<int32_t> positive(1024, 5000);
  EXPECT_EQ(tone_analysis::EstimateOffset(positive.data(), 1024, 0), 0) << "no negative samples";
}

TEST(ToneTimer, TimesEachToneAndReportsItWhenItEndsOrChanges) {
  tone_analysis::ToneTimer t(40);
  tone_analysis::ToneTimer::Ended e{};
  // A for three blocks, B for two, silence.
  EXPECT_FALSE(t.Step(1000.0, &e));
  EXPECT_FALSE(t.Step(1000.0, &e));
  EXPECT_FALSE(t.Step(1000.0, &e));
  ASSERT_TRUE(t.Step(1500.0, &e));
  EXPECT_EQ(e.hz, 1000.0);
  EXPECT_EQ(e.ms, 120);
  EXPECT_TRUE(e.followed);
  EXPECT_FALSE(t.Step(1500.0, &e));
  ASSERT_TRUE(t.Step(0.0, &e));
  EXPECT_EQ(e.hz, 1500.0);
  EXPECT_EQ(e.ms, 40) << "a tone that follows another is timed from its second block";
  EXPECT_FALSE(e.followed);
  EXPECT_FALSE(t.Step(0.0, &e));
  // A one-block tone after another one is not counted when silence follows.
  EXPECT_FALSE(t.Step(700.0, &e));
  ASSERT_TRUE(t.Step(900.0, &e));
  EXPECT_FALSE(t.Step(0.0, &e));
  EXPECT_EQ(t.Current(), 0.0);
}

}  // namespace
