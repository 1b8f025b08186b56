/*
 * Checks that NowTimeOfDay reads an installed time function, that installing returns the one it
 * replaces, and that installing null goes back to the system clock.
 */
#include "platform/time_of_day.h"

#include <gtest/gtest.h>
#include <sys/time.h>

namespace {

platform::TimeOfDay Fixed() { return platform::TimeOfDay{1700000000, 999999}; }

TEST(TimeOfDay, InstalledClockThenTheSystemClockAgain) {
  EXPECT_EQ(platform::SetTimeOfDayFunction(&Fixed), nullptr);
  platform::TimeOfDay t = platform::NowTimeOfDay();
  EXPECT_EQ(t.seconds, 1700000000);
  EXPECT_EQ(t.micros, 999999);
  EXPECT_EQ(platform::SetTimeOfDayFunction(nullptr), &Fixed);
  timeval before{};
  gettimeofday(&before, nullptr);
  t = platform::NowTimeOfDay();
  EXPECT_GE(t.seconds, before.tv_sec);
  // Five seconds of slack lets the check pass across a slow step.
  EXPECT_LE(t.seconds, before.tv_sec + 5);
  EXPECT_GE(t.micros, 0);
  EXPECT_LT(t.micros, 1000000);
}

}  // namespace
