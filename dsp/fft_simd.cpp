#include "dsp/fft_simd.h"

// The vector arithmetic below passes 256-bit values between always-inlined
// functions only; none of them exists out of line with the AVX calling
// convention, so the compiler's ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/fft_core.h"
#include "dsp/vector_path.h"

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

// Twiddles of index j*mult .. (j+7)*mult. Reads at most one entry past
// (j+7)*mult (for mult 2), never past the last one a transform uses.
KOVA_AVX512 inline VecTwiddle<VecF16> LoadTwiddles16(const float* tw, int j, int mult) {
  const double* pair = reinterpret_cast<const double*>(tw);  // one (cos, sin) pair per 8 bytes
  __m512d pairs;
  if (mult == 1) {
    pairs = _mm512_loadu_pd(pair + j);
  } else if (mult == 2) {  // every second of 16 consecutive pairs
    pairs = _mm512_permutex2var_pd(_mm512_loadu_pd(pair + 2 * j), _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14),
                                   _mm512_loadu_pd(pair + 2 * j + 8));
  } else if (mult == 3) {  // every third of 22 consecutive pairs: offsets 0 .. 15, then 18 and 21
    const __m512d first = _mm512_permutex2var_pd(_mm512_loadu_pd(pair + 3 * j), _mm512_setr_epi64(0, 3, 6, 9, 12, 15, 0, 0),
                                                 _mm512_loadu_pd(pair + 3 * j + 8));
    pairs = _mm512_permutex2var_pd(first, _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 12, 15), _mm512_loadu_pd(pair + 3 * j + 14));
  } else {
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(j * mult), _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                                                         _mm256_set1_epi32(mult)));
    pairs = _mm512_i32gather_pd(index, pair, 8);
  }
  const VecF16 co = __builtin_shuffle(VecF16(_mm512_castpd_ps(pairs)), VecInt16{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14});
  const VecF16 si = __builtin_shuffle(VecF16(_mm512_castpd_ps(pairs)), VecInt16{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15});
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

// One stage of span 64 or more; lanes: eight consecutive j of one group.
KOVA_AVX512 void Avx512Stage(float* x, const float* tw, int n, int span, int step) {
  using fft_core::Butterfly;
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

// Two stages in one pass over the data: span (256 or more) and span / 4.
// Point g + u*q + v*r + w of a group g (q = span/4, r = span/16, w < r) is
// leg u of the first stage's butterfly j = v*r + w and then leg v of the
// second stage's butterfly w in group g + u*q; the 16 vectors of eight
// consecutive w go through both stages in registers.
KOVA_AVX512 void Avx512TwoStages(float* x, const float* tw, int n, int span, int step) {
  using fft_core::Butterfly;
  const int q = span / 4, r = span / 16;
  for (int w = 0; w < r; w += 8) {
    VecTwiddle<VecF16> first[4][3], second[3];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
#pragma GCC unroll 3
      for (int leg = 0; leg < 3; ++leg) first[v][leg] = LoadTwiddles16(tw, v * r + w, (leg + 1) * step);
    }
#pragma GCC unroll 3
    for (int leg = 0; leg < 3; ++leg) second[leg] = LoadTwiddles16(tw, w, (leg + 1) * 4 * step);
    for (int g = w; g < n; g += span) {
      float* p = x + 2 * g;
      VecF16 d[4][4];
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) d[k / 4][k % 4] = _mm512_loadu_ps(p + 2 * ((k / 4) * q + (k % 4) * r));
#pragma GCC unroll 4
      for (int v = 0; v < 4; ++v) Butterfly<Vec16Arith>(d[0][v], d[1][v], d[2][v], d[3][v], first[v][0], first[v][1], first[v][2]);
#pragma GCC unroll 4
      for (int u = 0; u < 4; ++u) Butterfly<Vec16Arith>(d[u][0], d[u][1], d[u][2], d[u][3], second[0], second[1], second[2]);
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) _mm512_storeu_ps(p + 2 * ((k / 4) * q + (k % 4) * r), d[k / 4][k % 4]);
    }
  }
}

// The stages of span 64 and more: the first alone (one group, its twiddles
// serve one butterfly each), the others two per pass where they pair up.
// Returns the twiddle step of the next stage, of span 16.
KOVA_AVX512 int Avx512WideStages(float* x, const float* tw, int n) {
  int span = n;
  int step = 1;
  while (span >= 64) {
    if (span >= 256 && span < n) {
      Avx512TwoStages(x, tw, n, span, step);
      span /= 16;
      step *= 16;
    } else {
      Avx512Stage(x, tw, n, span, step);
      span /= 4;
      step *= 4;
    }
  }
  return step;
}

