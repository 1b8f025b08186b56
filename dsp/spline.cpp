// Cubic spline, Neville polynomial and Bulirsch-Stoer rational interpolation,
// table clean-up and the logarithmic fit of INTERPOLATION.
#include <cmath>
#include <new>

#include "dsp/interpolation.h"
#include "framework/log.h"

namespace {
constexpr float kRationalTiny = 1e-25f;  // keeps 0/0 out of the rational tableau
constexpr int kDuplicateX = -6;          // CalcCoefficients: two points share an x
}

// Answers from the cubic spline over the 1-based tables Xdata[1..n] and Ydata[1..n]. Codes: -1
// when the first x or y is exactly zero, -2 or -3 when the coefficients cannot be built, -4 or -5
// below or above the table without clamping, and -6 for a repeated x inside the table.
int INTERPOLATION::DoSpline(float x, float* y, int type) {
  if (Xdata == nullptr || Ydata == nullptr) {
    ERR_PRINT("INTERPOLATION::DoSpline size err %d \n", static_cast<int>(n));
    return -2;
  }
  if (Xdata[1] == 0.0f || Ydata[1] == 0.0f) return -1;
  // With fewer than two points, the first y is still written to *y before the error is returned.
  if (n < 2) {
    *y = Ydata[1];
    ERR_PRINT("INTERPOLATION::DoSpline size err %d \n", static_cast<int>(n));
    return -2;
  }

  int built = 0;
  if (type == SPLINE_QUADRATIC) {
    // The end slopes are the secants of the first and last pairs: the points (1, 2) and (3, 6)
    // give yp1 = (2 - 6) / (1 - 3) = 2.
    const float yp1 = (Ydata[1] - Ydata[2]) / (Xdata[1] - Xdata[2]);
    const float ypn = (Ydata[n - 1] - Ydata[n]) / (Xdata[n - 1] - Xdata[n]);
    built = CalcCoefficients(yp1, ypn, type);
    // A repeated x is let through here so that an x outside the table can still be clamped; it is
    // reported only after the range checks.
    if (built != 0 && built != kDuplicateX) {
      ERR_PRINT("INTERPOLATION::DoSpline quadratic CalcCoefficients err \n");
      return -2;
    }
  } else {
    built = CalcCoefficients(0.0f, 0.0f, type);
    if (built != 0 && built != kDuplicateX) {
      ERR_PRINT("INTERPOLATION::DoSpline natural CalcCoefficients err \n");
      return -3;
    }
  }

  if (x < Xdata[1]) {
    if (!clamp) return -4;
    *y = Ydata[1];
    return 0;
  }
  if (x > Xdata[n]) {
    if (!clamp) return -5;
    *y = Ydata[n];
    return 0;
  }

  // A repeated x leaves the curve without coefficients: no point inside the
  // table has an answer.
  if (built == kDuplicateX) {
    ERR_PRINT("INTERPOLATION::DoSpline err - Xdata duplicate \n");
    return -6;
  }

  // Cached and Remember keep one last answer per query kind; CalcCoefficients clears the spline's
  // entry whenever it rebuilds.
  if (Cached(QUERY_SPLINE, x, y)) return 0;

  // Bisection leaves hi = lo + 1 with Xdata[lo] <= x <= Xdata[hi], which needs Xdata ascending.
  // For x = 3 in {1, 2, 4, 8}: k = 2 moves lo to 2, then k = 3 moves hi to 3.
  uint32_t lo = 1, hi = n;
  while (hi - lo > 1) {
    const uint32_t k = (hi + lo) / 2;
    if (x < Xdata[k])
      hi = k;
    else
      lo = k;
  }

  const float h = Xdata[hi] - Xdata[lo];
  if (h == 0.0f) {
    ERR_PRINT("INTERPOLATION::DoSpline err - Xdata duplicate \n");
    return -6;
  }
  // a and b are the linear weights (a + b = 1), and the cubic terms add the second derivatives y2.
  // At the midpoint of x = 2 and x = 4 (h = 2), a = b = 0.5 and each cubic weight is 0.5 * (0.25 -
  // 1) * 4 / 6 = -0.25. The value is then the mean of the two y minus 0.25 times the sum of their
  // y2.
  const float a = (Xdata[hi] - x) / h;
  const float b = (x - Xdata[lo]) / h;
  const float value = ((a * (a * a - 1.0f) * y2[lo] + b * (b * b - 1.0f) * y2[hi]) * (h * h)) / 6.0f +
                      (a * Ydata[lo] + b * Ydata[hi]);
  *y = value;
  Remember(QUERY_SPLINE, x, value);
  return 0;
}

