#include "dsp/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class LinearTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(table.ReCreate(x, y, 4, 0), 0); }
  const float x[4] = {1, 2, 3, 4};
  const float y[4] = {10, 20, 40, 80};
  INTERPOLATION table;
};

TEST(Interpolation, NewObjectHoldsHundredZeroPoints) {
  INTERPOLATION t;
  EXPECT_EQ(t.GetN(), 100u);
  for (float x : {0.0f, -5.0f, 3.0f}) {
    float y = 123.0f;
    EXPECT_EQ(t.DoLinear(x, &y), 0);
    EXPECT_EQ(y, 0.0f);
  }
}

struct LinearCase {
  float x;
  int clamp;
  float expected;
};

TEST_F(LinearTable, SegmentEndsAtTheNearestPoint) {
  const LinearCase cases[] = {
      {3.4f, 1, 48.0f},   // point 3 nearest: segment 2-3 extended past 3
      {3.6f, 1, 64.0f},   // point 4 nearest: segment 3-4
      {1.5f, 1, 15.0f},   // below point 2: segment 1-2
      {2.0f, 1, 20.0f},   // exact match with point 2
      {3.0f, 1, 40.0f},   // exact match found while scanning
      {0.5f, 1, 10.0f},   // clamped to the first point
      {0.5f, 0, 5.0f},    // segment 1-2 extended below the table
      {5.0f, 1, 80.0f},   // clamped to the last point
      {5.0f, 0, 120.0f},  // segment 3-4 extended above the table
  };
  for (const auto& c : cases) {
    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
    t.SetClamp(c.clamp);
    float out = -1.0f;
    ASSERT_EQ(t.DoLinear(c.x, &out), 0);
    EXPECT_FLOAT_EQ(out, c.expected) << "x=" << c.x << " clamp=" << c.clamp;
  }
}

TEST_F(LinearTable, RepeatedQueryWithinToleranceReusesTheLastAnswer) {
  float first = 0.0f, second = 0.0f;
  ASSERT_EQ(table.DoLinear(2.5f, &first), 0);
  ASSERT_EQ(table.SetYdata(1, 1000.0f), 0);  // point 2 changed
  ASSERT_EQ(table.DoLinear(2.5f + 5e-6f, &second), 0);
  EXPECT_EQ(second, first);
  // A query far enough away sees the new value.
  ASSERT_EQ(table.DoLinear(2.2f, &second), 0);
  EXPECT_FLOAT_EQ(second, 1000.0f + (10.0f - 1000.0f) * 0.2f / -1.0f);
}

TEST_F(LinearTable, ClampedQueriesDoNotTouchTheCache) {
  float out = 0.0f;
  ASSERT_EQ(table.DoLinear(2.5f, &out), 0);
  ASSERT_EQ(table.DoLinear(0.0f, &out), 0);
  ASSERT_EQ(table.SetYdata(1, 0.0f), 0);
  ASSERT_EQ(table.DoLinear(2.5f, &out), 0);
  EXPECT_FLOAT_EQ(out, 25.0f);  // still the cached answer (segment 1-2, point 2 nearest)
}

TEST_F(LinearTable, SettersStayInsideTheTable) {
  EXPECT_EQ(table.SetXdata(3, 4.5f), 0);
  EXPECT_EQ(table.GetXdata()[4], 4.5f);
  EXPECT_EQ(table.SetXdata(4, 9.0f), -1);
  EXPECT_EQ(table.SetYdata(4, 9.0f), -1);
  EXPECT_EQ(table.GetXdata()[4], 4.5f);
}

TEST_F(LinearTable, ReCreateKeepsOrReplacesStorage) {
  const float* before = table.GetXdata();
  const float x2[4] = {5, 6, 7, 8};
  ASSERT_EQ(table.ReCreate(x2, nullptr, 4, 0), 0);
  EXPECT_EQ(table.GetXdata(), before);  // same n: storage kept
  EXPECT_EQ(table.GetXdata()[1], 5.0f);
  EXPECT_EQ(table.GetYdata()[4], 0.0f);  // absent y: zeros

  EXPECT_EQ(table.ReCreate(x, y, 0, 0), -2);
  EXPECT_EQ(table.ReCreate(x, y, -3, 0), -2);
  EXPECT_EQ(table.GetN(), 4u);
  EXPECT_EQ(table.GetXdata()[1], 5.0f);

  ASSERT_EQ(table.ReCreate(x, y, 3, 0), 0);
  EXPECT_EQ(table.GetN(), 3u);
  EXPECT_EQ(table.GetYdata()[3], 40.0f);
}