// n at least 64: eight butterflies per vector in every stage.
KOVA_AVX512 void Avx512Butterflies(float* x, const float* tw, int n) {
  using fft_core::Butterfly;
  const int step = Avx512WideStages(x, tw, n);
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

// Table entry m in every complex slot: co = (co, co), sn = (si, -si).
template <class V>
[[gnu::always_inline]] inline VecTwiddle<V> BroadcastTwiddle(const float* tw, int m) {
  constexpr int kLanes = sizeof(V) / sizeof(float);
  const float co = tw[2 * m], si = tw[2 * m + 1];
  VecTwiddle<V> t;
  for (int k = 0; k < kLanes; ++k) {
    t.co[k] = co;
    t.sn[k] = (k & 1) ? -si : si;
  }
  return t;
}

// The base-4 digit reversal of the two digits of k (0 .. 15).
constexpr int Reverse2(int k) { return (k & 3) * 4 + (k >> 2); }

// Transposes an 8x8 matrix of complex values, one row per vector.
KOVA_AVX512 inline void Transpose8(__m512d r[8]) {
  const __m512i pair_lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), pair_hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  __m512d a[8], b[8];
#pragma GCC unroll 16
  for (int k = 0; k < 8; k += 2) {
    a[k] = _mm512_unpacklo_pd(r[k], r[k + 1]);  // columns 0, 2, 4, 6 of rows k, k+1
    a[k + 1] = _mm512_unpackhi_pd(r[k], r[k + 1]);
  }
#pragma GCC unroll 16
  for (int k = 0; k < 8; k += 4) {
#pragma GCC unroll 16
    for (int odd = 0; odd < 2; ++odd) {
      b[k + odd] = _mm512_permutex2var_pd(a[k + odd], pair_lo, a[k + 2 + odd]);  // columns odd, odd+4
      b[k + 2 + odd] = _mm512_permutex2var_pd(a[k + odd], pair_hi, a[k + 2 + odd]);  // columns odd+2, odd+6
    }
  }
#pragma GCC unroll 16
  for (int c = 0; c < 4; ++c) {
    r[c] = _mm512_shuffle_f64x2(b[c], b[4 + c], 0x44);
    r[c + 4] = _mm512_shuffle_f64x2(b[c], b[4 + c], 0xEE);
  }
}

