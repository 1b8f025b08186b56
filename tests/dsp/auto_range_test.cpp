/*
 * Checks AUTO_RANGE, a table of ranges, each with a lower and upper limit and up and down
 * thresholds, through which Update moves at most one step per reading. Update's return says what
 * happened: 1 for the first pick or a step up, 2 for a step down, 3 for a manual choice applied, 0
 * for no move, and -1 when no range can be named. In the cases checked, a 0 or -1 return leaves
 * the limits as they were. SetRange and SetMode switch between automatic stepping and a held
 * manual range.
 */
#include "dsp/auto_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/log.h"

namespace {

// Ranges A {0 .. 10, up 9, down -1} and B {5 .. 100, up 90, down 8}.
class TwoRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // AddRange takes lower, upper, down threshold and up threshold in that order, as the stored
    // entry shows.
    ASSERT_EQ(ar.AddRange(0, 10, -1, 9), 0);
    ASSERT_EQ(ar.AddRange(5, 100, 8, 90), 0);
  }
  int Step(float reading) { return ar.Update(&lower, &upper, reading); }
  AUTO_RANGE ar;
  float lower = -1, upper = -1;
};

TEST_F(TwoRanges, StoresEntriesUpperLowerUpDown) {
  ASSERT_EQ(ar.GetRangeCount(), 2);
  const AUTO_RANGE::Range& b = ar.GetRanges()[1];
  EXPECT_EQ(b.upper, 100.0f);
  EXPECT_EQ(b.lower, 5.0f);
  EXPECT_EQ(b.upThreshold, 90.0f);
  EXPECT_EQ(b.downThreshold, 8.0f);
}

TEST_F(TwoRanges, OneStepPerReading) {
  EXPECT_EQ(ar.GetRange(), -1);
  EXPECT_EQ(Step(50), 1);  // first pick is range 0 whatever the reading
  EXPECT_EQ(ar.GetRange(), 0);
  EXPECT_EQ(lower, 0.0f);
  EXPECT_EQ(upper, 10.0f);
  // 50 is above range 0's up threshold of 9, so the range steps up to 1.
  EXPECT_EQ(Step(50), 1);
  EXPECT_EQ(ar.GetRange(), 1);
  EXPECT_EQ(lower, 5.0f);
  EXPECT_EQ(upper, 100.0f);

  lower = upper = -1;
  EXPECT_EQ(Step(95), 0);  // already the last range
  EXPECT_EQ(Step(8), 0);   // equal to the down threshold: no move
  EXPECT_EQ(Step(90), 0);  // equal to the up threshold: no move
  EXPECT_EQ(Step(std::nanf("")), 0);
  // None of the no-move readings, NaN included, wrote the limits.
  EXPECT_EQ(lower, -1.0f);
  // 7 is below range 1's down threshold of 8, so the range steps down one and Update returns 2.
  EXPECT_EQ(Step(7), 2);
  EXPECT_EQ(ar.GetRange(), 0);
  EXPECT_EQ(upper, 10.0f);
  EXPECT_EQ(Step(-5), 0);  // already the first range
}

TEST_F(TwoRanges, ResetStartsAgainAtRangeZero) {
  Step(50);
  Step(50);
  ASSERT_EQ(ar.GetRange(), 1);
  ar.Reset();
  EXPECT_EQ(ar.GetMode(), AUTO_RANGE::MODE_AUTO);
  // After Reset the range is -1 again, so even 500 gets the first pick of range 0.
  EXPECT_EQ(Step(500), 1);
  EXPECT_EQ(ar.GetRange(), 0);
}

TEST(AutoRange, ManualChoiceHoldsUntilAutomaticAgain) {
  AUTO_RANGE ar;
  // Builds ranges [0,10], [10,20] and [20,30], each with thresholds one below and nine above its
  // lower limit.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ar.AddRange(i * 10.0f, i * 10.0f + 10, i * 10.0f - 1, i * 10.0f + 9), 0);
  float lo = 0, hi = 0;
  EXPECT_EQ(ar.SetRange(-1), -1);
  EXPECT_EQ(ar.GetMode(), AUTO_RANGE::MODE_AUTO);
  // A choice past the end is clamped to the last range, 2.
  EXPECT_EQ(ar.SetRange(7), 0);
  EXPECT_EQ(ar.GetRange(), 2);
  EXPECT_EQ(ar.GetMode(), AUTO_RANGE::MODE_MANUAL_CHOSEN);
  // The first Update applies the choice, returning 3 and the limits of range 2; after that the
  // range is held and no reading moves it.
  EXPECT_EQ(ar.Update(&lo, &hi, 0.0f), 3);
  EXPECT_EQ(lo, 20.0f);
  EXPECT_EQ(hi, 30.0f);
  EXPECT_EQ(ar.GetMode(), AUTO_RANGE::MODE_MANUAL_HOLD);
  for (float r : {-100.0f, 0.0f, 1000.0f}) EXPECT_EQ(ar.Update(&lo, &hi, r), 0);
  EXPECT_EQ(ar.GetRange(), 2);
  // Mode 0 returns to automatic stepping, and the reading 0 lies below range 2's down threshold of
  // 19.
  ASSERT_EQ(ar.SetMode(0), 0);
  EXPECT_EQ(ar.Update(&lo, &hi, 0.0f), 2);  // automatic again, one step down
  EXPECT_EQ(ar.GetRange(), 1);
}

