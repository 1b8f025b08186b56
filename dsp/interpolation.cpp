#include "dsp/interpolation.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/log.h"

namespace {
constexpr int kDefaultPoints = 100;
// A query reuses the last answer, or counts as a table point, only when it is
// closer than this fraction of the narrowest gap between two points.
constexpr float kGapFraction = 1e-5f;

bool Near(float a, float b, float tol) {
  const float d = std::fabs(a - b);
  return d < tol || d == 0.0f;
}
}  // namespace

// ---------------------------------------------------------------- VECTOR

VECTOR::VECTOR(int lo, int hi) {
  long want = static_cast<long>(hi) - lo + 2;
  if (want > 0) data = new (std::nothrow) float[want]();
  if (data == nullptr) {
    ERR_PRINT("VECTOR::VECTOR err [%ld] \n", want);
    return;
  }
  size = static_cast<uint32_t>(want);
}

VECTOR::~VECTOR() { delete[] data; }

int VECTOR::MemCopy(const float* src, unsigned count) {
  // Elements 1 .. count must exist, so the vector needs count + 1 places.
  if (data == nullptr || src == nullptr || size <= count) {
    ERR_PRINT("VECTOR::MemCopy size mismatch [%u %u] \n", count, size);
    return -1;
  }
  std::memcpy(data + 1, src, count * sizeof(float));
  return 0;
}

int VECTOR::MemCopy(const float* src, unsigned count, float add) {
  if (data == nullptr || src == nullptr || size <= count) {
    ERR_PRINT("VECTOR::MemCopy size mismatch [%u %u] \n", count, size);
    return -1;
  }
  for (unsigned i = 1; i < count; ++i) data[i] = src[i] + add;
  return 0;
}

// ---------------------------------------------------------------- free helpers

int ReverseIfDescending(float* a, float* b, unsigned count) {
  if (a == nullptr || b == nullptr || count < 2 || !(a[2] < a[1])) return 0;
  for (unsigned i = 1, j = count; i < j; ++i, --j) {
    std::swap(a[i], a[j]);
    std::swap(b[i], b[j]);
  }
  return 1;
}

float SegmentSlope(const float* a, const float* b, unsigned i) {
  return (b[i] - b[i + 1]) / (a[i] - a[i + 1]);
}

// ---------------------------------------------------------------- INTERPOLATION

INTERPOLATION::INTERPOLATION() {
  ForgetAnswers();
  ReCreate(nullptr, nullptr, kDefaultPoints, 0);
}

INTERPOLATION::~INTERPOLATION() {
  ReleaseTables();
  delete[] y2;
}

void INTERPOLATION::ForgetAnswers() {
  for (LastAnswer& a : last) a = LastAnswer{kNoLastX, 0.0f};
}

float INTERPOLATION::MatchTolerance() {
  if (narrowestGap < 0.0f) {
    narrowestGap = 0.0f;
    if (Xdata != nullptr && n >= 2) {
      narrowestGap = std::fabs(Xdata[2] - Xdata[1]);
      for (uint32_t i = 2; i < n; ++i) narrowestGap = std::fmin(narrowestGap, std::fabs(Xdata[i + 1] - Xdata[i]));
    }
  }
  return std::fmin(tolerance, kGapFraction * narrowestGap);
}

bool INTERPOLATION::Cached(QueryKind kind, float x, float* y) {
  if (!Near(x, last[kind].x, MatchTolerance())) return false;
  *y = last[kind].y;
  return true;
}

void INTERPOLATION::Remember(QueryKind kind, float x, float y) { last[kind] = LastAnswer{x, y}; }

void INTERPOLATION::ReleaseTables() {
  delete[] Xdata;
  delete[] Ydata;
  delete c;
  delete d;
  Xdata = Ydata = nullptr;
  c = d = nullptr;
}

