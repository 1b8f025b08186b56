// 32-bit fixed-point radix-4 FFT.
//
// In place on N interleaved signed 32-bit (re, im) samples with a Q22 twiddle
// table (kTwiddle1024Q22 for N = 1024). Sums wrap at 32 bits and the
// transform is unscaled; keeping the input small enough is the caller's
// business. Output step into magnitude_buff (N entries):
//  - half spectrum (full clear): entries 0 .. N/2 - 1 hold the power of bins
//    0 .. N/2 - 1, divided by 2^22 (scale set) or 2^46 (scale clear),
//    rounded; the upper half keeps its zeros;
//  - full spectrum: bin k goes to entry (k + N/2) mod N (zero frequency in
//    the middle), as power / 2^22 rounded (scale set) or as the magnitude
//    sqrt(power), saturating at the signed 32-bit limits (scale clear).
#pragma once

#include <cstdint>
#include <memory>

class fft_int {
 public:
  fft_int(int N, bool full, bool scale);
  fft_int(const fft_int&) = delete;
  fft_int& operator=(const fft_int&) = delete;

  // Butterflies, swaps and the output step. Returns 0, or -1 (nothing
  // touched) when the object could not be set up or an argument is null.
  int DoFFT(int32_t* data, const int32_t* twiddles);

  std::unique_ptr<uint32_t[]> magnitude_buff;
  std::unique_ptr<uint16_t[]> IIndex;
  std::unique_ptr<uint16_t[]> JIndex;
  int swap_count = 0;
  int N = 0;
  uint8_t full = 0;
  uint8_t scale = 0;
};

void FftApplySwaps(int32_t* data, const uint16_t* i_index, const uint16_t* j_index, int count);
