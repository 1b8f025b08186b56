#include "dsp/fft_simd.h"

// The vector arithmetic below passes 256-bit values between always-inlined
// functions only; none of them exists out of line with the AVX calling
// convention, so the compiler's ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/fft_core.h"

// The kernels use GCC's generic vector extensions; other compilers (clang, for the
// fuzz build) take the scalar path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

// The intrinsics header fills "don't care" vector operands with a variable
// initialised from itself, which the uninitialised-value warnings report
// once its functions are inlined into the kernels below.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// No product may be fused into a sum (AVX-512 brings the FMA instructions
// along): that keeps every lane's rounding that of the scalar path.
#define KOVA_AVX2 __attribute__((target("avx2"), optimize("fp-contract=off")))
#define KOVA_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))

namespace {

typedef float VecF8 __attribute__((vector_size(32)));
typedef float VecF16 __attribute__((vector_size(64)));
typedef int VecInt8 __attribute__((vector_size(32)));
typedef int VecInt16 __attribute__((vector_size(64)));

// Twiddles of one vector of butterflies: co = (co, co) and sn = (si, -si) in
// each complex slot. Negating si is exact, and (-si)*u is exactly -(si*u).
template <class V>
struct VecTwiddle {
  V co;
  V sn;
};

// Interleaved complex values, L floats per vector V (VI: the integer vector
// of the same shape). Written with the compiler's generic vector operations,
// so that the butterfly template instantiated on it inlines into the AVX2 and
// AVX-512 kernels below.
template <class V, class VI, int L>
struct VecArith {
  [[gnu::always_inline]] static V Add(V a, V b) { return a + b; }
  [[gnu::always_inline]] static V Sub(V a, V b) { return a - b; }
  // (re, im) -> (im, re) in every complex slot.
  [[gnu::always_inline]] static V SwapPairs(V v) {
    VI m;
    for (int k = 0; k < L; ++k) m[k] = k ^ 1;
    return __builtin_shuffle(v, m);
  }
  // Sign flip of the imaginary slots (exact, as the scalar negation).
  [[gnu::always_inline]] static V NegateIm(V v) {
    VI m;
    for (int k = 0; k < L; ++k) m[k] = (k & 1) ? static_cast<int>(0x80000000u) : 0;
    return reinterpret_cast<V>(reinterpret_cast<VI>(v) ^ m);
  }
  [[gnu::always_inline]] static V MulMinusJ(V v) { return NegateIm(SwapPairs(v)); }
  // (co*u + si*w, co*w + (-si)*u); the latter equals co*w - si*u exactly.
  [[gnu::always_inline]] static V Rotate(const VecTwiddle<V>& t, V v) { return t.co * v + t.sn * SwapPairs(v); }
};

using Vec8Arith = VecArith<VecF8, VecInt8, 8>;
using Vec16Arith = VecArith<VecF16, VecInt16, 16>;

KOVA_AVX2 inline __m128 LoadTwoPairs(const float* a, const float* b) {
  const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
  return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b));
}

// Twiddles of index j*mult .. (j+3)*mult.
KOVA_AVX2 inline VecTwiddle<VecF8> LoadTwiddles(const float* tw, int j, int mult) {
  __m256 pairs;
  if (mult == 1) {
    pairs = _mm256_loadu_ps(tw + 2 * j);
  } else {
    const __m128 lo = LoadTwoPairs(tw + 2 * j * mult, tw + 2 * (j + 1) * mult);
    const __m128 hi = LoadTwoPairs(tw + 2 * (j + 2) * mult, tw + 2 * (j + 3) * mult);
    pairs = _mm256_set_m128(hi, lo);
  }
  return {_mm256_moveldup_ps(pairs), Vec8Arith::NegateIm(_mm256_movehdup_ps(pairs))};
}

