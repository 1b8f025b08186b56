// Single-precision radix-4 FFT with a power-spectrum output.
//
// The transform runs in place on N interleaved (re, im) floats, N a power of
// 4 up to 16384, with the caller's twiddle table (entry m = cos, sin of
// 2*pi*m/N). After it, magnitude_buff holds re^2 + im^2 of the bins from
// element 2 on (elements 0 and 1 stay 0): bins 0 .. N/2 - 1 for the half
// spectrum, or every decimation-th bin of the full spectrum in natural order.
//
// On x86-64 the butterflies run on AVX2 or AVX-512 vectors (dsp/fft_simd.h)
// with results identical to the scalar code; with AVX-512 (N from 64) the
// digit reversal and the power of consecutive bins ride along with the last
// two stages instead of taking passes of their own. Data on a 64-byte
// boundary makes them fastest.
#pragma once

#include <cstdint>
#include <memory>

class FFT {
 public:
  // Set-up results, printed under the trace bit and kept in setup_result.
  static constexpr int kErrIndex = -1;       // swap-list tables not allocated
  static constexpr int kErrOutputFull = -2;  // output array (full spectrum) not allocated
  static constexpr int kErrOutputHalf = -3;  // output array (half spectrum) not allocated
  static constexpr int kErrArgument = -4;    // N not a power of 4 up to 16384, or decimation < 1

  FFT();  // N = 4096, decimation 1, full spectrum
  FFT(int N, int decimation, bool full);
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;

  // Butterflies, digit-reversal swaps and the power step. Returns 0, or -1
  // (nothing touched) when the object's set-up failed or an argument is null.
  int DoFFT(float* data, const float* twiddles);
  // Prints N and the swap count under the trace bit.
  void Sanity() const;

  std::unique_ptr<float[]> magnitude_buff;
  std::unique_ptr<uint16_t[]> IIndex;
  std::unique_ptr<uint16_t[]> JIndex;
  int swap_count = 0;
  int N = 0;
  int decimation = 0;
  int output_bins = 0;
  uint8_t full = 0;
  int setup_result = 0;

 private:
  int Setup();
};

// The three steps as free functions on caller arrays.
// Builds the swap list for n (at most 65536) into i_index/j_index (n entries
// each) and stores the pair count; returns 0, or -1 for a bad n or null array.
int FftBuildSwapList(int n, uint16_t* i_index, uint16_t* j_index, int* count);
void FftApplySwaps(float* data, const uint16_t* i_index, const uint16_t* j_index, int count);
// Power output into out[2 ...], by the rules of FFT::DoFFT.
void FftPower(bool full, int output_bins, int decimation, const float* data, float* out);