// The last two stages (span 16 and 4) with the digit reversal folded in.
//
// A point index of n = 4^m is i = a*(n/16) + b*16 + c with a and c two
// digits each and b the m - 4 digits between; its place in natural order is
// rev(c)*(n/16) + rev(b)*16 + rev(a). The last two stages transform each run
// of 16 points (fixed a and b, c = 0 .. 15) on its own. So the 256 points
// of one b (the "block") are loaded as 16 runs, transposed so that one vector
// holds point c of eight runs, transformed with one butterfly per lane, and
// each vector is stored as eight consecutive points of block rev(b): point c
// of run a lands at row rev(c), column rev(a). Blocks b and rev(b) trade
// places; the second of the pair is copied aside first. A block with
// rev(b) = b is transformed in place.
class FusedTail {
 public:
  KOVA_AVX512 FusedTail(float* x, const float* tw, int n, int step, float* power, int power_bins)
      : x_(x), rows_(n / 16), power_(power), power_bins_(power_bins) {
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 16
      for (int leg = 0; leg < 3; ++leg) t_[j][leg] = BroadcastTwiddle<VecF16>(tw, (leg + 1) * j * step);
    }
    t0_ = BroadcastTwiddle<VecF16>(tw, 0);
  }

  KOVA_AVX512 void Run() {
    const int blocks = rows_ / 16;
    for (int b = 0; b < blocks; ++b) {
      const int rb = ReverseDigits(b, blocks);
      if (rb < b) continue;
      float* block_b = x_ + 32 * b;
      if (rb == b) {  // in place
        Block(block_b, rows_, b);
        continue;
      }
      float* block_rb = x_ + 32 * rb;
      for (int a = 0; a < 16; ++a) {  // the second block aside
        const float* row = block_rb + 2 * a * rows_;
        _mm512_store_ps(copy_ + 32 * a, _mm512_loadu_ps(row));
        _mm512_store_ps(copy_ + 32 * a + 16, _mm512_loadu_ps(row + 16));
      }
      Block(block_b, rows_, rb);
      Block(copy_, 16, b);
    }
  }

 private:
  // Reverses the base-4 digits of k below `count` (a power of 4).
  static int ReverseDigits(int k, int count) {
    int r = 0;
    for (int m = count; m > 1; m /= 4) {
      r = r * 4 + (k & 3);
      k >>= 2;
    }
    return r;
  }

  // The 16 runs of one block, rows `stride` points apart from src, into
  // block `dest` of the data; src may be that block itself. The first half
  // of the runs fills columns 0 .. 7 of every row, so points 0 .. 7 of the
  // second half's runs are loaded before it stores.
  KOVA_AVX512 void Block(const float* src, int stride, int dest) {
    __m512d second_lo[8];
#pragma GCC unroll 16
    for (int half = 0; half < 2; ++half) {
      // Lane l takes run rev(8*half + l): it lands in column 8*half + l.
      __m512d lo[8], hi[8];
#pragma GCC unroll 16
      for (int l = 0; l < 8; ++l) {
        const float* row = src + 2 * Reverse2(8 * half + l) * stride;
        lo[l] = half == 0 ? _mm512_castps_pd(_mm512_loadu_ps(row)) : second_lo[l];
        hi[l] = _mm512_castps_pd(_mm512_loadu_ps(row + 16));
        if (half == 0) second_lo[l] = _mm512_castps_pd(_mm512_loadu_ps(src + 2 * Reverse2(8 + l) * stride));
      }
      Transpose8(lo);
      Transpose8(hi);
      VecF16 v[16];
#pragma GCC unroll 16
      for (int c = 0; c < 8; ++c) {
        v[c] = _mm512_castpd_ps(lo[c]);
        v[c + 8] = _mm512_castpd_ps(hi[c]);
      }
      using fft_core::Butterfly;
#pragma GCC unroll 16
      for (int j = 0; j < 4; ++j) Butterfly<Vec16Arith>(v[j], v[j + 4], v[j + 8], v[j + 12], t_[j][0], t_[j][1], t_[j][2]);
#pragma GCC unroll 16
      for (int j = 0; j < 16; j += 4) Butterfly<Vec16Arith>(v[j], v[j + 1], v[j + 2], v[j + 3], t0_, t0_, t0_);
      const int column = dest * 16 + 8 * half;
#pragma GCC unroll 16
      for (int c = 0; c < 16; ++c) _mm512_storeu_ps(x_ + 2 * (Reverse2(c) * rows_ + column), v[c]);
      if (power_ != nullptr) {
        // Bins rev(c)*rows + column .. +7; the two vectors of a pair are
        // c and c + 2, rows r and r + 8.
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
#pragma GCC unroll 16
        for (int c = 0; c < 16; ++c) {
          if (c & 2) continue;
          const int bin = Reverse2(c) * rows_ + column, bin2 = Reverse2(c + 2) * rows_ + column;
          const __m512 sq = v[c] * v[c], sq2 = v[c + 2] * v[c + 2];
          const __m512 sum = _mm512_add_ps(_mm512_permutex2var_ps(sq, even, sq2), _mm512_permutex2var_ps(sq, odd, sq2));
          if (bin < power_bins_) _mm256_storeu_ps(power_ + bin, _mm512_castps512_ps256(sum));
          if (bin2 < power_bins_) {
            _mm256_storeu_ps(power_ + bin2, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1)));
          }
        }
      }
    }
  }

  float* x_;
  int rows_;
  float* power_;
  int power_bins_;
  VecTwiddle<VecF16> t_[4][3];
  VecTwiddle<VecF16> t0_;
  alignas(64) float copy_[2 * 256];
};

