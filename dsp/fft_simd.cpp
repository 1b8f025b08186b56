#include "dsp/fft_simd.h"

// The vector arithmetic below passes 256-bit values between always-inlined
// functions only; none of them exists out of line with the AVX calling
// convention, so the compiler's ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/fft_core.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// AVX2 only: without the FMA extension the compiler cannot fuse a product
// into a sum, which keeps every lane's rounding that of the scalar path.
#define KOVA_AVX2 __attribute__((target("avx2")))

namespace {

// Four twiddles, each (co, si) duplicated over the real and imaginary slot.
struct VecTwiddle {
  __m256 co;
  __m256 si;
};

typedef int VecInt __attribute__((vector_size(32)));

// Four interleaved complex values per vector. Written with the compiler's
// generic vector operations, so that the butterfly template instantiated on
// it inlines into the AVX2 kernels below.
struct VecArith {
  [[gnu::always_inline]] static __m256 Add(__m256 a, __m256 b) { return a + b; }
  [[gnu::always_inline]] static __m256 Sub(__m256 a, __m256 b) { return a - b; }
  // (re, im) -> (im, re) in every complex slot.
  [[gnu::always_inline]] static __m256 SwapPairs(__m256 v) {
    return __builtin_shuffle(v, VecInt{1, 0, 3, 2, 5, 4, 7, 6});
  }
  // Sign flip of the imaginary slots (exact, as the scalar negation).
  [[gnu::always_inline]] static __m256 NegateIm(__m256 v) {
    constexpr int s = static_cast<int>(0x80000000u);
    return reinterpret_cast<__m256>(reinterpret_cast<VecInt>(v) ^ VecInt{0, s, 0, s, 0, s, 0, s});
  }
  [[gnu::always_inline]] static __m256 MulMinusJ(__m256 v) { return NegateIm(SwapPairs(v)); }
  // (co*u + si*w, co*w + (-(si*u))); the latter equals co*w - si*u exactly.
  [[gnu::always_inline]] static __m256 Rotate(const VecTwiddle& t, __m256 v) {
    return t.co * v + NegateIm(t.si * SwapPairs(v));
  }
};

KOVA_AVX2 inline __m128 LoadTwoPairs(const float* a, const float* b) {
  const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
  return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b));
}

// Twiddles of index j*mult .. (j+3)*mult.
KOVA_AVX2 inline VecTwiddle LoadTwiddles(const float* tw, int j, int mult) {
  __m256 pairs;
  if (mult == 1) {
    pairs = _mm256_loadu_ps(tw + 2 * j);
  } else {
    const __m128 lo = LoadTwoPairs(tw + 2 * j * mult, tw + 2 * (j + 1) * mult);
    const __m128 hi = LoadTwoPairs(tw + 2 * (j + 2) * mult, tw + 2 * (j + 3) * mult);
    pairs = _mm256_set_m128(hi, lo);
  }
  return {_mm256_moveldup_ps(pairs), _mm256_movehdup_ps(pairs)};
}

// Transposes a 4x4 matrix of complex values (one row per vector).
KOVA_AVX2 inline void Transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256d a = _mm256_castps_pd(r0), b = _mm256_castps_pd(r1);
  const __m256d c = _mm256_castps_pd(r2), d = _mm256_castps_pd(r3);
  const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
  r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
  r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
  r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

KOVA_AVX2 void Avx2Butterflies(float* x, const float* tw, int n) {
  using fft_core::Butterfly;
  int span = n;
  int step = 1;
  // Stages with at least four butterflies per group: the lanes are four
  // consecutive j of one group, so every leg is one contiguous vector.
  for (; span >= 16; span /= 4, step *= 4) {
    const int q = span / 4;
    for (int j = 0; j < q; j += 4) {
      const VecTwiddle t1 = LoadTwiddles(tw, j, step), t2 = LoadTwiddles(tw, j, 2 * step),
                       t3 = LoadTwiddles(tw, j, 3 * step);
      for (int i = j; i < n; i += span) {
        float* p = x + 2 * i;
        __m256 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 2 * q);
        __m256 x2 = _mm256_loadu_ps(p + 4 * q), x3 = _mm256_loadu_ps(p + 6 * q);
        Butterfly<VecArith>(x0, x1, x2, x3, t1, t2, t3);
        _mm256_storeu_ps(p, x0);
        _mm256_storeu_ps(p + 2 * q, x1);
        _mm256_storeu_ps(p + 4 * q, x2);
        _mm256_storeu_ps(p + 6 * q, x3);
      }
    }
  }
  // Last stage (span 4, every twiddle index 0): four groups of four points
  // are transposed so that each vector holds one leg of four groups.
  const VecTwiddle t0 = LoadTwiddles(tw, 0, 0);
  for (int g = 0; g < n; g += 16) {
    float* p = x + 2 * g;
    __m256 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 8);
    __m256 x2 = _mm256_loadu_ps(p + 16), x3 = _mm256_loadu_ps(p + 24);
    Transpose4(x0, x1, x2, x3);
    Butterfly<VecArith>(x0, x1, x2, x3, t0, t0, t0);
    Transpose4(x0, x1, x2, x3);
    _mm256_storeu_ps(p, x0);
    _mm256_storeu_ps(p + 8, x1);
    _mm256_storeu_ps(p + 16, x2);
    _mm256_storeu_ps(p + 24, x3);
  }
}

KOVA_AVX2 void Avx2Power(const float* x, int count, float* out) {
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 a = _mm256_loadu_ps(x + 2 * k), b = _mm256_loadu_ps(x + 2 * k + 8);
    // Pairwise sums of the squares: re^2 + im^2 of each complex value.
    const __m256 h = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
    _mm256_storeu_ps(out + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h), 0xD8)));
  }
  for (; k < count; ++k) out[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
}

}  // namespace

bool fft_simd::Available() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

bool fft_simd::FloatButterflies(float* data, const float* twiddles, int n) {
  if (!Available() || n < 16 || !fft_core::IsPowerOfFour(n)) return false;
  Avx2Butterflies(data, twiddles, n);
  return true;
}

bool fft_simd::FloatPower(const float* data, int count, float* out) {
  if (!Available()) return false;
  Avx2Power(data, count, out);
  return true;
}

#else

bool fft_simd::Available() { return false; }
bool fft_simd::FloatButterflies(float*, const float*, int) { return false; }
bool fft_simd::FloatPower(const float*, int, float*) { return false; }

#endif
