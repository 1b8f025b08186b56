/*
 * Builds the digit-reversal swap list and the power buffer once per FFT object. Each transform
 * then tries the vector paths first and falls back to the scalar butterflies of fft_core. Those
 * butterflies leave bins digit-reversed, so the swaps run before FftPower.
 */
#include "dsp/fft.h"

#include <cstring>
#include <new>

#include "dsp/fft_core.h"
#include "dsp/fft_simd.h"
#include "framework/log.h"

int fft_core::BuildSwapList(int n, uint16_t* i_index, uint16_t* j_index) {
  int count = 0;
  // i and j count from 1; j - 1 is the base-4 digit reverse of i - 1, and each pair is kept once,
  // when i < j.
  int j = 1;
  for (int i = 1; i <= n - 1; ++i) {
    if (i < j) {
      i_index[count] = static_cast<uint16_t>(i - 1);
      j_index[count] = static_cast<uint16_t>(j - 1);
      ++count;
    }
    // Adds one to j - 1 in reversed digit order: top digits equal to 3 (3k <= j - 1) carry to 0,
    // moving to the next lower digit. For n = 16 this yields pairs (1,4), (2,8), (3,12).
    int k = n / 4;
    while (3 * k < j && k != 0) {
      j -= 3 * k;
      k /= 4;
    }
    j += k;
  }
  return count;
}

int FftBuildSwapList(int n, uint16_t* i_index, uint16_t* j_index, int* count) {
  if (n < 0 || n > 65536 || i_index == nullptr || j_index == nullptr || count == nullptr) return -1;
  *count = fft_core::BuildSwapList(n, i_index, j_index);
  return 0;
}

void FftApplySwaps(float* data, const uint16_t* i_index, const uint16_t* j_index, int count) {
  // Each complex sample moves as one 8-byte word; the values are not touched.
  for (int p = 0; p < count; ++p) {
    float* a = data + 2 * i_index[p];
    float* b = data + 2 * j_index[p];
    uint64_t va, vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    std::memcpy(a, &vb, sizeof vb);
    std::memcpy(b, &va, sizeof va);
  }
}

void FftPower(bool full, int output_bins, int decimation, const float* data, float* out) {
  float* dst = out + 2;
  if (decimation == 1 && fft_simd::FloatPower(data, full ? output_bins : output_bins / 2, dst)) return;
  if (full) {
    for (int k = 0; k < output_bins; ++k) {
      const float re = data[2 * k * decimation], im = data[2 * k * decimation + 1];
      dst[k] = re * re + im * im;
    }
  } else {
    for (int k = 0; k < output_bins / 2; ++k) {
      const float re = data[2 * k], im = data[2 * k + 1];
      dst[k] = re * re + im * im;
    }
  }
}

FFT::FFT() : FFT(4096, 1, true) {}

FFT::FFT(int n, int decim, bool is_full) : N(n), decimation(decim), full(is_full ? 1 : 0) {
  setup_result = Setup();
  if (setup_result != 0) TRACE_PRINT("FFT::FFT err %d\n", setup_result);
}

int FFT::Setup() {
  if (!fft_core::IsPowerOfFour(N) || decimation < 1) return kErrArgument;
  output_bins = N / decimation;
  IIndex.reset(new (std::nothrow) uint16_t[N]);
  JIndex.reset(new (std::nothrow) uint16_t[N]);
  if (!IIndex || !JIndex) return kErrIndex;
  // Two extra elements for the unused 0 and 1. Example: N = 4096, decimation 4, full gives 1024
  // bins and 1026 floats.
  const int size = full ? output_bins + 2 : output_bins / 2 + 2;
  magnitude_buff.reset(new (std::nothrow) float[size]());
  if (!magnitude_buff) return full ? kErrOutputFull : kErrOutputHalf;
  swap_count = fft_core::BuildSwapList(N, IIndex.get(), JIndex.get());
  return 0;
}

void FFT::Sanity() const { TRACE_PRINT("FFT::Sanity %d %d\n", N, swap_count); }

int FFT::DoFFT(float* data, const float* twiddles) {
  if (setup_result != 0 || data == nullptr || twiddles == nullptr) return -1;
  // The widest vector path folds the digit reversal and the power of
  // consecutive bins into its last stages.
  const bool consecutive = decimation == 1;
  // With consecutive bins, the power is written straight from element 2. Otherwise no bins are
  // asked for, and FftPower reads the transformed data afterwards.
  if (fft_simd::FloatTransform(data, twiddles, N, consecutive ? magnitude_buff.get() + 2 : nullptr,
                               consecutive ? (full ? output_bins : output_bins / 2) : 0)) {
    if (!consecutive) FftPower(full != 0, output_bins, decimation, data, magnitude_buff.get());
    return 0;
  }
  // Fallback: vector butterflies if they run, else scalar, then the swaps before the power step.
  if (!fft_simd::FloatButterflies(data, twiddles, N)) fft_core::Butterflies<fft_core::FloatOps>(data, twiddles, N);
  FftApplySwaps(data, IIndex.get(), JIndex.get(), swap_count);
  FftPower(full != 0, output_bins, decimation, data, magnitude_buff.get());
  return 0;
}