// 64 points: the first stage in memory, then the runs of 16 points (a = 0
// .. 3, point i = 16a + c) held in registers, four per vector after a 4x4
// transpose: point c of run a lands at rev(c)*4 + a, so vector c is stored
// as the four points from rev(c)*4 on.
KOVA_AVX512 void Avx512Transform64(float* x, const float* tw, float* power, int power_bins) {
  using fft_core::Butterfly;
  Avx512Stage(x, tw, 64, 64, 1);
  VecF8 v[16];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    VecF8 r0 = _mm256_loadu_ps(x + 8 * k), r1 = _mm256_loadu_ps(x + 32 + 8 * k);
    VecF8 r2 = _mm256_loadu_ps(x + 64 + 8 * k), r3 = _mm256_loadu_ps(x + 96 + 8 * k);
    Transpose4(r0, r1, r2, r3);
    v[4 * k] = r0;
    v[4 * k + 1] = r1;
    v[4 * k + 2] = r2;
    v[4 * k + 3] = r3;
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    Butterfly<Vec8Arith>(v[j], v[j + 4], v[j + 8], v[j + 12], BroadcastTwiddle<VecF8>(tw, 4 * j),
                         BroadcastTwiddle<VecF8>(tw, 8 * j), BroadcastTwiddle<VecF8>(tw, 12 * j));
  }
  const VecTwiddle<VecF8> t0 = BroadcastTwiddle<VecF8>(tw, 0);
#pragma GCC unroll 4
  for (int j = 0; j < 16; j += 4) Butterfly<Vec8Arith>(v[j], v[j + 1], v[j + 2], v[j + 3], t0, t0, t0);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) _mm256_storeu_ps(x + 8 * Reverse2(c), v[c]);
  if (power == nullptr) return;
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) {
    if (c & 2) continue;
    // Pairwise sums of the squares of vectors c and c + 2, as the AVX2 power step.
    const __m256 h = _mm256_hadd_ps(v[c] * v[c], v[c + 2] * v[c + 2]);
    const __m256 sum = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h), 0xD8));
    const int bin = 4 * Reverse2(c), bin2 = 4 * Reverse2(c + 2);
    if (bin < power_bins) _mm_storeu_ps(power + bin, _mm256_castps256_ps128(sum));
    if (bin2 < power_bins) _mm_storeu_ps(power + bin2, _mm256_extractf128_ps(sum, 1));
  }
}

// n at least 64: the whole transform in natural order, and the power of
// bins 0 .. power_bins - 1 into power unless it is null.
KOVA_AVX512 void Avx512Transform(float* x, const float* tw, int n, float* power, int power_bins) {
  if (n == 64) {
    Avx512Transform64(x, tw, power, power_bins);
    return;
  }
  const int step = Avx512WideStages(x, tw, n);
  FusedTail tail(x, tw, n, step, power, power_bins);
  tail.Run();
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

// ---- 32-bit butterflies: four (re, im) pairs of 32-bit values per 256-bit vector ----

// The number rules of fft_core::Int32Ops on four complex values per vector:
// sums wrap at 32 bits, each product is the exact 64-bit product of two 32-bit
// values, their sum wraps at 64 bits and is rounded from Q22. Only bits 0..31
// of the rounded value are kept, which a logical shift gives as well as an
// arithmetic one, and ((p >> 21) + 1) >> 1 is (p + 2^21) >> 22 in those bits.
struct Int32Avx2Arith {
  KOVA_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  KOVA_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  // (re, im) -> (im, -re) in every pair.
  KOVA_AVX2 static __m256i MulMinusJ(__m256i a) {
    const __m256i t = _mm256_shuffle_epi32(a, 0xB1);
    return _mm256_blend_epi32(t, _mm256_sub_epi32(_mm256_setzero_si256(), t), 0xAA);
  }
  // t holds the twiddle (co, si) of each pair, v the value (u, w).
  KOVA_AVX2 static __m256i Rotate(__m256i t, __m256i v) {
    const __m256i si = _mm256_srli_epi64(t, 32), w = _mm256_srli_epi64(v, 32);
    const __m256i bias = _mm256_set1_epi64x(1 << 21);
    const __m256i re = _mm256_add_epi64(_mm256_mul_epi32(t, v), _mm256_mul_epi32(si, w));
    const __m256i im = _mm256_sub_epi64(_mm256_mul_epi32(t, w), _mm256_mul_epi32(si, v));
    return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(re, bias), 22),
                              _mm256_slli_epi64(_mm256_add_epi64(im, bias), 10), 0xAA);
  }
};

