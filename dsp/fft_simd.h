// Vector fast path of the single-precision FFT (x86-64 with AVX2 or AVX-512).
//
// It runs the same butterflies (fft_core::Butterfly) on four or eight complex
// values per vector and gives bit-identical results: every lane performs exactly
// the additions and products of the scalar path, in the same order, and no
// multiply-add is fused. Moving values between lanes and places (transposes,
// the digit reversal) never changes them.
#pragma once

#include <cstdint>

#include "dsp/fft_tables.h"

namespace fft_simd {

// True when the vector path can run here (the processor has AVX2).
bool Available();

// Which kernel runs: the widest the processor has (AVX-512 from 64 points
// on, else AVX2), or AVX2 even where AVX-512 is there (for tests).
enum class Kernel { kWidest, kAvx2 };

// All butterfly stages of an in-place transform of n points (a power of 4,
// at least 16); false, with nothing done, when the vector path is not
// available or n is too small.
bool FloatButterflies(float* data, const float* twiddles, int n, Kernel kernel = Kernel::kWidest);

// The whole transform of n points (a power of 4, at least 64) in natural
// order, as the butterflies followed by the digit-reversal swaps leave it,
// and, unless power is null, re^2 + im^2 of bins 0 .. power_bins - 1 (a
// multiple of 8 up to n) into power. False, with nothing done, where the
// processor lacks AVX-512 or n is outside that range.
bool FloatTransform(float* data, const float* twiddles, int n, float* power, int power_bins);

// re^2 + im^2 of `count` consecutive complex values into out; false, with
// nothing done, when the vector path is not available.
bool FloatPower(const float* data, int count, float* out);

// The butterfly stages of the 32-bit transform (fft_core::Butterflies over
// Int32Ops), four (AVX2) or eight (AVX-512, in the stages that have eight
// butterflies per twiddle group) butterflies per vector in every stage: the
// same wrapping sums, exact products and rounding, so bit-identical. False,
// with nothing done, where the processor lacks AVX2 or n is not a power of 4
// of at least 16.
bool Int32Butterflies(int32_t* data, const int32_t* twiddles, int n, Kernel kernel = Kernel::kWidest);

// The butterfly stages of the 64-bit transform (fft_core::Butterflies over
// Int64Ops), four butterflies per vector in every stage that has at least
// four: the same sums and products modulo 2^64 and the same rounding shifts,
// so bit-identical. False, with nothing done, where the processor lacks
// AVX-512 (F and DQ) or n is not a power of 4 of at least 16.
bool Int64Butterflies(Int64Complex* data, const Int64Complex* twiddles, int n);

// out[k] = re^2 + im^2 of data[k] modulo 2^64 (as unsigned products) for
// k < count, eight at a time; returns how many it did (a multiple of 8, 0
// without AVX-512 F and DQ).
int Int64Powers(const Int64Complex* data, int count, uint64_t* out);

}  // namespace fft_simd
