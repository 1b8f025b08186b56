// Calibration curves: 1-based x/y tables in single precision queried by
// linear interpolation, cubic spline, Neville polynomial or Bulirsch-Stoer
// rational-function interpolation, with clamping at the ends of the table.
#pragma once

#include <cstdint>

// Small 1-based float array used as work storage. Built for indices lo .. hi
// it has size hi - lo + 2; elements 1 .. size - 1 hold the values, element 0
// is not part of the vector.
class VECTOR {
 public:
  VECTOR(int lo, int hi);
  ~VECTOR();
  VECTOR(const VECTOR&) = delete;
  VECTOR& operator=(const VECTOR&) = delete;

  // data[1 .. n] := src[0 .. n-1]; -1 when the vector has no room for n values.
  int MemCopy(const float* src, unsigned n);
  // data[i] := src[i] + add for i = 1 .. n-1 (src numbered from 1); element n
  // keeps its value. -1 when the vector has no room for n values.
  int MemCopy(const float* src, unsigned n, float add);

  uint32_t size = 0;
  float* data = nullptr;
};

// Spline boundary types of INTERPOLATION::DoSpline.
enum SplineType : int {
  SPLINE_NONE = 0,
  SPLINE_QUADRATIC = 1,  // end slopes taken from the first and last pair of points
  SPLINE_NATURAL = 2,    // zero second derivative at both ends (the usual query)
};

class INTERPOLATION {
 public:
  INTERPOLATION();
  ~INTERPOLATION();
  INTERPOLATION(const INTERPOLATION&) = delete;
  INTERPOLATION& operator=(const INTERPOLATION&) = delete;

  // Loads n points (x or y may be absent: zeros). 0, -1 allocation failure
  // (table emptied), -2 n not positive (table unchanged).
  int ReCreate(const float* x, const float* y, int n, int fitFlag);
  // Store into point i + 1 (i counts from 0); -1 when i >= n.
  int SetXdata(unsigned i, float x);
  int SetYdata(unsigned i, float y);
  void SetClamp(int on);

  int DoLinear(float x, float* y);
  int DoSpline(float x, float* y, int type);
  int CalcCoefficients(float yp1, float ypn, int type);
  int CleanUpForSpline(float tolerance, int fitFlag);
  int DoPolynomial(float x, float* y, float* dy);
  int DoFunction(float x, float* y, float* dy);

  // Least-squares fit y = a + b ln x over points first .. n. The set-up runs
  // only with fitFlag 1 (-1 otherwise); the evaluation needs a valid fit.
  int SetupLogFit(int fitFlag);
  int DoLogFit(float x, float* y) const;
  // First point used by the logarithmic fit (1 by default).
  void SetLogFitFirst(unsigned first) { fitFirst = first; }

  // Read access for diagnostics and callers that inspect the table.
  unsigned GetN() const { return n; }
  const float* GetXdata() const { return Xdata; }
  const float* GetYdata() const { return Ydata; }
  const float* GetSecondDerivatives() const { return y2; }
  int GetSplineType() const { return splineType; }
  float GetTolerance() const { return tolerance; }
  float GetLogFitIntercept() const { return fitIntercept; }
  float GetLogFitSlope() const { return fitSlope; }

 private:
  // Each kind of query keeps its own last answer: a spline query never gets
  // the linear answer for the same x.
  enum QueryKind { QUERY_LINEAR, QUERY_SPLINE, QUERY_POLYNOMIAL, QUERY_FUNCTION, QUERY_KINDS };
  static constexpr float kNoLastX = -999999.0f;
  struct LastAnswer {
    float x;
    float y;
  };

  void ReleaseTables();
  void ForgetAnswers();
  // The distance below which a query reuses the last answer or counts as a
  // table point: the tolerance, but at most a small fraction of the narrowest
  // gap between neighbouring points (0 when two points share an x).
  float MatchTolerance();
  bool Cached(QueryKind kind, float x, float* y);
  void Remember(QueryKind kind, float x, float y);
  bool ClampedOrCached(QueryKind kind, float x, float* y, float* dy);

  float* Xdata = nullptr;    // x of point i at index i (1 .. n)
  float* Ydata = nullptr;    // y of point i
  VECTOR* c = nullptr;       // spline work column u; Neville "c" column
  VECTOR* d = nullptr;       // Neville "d" column
  float* y2 = nullptr;       // spline second derivatives, built on first use
  int32_t clamp = 1;         // 1: x outside the table gives the end values
  int32_t splineType = SPLINE_NONE;
  LastAnswer last[QUERY_KINDS];
  uint32_t n = 0;
  float tolerance = 1e-5f;   // an x closer than this to the last x reuses the last y
  float narrowestGap = -1.0f;  // smallest |x[i+1] - x[i]|; negative until measured
  int32_t fitState = 0;
  uint32_t fitFirst = 1;
  float fitSumT = 0.0f, fitSumY = 0.0f, fitSumTT = 0.0f, fitSumTY = 0.0f;
  float fitIntercept = 0.0f, fitSlope = 0.0f;
};

// Reverses the pair of tables a[1 .. n], b[1 .. n] in place when a is descending
// (a[2] < a[1]); returns 1 when reversed.
int ReverseIfDescending(float* a, float* b, unsigned n);
// Slope (b[i] - b[i+1]) / (a[i] - a[i+1]) between entries i and i + 1.
float SegmentSlope(const float* a, const float* b, unsigned i);
