/*
 * Runs a 32-bit fixed-point FFT in place and reduces its bins into magnitude_buff. The constructor
 * checks the length, allocates the zeroed output and the swap index pair, and builds the swap list
 * once. DoFFT then runs the butterflies (the vector kernel if it accepts the call, the scalar
 * template otherwise), then those swaps, then the output step.
 */
#include "dsp/fft_int.h"

#include <cmath>
#include <limits>
#include <new>

#include "dsp/fft_core.h"
#include "dsp/fft_simd.h"
#include "framework/log.h"

// A bad length returns here with every buffer still null, so each later DoFFT call returns -1.
fft_int::fft_int(int n, bool is_full, bool is_scale) : N(n), full(is_full ? 1 : 0), scale(is_scale ? 1 : 0) {
  if (!fft_core::IsPowerOfFour(N)) {
    ERR_PRINT("fft_int::error - bad length %d\n", N);
    return;
  }
  IIndex.reset(new (std::nothrow) uint16_t[N]);
  JIndex.reset(new (std::nothrow) uint16_t[N]);
  if (!IIndex || !JIndex) ERR_PRINT("fft_int::error - creating IIndex,JIndex \n");
  // The () zeroes the buffer, so a half-spectrum object keeps zeros in entries N/2 .. N-1.
  magnitude_buff.reset(new (std::nothrow) uint32_t[N]());
  if (!magnitude_buff) ERR_PRINT("fft_int::error - creating magnitude_buff \n");
  if (IIndex && JIndex) swap_count = fft_core::BuildSwapList(N, IIndex.get(), JIndex.get());
}

void FftApplySwaps(int32_t* data, const uint16_t* i_index, const uint16_t* j_index, int count) {
  fft_core::ApplySwaps<fft_core::Int32Ops>(data, i_index, j_index, count);
}

namespace {

// Square root of a non-negative power, toward zero, saturating at INT32_MAX.
uint32_t SaturatedMagnitude(uint64_t power) {
  const double m = std::sqrt(static_cast<double>(power));
  if (m >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<uint32_t>(static_cast<int32_t>(m));
}

}  // namespace

int fft_int::DoFFT(int32_t* data, const int32_t* twiddles) {
  if (!IIndex || !JIndex || !magnitude_buff || data == nullptr || twiddles == nullptr) return -1;
  if (!fft_simd::Int32Butterflies(data, twiddles, N)) fft_core::Butterflies<fft_core::Int32Ops>(data, twiddles, N);
  FftApplySwaps(data, IIndex.get(), JIndex.get(), swap_count);

  const int half = N / 2;
  const int bins = full ? N : half;
  for (int k = 0; k < bins; ++k) {
    const int64_t re = data[2 * k], im = data[2 * k + 1];
    // Each square is below 2^63; only their sum can wrap (both at -2^31).
    const uint64_t sum = static_cast<uint64_t>(re * re) + static_cast<uint64_t>(im * im);
    const int64_t p = static_cast<int64_t>(sum);
    uint32_t value;
    if (scale)
      value = static_cast<uint32_t>(fft_core::RoundQ22(p));
    else if (!full)
      value = static_cast<uint32_t>(((p >> 45) + 1) >> 1);
    else
      value = SaturatedMagnitude(sum);
    // With N = 16, bin 0 goes to entry 8 and bin 8 goes to entry 0.
    magnitude_buff[full ? (k + half) % N : k] = value;
  }
  return 0;
}
