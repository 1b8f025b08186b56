/*
 * Exercises INTERPOLATION, a table of points loaded by ReCreate that answers queries by a natural
 * or quadratic spline, straight segments, a Neville polynomial, a rational function or a
 * least-squares fit on ln x. Results are checked against hand-worked values, GSL's natural cubic
 * spline, a direct Lagrange sum and a closed-form least-squares fit. Refusals come back as
 * distinct negative codes, and most of those checked here leave the output untouched. Spline
 * coefficients are built on a query, rebuilt when the type or the point set changes, and the table
 * arrays read back one-based.
 */
#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/interpolation.h"

namespace {

// The table arrays are one-based: entry 0 is skipped and GetN() points follow it.
std::vector<float> Points(const INTERPOLATION& t, const float* table) {
  return std::vector<float>(table + 1, table + 1 + t.GetN());
}

class Parabola : public ::testing::Test {
 protected:
  // The last argument 0 skips the log fit; flag 1 sets it up (see LogFit).
  void SetUp() override { ASSERT_EQ(table.ReCreate(x, y, 3, 0), 0); }
  const float x[3] = {1, 2, 3};
  const float y[3] = {1, 4, 9};
  INTERPOLATION table;
};

TEST_F(Parabola, NaturalSpline) {
  float out = 0.0f;
  // Natural ends force y2 = 0 at both ends. The middle row gives (2/3) y2[2] = (9 - 4) - (4 - 1) =
  // 2, so y2[2] = 3. At 1.5 the chord gives 2.5 and the cubic term (0.125 - 0.5) * 3 / 6 =
  // -0.1875, hence 2.3125; at 2.5 it mirrors as 6.5 - 0.1875.
  ASSERT_EQ(table.DoSpline(1.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_FLOAT_EQ(out, 2.3125f);
  ASSERT_EQ(table.DoSpline(2.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_FLOAT_EQ(out, 6.3125f);
  const float* y2 = table.GetSecondDerivatives();
  ASSERT_NE(y2, nullptr);
  EXPECT_FLOAT_EQ(y2[1], 0.0f);
  EXPECT_FLOAT_EQ(y2[2], 3.0f);
  EXPECT_FLOAT_EQ(y2[3], 0.0f);
  EXPECT_EQ(table.GetSplineType(), SPLINE_NATURAL);
}

// The quadratic type keeps its own end rows: the start row +0.5 and the end
// row built on the interval before the last one.
TEST_F(Parabola, QuadraticSplineKeepsItsEndRows) {
  float out = 0.0f;
  // With y2 = 0.75 and 1.5 on the first interval, 1.5 gives 2.5 - 0.375 * (0.75 + 1.5) / 6 =
  // 2.359375.
  ASSERT_EQ(table.DoSpline(1.5f, &out, SPLINE_QUADRATIC), 0);
  EXPECT_FLOAT_EQ(out, 2.359375f);
  const float* y2 = table.GetSecondDerivatives();
  EXPECT_FLOAT_EQ(y2[1], 0.75f);
  EXPECT_FLOAT_EQ(y2[2], 1.5f);
  EXPECT_FLOAT_EQ(y2[3], 5.25f);
  // Switching the type rebuilds the coefficients.
  ASSERT_EQ(table.DoSpline(2.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_FLOAT_EQ(out, 6.3125f);
}

TEST_F(Parabola, SplineRangeAndCache) {
  float out = -1.0f;
  // Clamping is on by default, so outside the table the end values 1 and 9 come back.
  EXPECT_EQ(table.DoSpline(0.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_EQ(out, 1.0f);
  EXPECT_EQ(table.DoSpline(3.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_EQ(out, 9.0f);
  table.SetClamp(0);
  out = -1.0f;
  // Unclamped, a query below the table gives -4 and one above gives -5, and out keeps -1.
  EXPECT_EQ(table.DoSpline(0.5f, &out, SPLINE_NATURAL), -4);
  EXPECT_EQ(table.DoSpline(3.5f, &out, SPLINE_NATURAL), -5);
  EXPECT_EQ(out, -1.0f);

  ASSERT_EQ(table.DoSpline(1.5f, &out, SPLINE_NATURAL), 0);
  // After the change, the same query still returns the earlier 2.3125.
  ASSERT_EQ(table.SetYdata(0, 100.0f), 0);  // coefficients and cache stay
  ASSERT_EQ(table.DoSpline(1.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_FLOAT_EQ(out, 2.3125f);
}

TEST_F(Parabola, PolynomialIsExactOnAParabola) {
  float out = 0.0f, dy = 0.0f;
  // Three points fix a parabola, so the polynomial through them is x^2 itself: 6.25 at 2.5 and
  // 1.44 at 1.2.
  ASSERT_EQ(table.DoPolynomial(2.5f, &out, &dy), 0);
  EXPECT_FLOAT_EQ(out, 6.25f);
  ASSERT_EQ(table.DoPolynomial(1.2f, &out, &dy), 0);
  EXPECT_NEAR(out, 1.44f, 1e-6);
}

TEST_F(Parabola, RationalAtATablePointGivesThatPoint) {
  float out = 0.0f, dy = 5.0f;
  // At a table point the rational answer is that point's y, and the error estimate dy is 0.
  ASSERT_EQ(table.DoFunction(2.0f, &out, &dy), 0);
  EXPECT_EQ(out, 4.0f);
  EXPECT_EQ(dy, 0.0f);
}

TEST(Spline, ZeroFirstPointIsRefused) {
  for (int which = 0; which < 2; ++which) {
    float x[3] = {1, 2, 3}, y[3] = {1, 4, 9};
    (which == 0 ? x : y)[0] = 0.0f;
    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(x, y, 3, 0), 0);
    float out = 42.0f;
    // ReCreate accepts a zero first x or first y, but DoSpline refuses it with -1 and leaves out
    // alone.
    EXPECT_EQ(t.DoSpline(2.5f, &out, SPLINE_NATURAL), -1);
    EXPECT_EQ(out, 42.0f);
  }
}

TEST(Spline, TwoPointsGiveAStraightLine) {
  const float x[2] = {1, 3}, y[2] = {2, 6};
  for (int type : {SPLINE_NATURAL, SPLINE_QUADRATIC}) {
    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(x, y, 2, 0), 0);
    float out = 0.0f;
    // With two points both types have zero second derivatives, giving the line through (1,2) and
    // (3,6), which is 3 at 1.5.
    ASSERT_EQ(t.DoSpline(1.5f, &out, type), 0) << type;
    EXPECT_FLOAT_EQ(out, 3.0f) << type;
    EXPECT_EQ(t.GetSecondDerivatives()[1], 0.0f);
    EXPECT_EQ(t.GetSecondDerivatives()[2], 0.0f);
  }
}

TEST(Spline, SinglePointAndUnknownTypeFail) {
  INTERPOLATION t;
  const float x1 = 2.0f, y1 = 5.0f;
  ASSERT_EQ(t.ReCreate(&x1, &y1, 1, 0), 0);
  float out = 0.0f;
  // One point fails with -2, yet out is set to that point's y, 5.
  EXPECT_EQ(t.DoSpline(2.0f, &out, SPLINE_NATURAL), -2);
  EXPECT_EQ(out, 5.0f);

  const float x[3] = {1, 2, 3}, y[3] = {1, 4, 9};
  ASSERT_EQ(t.ReCreate(x, y, 3, 0), 0);
  ASSERT_EQ(t.DoSpline(1.5f, &out, SPLINE_NATURAL), 0);
  // An unknown type fails every time and leaves the natural coefficients alone.
  EXPECT_EQ(t.DoSpline(1.7f, &out, 3), -3);
  EXPECT_EQ(t.DoSpline(1.7f, &out, 3), -3);
  // After the failures, the type and the natural y2[2] = 3 remain.
  EXPECT_EQ(t.GetSplineType(), SPLINE_NATURAL);
  EXPECT_FLOAT_EQ(t.GetSecondDerivatives()[2], 3.0f);
}

TEST(Spline, ZeroWidthIntervalIsRefused) {
  // On an ascending table only a NaN query reaches the last interval
  // regardless of its width; a duplicate there must not be divided by.
  const float x[4] = {1, 2, 3, 3}, y[4] = {1, 4, 9, 9};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
  float out = 7.0f;
  // NaN fails every comparison, so the search ends on the last interval, whose width 3 - 3 = 0
  // gives -6.
  EXPECT_EQ(t.DoSpline(std::nanf(""), &out, SPLINE_NATURAL), -6);
  EXPECT_EQ(out, 7.0f);
}

// A repeated x anywhere leaves no curve: every query inside the table is
// refused, the clamped ends still answer.
TEST(Spline, RepeatedXIsRefusedEverywhereInside) {
  const float x[5] = {1, 2, 2, 3, 4}, y[5] = {1, 4, 5, 9, 16};
  for (int type : {SPLINE_NATURAL, SPLINE_QUADRATIC}) {
    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(x, y, 5, 0), 0);
    for (float q : {1.5f, 2.5f, 3.5f}) {
      float out = 7.0f;
      // The duplicate x = 2 makes queries in every interval fail with -6 and leaves out at 7.
      EXPECT_EQ(t.DoSpline(q, &out, type), -6) << type << " x=" << q;
      EXPECT_EQ(out, 7.0f);
    }
    float out = 0.0f;
    // Above the table the clamp still answers with the last y, 16.
    ASSERT_EQ(t.DoSpline(5.0f, &out, type), 0);
    EXPECT_EQ(out, 16.0f);
    // Once the table is mended the spline answers.
    ASSERT_EQ(t.SetXdata(2, 2.5f), 0);
    ASSERT_EQ(t.DoSpline(2.5f, &out, type), 0);
    EXPECT_FLOAT_EQ(out, 5.0f);
  }
}

// Every kind of query has its own last answer.
TEST_F(Parabola, QueriesOfEachKindKeepTheirOwnAnswer) {
  float linear = 0.0f, spline = 0.0f, poly = 0.0f, rational = 0.0f, dy = 0.0f;
  ASSERT_EQ(table.DoLinear(2.5f, &linear), 0);
  ASSERT_EQ(table.DoSpline(2.5f, &spline, SPLINE_NATURAL), 0);
  ASSERT_EQ(table.DoPolynomial(2.5f, &poly, &dy), 0);
  ASSERT_EQ(table.DoFunction(2.5f, &rational, &dy), 0);
  EXPECT_FLOAT_EQ(linear, 5.5f);  // segment 1-2 extended: point 2 is nearest first
  EXPECT_FLOAT_EQ(spline, 6.3125f);
  EXPECT_FLOAT_EQ(poly, 6.25f);
  // The rational answer must differ from the linear one, and each output keeps its own kind's
  // value through the later calls.
  EXPECT_NE(rational, linear);
  // Switching the spline type does not hand out the other type's answer.
  float quadratic = 0.0f;
  // The quadratic type's y2 differ from the natural ones, so its answer at 2.5 must differ too.
  ASSERT_EQ(table.DoSpline(2.5f, &quadratic, SPLINE_QUADRATIC), 0);
  EXPECT_NE(quadratic, spline);
}

TEST(Spline, DescendingTableIsReversedInPlace) {
  const float x[4] = {4, 3, 2, 1}, y[4] = {16, 9, 4, 1};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
  float out = 0.0f;
  // DoSpline reverses the descending table into ascending order in place, x and y together. The
  // answer equals the one from the same table given in ascending order.
  ASSERT_EQ(t.DoSpline(2.5f, &out, SPLINE_NATURAL), 0);
  EXPECT_EQ(Points(t, t.GetXdata()), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Points(t, t.GetYdata()), (std::vector<float>{1, 4, 9, 16}));

  INTERPOLATION ascending;
  const float xa[4] = {1, 2, 3, 4}, ya[4] = {1, 4, 9, 16};
  ASSERT_EQ(ascending.ReCreate(xa, ya, 4, 0), 0);
  float expected = 0.0f;
  ASSERT_EQ(ascending.DoSpline(2.5f, &expected, SPLINE_NATURAL), 0);
  EXPECT_EQ(out, expected);
}

// Random ascending tables with ascending values against GSL's natural spline.
TEST(Spline, NaturalAgreesWithGsl) {
  // GSL errors come back as codes instead of aborting the test.
  gsl_set_error_handler_off();
  std::mt19937 rng(1234);
  // Steps of at least 0.05 keep x strictly ascending, and non-negative rises keep y ascending.
  std::uniform_real_distribution<double> step(0.05, 2.0);
  std::uniform_real_distribution<double> rise(0.0, 3.0);
  std::uniform_int_distribution<int> size(3, 40);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = size(rng);
    std::vector<float> xf(n), yf(n);
    double xv = 1.0 + step(rng), yv = -10.0 + rise(rng);
    for (int i = 0; i < n; ++i) {
      xf[i] = static_cast<float>(xv);
      yf[i] = static_cast<float>(yv);
      xv += step(rng);
      yv += rise(rng);
    }
    // DoSpline refuses a zero first y (see ZeroFirstPointIsRefused), so it is moved off zero.
    if (yf[0] == 0.0f) yf[0] = 0.5f;
    std::vector<double> xd(xf.begin(), xf.end()), yd(yf.begin(), yf.end());
    gsl_interp_accel* acc = gsl_interp_accel_alloc();
    // gsl_interp_cspline is GSL's natural cubic spline, the reference for SPLINE_NATURAL.
    gsl_spline* ref = gsl_spline_alloc(gsl_interp_cspline, n);
    ASSERT_EQ(gsl_spline_init(ref, xd.data(), yd.data(), n), GSL_SUCCESS);

    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(xf.data(), yf.data(), n, 0), 0);
    const double span = yd.back() - yd.front();
    for (int q = 0; q <= 200; ++q) {
      const double xq = xd.front() + (xd.back() - xd.front()) * q / 200.0;
      const float xqf = static_cast<float>(xq);
      float out = 0.0f;
      ASSERT_EQ(t.DoSpline(xqf, &out, SPLINE_NATURAL), 0);
      // The float query can round just outside the double range, where GSL returns an error. It is
      // therefore clamped, as the table itself clamps.
      const double expected = gsl_spline_eval(ref, std::clamp<double>(xqf, xd.front(), xd.back()), acc);
      // The tolerance scales with the answer and with the table's rise, so single-precision
      // rounding on large values passes.
      ASSERT_NEAR(out, expected, 2e-5 * (std::fabs(expected) + span))
          << "trial " << trial << " n " << n << " x " << xqf;
    }
    gsl_spline_free(ref);
    gsl_interp_accel_free(acc);
  }
}

TEST(CleanUpForSpline, DropsNearDuplicatesAgainstTheOriginalNeighbour) {
  const float x[5] = {1.0f, 1.05f, 2.0f, 2.02f, 3.0f};
  const float y[5] = {10, 11, 20, 21, 30};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 5, 0), 0);
  // With tolerance 0.1, the pair 1.0 and 1.05 leaves only 1.05, and the pair 2.0 and 2.02 leaves
  // only 2.0. Afterwards GetTolerance reads 0.0001, not the value passed.
  ASSERT_EQ(t.CleanUpForSpline(0.1f, 0), 0);
  EXPECT_EQ(Points(t, t.GetXdata()), (std::vector<float>{1.05f, 2.0f, 3.0f}));
  EXPECT_EQ(Points(t, t.GetYdata()), (std::vector<float>{11, 20, 30}));
  EXPECT_FLOAT_EQ(t.GetTolerance(), 0.0001f);
}

TEST(CleanUpForSpline, ChainOfCloseGapsKeepsOnlyThePointBeforeTheWideGap) {
  const float x[4] = {1.0f, 1.06f, 1.12f, 2.0f};
  const float y[4] = {1, 2, 3, 4};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
  // Gaps of 0.06 chain 1.0, 1.06 and 1.12 together. Only 1.12, next to the wide gap to 2.0, is
  // kept.
  ASSERT_EQ(t.CleanUpForSpline(0.1f, 0), 0);
  EXPECT_EQ(Points(t, t.GetXdata()), (std::vector<float>{1.12f, 2.0f}));
}

TEST(CleanUpForSpline, NothingKeptLeavesTheTable) {
  const float x[3] = {1.0f, 1.01f, 1.02f}, y[3] = {1, 2, 3};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 3, 0), 0);
  // Every gap is below 0.1; the call still returns 0, and all three points stay.
  EXPECT_EQ(t.CleanUpForSpline(0.1f, 0), 0);
  EXPECT_EQ(t.GetN(), 3u);
  EXPECT_EQ(Points(t, t.GetXdata()), (std::vector<float>{1.0f, 1.01f, 1.02f}));
}

TEST(CleanUpForSpline, RemovingPointsRebuildsTheSpline) {
  const float x[4] = {1.0f, 2.0f, 2.01f, 3.0f}, y[4] = {1, 4, 4.04f, 9};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 4, 0), 0);
  float out = 0.0f;
  // Builds coefficients for four points first, so the later answer shows they were rebuilt for
  // three.
  ASSERT_EQ(t.DoSpline(1.2f, &out, SPLINE_NATURAL), 0);
  ASSERT_EQ(t.CleanUpForSpline(0.1f, 0), 0);
  ASSERT_EQ(t.GetN(), 3u);  // 2.01 dropped
  ASSERT_EQ(t.DoSpline(2.5f, &out, SPLINE_NATURAL), 0);

  INTERPOLATION fresh;
  const float xf[3] = {1.0f, 2.0f, 3.0f}, yf[3] = {1, 4, 9};
  ASSERT_EQ(fresh.ReCreate(xf, yf, 3, 0), 0);
  float expected = 0.0f;
  ASSERT_EQ(fresh.DoSpline(2.5f, &expected, SPLINE_NATURAL), 0);
  EXPECT_EQ(out, expected);
}

double Lagrange(const std::vector<double>& x, const std::vector<double>& y, double at) {
  // Direct Lagrange form in double: each y_i is multiplied by the product of (at - x_j) / (x_i -
  // x_j) over j != i.
  double sum = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    double term = y[i];
    for (size_t j = 0; j < x.size(); ++j)
      if (j != i) term *= (at - x[j]) / (x[i] - x[j]);
    sum += term;
  }
  return sum;
}

TEST(Polynomial, NevilleAgreesWithLagrange) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> step(0.5, 1.5);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  std::uniform_int_distribution<int> size(2, 7);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = size(rng);
    std::vector<float> xf(n), yf(n);
    double xv = 1.0;
    for (int i = 0; i < n; ++i) {
      xf[i] = static_cast<float>(xv);
      yf[i] = static_cast<float>(val(rng));
      xv += step(rng);
    }
    std::vector<double> xd(xf.begin(), xf.end()), yd(yf.begin(), yf.end());
    INTERPOLATION t;
    ASSERT_EQ(t.ReCreate(xf.data(), yf.data(), n, 0), 0);
    for (int q = 0; q < 10; ++q) {
      // Queries are spread over the span, each offset by 0.37 of a tenth from the even grid.
      const float xq = static_cast<float>(xd.front() + (xd.back() - xd.front()) * (q + 0.37) / 10.0);
      float out = 0.0f, dy = 0.0f;
      ASSERT_EQ(t.DoPolynomial(xq, &out, &dy), 0);
      EXPECT_NEAR(out, Lagrange(xd, yd, xq), 1e-4) << "trial " << trial << " n " << n;
    }
  }
}