// fft_core::Butterfly on four butterflies at once (the template cannot take
// these functions: it is compiled without AVX2).
KOVA_AVX2 inline void Int32Butterfly4(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3, __m256i t1, __m256i t2, __m256i t3) {
  using A = Int32Avx2Arith;
  const __m256i s02 = A::Add(x0, x2), d02 = A::Sub(x0, x2);
  const __m256i s13 = A::Add(x1, x3), d13 = A::Sub(x1, x3);
  const __m256i mj = A::MulMinusJ(d13);
  x0 = A::Add(s02, s13);
  x1 = A::Rotate(t1, A::Add(d02, mj));
  x2 = A::Rotate(t2, A::Sub(s02, s13));
  x3 = A::Rotate(t3, A::Sub(d02, mj));
}

// Exchanges rows and columns of the 4 x 4 matrix of complex values a..d.
KOVA_AVX2 inline void Transpose4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i ab_lo = _mm256_unpacklo_epi64(a, b), ab_hi = _mm256_unpackhi_epi64(a, b);
  const __m256i cd_lo = _mm256_unpacklo_epi64(c, d), cd_hi = _mm256_unpackhi_epi64(c, d);
  a = _mm256_permute2x128_si256(ab_lo, cd_lo, 0x20);
  b = _mm256_permute2x128_si256(ab_hi, cd_hi, 0x20);
  c = _mm256_permute2x128_si256(ab_lo, cd_lo, 0x31);
  d = _mm256_permute2x128_si256(ab_hi, cd_hi, 0x31);
}

// The stages from span `span` (twiddle step `step`) down to the last.
KOVA_AVX2 void Avx2Int32Stages(int32_t* x, const int32_t* tw, int n, int span, int step) {
  const long long* pairs = reinterpret_cast<const long long*>(tw);
  __m256i* v = reinterpret_cast<__m256i*>(x);
  for (; span >= 16; span /= 4, step *= 4) {
    const int q = span / 4;
    for (int j = 0; j < q; j += 4) {
      // Twiddle pairs (j + 0..3) * step, times 1, 2 and 3.
      const __m128i m1 = _mm_mullo_epi32(_mm_add_epi32(_mm_set1_epi32(j), _mm_setr_epi32(0, 1, 2, 3)), _mm_set1_epi32(step));
      const __m256i t1 = _mm256_i32gather_epi64(pairs, m1, 8);
      const __m256i t2 = _mm256_i32gather_epi64(pairs, _mm_add_epi32(m1, m1), 8);
      const __m256i t3 = _mm256_i32gather_epi64(pairs, _mm_add_epi32(_mm_add_epi32(m1, m1), m1), 8);
      for (int i = j; i < n; i += span) {
        __m256i x0 = _mm256_loadu_si256(v + i / 4), x1 = _mm256_loadu_si256(v + (i + q) / 4);
        __m256i x2 = _mm256_loadu_si256(v + (i + 2 * q) / 4), x3 = _mm256_loadu_si256(v + (i + 3 * q) / 4);
        Int32Butterfly4(x0, x1, x2, x3, t1, t2, t3);
        _mm256_storeu_si256(v + i / 4, x0);
        _mm256_storeu_si256(v + (i + q) / 4, x1);
        _mm256_storeu_si256(v + (i + 2 * q) / 4, x2);
        _mm256_storeu_si256(v + (i + 3 * q) / 4, x3);
      }
    }
  }
  // The last stage: one butterfly per four consecutive values, all with
  // twiddle 0; four butterflies at a time, legs gathered by a transpose.
  const __m256i t0 = _mm256_set1_epi64x(pairs[0]);
  for (int i = 0; i < n; i += 16) {
    __m256i x0 = _mm256_loadu_si256(v + i / 4), x1 = _mm256_loadu_si256(v + i / 4 + 1);
    __m256i x2 = _mm256_loadu_si256(v + i / 4 + 2), x3 = _mm256_loadu_si256(v + i / 4 + 3);
    Transpose4(x0, x1, x2, x3);
    Int32Butterfly4(x0, x1, x2, x3, t0, t0, t0);
    Transpose4(x0, x1, x2, x3);
    _mm256_storeu_si256(v + i / 4, x0);
    _mm256_storeu_si256(v + i / 4 + 1, x1);
    _mm256_storeu_si256(v + i / 4 + 2, x2);
    _mm256_storeu_si256(v + i / 4 + 3, x3);
  }
}


// ---- 32-bit butterflies, eight pairs per 512-bit vector ----

#define KOVA_AVX512I __attribute__((target("avx512f,avx2")))