// Solves the tridiagonal system for the second derivatives y2[1..n], using c->data as the sweep's
// scratch u, and keeps them until splineType or y2 is reset. Returns 0 when built or already
// built, and -1 for missing tables or scratch, fewer than two points or a failed allocation.
int INTERPOLATION::CalcCoefficients(float yp1, float ypn, int type) {
  // Unknown types are refused before anything is touched, so that a failed
  // set-up never leaves an unfilled table marked as built.
  if (type != SPLINE_QUADRATIC && type != SPLINE_NATURAL) return -2;
  if (Xdata == nullptr || Ydata == nullptr || c == nullptr || c->data == nullptr || n < 2) return -1;
  // For the same type with coefficients present nothing is rebuilt, so a changed table is seen
  // only once y2 has been freed, as CleanUpForSpline does.
  if (type == splineType && y2 != nullptr) return 0;

  delete[] y2;
  // The array has n + 1 entries because the tables are indexed from 1.
  y2 = new (std::nothrow) float[n + 1];
  if (y2 == nullptr) {
    splineType = SPLINE_NONE;
    return -1;
  }

  ReverseIfDescending(Xdata, Ydata, n);
  // Coefficients of another type (or of the table before a change) gave the
  // last spline answer.
  last[QUERY_SPLINE] = LastAnswer{kNoLastX, 0.0f};
  // Only neighbouring x are compared.
  for (uint32_t i = 1; i < n; ++i) {
    if (Xdata[i] == Xdata[i + 1]) {
      // Nothing is built: the next query looks at the table again.
      delete[] y2;
      y2 = nullptr;
      splineType = SPLINE_NONE;
      return kDuplicateX;
    }
  }
  splineType = type;

  const float* xa = Xdata;
  const float* ya = Ydata;
  float* u = c->data;
  y2[0] = 0.0f;

  if (type == SPLINE_QUADRATIC && n == 2) {
    // Both end slopes are the slope of the only pair: the curve is that line.
    y2[1] = y2[2] = 0.0f;
    return 0;
  }

  // The natural end sets the first second derivative to zero. The other type fixes the first
  // derivative to yp1 through the row factor 0.5 and the right-hand side u[1].
  if (type == SPLINE_NATURAL) {
    y2[1] = 0.0f;
    u[1] = 0.0f;
  } else {
    y2[1] = 0.5f;
    u[1] = (3.0f / (xa[2] - xa[1])) * ((ya[2] - ya[1]) / (xa[2] - xa[1]) - yp1);
  }

  // In the forward sweep, y2[i] holds the elimination factor for now and u[i] the reduced
  // right-hand side, with p kept in double. For x = 1, 2, 4 around i = 2, sig = (2 - 1) / (4 - 1)
  // = 1/3.
  for (uint32_t i = 2; i <= n - 1; ++i) {
    const float sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
    const double p = static_cast<double>(sig * y2[i - 1] + 2.0f);
    y2[i] = static_cast<float>((static_cast<double>(sig) - 1.0) / p);
    const float slopeDiff = (ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1]);
    u[i] = static_cast<float>((static_cast<double>(slopeDiff) * 6.0 / static_cast<double>(xa[i + 1] - xa[i - 1]) -
                               static_cast<double>(sig * u[i - 1])) /
                              p);
  }

  // With qn = un = 0, as for the natural type, the last line gives y2[n] = 0.
  float qn = 0.0f, un = 0.0f;
  if (type == SPLINE_QUADRATIC) {
    const float h = xa[n - 1] - xa[n - 2];
    const float dy = ya[n - 1] - ya[n - 2];
    qn = 0.5f;
    un = ((3.0f / h) * (ypn - dy)) / h;
  }
  y2[n] = static_cast<float>(static_cast<double>(un - qn * u[n - 1]) / (static_cast<double>(qn * y2[n - 1]) + 1.0));

  // Back-substitution from n - 1 down to 1 turns the factors into second derivatives; the unsigned
  // k stops once it reaches 0.
  for (uint32_t k = n - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
  return 0;
}