int INTERPOLATION::ReCreate(const float* x, const float* y, int count, int fitFlag) {
  if (count <= 0) {
    TRACE_PRINT("INTERPOLATION::ReCreate size err %d \n", count);
    return -2;
  }
  const uint32_t newN = static_cast<uint32_t>(count);
  if (newN != n || Xdata == nullptr) {
    ReleaseTables();
    Xdata = new (std::nothrow) float[newN + 1];
    Ydata = new (std::nothrow) float[newN + 1];
    c = new (std::nothrow) VECTOR(1, count);
    d = new (std::nothrow) VECTOR(1, count);
    // Both work columns are used by the tableau queries, so a missing one
    // makes the table unusable just as a missing x or y table does.
    if (Xdata == nullptr || Ydata == nullptr || c == nullptr || c->data == nullptr ||
        d == nullptr || d->data == nullptr) {
      TRACE_PRINT("INTERPOLATION::ReCreate  err [%d] \n", count);
      ReleaseTables();
      n = 0;
      return -1;
    }
    n = newN;
  }

  delete[] y2;
  y2 = nullptr;
  fitState = 0;
  // The last answers belong to the previous table.
  ForgetAnswers();
  narrowestGap = -1.0f;

  Xdata[0] = 0.0f;
  Ydata[0] = 0.0f;
  for (uint32_t i = 1; i <= n; ++i) {
    Xdata[i] = x ? x[i - 1] : 0.0f;
    Ydata[i] = y ? y[i - 1] : 0.0f;
  }

  SetupLogFit(fitFlag);
  return 0;
}

int INTERPOLATION::SetXdata(unsigned i, float x) {
  if (i >= n || Xdata == nullptr) return -1;
  Xdata[i + 1] = x;
  narrowestGap = -1.0f;
  return 0;
}

int INTERPOLATION::SetYdata(unsigned i, float y) {
  if (i >= n || Ydata == nullptr) return -1;
  Ydata[i + 1] = y;
  return 0;
}

void INTERPOLATION::SetClamp(int on) { clamp = (on != 0); }

int INTERPOLATION::DoLinear(float x, float* y) {
  if (Xdata == nullptr || Ydata == nullptr || n < 2) return -1;

  if (clamp) {
    if (x < Xdata[1]) {
      *y = Ydata[1];
      return 0;
    }
    if (x > Xdata[n]) {
      *y = Ydata[n];
      return 0;
    }
  }

  if (Cached(QUERY_LINEAR, x, y)) return 0;
  const float tol = MatchTolerance();

  // The segment used is the one that ends at the nearest table point.
  uint32_t k = 0;
  float answer = 0.0f;
  bool exact = false;
  if (x < Xdata[2]) {
    k = 2;
  } else if (x > Xdata[n]) {
    k = n;
  } else if (Near(x, Xdata[2], tol)) {
    answer = Ydata[2];
    exact = true;
  } else {
    uint32_t best = 1;
    float bestDist = std::fabs(x - Xdata[1]);
    for (uint32_t i = 2; i <= n; ++i) {
      const float dist = std::fabs(x - Xdata[i]);
      if (Near(x, Xdata[i], tol)) {
        answer = Ydata[i];
        exact = true;
        break;
      }
      if (dist < bestDist) {
        bestDist = dist;
        best = i;
      }
    }
    k = best;
  }

  if (!exact) {
    // A segment needs two points: point 1 nearest means the segment 1-2, and
    // a segment of zero width (a repeated x) gives way to the next one up.
    if (k < 2) k = 2;
    while (k < n && Xdata[k - 1] == Xdata[k]) ++k;
    if (Xdata[k - 1] == Xdata[k])
      answer = Ydata[k];
    else
      answer = Ydata[k] + (Ydata[k - 1] - Ydata[k]) * (x - Xdata[k]) / (Xdata[k - 1] - Xdata[k]);
  }
  *y = answer;
  Remember(QUERY_LINEAR, x, answer);
  return 0;
}