// Int32Avx2Arith on 512-bit vectors.
struct Int32Avx512Arith {
  KOVA_AVX512I static __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
  KOVA_AVX512I static __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
  KOVA_AVX512I static __m512i MulMinusJ(__m512i a) {
    const __m512i t = _mm512_shuffle_epi32(a, _MM_PERM_CDAB);
    return _mm512_mask_sub_epi32(t, 0xAAAA, _mm512_setzero_si512(), t);
  }
  KOVA_AVX512I static __m512i Rotate(__m512i t, __m512i v) {
    const __m512i si = _mm512_srli_epi64(t, 32), w = _mm512_srli_epi64(v, 32);
    const __m512i bias = _mm512_set1_epi64(1 << 21);
    const __m512i re = _mm512_add_epi64(_mm512_mul_epi32(t, v), _mm512_mul_epi32(si, w));
    const __m512i im = _mm512_sub_epi64(_mm512_mul_epi32(t, w), _mm512_mul_epi32(si, v));
    return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(_mm512_add_epi64(re, bias), 22),
                                   _mm512_slli_epi64(_mm512_add_epi64(im, bias), 10));
  }
};

KOVA_AVX512I inline void Int32Butterfly8(__m512i& x0, __m512i& x1, __m512i& x2, __m512i& x3, __m512i t1, __m512i t2, __m512i t3) {
  using A = Int32Avx512Arith;
  const __m512i s02 = A::Add(x0, x2), d02 = A::Sub(x0, x2);
  const __m512i s13 = A::Add(x1, x3), d13 = A::Sub(x1, x3);
  const __m512i mj = A::MulMinusJ(d13);
  x0 = A::Add(s02, s13);
  x1 = A::Rotate(t1, A::Add(d02, mj));
  x2 = A::Rotate(t2, A::Sub(s02, s13));
  x3 = A::Rotate(t3, A::Sub(d02, mj));
}

// Eight butterflies per vector while a stage has eight per twiddle group
// (span 32 and up), then the AVX2 stages.
KOVA_AVX512I void Avx512Int32Butterflies(int32_t* x, const int32_t* tw, int n) {
  const long long* pairs = reinterpret_cast<const long long*>(tw);
  int span = n;
  int step = 1;
  for (; span >= 32; span /= 4, step *= 4) {
    const int q = span / 4;
    for (int j = 0; j < q; j += 8) {
      const __m256i m1 =
          _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), _mm256_set1_epi32(step));
      const __m512i t1 = _mm512_i32gather_epi64(m1, pairs, 8);
      const __m512i t2 = _mm512_i32gather_epi64(_mm256_add_epi32(m1, m1), pairs, 8);
      const __m512i t3 = _mm512_i32gather_epi64(_mm256_add_epi32(_mm256_add_epi32(m1, m1), m1), pairs, 8);
      for (int i = j; i < n; i += span) {
        __m512i x0 = _mm512_loadu_si512(x + 2 * i), x1 = _mm512_loadu_si512(x + 2 * (i + q));
        __m512i x2 = _mm512_loadu_si512(x + 2 * (i + 2 * q)), x3 = _mm512_loadu_si512(x + 2 * (i + 3 * q));
        Int32Butterfly8(x0, x1, x2, x3, t1, t2, t3);
        _mm512_storeu_si512(x + 2 * i, x0);
        _mm512_storeu_si512(x + 2 * (i + q), x1);
        _mm512_storeu_si512(x + 2 * (i + 2 * q), x2);
        _mm512_storeu_si512(x + 2 * (i + 3 * q), x3);
      }
    }
  }
  Avx2Int32Stages(x, tw, n, span, step);
}
}  // namespace

