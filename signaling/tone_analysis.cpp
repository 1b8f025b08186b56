#include "signaling/tone_analysis.h"

#include <cmath>
#include <cstring>

#include "dsp/fft_tables.h"

namespace tone_analysis {

namespace {

constexpr int kOffsetCount = 256;  // samples of each sign that go into the offset
constexpr int kOffsetEnough = 255;

const uint32_t kNoPower[kPoints] = {};

// The sample after the gain shift and the offset, in 32-bit arithmetic.
inline int32_t Level(int32_t sample, int shift, int32_t offset) {
  return static_cast<int32_t>((static_cast<uint32_t>(sample) << shift) - static_cast<uint32_t>(offset));
}

// trunc(sqrt(sum / 256)): the mean converted to single precision, the root taken in double.
int64_t RootMean(unsigned __int128 sum) {
  const auto mean = static_cast<uint64_t>(sum / kOffsetCount);
  return static_cast<int64_t>(std::sqrt(static_cast<double>(static_cast<float>(mean))));
}

}  // namespace

int32_t EstimateOffset(const int32_t* samples, int n, int shift) {
  // The squares are taken in full: a 32-bit square of a sample near full
  // scale would keep only its low bits and give a meaningless offset.
  unsigned __int128 negative = 0, positive = 0;
  int negatives = 0, positives = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t v = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << shift);
    const auto square = static_cast<unsigned __int128>(static_cast<uint64_t>(v * v));
    if (v < 0) {
      if (negatives < kOffsetCount) {
        negative += square;
        ++negatives;
      }
    } else if (positives < kOffsetCount) {
      positive += square;
      ++positives;
    }
    if (negatives >= kOffsetEnough && positives >= kOffsetEnough)
      return static_cast<int32_t>(static_cast<uint32_t>(RootMean(positive) - RootMean(negative)));
  }
  return 0;
}

Peak ScanPeaks(const uint32_t* power, int first, int last, bool rising) {
  Peak held;
  for (int b = first; b <= last; ++b) {
    const uint32_t x0 = power[b], x1 = power[b + 1], x2 = power[b + 2];
    if (x0 < x1 && (x1 < x2 || x0 == 0)) rising = true;
    if (!(x0 > x1 && x0 > x2 && rising)) continue;
    rising = false;
    const uint64_t x = x0;
    if (!held.found) {
      held = Peak{true, b, x, 1};
    } else if (x > kDominance * held.value) {
      held = Peak{true, b, x, 1};
    } else if (held.value < kDominance * x) {
      ++held.count;
      if (x > held.value) held.value = x;
    }
  }
  return held;
}

ToneAnalysis::ToneAnalysis() : fft_(kPoints, false, false) {
  power_ = fft_.magnitude_buff ? fft_.magnitude_buff.get() : kNoPower;
  std::memset(input_, 0, sizeof input_);
}

const uint32_t* ToneAnalysis::Analyse(const int32_t* s, int shift) {
  std::memset(input_, 0, sizeof input_);
  offset_ = EstimateOffset(s, kPoints, shift);

  // The first zero crossing fixes the direction; the last later crossing of
  // that direction ends the kept stretch.
  int first = -1, last = -1;
  bool rising = false;
  for (int i = 0; i + 1 < kPoints; ++i) {
    const int32_t a = Level(s[i], shift, offset_), b = Level(s[i + 1], shift, offset_);
    const bool up = a < 0 && b >= 0, down = b < 0 && a >= 0;
    if (!up && !down) continue;
    if (first < 0) {
      first = last = i;
      rising = up;
    } else if (up == rising) {
      last = i;
    }
  }
  if (first >= 0) {
    for (int i = first; i <= last; ++i) {
      const int64_t product = static_cast<int64_t>(Level(s[i], shift, offset_)) * kWindowHanningQ22[i - first];
      input_[2 * (i - first)] = static_cast<int32_t>((product + (1 << 21)) >> 22);
    }
  }
  if (fft_.DoFFT(input_, kTwiddle1024Q22) != 0) return kNoPower;
  return power_;
}

int ToneAnalysis::StrongestToneBin() const {
  const Peak p = ScanPeaks(power_, 0, kPoints - 3, false);
  return p.found ? p.bin : -1;
}

bool ToneTimer::Step(double hz, Ended* ended) {
  if (hz > 0.0 && (hz_ == hz || hz_ == 0.0)) {
    ms_ += blockMs_;
    hz_ = hz;
    return false;
  }
  if (hz > 0.0) {  // another tone follows at once
    *ended = Ended{hz_, ms_, true};
    hz_ = hz;
    ms_ = 0;
    return true;
  }
  if (hz_ != 0.0 && ms_ > 0) {
    *ended = Ended{hz_, ms_, false};
    hz_ = 0.0;
    ms_ = 0;
    return true;
  }
  hz_ = 0.0;
  return false;
}

}  // namespace tone_analysis
