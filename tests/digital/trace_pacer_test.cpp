// The demodulators' dump pacing on a stepped time-of-day clock.
#include "digital/demod/core/trace_pacer.h"

#include <gtest/gtest.h>

namespace {

platform::TimeOfDay g_clock{};
platform::TimeOfDay Clock() { return g_clock; }

TEST(TracePacer, BurstsOfBlocksAfterEachPeriod) {
  const platform::TimeOfDayFunction previous = platform::SetTimeOfDayFunction(&Clock);
  g_clock = {100, 0};
  TracePacer pacer(5.0, 20);
  int counter = 0;
  // Within the first period nothing counts.
  g_clock = {104, 999999};
  EXPECT_FALSE(pacer.Step(true, &counter));
  EXPECT_EQ(counter, 0);
  // Once it has run, blocks 1..20 count, the 21st pauses and restarts the period.
  g_clock = {105, 0};
  for (int b = 1; b <= 20; ++b) {
    ASSERT_FALSE(pacer.Step(true, &counter)) << b;
    ASSERT_EQ(counter, b);
  }
  EXPECT_TRUE(pacer.Step(true, &counter));
  EXPECT_EQ(counter, 0);
  g_clock = {109, 900000};
  EXPECT_FALSE(pacer.Step(true, &counter));
  EXPECT_EQ(counter, 0);
  g_clock = {110, 0};
  EXPECT_FALSE(pacer.Step(true, &counter));
  EXPECT_EQ(counter, 1);
  // Another selector clears the count.
  EXPECT_FALSE(pacer.Step(false, &counter));
  EXPECT_EQ(counter, 0);
  platform::SetTimeOfDayFunction(previous);
}

}  // namespace