// Drops points that lie within tol of their predecessor, replaces the tables with the survivors
// and recomputes the log fit. Returns -1 or -2 when an allocation fails, leaving the tables as
// they were, and 0 otherwise. The fit's own result is not passed on, and when nothing survives the
// tables stay unchanged.
int INTERPOLATION::CleanUpForSpline(float tol, int fitFlag) {
  float* keepX = new (std::nothrow) float[n + 1];
  float* keepY = new (std::nothrow) float[n + 1];
  if (keepX == nullptr || keepY == nullptr) {
    TRACE_PRINT("INTERPOLATION::CleanUpForSpline memory leak warning \n");
    delete[] keepX;
    delete[] keepY;
    return -1;
  }

  // A point survives when its gap to its predecessor in the original table is
  // wider than the tolerance; the predecessor of the first survivor survives too.
  uint32_t kept = 0;
  if (n > 1 && Xdata != nullptr && Ydata != nullptr) {
    for (uint32_t i = 2; i <= n; ++i) {
      tolerance = tol / 1000.0f;
      // The gap is measured to the original predecessor, not to the last survivor. With tol 0.001
      // and x = 1, 1.0005, 2, 3, the first gap is dropped, then 1.0005 enters as first survivor
      // with 2, and 3 follows, so the point at 1 is lost.
      if (std::fabs(Xdata[i - 1] - Xdata[i]) > tol) {
        if (kept == 0) {
          ++kept;
          keepX[kept] = Xdata[i - 1];
          keepY[kept] = Ydata[i - 1];
        }
        ++kept;
        keepX[kept] = Xdata[i];
        keepY[kept] = Ydata[i];
      }
    }
  }

  int result = 0;
  if (kept == 0) {
    TRACE_PRINT("INTERPOLATION::CleanUpForSpline warning \n");
  } else {
    float* newX = new (std::nothrow) float[kept + 1];
    float* newY = new (std::nothrow) float[kept + 1];
    if (newX == nullptr || newY == nullptr) {
      TRACE_PRINT("INTERPOLATION::CleanUpForSpline memory leak warning \n");
      delete[] newX;
      delete[] newY;
      result = -2;
    } else {
      // Entry 0 is not used by the 1-based indexing and is zeroed.
      newX[0] = newY[0] = 0.0f;
      for (uint32_t i = 1; i <= kept; ++i) {
        newX[i] = keepX[i];
        newY[i] = keepY[i];
      }
      delete[] Xdata;
      delete[] Ydata;
      Xdata = newX;
      Ydata = newY;
      narrowestGap = -1.0f;
      // kept equals n only when every point survived in order, so the old coefficients still fit.
      if (kept != n) {
        // The coefficients were indexed by the old points; rebuild on next use.
        delete[] y2;
        y2 = nullptr;
      }
      n = kept;
    }
  }

  delete[] keepX;
  delete[] keepY;
  if (result != 0) return result;
  SetupLogFit(fitFlag);
  return 0;
}

// Outside the table with clamping on (the end value, no error estimate), or
// the cached answer for the same x: the query is answered without a fit.
bool INTERPOLATION::ClampedOrCached(QueryKind kind, float x, float* y, float* dy) {
  // Without clamping, an x outside the table is not refused here: the tableau extrapolates.
  if (clamp) {
    if (x < Xdata[1]) {
      *y = Ydata[1];
      *dy = 0.0f;
      return true;
    }
    if (x > Xdata[n]) {
      *y = Ydata[n];
      *dy = 0.0f;
      return true;
    }
  }
  return Cached(kind, x, y);
}

