#include "spectrum/vswr/fix_sign.h"

#include <algorithm>
#include <cmath>

#include "framework/log.h"

namespace {

constexpr double kDegToRad = 0.0174532925;
constexpr float kRadToDeg = 57.29578f;
constexpr int kBins = 22;
constexpr int kRotationBlock = 120;

// round(1.5 / sqrt(rel)) as a look-ahead length; n / 2 when it would reach
// n (also for rel = 0, whose quotient is infinite).
int LookAhead(float rel, int n) {
  double l = 1.5 / std::sqrt(static_cast<double>(rel)) + 0.5;
  if (!(l < static_cast<double>(n))) return n / 2;
  return static_cast<int>(l);
}

// The sum of s[from] .. s[from + w - 1] below n, and how many terms it took.
float WindowSum(const float* s, int from, int w, int n, int* terms) {
  float sum = 0.0f;
  *terms = 0;
  for (int m = from; m < from + w && m < n; ++m) {
    sum += s[m];
    ++*terms;
  }
  return sum;
}

}  // namespace

FIX_SIGN::FIX_SIGN() {
  std::fill(std::begin(cosT_), std::end(cosT_), 0.0f);
  std::fill(std::begin(sinT_), std::end(sinT_), 0.0f);
  std::fill(std::begin(re_), std::end(re_), 0.0f);
  std::fill(std::begin(im_), std::end(im_), 0.0f);
  std::fill(std::begin(sign_), std::end(sign_), 1);
  std::fill(std::begin(magnitude_), std::end(magnitude_), 0.0f);
  std::fill(std::begin(phase_), std::end(phase_), 0.0f);
}

int FIX_SIGN::CorrectSign(const float* phase, const float* magnitude, float* signedPhase, int n) {
  if (n < 0 || n > kMaxInput || (n > 0 && (phase == nullptr || magnitude == nullptr || signedPhase == nullptr)))
    return -1;
  for (int i = 0; i < n; ++i) {
    const double p = phase[i] * kDegToRad;
    re_[i] = static_cast<float>(magnitude[i] * std::cos(p));
    im_[i] = static_cast<float>(magnitude[i] * std::sin(p));
  }
  float tv = 0.0f;
  for (int i = 1; i < n; ++i) tv += std::fabs(phase[i] - phase[i - 1]);

  int histogram[kBins] = {};
  for (int i = 0; i < n; ++i) {
    const float shifted = phase[i] + 0.5f;
    if (!(shifted >= 0.0f)) continue;
    const int b = static_cast<int>(shifted) >> 3;
    if (b < kBins) ++histogram[b];
  }
  int bins = 0;
  for (int b = 0; b < kBins; ++b) bins += histogram[b] != 0;

  int kind;
  if (tv < 70.0f && bins < 4)
    kind = 5;
  else if (bins >= 4 && bins <= 21)
    kind = 2;
  else if (tv < 800.0f)
    kind = 3;
  else
    kind = 4;
  lastKind_ = kind;

  const auto cosDeg = [](double d) { return static_cast<float>(std::cos(d * kDegToRad)); };
  switch (kind) {
    case 2:
      AverageInputData(n, 24, 4.0f);
      TrackSign(cosDeg(9.0), 2.0f, 5, n);
      break;
    case 3:
      AverageInputData(n, 15, 5.0f);
      TrackSign(cosDeg(20.0), 1.2f, 10, n);
      break;
    case 4:
      TrackSign(cosDeg(37.0), 2.0f, 10, n);
      break;
    default: {
      // One sign for the whole trace, from the sense of rotation of three
      // blocks of the first 360 entries (those beyond n hold earlier values,
      // or zeros before any).
      double sx[3] = {}, sy[3] = {};
      for (int blk = 0; blk < 3; ++blk)
        for (int i = blk * kRotationBlock; i < (blk + 1) * kRotationBlock; ++i) {
          sx[blk] += re_[i];
          sy[blk] += im_[i];
        }
      const double cross = (sy[1] - sy[0]) * (sx[2] - sx[1]) - (sx[1] - sx[0]) * (sy[2] - sy[1]);
      std::fill(std::begin(sign_), std::end(sign_), cross < 0 ? -1 : 1);
      break;
    }
  }
  if (n == 0) return tv < 9.0f ? 1 : 0;
  for (int i = 0; i < n; ++i) signedPhase[i] = phase[i] * static_cast<float>(sign_[i]);
  return tv < 9.0f ? 1 : 0;
}

