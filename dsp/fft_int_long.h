// 64-bit fixed-point radix-4 FFT.
//
// In place on N complex samples of two signed 64-bit components with a Q22
// twiddle table (g_Twiddle1024 for N = 1024); sums and products wrap at 64
// bits, the transform is unscaled. Output step into magnitude_buff (N
// entries), with P = re^2 + im^2 modulo 2^64:
//  - full spectrum: bin k's P goes to entry (k + N/2) mod N, unscaled;
//  - half spectrum: entries 0 .. N/2 - 1 hold P / 2^22 rounded (P unsigned).
// Every constructor first (re)writes the shared 64-bit tables (fft_tables.h).
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/fft_tables.h"

class fft_int_long {
 public:
  fft_int_long(int N, bool full);
  fft_int_long(const fft_int_long&) = delete;
  fft_int_long& operator=(const fft_int_long&) = delete;

  // Butterflies, swaps and the output step. Returns 0, or -1 (nothing
  // touched) when the object could not be set up or an argument is null.
  int DoFFT(Int64Complex* data, const Int64Complex* twiddles);

  std::unique_ptr<uint64_t[]> magnitude_buff;
  std::unique_ptr<uint16_t[]> IIndex;
  std::unique_ptr<uint16_t[]> JIndex;
  int swap_count = 0;
  int N = 0;
  uint8_t full = 0;
};

void FftApplySwaps(Int64Complex* data, const uint16_t* i_index, const uint16_t* j_index, int count);
// Output step of `object` (its full flag) for n bins of data into out.
void FftLongOutput(const fft_int_long& object, int n, const Int64Complex* data, uint64_t* out);
// Integer square root by Newton steps from n/2 (at most 101 of them), within
// one of the true root; 0 and 1 give themselves, a negative n gives -1.
int64_t IntSqrt64(int64_t n);