// Transposes a 4x4 matrix of complex values (one row per vector).
KOVA_AVX2 inline void Transpose4(VecF8& r0, VecF8& r1, VecF8& r2, VecF8& r3) {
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
      const VecTwiddle<VecF8> t1 = LoadTwiddles(tw, j, step), t2 = LoadTwiddles(tw, j, 2 * step),
                               t3 = LoadTwiddles(tw, j, 3 * step);
      for (int i = j; i < n; i += span) {
        float* p = x + 2 * i;
        VecF8 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 2 * q);
        VecF8 x2 = _mm256_loadu_ps(p + 4 * q), x3 = _mm256_loadu_ps(p + 6 * q);
        Butterfly<Vec8Arith>(x0, x1, x2, x3, t1, t2, t3);
        _mm256_storeu_ps(p, x0);
        _mm256_storeu_ps(p + 2 * q, x1);
        _mm256_storeu_ps(p + 4 * q, x2);
        _mm256_storeu_ps(p + 6 * q, x3);
      }
    }
  }
  // Last stage (span 4, every twiddle index 0): four groups of four points
  // are transposed so that each vector holds one leg of four groups.
  const VecTwiddle<VecF8> t0 = LoadTwiddles(tw, 0, 0);
  for (int g = 0; g < n; g += 16) {
    float* p = x + 2 * g;
    VecF8 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 8);
    VecF8 x2 = _mm256_loadu_ps(p + 16), x3 = _mm256_loadu_ps(p + 24);
    Transpose4(x0, x1, x2, x3);
    Butterfly<Vec8Arith>(x0, x1, x2, x3, t0, t0, t0);
    Transpose4(x0, x1, x2, x3);
    _mm256_storeu_ps(p, x0);
    _mm256_storeu_ps(p + 8, x1);
    _mm256_storeu_ps(p + 16, x2);
    _mm256_storeu_ps(p + 24, x3);
  }
}

// Twiddles of index j*mult .. (j+7)*mult.
KOVA_AVX512 inline VecTwiddle<VecF16> LoadTwiddles16(const float* tw, int j, int mult) {
  __m512 pairs;
  if (mult == 1) {
    pairs = _mm512_loadu_ps(tw + 2 * j);
  } else {
    const __m256i index = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                             _mm256_set1_epi32(mult));
    // One (cos, sin) pair per 8 bytes.
    pairs = _mm512_castpd_ps(_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, index, tw, 8));
  }
  const VecF16 co = __builtin_shuffle(VecF16(pairs), VecInt16{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14});
  const VecF16 si = __builtin_shuffle(VecF16(pairs), VecInt16{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15});
  return {co, Vec16Arith::NegateIm(si)};
}

KOVA_AVX512 inline VecF16 Join(const float* lo, const float* hi) {
  const __m512d v = _mm512_castpd256_pd512(_mm256_castps_pd(_mm256_loadu_ps(lo)));
  return _mm512_castpd_ps(_mm512_insertf64x4(v, _mm256_castps_pd(_mm256_loadu_ps(hi)), 1));
}

KOVA_AVX512 inline void Split(__m512 v, float* lo, float* hi) {
  _mm256_storeu_ps(lo, _mm512_castps512_ps256(v));
  _mm256_storeu_ps(hi, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Regroups eight groups of four points (two groups per vector) into one
// vector per leg, and back.
KOVA_AVX512 inline void GatherLegs(VecF16& v0, VecF16& v1, VecF16& v2, VecF16& v3) {
  const __m512i pair_lo = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13), pair_hi = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
  const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512d a = _mm512_castps_pd(v0), b = _mm512_castps_pd(v1), c = _mm512_castps_pd(v2), d = _mm512_castps_pd(v3);
  const __m512d t0 = _mm512_permutex2var_pd(a, pair_lo, b), t1 = _mm512_permutex2var_pd(a, pair_hi, b);
  const __m512d t2 = _mm512_permutex2var_pd(c, pair_lo, d), t3 = _mm512_permutex2var_pd(c, pair_hi, d);
  v0 = _mm512_castpd_ps(_mm512_permutex2var_pd(t0, even, t2));
  v1 = _mm512_castpd_ps(_mm512_permutex2var_pd(t0, odd, t2));
  v2 = _mm512_castpd_ps(_mm512_permutex2var_pd(t1, even, t3));
  v3 = _mm512_castpd_ps(_mm512_permutex2var_pd(t1, odd, t3));
}

KOVA_AVX512 inline void ScatterLegs(VecF16& v0, VecF16& v1, VecF16& v2, VecF16& v3) {
  const __m512i il_lo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), il_hi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  const __m512i join_lo = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), join_hi = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512d c0 = _mm512_castps_pd(v0), c1 = _mm512_castps_pd(v1), c2 = _mm512_castps_pd(v2), c3 = _mm512_castps_pd(v3);
  const __m512d t0 = _mm512_permutex2var_pd(c0, il_lo, c1), t2 = _mm512_permutex2var_pd(c0, il_hi, c1);
  const __m512d t1 = _mm512_permutex2var_pd(c2, il_lo, c3), t3 = _mm512_permutex2var_pd(c2, il_hi, c3);
  v0 = _mm512_castpd_ps(_mm512_permutex2var_pd(t0, join_lo, t1));
  v1 = _mm512_castpd_ps(_mm512_permutex2var_pd(t0, join_hi, t1));
  v2 = _mm512_castpd_ps(_mm512_permutex2var_pd(t2, join_lo, t3));
  v3 = _mm512_castpd_ps(_mm512_permutex2var_pd(t2, join_hi, t3));
}