TEST_F(LinearTable, ReCreateDropsTheAnswerOfTheOldTable) {
  float out = 0.0f;
  ASSERT_EQ(table.DoLinear(2.5f, &out), 0);
  const float y2[4] = {1, 2, 3, 4};
  ASSERT_EQ(table.ReCreate(x, y2, 4, 0), 0);
  ASSERT_EQ(table.DoLinear(2.5f, &out), 0);
  EXPECT_FLOAT_EQ(out, 2.5f);
}

// Knots 0.001 apart: a query 5e-6 from the last one is a different answer,
// and a query 5e-6 from a knot is not that knot.
TEST(Interpolation, CloseKnotsShrinkTheTolerance) {
  const float x[3] = {1.0f, 1.001f, 1.002f}, y[3] = {0, 1000, 0};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 3, 0), 0);
  float first = 0.0f, second = 0.0f;
  ASSERT_EQ(t.DoLinear(1.0004f, &first), 0);
  ASSERT_EQ(t.DoLinear(1.000405f, &second), 0);
  EXPECT_NE(second, first);
  EXPECT_NEAR(second, 405.0f, 1.0f);
  ASSERT_EQ(t.DoLinear(1.000995f, &second), 0);
  EXPECT_NEAR(second, 995.0f, 1.0f);
}

// A repeated first x has no slope: the segment after it is used, never the
// element before point 1.
TEST(Interpolation, LinearSkipsZeroWidthSegments) {
  const float x[4] = {1, 1, 2, 3}, y[4] = {5, 10, 20, 30};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
  float out = 0.0f;
  ASSERT_EQ(t.DoLinear(1.2f, &out), 0);
  EXPECT_FLOAT_EQ(out, 12.0f);
  t.SetClamp(0);
  ASSERT_EQ(t.DoLinear(0.5f, &out), 0);
  EXPECT_FLOAT_EQ(out, 5.0f);  // segment 2-3 extended below the table

  const float same[3] = {2, 2, 2}, ys[3] = {7, 8, 9};
  ASSERT_EQ(t.ReCreate(same, ys, 3, 0), 0);
  ASSERT_EQ(t.DoLinear(2.5f, &out), 0);
  EXPECT_TRUE(std::isfinite(out));
}

TEST(Interpolation, LinearNeedsTwoPoints) {
  INTERPOLATION t;
  const float x = 1.0f, y = 2.0f;
  ASSERT_EQ(t.ReCreate(&x, &y, 1, 0), 0);
  float out = 7.0f;
  EXPECT_EQ(t.DoLinear(1.0f, &out), -1);
  EXPECT_EQ(out, 7.0f);
}

TEST(Vector, MemCopyChecksRoom) {
  VECTOR v(1, 4);
  EXPECT_EQ(v.size, 5u);
  const float src[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(v.MemCopy(src, 4), 0);
  EXPECT_EQ(v.data[1], 1.0f);
  EXPECT_EQ(v.data[4], 4.0f);
  EXPECT_EQ(v.MemCopy(src, 5), -1);  // would write past element 4

  // Second form: src numbered from 1, element n untouched.
  v.data[4] = -7.0f;
  EXPECT_EQ(v.MemCopy(src, 4, 0.5f), 0);
  EXPECT_EQ(v.data[1], 2.5f);
  EXPECT_EQ(v.data[3], 4.5f);
  EXPECT_EQ(v.data[4], -7.0f);
  EXPECT_EQ(v.MemCopy(src, 5, 0.5f), -1);
}

TEST(Interpolation, FreeHelpers) {
  float a[4] = {0, 3, 2, 1};
  float b[4] = {0, 30, 20, 10};
  EXPECT_EQ(ReverseIfDescending(a, b, 3), 1);
  EXPECT_EQ(std::vector<float>(a + 1, a + 4), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(std::vector<float>(b + 1, b + 4), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(ReverseIfDescending(a, b, 3), 0);
  EXPECT_FLOAT_EQ(SegmentSlope(a, b, 1), 10.0f);
}

}  // namespace
