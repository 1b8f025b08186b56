/*
 * Runs a 64-bit fixed-point FFT in place and writes each bin's power into magnitude_buff. The
 * constructor prepares the tables and the swap list as the 32-bit class does. DoFFT chains the
 * butterflies, the swaps and FftLongOutput, which uses the vector power kernel for as many bins as
 * it handles and finishes the rest in scalar code. IntSqrt64 is a separate integer square root.
 */
#include "dsp/fft_int_long.h"

#include <new>

#include "dsp/fft_core.h"
#include "dsp/fft_simd.h"
#include "framework/log.h"

fft_int_long::fft_int_long(int n, bool is_full) : N(n), full(is_full ? 1 : 0) {
  // This runs before the length check, so even a rejected length rewrites the shared tables.
  FillLongTables();
  if (!fft_core::IsPowerOfFour(N)) {
    ERR_PRINT("fft_int_long::error - bad length %d\n", N);
    return;
  }
  IIndex.reset(new (std::nothrow) uint16_t[N]);
  JIndex.reset(new (std::nothrow) uint16_t[N]);
  if (!IIndex || !JIndex) ERR_PRINT("fft_int_long::error - creating IIndex,JIndex \n");
  magnitude_buff.reset(new (std::nothrow) uint64_t[N]());
  if (!magnitude_buff) ERR_PRINT("fft_int_long::error - creating magnitude_buff \n");
  if (IIndex && JIndex) swap_count = fft_core::BuildSwapList(N, IIndex.get(), JIndex.get());
}

void FftApplySwaps(Int64Complex* data, const uint16_t* i_index, const uint16_t* j_index, int count) {
  fft_core::ApplySwaps<fft_core::Int64Ops>(data, i_index, j_index, count);
}

namespace {
uint64_t PowerOf(const Int64Complex& x) {
  return fft_core::Int64Ops::Mul(x.re, x.re) + fft_core::Int64Ops::Mul(x.im, x.im);
}
}  // namespace

void FftLongOutput(const fft_int_long& object, int n, const Int64Complex* data, uint64_t* out) {
  const int half = n / 2;
  if (!object.full) {
    // Rounds P / 2^22: for P = 3 * 2^21, (3 + 1) >> 1 gives 2.
    for (int k = 0; k < half; ++k) out[k] = ((PowerOf(data[k]) >> 21) + 1) >> 1;
    return;
  }
  // Bin k goes to (k + n/2) mod n: the halves change places.
  for (int k = fft_simd::Int64Powers(data, half, out + half); k < half; ++k) out[k + half] = PowerOf(data[k]);
  for (int k = half + fft_simd::Int64Powers(data + half, half, out); k < n; ++k) out[k - half] = PowerOf(data[k]);
}

int fft_int_long::DoFFT(Int64Complex* data, const Int64Complex* twiddles) {
  if (!IIndex || !JIndex || !magnitude_buff || data == nullptr || twiddles == nullptr) return -1;
  if (!fft_simd::Int64Butterflies(data, twiddles, N)) fft_core::Butterflies<fft_core::Int64Ops>(data, twiddles, N);
  FftApplySwaps(data, IIndex.get(), JIndex.get(), swap_count);
  FftLongOutput(*this, N, data, magnitude_buff.get());
  return 0;
}

int64_t IntSqrt64(int64_t n) {
  if (n < 0) return -1;
  if (n < 2) return n;
  int64_t x = n / 2;
  int64_t q = 0;
  for (int step = 0; step < 101; ++step) {
    const int64_t d = x - q;
    if (d >= -1 && d <= 1) break;
    q = n / x;
    x = (x + q) / 2;
  }
  // The Newton steps leave x and q within one of each other, and the larger one is kept. For
  // example, n = 10 steps to x = 3 and q = 2, and gives 3.
  return x > q ? x : q;
}
