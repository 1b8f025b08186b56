#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/running_stats.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(RunningStats, RingKeepsTheLastLengthReadings) {
  RunningStats s(3);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) s.Add(v);
  EXPECT_EQ(s.readings[0], 4.0f);
  EXPECT_EQ(s.readings[1], 2.0f);
  EXPECT_EQ(s.readings[2], 3.0f);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.writeIndex, 1);
  EXPECT_EQ(s.Mean(), 3.0f);
  EXPECT_EQ(s.max, 4.0f);
  EXPECT_EQ(s.min, 1.0f);
}

TEST(RunningStats, EmptyAndResetKeepExtremes) {
  RunningStats s;
  EXPECT_EQ(s.Mean(), 0.0f);
  EXPECT_EQ(Bits(s.max), 0xFF7FFFFFu);
  EXPECT_EQ(Bits(s.min), 0x7F7FFFFFu);
  s.Add(5);
  s.Add(-5);
  s.Reset(4);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.Mean(), 0.0f);
  EXPECT_EQ(s.max, 5.0f);
  EXPECT_EQ(s.min, -5.0f);
  s.Add(NAN);
  EXPECT_EQ(s.max, 5.0f);
  EXPECT_EQ(s.min, -5.0f);
}

TEST(RunningStats, FillPercent) {
  RunningStats s(8);
  s.Add(1);
  s.Add(1);
  EXPECT_EQ(s.FillPercent(), 25.0f);
  s.length = 0;
  EXPECT_EQ(s.FillPercent(), 25.0f) << "length 0 keeps the last value";
}

TEST(RunningStats, LengthAbove150IsClamped) {
  RunningStats s(1000);
  EXPECT_EQ(s.length, 150);
  for (int i = 0; i < 400; ++i) s.Add(static_cast<float>(i));
  EXPECT_EQ(s.count, 150);
  EXPECT_FLOAT_EQ(s.Mean(), (250.0f + 399.0f) / 2.0f);
  s.Reset(151);
  EXPECT_EQ(s.length, 150);
}

TEST(ElapsedTimer, DifferenceOfTwoReadings) {
  EXPECT_NEAR(ElapsedTimer::Difference({10, 200000}, {10, 900000}), 0.7, 1e-12);
  EXPECT_NEAR(ElapsedTimer::Difference({10, 900000}, {11, 100000}), 0.2, 1e-12);
  ElapsedTimer t;
  EXPECT_GE(t.Elapsed(), 0.0);
  EXPECT_LT(t.Elapsed(), 1.0);
  t.Start();
  EXPECT_TRUE(t.running);
  t.Stop();
  double e = t.Elapsed();
  EXPECT_EQ(t.Elapsed(), e) << "a stopped timer does not move";
}

}  // namespace
