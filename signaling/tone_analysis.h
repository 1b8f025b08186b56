// The tone analysis front end of the signaling decoders.
//
// One block of 1024 samples becomes a power spectrum: the samples are shifted
// left by a gain shift (0..4), a DC offset estimated from the block is taken
// off, the block is aligned on its first zero crossing and cut after the last
// crossing of the same direction (a whole number of periods of a single tone),
// weighted with a Hann window and transformed with the 1024-point fixed-point
// FFT. The power of bins 0..511 lands in Power(); bins 512..1023 read 0.
//
// The peak rule (ScanPeaks) looks for local maxima over a range of bins and
// keeps the first one unless a later one is more than 50 times stronger;
// peaks within a factor of 50 of each other are counted as comparable.
//
// Bin spacing: 24.4140696 Hz when the decoder analyses every second sample of
// a 50 kS/s capture, 48.8281392 Hz for consecutive samples.
#pragma once

#include <cstdint>

#include "dsp/fft_int.h"

namespace tone_analysis {

constexpr int kPoints = 1024;
constexpr double kBinHzEverySecond = 12.2070348 * 2.0;  // 24.4140696 Hz
constexpr double kBinHzConsecutive = 12.2070348 * 4.0;  // 48.8281392 Hz
constexpr uint32_t kDominance = 50;  // a later peak must exceed 50 x the held one

// The DC offset of a block: the root of the mean square of the first 256
// negative samples taken from the root of the mean square of the first 256
// non-negative ones (each shifted left by `shift`); 0 unless both reach 255.
int32_t EstimateOffset(const int32_t* samples, int n, int shift);

// The outcome of a peak scan.
struct Peak {
  bool found = false;
  int bin = 0;
  uint64_t value = 0;
  int count = 0;  // peaks comparable with the held one (the held one included)
};

// Scans bins first..last (reading up to last + 2) of `power` with the rising
// flag starting as `rising`.
Peak ScanPeaks(const uint32_t* power, int first, int last, bool rising);

class ToneAnalysis {
 public:
  ToneAnalysis();
  ToneAnalysis(const ToneAnalysis&) = delete;
  ToneAnalysis& operator=(const ToneAnalysis&) = delete;

  // False when the transform could not be set up (then Analyse leaves every bin 0).
  bool Ready() const { return fft_.magnitude_buff != nullptr && fft_.IIndex != nullptr; }

  // Analyses 1024 samples; returns the power spectrum (1024 entries).
  const uint32_t* Analyse(const int32_t* samples, int shift);
  const uint32_t* Power() const { return power_; }
  // The offset the last Analyse took off.
  int32_t Offset() const { return offset_; }

  // The held peak's bin over bins 0..1021 (rising flag clear at the start),
  // -1 when there is none.
  int StrongestToneBin() const;

 private:
  fft_int fft_;
  const uint32_t* power_;
  int32_t input_[2 * kPoints];
  int32_t offset_ = 0;
};

// Times the tone of successive blocks: a block with the same frequency as the
// one before (or the first after none) adds one block's time; a block with
// another frequency or none ends the tone, which Step then reports. The time
// counts from a tone's second block when it follows another tone directly.
class ToneTimer {
 public:
  explicit ToneTimer(int blockMs) : blockMs_(blockMs) {}

  struct Ended {
    double hz;
    int64_t ms;
    bool followed;  // another tone started at once
  };
  // One block's frequency (0: none). True with `ended` set when a tone ended.
  bool Step(double hz, Ended* ended);

  double Current() const { return hz_; }
  int64_t Elapsed() const { return ms_; }

 private:
  int blockMs_;
  double hz_ = 0.0;
  int64_t ms_ = 0;
};

}  // namespace tone_analysis