// Neville's tableau over all n points. c and d hold its two correction columns, filled from the y
// values by MemCopy, and each round m shrinks them by one. Returns -1 for a short table or a
// failed set-up, and -2 when two x coincide.
int INTERPOLATION::DoPolynomial(float x, float* y, float* dy) {
  if (Xdata == nullptr || Ydata == nullptr || n < 2) return -1;
  if (ClampedOrCached(QUERY_POLYNOMIAL, x, y, dy)) return 0;
  if (c == nullptr || d == nullptr || c->MemCopy(Ydata + 1, n) != 0 || d->MemCopy(Ydata + 1, n) != 0) return -1;
  float* cc = c->data;
  float* dd = d->data;

  // The walk starts at the point nearest x; ns then tracks where the current path stands in the
  // tableau.
  uint32_t ns = 1;
  float dif = std::fabs(x - Xdata[1]);
  for (uint32_t i = 2; i <= n; ++i) {
    const float dift = std::fabs(x - Xdata[i]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
  }
  float value = Ydata[ns];
  float err = 0.0f;
  --ns;
  for (uint32_t m = 1; m < n; ++m) {
    for (uint32_t i = 1; i <= n - m; ++i) {
      const float ho = Xdata[i] - x;
      const float hp = Xdata[i + m] - x;
      const float w = cc[i + 1] - dd[i];
      if (ho - hp == 0.0f) {
        TRACE_PRINT("INTERPOLATION::DoPolynomial err - Xdata duplicate \n");
        return -2;
      }
      const float den = w / (ho - hp);
      dd[i] = hp * den;
      cc[i] = ho * den;
    }
    // Taking the upper correction while ns is in the first half, and the lower one otherwise,
    // keeps the path near the middle. The last correction added is returned in *dy as the error
    // estimate.
    if (2 * ns < n - m) {
      err = cc[ns + 1];
    } else {
      err = dd[ns];
      --ns;
    }
    value += err;
  }
  *y = value;
  *dy = err;
  Remember(QUERY_POLYNOMIAL, x, value);
  return 0;
}

// Bulirsch-Stoer rational interpolation, walking the same tableau as DoPolynomial. An x equal to a
// node returns that node's y exactly, with a zero error.
int INTERPOLATION::DoFunction(float x, float* y, float* dy) {
  if (Xdata == nullptr || Ydata == nullptr || n < 2) return -1;
  if (ClampedOrCached(QUERY_FUNCTION, x, y, dy)) return 0;
  if (c == nullptr || d == nullptr || c->MemCopy(Ydata + 1, n) != 0 ||
      d->MemCopy(Ydata, n, kRationalTiny) != 0)
    return -1;
  float* cc = c->data;
  float* dd = d->data;

  uint32_t ns = 1;
  float hh = std::fabs(x - Xdata[1]);
  for (uint32_t i = 1; i <= n; ++i) {
    const float h = std::fabs(x - Xdata[i]);
    if (h == 0.0f) {
      *y = Ydata[i];
      *dy = 0.0f;
      return 0;
    }
    if (h < hh) {
      ns = i;
      hh = h;
    }
  }
  float value = Ydata[ns];
  float err = 0.0f;
  --ns;
  for (uint32_t m = 1; m < n; ++m) {
    for (uint32_t i = 1; i <= n - m; ++i) {
      const float w = cc[i + 1] - dd[i];
      const float h = Xdata[i + m] - x;
      const float t = (Xdata[i] - x) * dd[i] / h;
      float q = t - cc[i + 1];
      // A zero denominator stops the walk with -2.
      if (q == 0.0f) {
        ERR_PRINT("INTERPOLATION::DoFunction err - Xdata duplicate \n");
        return -2;
      }
      q = w / q;
      dd[i] = cc[i + 1] * q;
      cc[i] = t * q;
    }
    if (2 * ns < n - m) {
      err = cc[ns + 1];
    } else {
      err = dd[ns];
      --ns;
    }
    value += err;
  }
  *y = value;
  *dy = err;
  Remember(QUERY_FUNCTION, x, value);
  return 0;
}

// Least-squares line of y against t = ln x over the points fitFirst..n, with slope = (sum tY - sum
// t * sum Y / m) / (sum t^2 - (sum t)^2 / m). For x = 1, e with y = 0, 1: t = 0, 1 and m = 2, so s
// = 1 - 0.5 = 0.5, slope = (1 - 0.5) / 0.5 = 1 and intercept = (1 - 1) / 2 = 0. Any fitFlag but 1
// leaves the previous fit as it was.
int INTERPOLATION::SetupLogFit(int fitFlag) {
  if (fitFlag != 1) return -1;
  // The fit counts as valid only once it has been computed successfully.
  fitState = 0;
  fitSumT = fitSumY = fitSumTT = fitSumTY = 0.0f;
  if (Xdata == nullptr || Ydata == nullptr || fitFirst < 1 || fitFirst > n) return -2;
  for (uint32_t i = fitFirst; i <= n; ++i) {
    const float t = std::log(Xdata[i]);
    fitSumT += t;
    fitSumY += Ydata[i];
    fitSumTT += t * t;
    fitSumTY += t * Ydata[i];
  }
  const float m = static_cast<float>(n - fitFirst + 1);
  const float s = fitSumTT - fitSumT * fitSumT / m;
  // s is zero when all t are equal, as with a single point, and the fit then stays invalid.
  if (s == 0.0f) return -3;
  fitSlope = (fitSumTY - fitSumT * fitSumY / m) / s;
  fitIntercept = (fitSumY - fitSlope * fitSumT) / m;
  fitState = 1;
  return 0;
}

// Evaluates intercept + slope * ln x in double, and returns -1 while no fit is valid.
int INTERPOLATION::DoLogFit(float x, float* y) const {
  if (fitState != 1) return -1;
  *y = static_cast<float>(static_cast<double>(fitIntercept) +
                          static_cast<double>(fitSlope) * std::log(static_cast<double>(x)));
  return 0;
}