TEST(AutoRange, SetModeAcceptsOnlyKnownModes) {
  AUTO_RANGE ar;
  EXPECT_EQ(ar.SetMode(1), 0);
  // Out-of-range modes are refused and leave mode 1 in place.
  EXPECT_EQ(ar.SetMode(3), -1);
  EXPECT_EQ(ar.SetMode(-1), -1);
  EXPECT_EQ(ar.GetMode(), 1);
}

TEST(AutoRange, EmptyTableIsRefusedInEveryMode) {
  AUTO_RANGE ar;
  float lo = 1, hi = 2;
  EXPECT_EQ(ar.Update(&lo, &hi, 5.0f), -1);
  // A manual choice on an empty table names no range.
  EXPECT_EQ(ar.SetRange(3), 0);
  EXPECT_EQ(ar.GetRange(), -1);
  EXPECT_EQ(ar.Update(&lo, &hi, 5.0f), -1);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 2.0f);
  // So does one cleared by Reset, even once the table has ranges.
  ASSERT_EQ(ar.AddRange(0, 1, -1, 2), 0);
  // After Reset has cleared a manual choice, Update refuses. Choosing range 0 again makes Update
  // apply it with 3 and upper limit 1.
  EXPECT_EQ(ar.SetRange(0), 0);
  ar.Reset();
  EXPECT_EQ(ar.Update(&lo, &hi, 5.0f), -1);
  EXPECT_EQ(ar.SetRange(0), 0);
  EXPECT_EQ(ar.Update(&lo, &hi, 5.0f), 3);
  EXPECT_EQ(hi, 1.0f);
}

TEST(AutoRange, LimitsText) {
  AUTO_RANGE ar;
  char buf[AUTO_RANGE::kLimitsTextSize];
  // The 'x' fill shows that the text is written with its terminator.
  std::memset(buf, 'x', sizeof buf);
  ar.GetLimitsText(buf);
  EXPECT_STREQ(buf, "ERROR.  Not set to valid range yet.");
  ASSERT_EQ(ar.AddRange(-3.4e38f, 3.4e38f, 0, 1), 0);
  float lo, hi;
  ASSERT_EQ(ar.Update(&lo, &hi, 0.5f), 1);
  ar.GetLimitsText(buf);
  // The float limits print as whole numbers, the nearest floats to ±3.4e38.
  EXPECT_EQ(std::string(buf).rfind("Lower Limit: -3399999952", 0), 0u) << buf;
  EXPECT_NE(std::string(buf).find("  Upper Limit: 3399999952"), std::string::npos) << buf;
}

TEST(AutoRange, DebugTextsNeedDebugAndTheTraceBit) {
  AUTO_RANGE ar;
  ASSERT_EQ(ar.AddRange(0, 10, -1, 9), 0);
  ASSERT_EQ(ar.AddRange(5, 100, 8, 90), 0);
  float lo, hi;
  const uint32_t saved = g_LogLevel.load();
  g_LogLevel = LOG_TRACE;
  testing::internal::CaptureStdout();
  // With debug off this picks range 0 silently. Once debug is on, the step up, the step down and
  // the manual choice each print one line.
  ar.Update(&lo, &hi, 50);  // debug off: silent
  ar.SetDebug(1);
  ar.Update(&lo, &hi, 50);
  ar.Update(&lo, &hi, 7);
  ar.SetRange(1);
  const std::string out = testing::internal::GetCapturedStdout();
  g_LogLevel = saved;
  EXPECT_EQ(out,
            "RANGE MOVED UP.  LOWER: 5.000000  UPPER: 100.000000\n"
            "RANGE MOVED DOWN.  LOWER: 0.000000  UPPER: 10.000000\n"
            "RANGE MANUALLY EDITED TO RANGE #1\n");
}

}  // namespace