namespace {

// ---- 64-bit butterflies: four (re, im) slots per 512-bit vector ----

#define KOVA_AVX512DQ __attribute__((target("avx512f,avx512dq")))

// (re, im) -> (im, re) in every slot.
KOVA_AVX512DQ inline __m512i SwapSlots(__m512i v) { return _mm512_permutex_epi64(v, 0xB1); }

// Rotation of each slot (u, w) by its twiddle: co holds (co, co) and sn
// (si, -si), so co*v + sn*swap(v) = (co*u + si*w, co*w - si*u), each then
// rounded from Q22 as fft_core::RoundQ22 does.
KOVA_AVX512DQ inline __m512i RotateSlots(__m512i co, __m512i sn, __m512i v) {
  const __m512i p = _mm512_add_epi64(_mm512_mullo_epi64(co, v), _mm512_mullo_epi64(sn, SwapSlots(v)));
  return _mm512_srai_epi64(_mm512_add_epi64(_mm512_srai_epi64(p, 21), _mm512_set1_epi64(1)), 1);
}

// The twiddles m * j .. m * (j + 3) (steps of m) as (co, co) and (si, -si)
// slots: the four entries loaded whole (one load when they are adjacent),
// then each entry's re and im spread over its slot.
KOVA_AVX512DQ inline void TwiddleSlots(const Int64Complex* tw, int j, int m, __m512i* co, __m512i* sn) {
  const Int64Complex* p = tw + static_cast<ptrdiff_t>(m) * j;
  __m512i v;
  if (m == 1) {
    v = _mm512_loadu_si512(p);
  } else {
    v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m)), 1);
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * m)), 2);
    v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * m)), 3);
  }
  *co = _mm512_unpacklo_epi64(v, v);
  const __m512i im = _mm512_unpackhi_epi64(v, v);
  *sn = _mm512_mask_sub_epi64(im, 0xAA, _mm512_setzero_si512(), im);
}

// One radix-4 butterfly in each of the four slots (fft_core::Butterfly).
KOVA_AVX512DQ inline void Int64Butterfly4(__m512i& x0, __m512i& x1, __m512i& x2, __m512i& x3, const __m512i c[3], const __m512i s[3]) {
  const __m512i s02 = _mm512_add_epi64(x0, x2), d02 = _mm512_sub_epi64(x0, x2);
  const __m512i s13 = _mm512_add_epi64(x1, x3), d13 = _mm512_sub_epi64(x1, x3);
  // d13 times -j: (im, -re).
  const __m512i t = SwapSlots(d13);
  const __m512i mj = _mm512_mask_sub_epi64(t, 0xAA, _mm512_setzero_si512(), t);
  x0 = _mm512_add_epi64(s02, s13);
  x1 = RotateSlots(c[0], s[0], _mm512_add_epi64(d02, mj));
  x2 = RotateSlots(c[1], s[1], _mm512_sub_epi64(s02, s13));
  x3 = RotateSlots(c[2], s[2], _mm512_sub_epi64(d02, mj));
}

// Exchanges rows and columns of the 4 x 4 matrix of complex values a..d.
KOVA_AVX512DQ inline void Transpose4(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  const __m512i ab_lo = _mm512_shuffle_i64x2(a, b, 0x44), ab_hi = _mm512_shuffle_i64x2(a, b, 0xEE);
  const __m512i cd_lo = _mm512_shuffle_i64x2(c, d, 0x44), cd_hi = _mm512_shuffle_i64x2(c, d, 0xEE);
  a = _mm512_shuffle_i64x2(ab_lo, cd_lo, 0x88);
  b = _mm512_shuffle_i64x2(ab_lo, cd_lo, 0xDD);
  c = _mm512_shuffle_i64x2(ab_hi, cd_hi, 0x88);
  d = _mm512_shuffle_i64x2(ab_hi, cd_hi, 0xDD);
}

KOVA_AVX512DQ void Avx512Int64Butterflies(Int64Complex* x, const Int64Complex* tw, int n) {
  __m512i c[3], s[3];
  int span = n;
  int step = 1;
  for (; span >= 16; span /= 4, step *= 4) {
    const int q = span / 4;
    for (int j = 0; j < q; j += 4) {
      for (int leg = 0; leg < 3; ++leg) TwiddleSlots(tw, j, (leg + 1) * step, &c[leg], &s[leg]);
      for (int i = j; i < n; i += span) {
        __m512i x0 = _mm512_loadu_si512(x + i), x1 = _mm512_loadu_si512(x + i + q);
        __m512i x2 = _mm512_loadu_si512(x + i + 2 * q), x3 = _mm512_loadu_si512(x + i + 3 * q);
        Int64Butterfly4(x0, x1, x2, x3, c, s);
        _mm512_storeu_si512(x + i, x0);
        _mm512_storeu_si512(x + i + q, x1);
        _mm512_storeu_si512(x + i + 2 * q, x2);
        _mm512_storeu_si512(x + i + 3 * q, x3);
      }
    }
  }
  // The last stage: one butterfly per four consecutive values, all with
  // twiddle 0; four butterflies at a time, legs gathered by a transpose.
  TwiddleSlots(tw, 0, 0, &c[0], &s[0]);
  c[1] = c[2] = c[0];
  s[1] = s[2] = s[0];
  for (int i = 0; i < n; i += 16) {
    __m512i x0 = _mm512_loadu_si512(x + i), x1 = _mm512_loadu_si512(x + i + 4);
    __m512i x2 = _mm512_loadu_si512(x + i + 8), x3 = _mm512_loadu_si512(x + i + 12);
    Transpose4(x0, x1, x2, x3);
    Int64Butterfly4(x0, x1, x2, x3, c, s);
    Transpose4(x0, x1, x2, x3);
    _mm512_storeu_si512(x + i, x0);
    _mm512_storeu_si512(x + i + 4, x1);
    _mm512_storeu_si512(x + i + 8, x2);
    _mm512_storeu_si512(x + i + 12, x3);
  }
}