TEST(Polynomial, DuplicateXIsReported) {
  const float x[3] = {1, 2, 2}, y[3] = {1, 2, 3};
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x, y, 3, 0), 0);
  float out = 0.0f, dy = 0.0f;
  // A duplicate x gives -2. A single point gives -1 from both the polynomial and the rational
  // query.
  EXPECT_EQ(t.DoPolynomial(1.5f, &out, &dy), -2);
  INTERPOLATION one;
  ASSERT_EQ(one.ReCreate(x, y, 1, 0), 0);
  EXPECT_EQ(one.DoPolynomial(1.5f, &out, &dy), -1);
  EXPECT_EQ(one.DoFunction(1.5f, &out, &dy), -1);
}

TEST(Rational, ReproducesARationalFunction) {
  // y = 1 / (1 + x^2) lies within the degree (2, 2) rational functions that
  // five points determine; a polynomial through them does not reproduce it.
  std::vector<float> x, y;
  for (int i = 0; i < 5; ++i) {
    x.push_back(static_cast<float>(i));
    y.push_back(1.0f / (1.0f + x.back() * x.back()));
  }
  INTERPOLATION t;
  ASSERT_EQ(t.ReCreate(x.data(), y.data(), 5, 0), 0);
  for (float xq : {0.5f, 1.7f, 3.3f}) {
    float out = 0.0f, dy = 0.0f;
    ASSERT_EQ(t.DoFunction(xq, &out, &dy), 0);
    // Rational interpolation through five samples reproduces 1 / (1 + x^2) to within float
    // rounding.
    EXPECT_NEAR(out, 1.0 / (1.0 + double(xq) * xq), 2e-6) << xq;
  }
  float poly = 0.0f, dy = 0.0f;
  ASSERT_EQ(t.DoPolynomial(3.5f, &poly, &dy), 0);
  // The polynomial through the same five points misses the function by more than 1e-3 at 3.5.
  EXPECT_GT(std::fabs(poly - 1.0f / (1.0f + 3.5f * 3.5f)), 1e-3);
}

