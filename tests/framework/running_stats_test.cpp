/*
 * Tests RunningStats, a ring of the last length float readings with a mean, running maximum and
 * minimum, a fill percentage and a length capped at 150; SharedRunningStats, a locked wrapper read
 * through whole snapshots while other threads add, reset and clear; and ElapsedTimer, which
 * measures between two second and microsecond readings. Bits compares floats by their exact bit
 * patterns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "framework/running_stats.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(RunningStats, RingKeepsTheLastLengthReadings) {
  RunningStats s(3);
  // The fourth value overwrites slot 0 and moves writeIndex to 1; the mean is (4+2+3)/3 = 3.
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
  // Reset empties the ring but keeps the maximum and minimum; a NaN then changes neither.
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
  // Two readings of eight places give 25 percent.
  EXPECT_EQ(s.FillPercent(), 25.0f);
  s.length = 0;
  // With length 0 the previous percentage is returned instead of dividing by zero.
  EXPECT_EQ(s.FillPercent(), 25.0f) << "length 0 keeps the last value";
}

TEST(RunningStats, LengthAbove150IsClamped) {
  RunningStats s(1000);
  EXPECT_EQ(s.length, 150);
  for (int i = 0; i < 400; ++i) s.Add(static_cast<float>(i));
  EXPECT_EQ(s.count, 150);
  // The last 150 of 0..399 are 250..399, whose mean is (250+399)/2 = 324.5.
  EXPECT_FLOAT_EQ(s.Mean(), (250.0f + 399.0f) / 2.0f);
  s.Reset(151);
  EXPECT_EQ(s.length, 150);
}

TEST(SharedRunningStats, ClearEmptiesAllButTheLength) {
  SharedRunningStats s;
  s.Reset(4);
  s.Add(5);
  s.Add(-5);
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s.Max(), 5.0f);
  EXPECT_EQ(s.Min(), -5.0f);
  // Clear resets count, index and extremes but keeps length 4.
  s.Clear();
  const RunningStats r = s.Snapshot();
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.writeIndex, 0);
  EXPECT_EQ(r.length, 4);
  EXPECT_EQ(Bits(r.max), 0xFF7FFFFFu);
  EXPECT_EQ(Bits(r.min), 0x7F7FFFFFu);
  s = RunningStats(7);
  EXPECT_EQ(s.Length(), 7);
}

// A processing thread adds while a command thread restarts and clears and
// another reads: every reading is one whole state (its count within its
// length, its write index inside it, its mean one of the readings added).
TEST(SharedRunningStatsTsan, AddRestartAndReadAtOnce) {
  SharedRunningStats s;
  std::atomic<bool> stop{false};
  std::thread adder([&] {
    while (!stop) s.Add(1.0f);
  });
  std::thread restarter([&] {
    for (int i = 0; !stop; ++i) {
      s.Reset(1 + i % 99);
      if (i % 7 == 0) s.Clear();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const RunningStats r = s.Snapshot();
    // The restarter varies the length from 1 to 99, so a snapshot mixing two states would break
    // these bounds.
    ASSERT_LE(r.count, r.length);
    ASSERT_LT(r.writeIndex, r.length);
    const float mean = s.Mean();
    // Only 1.0 is ever added, so the mean is 0 when empty and 1 otherwise.
    ASSERT_TRUE(mean == 0.0f || mean == 1.0f) << mean;
  }
  stop = true;
  adder.join();
  restarter.join();
}

TEST(ElapsedTimer, DifferenceOfTwoReadings) {
  EXPECT_NEAR(ElapsedTimer::Difference({10, 200000}, {10, 900000}), 0.7, 1e-12);
  // The second difference carries over a second boundary: 11.1 minus 10.9 is 0.2.
  EXPECT_NEAR(ElapsedTimer::Difference({10, 900000}, {11, 100000}), 0.2, 1e-12);
  ElapsedTimer t;
  EXPECT_GE(t.Elapsed(), 0.0);
  EXPECT_LT(t.Elapsed(), 1.0);
  t.Start();
  EXPECT_TRUE(t.running);
  t.Stop();
  double e = t.Elapsed();
  // Once stopped, Elapsed returns the same value on each call.
  EXPECT_EQ(t.Elapsed(), e) << "a stopped timer does not move";
}

}  // namespace