// Eight powers per pass: the squares of two vectors of four (re, im) slots,
// each slot's two added, the sums of both vectors' slots packed into one.
KOVA_AVX512DQ int Avx512Int64Powers(const Int64Complex* data, int count, uint64_t* out) {
  const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512i a = _mm512_loadu_si512(data + k), b = _mm512_loadu_si512(data + k + 4);
    const __m512i sa = _mm512_mullo_epi64(a, a), sb = _mm512_mullo_epi64(b, b);
    const __m512i pa = _mm512_add_epi64(sa, SwapSlots(sa)), pb = _mm512_add_epi64(sb, SwapSlots(sb));
    _mm512_storeu_si512(out + k, _mm512_permutex2var_epi64(pa, even, pb));
  }
  return k;
}

}  // namespace

bool fft_simd::Available() { return vector_path::Avx2(); }

bool fft_simd::FloatButterflies(float* data, const float* twiddles, int n, Kernel kernel) {
  if (!vector_path::Avx2() || n < 16 || !fft_core::IsPowerOfFour(n)) return false;
  if (kernel == Kernel::kWidest && vector_path::Avx512F() && n >= 64)
    Avx512Butterflies(data, twiddles, n);
  else
    Avx2Butterflies(data, twiddles, n);
  return true;
}

bool fft_simd::FloatTransform(float* data, const float* twiddles, int n, float* power, int power_bins) {
  if (!vector_path::Avx512F() || n < 64 || !fft_core::IsPowerOfFour(n) || power_bins < 0 || power_bins > n || power_bins % 8 != 0) return false;
  Avx512Transform(data, twiddles, n, power, power_bins);
  return true;
}

bool fft_simd::FloatPower(const float* data, int count, float* out) {
  if (!vector_path::Avx2()) return false;
  Avx2Power(data, count, out);
  return true;
}

bool fft_simd::Int32Butterflies(int32_t* data, const int32_t* twiddles, int n, Kernel kernel) {
  if (!vector_path::Avx2() || n < 16 || !fft_core::IsPowerOfFour(n) || data == nullptr || twiddles == nullptr) return false;
  if (kernel == Kernel::kWidest && vector_path::Avx512F())
    Avx512Int32Butterflies(data, twiddles, n);
  else
    Avx2Int32Stages(data, twiddles, n, n, 1);
  return true;
}

bool fft_simd::Int64Butterflies(Int64Complex* data, const Int64Complex* twiddles, int n) {
  if (!vector_path::Avx512Dq() || n < 16 || !fft_core::IsPowerOfFour(n) || data == nullptr || twiddles == nullptr) return false;
  Avx512Int64Butterflies(data, twiddles, n);
  return true;
}

int fft_simd::Int64Powers(const Int64Complex* data, int count, uint64_t* out) {
  return vector_path::Avx512Dq() ? Avx512Int64Powers(data, count, out) : 0;
}

#else

bool fft_simd::Available() { return false; }
bool fft_simd::FloatButterflies(float*, const float*, int, Kernel) { return false; }
bool fft_simd::FloatTransform(float*, const float*, int, float*, int) { return false; }
bool fft_simd::FloatPower(const float*, int, float*) { return false; }
bool fft_simd::Int32Butterflies(int32_t*, const int32_t*, int, Kernel) { return false; }
bool fft_simd::Int64Butterflies(Int64Complex*, const Int64Complex*, int) { return false; }
int fft_simd::Int64Powers(const Int64Complex*, int, uint64_t*) { return 0; }

#endif