// n at least 64: eight butterflies per vector in every stage.
KOVA_AVX512 void Avx512Butterflies(float* x, const float* tw, int n) {
  using fft_core::Butterfly;
  int span = n;
  int step = 1;
  for (; span >= 32; span /= 4, step *= 4) {  // lanes: eight consecutive j of one group
    const int q = span / 4;
    for (int j = 0; j < q; j += 8) {
      const VecTwiddle<VecF16> t1 = LoadTwiddles16(tw, j, step), t2 = LoadTwiddles16(tw, j, 2 * step),
                               t3 = LoadTwiddles16(tw, j, 3 * step);
      for (int i = j; i < n; i += span) {
        float* p = x + 2 * i;
        VecF16 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 2 * q);
        VecF16 x2 = _mm512_loadu_ps(p + 4 * q), x3 = _mm512_loadu_ps(p + 6 * q);
        Butterfly<Vec16Arith>(x0, x1, x2, x3, t1, t2, t3);
        _mm512_storeu_ps(p, x0);
        _mm512_storeu_ps(p + 2 * q, x1);
        _mm512_storeu_ps(p + 4 * q, x2);
        _mm512_storeu_ps(p + 6 * q, x3);
      }
    }
  }
  {  // span 16: lanes are the four j of two neighbouring groups
    VecTwiddle<VecF16> t[3];
    for (int leg = 0; leg < 3; ++leg) {
      const VecTwiddle<VecF8> h = LoadTwiddles(tw, 0, (leg + 1) * step);
      t[leg] = {_mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(h.co))),
                _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(h.sn)))};
    }
    for (int g = 0; g < n; g += 32) {
      float* p = x + 2 * g;
      VecF16 x0 = Join(p, p + 32), x1 = Join(p + 8, p + 40), x2 = Join(p + 16, p + 48), x3 = Join(p + 24, p + 56);
      Butterfly<Vec16Arith>(x0, x1, x2, x3, t[0], t[1], t[2]);
      Split(x0, p, p + 32);
      Split(x1, p + 8, p + 40);
      Split(x2, p + 16, p + 48);
      Split(x3, p + 24, p + 56);
    }
  }
  // span 4, every twiddle index 0: eight groups of four points at a time.
  const VecTwiddle<VecF16> t0 = LoadTwiddles16(tw, 0, 0);
  for (int g = 0; g < n; g += 32) {
    float* p = x + 2 * g;
    VecF16 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 16);
    VecF16 x2 = _mm512_loadu_ps(p + 32), x3 = _mm512_loadu_ps(p + 48);
    GatherLegs(x0, x1, x2, x3);
    Butterfly<Vec16Arith>(x0, x1, x2, x3, t0, t0, t0);
    ScatterLegs(x0, x1, x2, x3);
    _mm512_storeu_ps(p, x0);
    _mm512_storeu_ps(p + 16, x1);
    _mm512_storeu_ps(p + 32, x2);
    _mm512_storeu_ps(p + 48, x3);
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

namespace {

struct CpuFeatures {
  bool avx2;
  bool avx512;
};

// Looked up once, on first use (after start-up has initialised the
// compiler's processor table, which this also makes sure of).
const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
  }();
  return features;
}

}  // namespace

bool fft_simd::Available() { return Cpu().avx2; }

bool fft_simd::FloatButterflies(float* data, const float* twiddles, int n, Kernel kernel) {
  if (!Cpu().avx2 || n < 16 || !fft_core::IsPowerOfFour(n)) return false;
  if (kernel == Kernel::kWidest && Cpu().avx512 && n >= 64)
    Avx512Butterflies(data, twiddles, n);
  else
    Avx2Butterflies(data, twiddles, n);
  return true;
}

bool fft_simd::FloatPower(const float* data, int count, float* out) {
  if (!Cpu().avx2) return false;
  Avx2Power(data, count, out);
  return true;
}

#else

bool fft_simd::Available() { return false; }
bool fft_simd::FloatButterflies(float*, const float*, int, Kernel) { return false; }
bool fft_simd::FloatPower(const float*, int, float*) { return false; }

#endif