void FIX_SIGN::AverageInputData(int n, int w, float g) {
  if (n <= 2) {
    TRACE_PRINT("FIX_SIGN::AverageInputData len err %d\n", n);
    return;
  }
  n = std::min(n, kPoints);
  float* s = stepLength_;
  for (int i = 1; i < n; ++i) {
    const float dr = re_[i] - re_[i - 1], di = im_[i] - im_[i - 1];
    s[i] = std::sqrt(dr * dr + di * di);
  }
  float a[kPoints];
  for (int j = 1; j < n; ++j) {
    int count = 0;
    const float sum = WindowSum(s, j, w, n, &count);
    a[j] = count > 1 ? sum / static_cast<float>(count) : s[j];
  }
  const auto window = [g](float average, int keep) {
    if (!(average > 0.0001f)) return keep;
    return static_cast<int>(1.0 / std::sqrt(static_cast<double>(average) * g) + 0.5);
  };
  int k = window(a[1], 2);
  for (int j = 1; j < n; ++j) {
    k = std::min(k, n - 1 - j);
    if (k > 1) {
      float sr = 0.0f, si = 0.0f;
      for (int m = j; m < j + k; ++m) {
        sr += re_[m];
        si += im_[m];
      }
      re_[j] = sr / static_cast<float>(k);
      im_[j] = si / static_cast<float>(k);
    }
    if (j + 1 < n) k = window(a[j + 1], k);
  }
}

void FIX_SIGN::TurningAngles(int n) {
  n = std::min(n, kPoints);
  for (int k = 1; k < n; ++k) {
    stepRe_[k] = re_[k] - re_[k - 1];
    stepIm_[k] = im_[k] - im_[k - 1];
    stepLength_[k] = std::sqrt(stepRe_[k] * stepRe_[k] + stepIm_[k] * stepIm_[k]);
  }
  cosT_[0] = 0.0f;
  cosT_[1] = 1.0f;
  sinT_[0] = sinT_[1] = 0.0f;
  for (int k = 2; k < n; ++k) {
    const float p = stepLength_[k] * stepLength_[k - 1];
    if (p < 1e-8f) {
      // No step: a full reversal without a sense of turning.
      cosT_[k] = -1.0f;
      sinT_[k] = 0.0f;
    } else {
      cosT_[k] = (stepRe_[k] * stepRe_[k - 1] + stepIm_[k] * stepIm_[k - 1]) / p;
      sinT_[k] = (stepRe_[k] * stepIm_[k - 1] - stepIm_[k] * stepRe_[k - 1]) / p;
    }
  }
  if (n > 2) cosT_[2] = -1.0f;
}

void FIX_SIGN::TrackSign(float c, float g, int w, int n) {
  n = std::min(n, kPoints);
  TurningAngles(n);
  sign_[0] = sign_[1] = 1;
  // Fewer than three points have no turning point: their signs stay.
  if (n < 3) return;
  float meanMag = 0.0f;
  for (int i = 0; i < n; ++i) {
    magnitude_[i] = std::sqrt(re_[i] * re_[i] + im_[i] * im_[i]);
    phase_[i] = std::fabs(std::atan2(im_[i], re_[i])) * kRadToDeg;
    meanMag += magnitude_[i];
  }
  meanMag /= static_cast<float>(n);

  float rel[kPoints];
  int look[kPoints];
  int flag[kPoints];
  rel[0] = 0.0f;
  look[0] = 0;
  float relSum = 0.0f;
  for (int k = 1; k < n; ++k) {
    int terms = 0;
    const float sum = WindowSum(stepLength_, k, w, n, &terms);
    const float q = meanMag * static_cast<float>(terms);
    rel[k] = q > 1e-5f ? sum / q : stepLength_[k];
    look[k] = LookAhead(rel[k], n);
    relSum += rel[k];
  }
  const float threshold = relSum / (2.0f * static_cast<float>(n - 1));
  flag[0] = flag[1] = 0;
  flag[2] = 1;
  for (int k = 3; k < n; ++k) flag[k] = (phase_[k] > 10.0f && phase_[k] < 170.0f && rel[k] < threshold) ? 0 : 1;

  for (int k = 2; k < n; ++k) {
    const int ahead = k + look[k];
    const int j = std::min(ahead, n - 1);
    int width = static_cast<int>(static_cast<float>(look[j]) / g + 0.5f);
    width = std::max(width, 3);
    // The turning `look[k]` points ahead, over `width` points. Where that
    // window runs past the end of the trace it is moved back to end at the
    // last point, though no nearer to k than a quarter of the look-ahead
    // (the first points past a sharp turn still carry the turn itself), and
    // each point counts once. Holding the window at the last point instead
    // counted that point's turning `width` times: one point, where the
    // smoothing ends and a step of the detector shows, decided a crossing
    // among the trace's last points. With no point left, nothing turns ahead.
    int from = ahead;
    if (ahead + width > n) from = std::max(k + std::max(1, look[k] / 4), n - width);
    float sinSum = 0.0f;
    for (int m = from; m < from + width && m < n; ++m) sinSum += sinT_[m];
    const bool flip = cosT_[k] < c && cosT_[k - 1] > c && static_cast<float>(sign_[k - 1]) * sinSum < 0.0f &&
                      flag[k] == 1;
    sign_[k] = flip ? -sign_[k - 1] : sign_[k - 1];
  }
  sign_[0] = sign_[1] = sign_[2];
}