TEST(LogFit, MatchesLeastSquares) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.3);
  const int n = 30;
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.5f + 1.7f * static_cast<float>(i);
    y[i] = static_cast<float>(2.0 - 3.0 * std::log(double(x[i])) + noise(rng));
  }
  // Least squares of y on ln x in double precision.
  double st = 0, sy = 0, stt = 0, sty = 0;
  for (int i = 0; i < n; ++i) {
    const double tv = std::log(double(x[i]));
    st += tv;
    sy += y[i];
    stt += tv * tv;
    sty += tv * y[i];
  }
  // Closed-form least squares with t = ln x: slope = (n Σty - Σt Σy) / (n Σt² - (Σt)²) and
  // intercept = (Σy - slope Σt) / n.
  const double slope = (n * sty - st * sy) / (n * stt - st * st);
  const double intercept = (sy - slope * st) / n;

  INTERPOLATION t;
  // Flag 1 makes ReCreate fit y against ln x at once.
  ASSERT_EQ(t.ReCreate(x.data(), y.data(), n, 1), 0);
  EXPECT_NEAR(t.GetLogFitSlope(), slope, 1e-4);
  EXPECT_NEAR(t.GetLogFitIntercept(), intercept, 1e-4);
  float out = 0.0f;
  ASSERT_EQ(t.DoLogFit(10.0f, &out), 0);
  EXPECT_NEAR(out, intercept + slope * std::log(10.0), 1e-4);

  // Set-up without the flag is refused and leaves the fit alone; a fresh
  // ReCreate without the flag invalidates it.
  EXPECT_EQ(t.SetupLogFit(0), -1);
  ASSERT_EQ(t.DoLogFit(10.0f, &out), 0);
  ASSERT_EQ(t.ReCreate(x.data(), y.data(), n, 0), 0);
  EXPECT_EQ(t.DoLogFit(10.0f, &out), -1);
}

TEST(LogFit, DegenerateFitsAreNotValid) {
  const float x[3] = {2, 2, 2}, y[3] = {1, 2, 3};
  INTERPOLATION t;
  EXPECT_EQ(t.ReCreate(x, y, 3, 1), 0);  // the fit's result does not fail ReCreate
  EXPECT_EQ(t.SetupLogFit(1), -3);       // every ln x equal
  float out = 0.0f;
  EXPECT_EQ(t.DoLogFit(3.0f, &out), -1);

  const float xs[3] = {1, 2, 3};
  ASSERT_EQ(t.ReCreate(xs, y, 3, 1), 0);
  ASSERT_EQ(t.DoLogFit(3.0f, &out), 0);
  // Starting at point 4 of a three-point table leaves nothing to fit. Setup returns -2 and the
  // earlier fit is dropped.
  t.SetLogFitFirst(4);  // no points left
  EXPECT_EQ(t.SetupLogFit(1), -2);
  EXPECT_EQ(t.DoLogFit(3.0f, &out), -1);
}

}  // namespace
