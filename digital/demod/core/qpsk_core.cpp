#include "digital/demod/core/qpsk_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The intrinsics header fills "don't care" operands with a variable
// initialised from itself, which the uninitialised-value warnings report
// once its functions are inlined into the filter kernels.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "dsp/fft_tables.h"
#include "dsp/vector_path.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_fifo_read.h"
#include "rf/agc.h"
#include "rf/receiver.h"

using qpsk::Add;
using qpsk::kMaxSymbols;
using qpsk::kPoint;
using qpsk::Mul;
using qpsk::Round18;
using qpsk::Sub;

namespace {

constexpr uint32_t kFifoStatus = 0x29200004u;
constexpr uint32_t kIqFifoData = 0x2920001Cu;
constexpr uint32_t kBlockReady = 0x02000000u;
constexpr uint32_t kBlockAck = 0x03000000u;
constexpr uint32_t kOverrun = 0x20000000u;
constexpr uint32_t kDebugMarker = 0x2900001Cu;
constexpr int kPickDropSymbols = 23;
constexpr int kPhaseWindow = 10;
constexpr int kBerPhaseStart = 23;
constexpr int kBerPhaseSymbols = 228;
constexpr float kFrequencyLoopGain = 0.3f;
constexpr float kMaxPhaseSlope = 0.003f;
constexpr int kConstellationWords = 672;
constexpr int kAlignedConstellationWords = 512;

// Two doubles (I, Q) in one vector register.
typedef double Pair __attribute__((vector_size(16)));
inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline int RoundedWord(double sum) { return static_cast<int>(Round18(static_cast<int64_t>(sum))); }

// The filter's exact path for samples [from, n): x holds the samples as
// doubles with 2 (taps - 1) zeros before them, every sum below 2^53. Four
// samples at a time, each an (I, Q) pair of lanes.
void FilterExact(const double* h, int taps, const double* x, int from, int n, int* out) {
  int i = from;
  for (; i + 4 <= n; i += 4) {
    Pair a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < taps; ++k) {
      const Pair cc = {h[k], h[k]};
      const double* xk = x + 2 * (i - k);
      a0 += cc * LoadPair(xk);
      a1 += cc * LoadPair(xk + 2);
      a2 += cc * LoadPair(xk + 4);
      a3 += cc * LoadPair(xk + 6);
    }
    const Pair acc[4] = {a0, a1, a2, a3};
    for (int j = 0; j < 4; ++j) {
      out[2 * (i + j)] = RoundedWord(acc[j][0]);
      out[2 * (i + j) + 1] = RoundedWord(acc[j][1]);
    }
  }
  for (; i < n; ++i) {
    Pair a = {0.0, 0.0};
    for (int k = 0; k < taps; ++k) {
      const Pair cc = {h[k], h[k]};
      a += cc * LoadPair(x + 2 * (i - k));
    }
    out[2 * i] = RoundedWord(a[0]);
    out[2 * i + 1] = RoundedWord(a[1]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same sums eight samples at a time in 256-bit registers. A fused
// multiply-add of exact integers below 2^53 is exact, so the result is that
// of the path above. Returns how many samples it did (a multiple of eight).
__attribute__((target("avx2,fma"))) int FilterExactAvx2(const double* h, int taps, const double* x, int n, int* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < taps; ++k) {
      const __m256d c = _mm256_broadcast_sd(h + k);
      const double* xk = x + 2 * (i - k);
      a0 = _mm256_fmadd_pd(c, _mm256_loadu_pd(xk), a0);
      a1 = _mm256_fmadd_pd(c, _mm256_loadu_pd(xk + 4), a1);
      a2 = _mm256_fmadd_pd(c, _mm256_loadu_pd(xk + 8), a2);
      a3 = _mm256_fmadd_pd(c, _mm256_loadu_pd(xk + 12), a3);
    }
    alignas(32) double acc[16];
    _mm256_store_pd(acc, a0);
    _mm256_store_pd(acc + 4, a1);
    _mm256_store_pd(acc + 8, a2);
    _mm256_store_pd(acc + 12, a3);
    for (int j = 0; j < 16; ++j) out[2 * i + j] = RoundedWord(acc[j]);
  }
  return i;
}

// Thirty-two samples at a time in 512-bit registers (eight independent
// sums, enough to keep both multiply-add units busy through their latency,
// and one new load per tap), then sixteen; rounded and narrowed to the 32-bit words in the registers as
// well (same sums, same words).
__attribute__((target("avx512f,avx512dq"))) int FilterExactAvx512(const double* h, int taps, const double* x, int n,
                                                                  int* out) {
  const __m512i half = _mm512_set1_epi64(qpsk::kHalf);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    // Named sums, not an array: the compiler keeps these in registers.
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    // Tap k reads the eight vectors from x + 2 (i - k); tap k + 4 reads the
    // same vectors one place on, so the taps go in four classes k = r + 4t
    // and each next tap of a class loads one new vector. The sums are exact
    // integers, so their order does not change them.
    for (int r = 0; r < 4 && r < taps; ++r) {
      const double* xr = x + 2 * (i - r);
      __m512d w0 = _mm512_loadu_pd(xr), w1 = _mm512_loadu_pd(xr + 8), w2 = _mm512_loadu_pd(xr + 16),
              w3 = _mm512_loadu_pd(xr + 24), w4 = _mm512_loadu_pd(xr + 32), w5 = _mm512_loadu_pd(xr + 40),
              w6 = _mm512_loadu_pd(xr + 48), w7 = _mm512_loadu_pd(xr + 56);
      for (int k = r;;) {
        const __m512d c = _mm512_set1_pd(h[k]);
        a0 = _mm512_fmadd_pd(c, w0, a0);
        a1 = _mm512_fmadd_pd(c, w1, a1);
        a2 = _mm512_fmadd_pd(c, w2, a2);
        a3 = _mm512_fmadd_pd(c, w3, a3);
        a4 = _mm512_fmadd_pd(c, w4, a4);
        a5 = _mm512_fmadd_pd(c, w5, a5);
        a6 = _mm512_fmadd_pd(c, w6, a6);
        a7 = _mm512_fmadd_pd(c, w7, a7);
        k += 4;
        if (k >= taps) break;
        w7 = w6;
        w6 = w5;
        w5 = w4;
        w4 = w3;
        w3 = w2;
        w2 = w1;
        w1 = w0;
        w0 = _mm512_loadu_pd(x + 2 * (i - k));
      }
    }
    const __m512d a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int j = 0; j < 8; ++j) {
      const __m512i w = _mm512_srai_epi64(_mm512_add_epi64(_mm512_cvttpd_epi64(a[j]), half), 18);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 8 * j), _mm512_cvtepi64_epi32(w));
    }
  }
  for (; i + 16 <= n; i += 16) {
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < taps; ++k) {
      const __m512d c = _mm512_set1_pd(h[k]);
      const double* xk = x + 2 * (i - k);
      a0 = _mm512_fmadd_pd(c, _mm512_loadu_pd(xk), a0);
      a1 = _mm512_fmadd_pd(c, _mm512_loadu_pd(xk + 8), a1);
      a2 = _mm512_fmadd_pd(c, _mm512_loadu_pd(xk + 16), a2);
      a3 = _mm512_fmadd_pd(c, _mm512_loadu_pd(xk + 24), a3);
    }
    const __m512d acc[4] = {a0, a1, a2, a3};
    for (int j = 0; j < 4; ++j) {
      const __m512i w = _mm512_srai_epi64(_mm512_add_epi64(_mm512_cvttpd_epi64(acc[j]), half), 18);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 8 * j), _mm512_cvtepi64_epi32(w));
    }
  }
  return i;
}

// words[w] := (m * words[w]) / d[w % 2] (64-bit product, quotient truncated
// toward zero, narrowed to 32 bits as a cast does) for w < count, eight
// words at a time: a double estimate of |m w| / d, checked and corrected by
// its exact remainder; a group whose estimate is off by more than one is
// divided word by word. Returns how many words it did (a multiple of 8).
__attribute__((target("avx512f,avx512dq"))) int ScaleDivideAvx512(int* words, int count, int64_t m, int64_t d0,
                                                                  int64_t d1) {
  const __m512i mul = _mm512_set1_epi64(m);
  const __m512i d = _mm512_set_epi64(d1, d0, d1, d0, d1, d0, d1, d0);
  const __m512d inverse = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepi64_pd(d));
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i zero = _mm512_setzero_si512();
  int w = 0;
  for (; w + 8 <= count; w += 8) {
    const __m512i x = _mm512_mullo_epi64(mul, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + w))));
    const __m512i ax = _mm512_abs_epi64(x);
    __m512i q = _mm512_cvttpd_epi64(_mm512_mul_pd(_mm512_cvtepi64_pd(ax), inverse));
    __m512i r = _mm512_sub_epi64(ax, _mm512_mullo_epi64(q, d));
    const __mmask8 high = _mm512_cmpge_epi64_mask(r, d);
    q = _mm512_mask_add_epi64(q, high, q, one);
    r = _mm512_mask_sub_epi64(r, high, r, d);
    const __mmask8 low = _mm512_cmplt_epi64_mask(r, zero);
    q = _mm512_mask_sub_epi64(q, low, q, one);
    r = _mm512_mask_add_epi64(r, low, r, d);
    if ((_mm512_cmplt_epi64_mask(r, zero) | _mm512_cmpge_epi64_mask(r, d)) != 0) {
      for (int j = w; j < w + 8; ++j) words[j] = static_cast<int>(Mul(m, words[j]) / (j % 2 == 0 ? d0 : d1));
      continue;
    }
    q = _mm512_mask_sub_epi64(q, _mm512_cmplt_epi64_mask(x, zero), zero, q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + w), _mm512_cvtepi64_epi32(q));
  }
  return w;
}

// x[i] := (double)iq[i] for i < count, eight at a time; returns how many it
// did (a multiple of 8) and raises *peak to the largest |x[i]| among them.
__attribute__((target("avx512f,avx512dq"))) int LoadDoublesAvx512(const int64_t* iq, int count, double* x,
                                                                  double* peak) {
  __m512d p0 = _mm512_setzero_pd(), p1 = p0;
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512d a = _mm512_cvtepi64_pd(_mm512_loadu_si512(iq + i));
    const __m512d b = _mm512_cvtepi64_pd(_mm512_loadu_si512(iq + i + 8));
    _mm512_storeu_pd(x + i, a);
    _mm512_storeu_pd(x + i + 8, b);
    p0 = _mm512_max_pd(p0, _mm512_abs_pd(a));
    p1 = _mm512_max_pd(p1, _mm512_abs_pd(b));
  }
  for (; i + 8 <= count; i += 8) {
    const __m512d a = _mm512_cvtepi64_pd(_mm512_loadu_si512(iq + i));
    _mm512_storeu_pd(x + i, a);
    p0 = _mm512_max_pd(p0, _mm512_abs_pd(a));
  }
  *peak = std::max(*peak, _mm512_reduce_max_pd(_mm512_max_pd(p0, p1)));
  return i;
}

// The phase rotation of complex words by per-symbol Q18 words c[k], s[k]:
// I' = r(I c) + r(Q s), Q' = r(Q c) - r(I s), 64-bit products wrapping as
// qpsk::Mul does, narrowed to 32 bits as a cast does. Four symbols at a time;
// returns how many symbols it did (a multiple of 4).
__attribute__((target("avx512f,avx512dq"))) int RotateAvx512(int* words, const int64_t* c, const int64_t* s,
                                                             int nsym) {
  const __m512i half = _mm512_set1_epi64(qpsk::kHalf);
  const __m512i spread = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __mmask8 odd = 0xAA;
  int k = 0;
  for (; k + 4 <= nsym; k += 4) {
    const __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * k)));
    const __m512i swapped = _mm512_permutex_epi64(x, 0xB1);  // (Q, I) in each pair
    const __m512i cc =
        _mm512_permutexvar_epi64(spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k))));
    const __m512i ss =
        _mm512_permutexvar_epi64(spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k))));
    const __m512i a = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(x, cc), half), 18);
    const __m512i b = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(swapped, ss), half), 18);
    const __m512i out = _mm512_mask_sub_epi64(_mm512_add_epi64(a, b), odd, a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 2 * k), _mm512_cvtepi64_epi32(out));
  }
  return k;
}

// Derotation by the eight Q18 words c8[j & 7], s8[j & 7] of symbol j:
// I' = r(I s) - r(Q c), Q' = r(I c) + r(Q s), for count symbols (a multiple
// of 8), wrapping and narrowed as the scalar step does.
__attribute__((target("avx512f,avx512dq"))) void DerotateAvx512(const int* source, int* destination,
                                                                const int64_t* c8, const int64_t* s8, int count) {
  const __m512i half = _mm512_set1_epi64(qpsk::kHalf);
  const __m512i spread = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __mmask8 odd = 0xAA;
  __m512i cc[2], ss[2];
  for (int h = 0; h < 2; ++h) {
    cc[h] = _mm512_permutexvar_epi64(spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c8 + 4 * h))));
    ss[h] = _mm512_permutexvar_epi64(spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s8 + 4 * h))));
  }
  for (int j = 0; j + 4 <= count; j += 4) {
    const int h = (j >> 2) & 1;
    const __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * j)));
    const __m512i swapped = _mm512_permutex_epi64(x, 0xB1);
    const __m512i a = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(x, ss[h]), half), 18);
    const __m512i b = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(swapped, cc[h]), half), 18);
    const __m512i out = _mm512_mask_add_epi64(_mm512_sub_epi64(a, b), odd, a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * j), _mm512_cvtepi64_epi32(out));
  }
}

// The timing sums at four samples per symbol: over `periods` groups of four
// complex words from `words`, with p = I^2 + Q^2 of the group's sample j,
// sc += p phasors[2 j] and ss += p phasors[2 j + 1], modulo 2^64.
__attribute__((target("avx512f,avx512dq"))) void TimingSums4Avx512(const int* words, int periods,
                                                                   const int64_t* phasors, uint64_t* sc, uint64_t* ss) {
  const __m512i w = _mm512_loadu_si512(phasors);  // (c0, s0, c1, s1, c2, s2, c3, s3)
  __m512i acc = _mm512_setzero_si512();
  for (int k = 0; k < periods; ++k) {
    const __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * k)));
    const __m512i sq = _mm512_mullo_epi64(x, x);
    const __m512i p = _mm512_add_epi64(sq, _mm512_permutex_epi64(sq, 0xB1));  // p of each sample in both lanes
    acc = _mm512_add_epi64(acc, _mm512_mullo_epi64(p, w));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  for (int j = 0; j < 4; ++j) {
    *sc += lanes[2 * j];
    *ss += lanes[2 * j + 1];
  }
}

// The index of the first largest of count signed 64-bit words (count a
// multiple of 8), or `none` when no word is above `floor`.
__attribute__((target("avx512f"))) int FirstPeakAvx512(const int64_t* words, int count, int64_t floor, int none) {
  __m512i m = _mm512_set1_epi64(floor);
  for (int i = 0; i < count; i += 8) m = _mm512_max_epi64(m, _mm512_loadu_si512(words + i));
  const int64_t best = _mm512_reduce_max_epi64(m);
  if (best <= floor) return none;
  const __m512i b = _mm512_set1_epi64(best);
  for (int i = 0; i < count; i += 8) {
    const __mmask8 hit = _mm512_cmpeq_epi64_mask(_mm512_loadu_si512(words + i), b);
    if (hit != 0) return i + __builtin_ctz(hit);
  }
  return none;
}

// Fourth powers of complex words, four symbols at a time: z = x^2, then z^2,
// each complex square (re, im) -> (r(re^2) - r(im^2), r(2 re im)) modulo
// 2^64, stored as (re, im) pairs at `out`; their sums are added to *sum_re
// and *sum_im. Returns how many symbols it did (a multiple of 4).
__attribute__((target("avx512f,avx512dq"))) int FourthPowersAvx512(const int* symbols, int count, void* out,
                                                                   int64_t* sum_re, int64_t* sum_im) {
  const __m512i half = _mm512_set1_epi64(qpsk::kHalf);
  const __mmask8 odd = 0xAA;
  __m512i acc = _mm512_setzero_si512();
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m512i z = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + 2 * k)));
    for (int step = 0; step < 2; ++step) {
      const __m512i sq = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(z, z), half), 18);
      const __m512i cross = _mm512_srai_epi64(
          _mm512_add_epi64(_mm512_mullo_epi64(_mm512_add_epi64(z, z), _mm512_permutex_epi64(z, 0xB1)), half), 18);
      z = _mm512_mask_blend_epi64(odd, _mm512_sub_epi64(sq, _mm512_permutex_epi64(sq, 0xB1)), cross);
    }
    _mm512_storeu_si512(static_cast<int64_t*>(out) + 2 * k, z);
    acc = _mm512_add_epi64(acc, z);
  }
  alignas(64) int64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  for (int j = 0; j < 4; ++j) {
    *sum_re = Add(*sum_re, lanes[2 * j]);
    *sum_im = Add(*sum_im, lanes[2 * j + 1]);
  }
  return k;
}

// Sums of ConstellationError over complex words, I words to *sum_i and Q
// words to *sum_q, four symbols at a time; returns how many it did.
__attribute__((target("avx512f,avx512dq"))) int CarrierErrorSumsAvx512(const int* words, int count, int64_t* sum_i,
                                                                       int64_t* sum_q) {
  const __m512i innerUp = _mm512_set1_epi64(65516), innerDown = _mm512_set1_epi64(-65516);
  const __m512i outerUp = _mm512_set1_epi64(158184), outerDown = _mm512_set1_epi64(-158184);
  const __m512i inner = _mm512_set1_epi64(qpsk::kConstPoint);
  const __m512i outer = _mm512_set1_epi64(kPoint - qpsk::kConstPoint);
  __m512i acc = _mm512_setzero_si512();
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m512i v = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * k)));
    __m512i e = _mm512_mask_sub_epi64(v, _mm512_cmpgt_epi64_mask(v, innerUp), v, inner);
    e = _mm512_mask_add_epi64(e, _mm512_cmple_epi64_mask(v, innerDown), e, inner);
    e = _mm512_mask_sub_epi64(e, _mm512_cmpgt_epi64_mask(v, outerUp), e, outer);
    e = _mm512_mask_add_epi64(e, _mm512_cmple_epi64_mask(v, outerDown), e, outer);
    acc = _mm512_add_epi64(acc, e);
  }
  alignas(64) int64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  for (int j = 0; j < 4; ++j) {
    *sum_i += lanes[2 * j];
    *sum_q += lanes[2 * j + 1];
  }
  return k;
}

// The EVM's sum of squared errors against the quadrant's ideal point (q = 0
// counting as the upper half on the right, the lower on the left), modulo
// 2^64, four symbols at a time; returns how many it did.
__attribute__((target("avx512f,avx512dq"))) int EvmSumAvx512(const int* symbols, int count, uint64_t* sum) {
  const __m512i point = _mm512_set1_epi64(kPoint);
  const __m512i zero = _mm512_setzero_si512();
  const __mmask8 odd = 0xAA;
  __m512i acc = zero;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + 2 * k)));
    const __m512i other = _mm512_permutex_epi64(x, 0xB1);
    // Lanes measured from the negative point: I < 0; Q < 0, or Q = 0 with I < 0.
    const __mmask8 negative = _mm512_cmplt_epi64_mask(x, zero) |
                              (odd & _mm512_cmpeq_epi64_mask(x, zero) & _mm512_cmplt_epi64_mask(other, zero));
    const __m512i e = _mm512_mask_add_epi64(_mm512_sub_epi64(x, point), negative, x, point);
    acc = _mm512_add_epi64(acc, _mm512_mullo_epi64(e, e));
  }
  // The lanes are added as unsigned words: the sum is modulo 2^64 (the
  // library's reduction adds them as signed words, which may overflow).
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  for (uint64_t lane : lanes) *sum += lane;
  return k;
}

int FilterExactWide(const double* h, int taps, const double* x, int n, int* out) {
  if (vector_path::Avx512Dq()) {
    const int done = FilterExactAvx512(h, taps, x, n, out);
    return done + FilterExactAvx2(h, taps, x + 2 * done, n - done, out + 2 * done);
  }
  return vector_path::Avx2Fma() ? FilterExactAvx2(h, taps, x, n, out) : 0;
}
int ScaleDivideWide(int* words, int count, int64_t m, int64_t d0, int64_t d1) {
  return vector_path::Avx512Dq() ? ScaleDivideAvx512(words, count, m, d0, d1) : 0;
}
int LoadDoublesWide(const int64_t* iq, int count, double* x, double* peak) {
  return vector_path::Avx512Dq() ? LoadDoublesAvx512(iq, count, x, peak) : 0;
}
int RotateWide(int* words, const int64_t* c, const int64_t* s, int nsym) {
  return vector_path::Avx512Dq() ? RotateAvx512(words, c, s, nsym) : 0;
}
bool DerotateWide(const int* source, int* destination, const int64_t* c8, const int64_t* s8, int count) {
  if (!vector_path::Avx512Dq() || count % 8 != 0) return false;
  DerotateAvx512(source, destination, c8, s8, count);
  return true;
}
bool TimingSums4Wide(const int* words, int periods, const int64_t* phasors, uint64_t* sc, uint64_t* ss) {
  if (!vector_path::Avx512Dq()) return false;
  TimingSums4Avx512(words, periods, phasors, sc, ss);
  return true;
}
int FirstPeakWide(const int64_t* words, int count, int64_t floor, int none) {
  return vector_path::Avx512Dq() && count % 8 == 0 ? FirstPeakAvx512(words, count, floor, none) : -1;
}
int FourthPowersWide(const int* symbols, int count, void* out, int64_t* sum_re, int64_t* sum_im) {
  return vector_path::Avx512Dq() ? FourthPowersAvx512(symbols, count, out, sum_re, sum_im) : 0;
}
int CarrierErrorSumsWide(const int* words, int count, int64_t* sum_i, int64_t* sum_q) {
  return vector_path::Avx512Dq() ? CarrierErrorSumsAvx512(words, count, sum_i, sum_q) : 0;
}
int EvmSumWide(const int* symbols, int count, uint64_t* sum) {
  return vector_path::Avx512Dq() ? EvmSumAvx512(symbols, count, sum) : 0;
}
#else
int FilterExactWide(const double*, int, const double*, int, int*) { return 0; }
int ScaleDivideWide(int*, int, int64_t, int64_t, int64_t) { return 0; }
int LoadDoublesWide(const int64_t*, int, double*, double*) { return 0; }
int RotateWide(int*, const int64_t*, const int64_t*, int) { return 0; }
bool DerotateWide(const int*, int*, const int64_t*, const int64_t*, int) { return false; }
bool TimingSums4Wide(const int*, int, const int64_t*, uint64_t*, uint64_t*) { return false; }
int FirstPeakWide(const int64_t*, int, int64_t, int) { return -1; }
int FourthPowersWide(const int*, int, void*, int64_t*, int64_t*) { return 0; }
int CarrierErrorSumsWide(const int*, int, int64_t*, int64_t*) { return 0; }
int EvmSumWide(const int*, int, uint64_t*) { return 0; }
#endif

// The carrier phase of a sum of fourth powers.
float PhaseOf(int64_t re, int64_t im) {
  return static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)) * 0.25 + 0.7854);
}

void Marker(uint32_t value) {
  if (FpgaIsOpen()) FpgaWrite(kDebugMarker, value);
}

// Error of one coordinate against the nearest coordinate of the 8-point set
// (written without branches: the coordinates of a burst are random).
int64_t ConstellationError(int64_t v) {
  const int64_t inner = static_cast<int64_t>(v > 65516) - static_cast<int64_t>(v <= -65516);
  const int64_t outer = static_cast<int64_t>(v > 158184) - static_cast<int64_t>(v <= -158184);
  return v - inner * qpsk::kConstPoint - outer * (kPoint - qpsk::kConstPoint);
}

// Words (int64_t)(v x 2^18 + 0.5) of n cosines and sines, false (with the
// words written so far left as they are) as soon as one of them lies within
// 1e-6 of a whole number before the cast.
inline bool NearWholeWord(double v) {
  const double f = std::fabs(v - static_cast<double>(static_cast<int64_t>(v)));
  return f < 1e-6 || f > 1.0 - 1e-6;
}

bool Q18WordsScalar(const double* cs, const double* ss, int from, int n, int64_t* c, int64_t* s) {
  for (int k = from; k < n; ++k) {
    const double vc = cs[k] * 262144.0 + 0.5;
    const double vs = ss[k] * 262144.0 + 0.5;
    if (NearWholeWord(vc) || NearWholeWord(vs)) return false;
    c[k] = static_cast<int64_t>(vc);
    s[k] = static_cast<int64_t>(vs);
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Eight words at a time; the product and the sum are rounded apart, as in the
// scalar words. Returns how many it did (a multiple of 8), or -1 when a word
// is near a whole number.
__attribute__((target("avx512f,avx512dq"), optimize("fp-contract=off"))) int Q18WordsAvx512(const double* cs,
                                                                                          const double* ss, int n,
                                                                                          int64_t* c, int64_t* s) {
  const __m512d scale = _mm512_set1_pd(262144.0), half = _mm512_set1_pd(0.5);
  const __m512d low = _mm512_set1_pd(1e-6), high = _mm512_set1_pd(1.0 - 1e-6);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d vc = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(cs + k), scale), half);
    const __m512d vs = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(ss + k), scale), half);
    const __m512i wc = _mm512_cvttpd_epi64(vc), ws = _mm512_cvttpd_epi64(vs);
    const __m512d fc = _mm512_abs_pd(_mm512_sub_pd(vc, _mm512_cvtepi64_pd(wc)));
    const __m512d fs = _mm512_abs_pd(_mm512_sub_pd(vs, _mm512_cvtepi64_pd(ws)));
    if ((_mm512_cmp_pd_mask(fc, low, _CMP_LT_OQ) | _mm512_cmp_pd_mask(fc, high, _CMP_GT_OQ) |
         _mm512_cmp_pd_mask(fs, low, _CMP_LT_OQ) | _mm512_cmp_pd_mask(fs, high, _CMP_GT_OQ)) != 0)
      return -1;
    _mm512_storeu_si512(c + k, wc);
    _mm512_storeu_si512(s + k, ws);
  }
  return k;
}
bool Q18WordsWide(const double* cs, const double* ss, int n, int64_t* c, int64_t* s) {
  const int done = vector_path::Avx512Dq() ? Q18WordsAvx512(cs, ss, n, c, s) : 0;
  return done >= 0 && Q18WordsScalar(cs, ss, done, n, c, s);
}
#else
bool Q18WordsWide(const double* cs, const double* ss, int n, int64_t* c, int64_t* s) {
  return Q18WordsScalar(cs, ss, 0, n, c, s);
}
#endif

// The Q18 words (int64_t)(cos(phi) x 2^18 + 0.5) and the same of sin(phi)
// for an angle that moves in small steps: the phasor is turned by each
// step's difference (a short series, the steps being at most a few
// milliradians) instead of a sine and cosine per angle. Its error stays
// below 1e-12, so a word is the same as from std::cos / std::sin unless the
// scaled value lies within 1e-6 of a whole number; those words, and any
// larger step, are taken from std::cos / std::sin.
class Q18Phasor {
 public:
  explicit Q18Phasor(float phi) { Restart(phi); }

  void Words(float phi, int64_t* c, int64_t* s) {
    const double d = static_cast<double>(phi) - angle_;
    if (d != 0.0) {
      if (std::fabs(d) <= kMaxStep) {
        Turn(d, &cos_, &sin_);
        angle_ = phi;
        ++steps_;
      } else {
        Restart(phi);
      }
    }
    double vc = cos_ * 262144.0 + 0.5;
    double vs = sin_ * 262144.0 + 0.5;
    if (NearWhole(vc) || NearWhole(vs) || steps_ > kMaxSteps) {
      Restart(phi);
      vc = cos_ * 262144.0 + 0.5;
      vs = sin_ * 262144.0 + 0.5;
    }
    *c = static_cast<int64_t>(vc);
    *s = static_cast<int64_t>(vs);
  }

  // The words of n angles phi, phi + inc, ... (the angle advanced in float
  // after each), the same as n calls of Words: the turning chain first, its
  // words and their near-whole checks after it, eight at a time where the
  // processor can. Any restart among them (a near-whole word, a larger step,
  // too many steps) and the angles are taken again one call of Words each.
  void WordsAlong(float phi, float inc, int n, int64_t* c, int64_t* s) {
    const double angle = angle_, cosv = cos_, sinv = sin_;
    const int steps = steps_;
    std::array<double, kMaxSymbols> cs, ss;
    n = std::min(n, kMaxSymbols);
    // The chain in locals: the stores to cs and ss could otherwise be the
    // members for all the compiler knows, and each step would go through memory.
    bool restart = false;
    double a = angle, cv = cosv, sv = sinv;
    int st = steps;
    float p = phi;
    for (int k = 0; k < n; ++k) {
      const double d = static_cast<double>(p) - a;
      if (d != 0.0) {
        if (std::fabs(d) > kMaxStep || st >= kMaxSteps) {
          restart = true;
          break;
        }
        Turn(d, &cv, &sv);
        a = p;
        ++st;
      }
      cs[static_cast<size_t>(k)] = cv;
      ss[static_cast<size_t>(k)] = sv;
      p += inc;
    }
    if (!restart && Q18WordsWide(cs.data(), ss.data(), n, c, s)) {
      angle_ = a;
      cos_ = cv;
      sin_ = sv;
      steps_ = st;
      return;
    }
    angle_ = angle;
    cos_ = cosv;
    sin_ = sinv;
    steps_ = steps;
    for (int k = 0; k < n; ++k) {
      Words(phi, c + k, s + k);
      phi += inc;
    }
  }

 private:
  static constexpr double kMaxStep = 0.004;
  static constexpr int kMaxSteps = 1024;

  // (c, s) turned by d (at most kMaxStep).
  static void Turn(double d, double* c, double* s) {
    const double d2 = d * d;
    const double cd = 1.0 - d2 * (0.5 - d2 * (1.0 / 24.0));
    const double sd = d * (1.0 - d2 * (1.0 / 6.0 - d2 * (1.0 / 120.0)));
    const double nc = *c * cd - *s * sd;
    *s = *s * cd + *c * sd;
    *c = nc;
  }

  static bool NearWhole(double v) {
    const double f = std::fabs(v - static_cast<double>(static_cast<int64_t>(v)));
    return f < 1e-6 || f > 1.0 - 1e-6;
  }
  void Restart(float phi) {
    angle_ = phi;
    cos_ = std::cos(static_cast<double>(phi));
    sin_ = std::sin(static_cast<double>(phi));
    steps_ = 0;
  }

  double angle_ = 0.0;
  double cos_ = 1.0;
  double sin_ = 0.0;
  int steps_ = 0;
};

}  // namespace

DEMOD_QPSK::DEMOD_QPSK(const DEMOD_PARAMS* params) : DIGITAL_DEMOD(params) {
  selected_pattern = 14;
  bits.fill(0);
  rot_cos = {262144, 185362, 0, -185362, -262144, -185362, 0, 185362};
  rot_sin = {0, 185362, 262144, 185362, 0, -185362, -262144, -185362};
  static constexpr int16_t kDibits[4][4] = {{0, 1, 3, 2}, {2, 0, 1, 3}, {3, 2, 0, 1}, {1, 3, 2, 0}};
  std::memcpy(dibit_table, kDibits, sizeof(dibit_table));
}

// ---- Sample filter and symbol timing ----

void DEMOD_QPSK::FilterBlock(const int64_t* h, int taps, const int64_t* iq, int n, int* out) {
  if (n <= 0) return;
  LoadFilterInput(iq, n, taps);
  FilterLoaded(h, taps, iq, n, out);
}

void DEMOD_QPSK::LoadFilterInput(const int64_t* iq, int n, int taps) {
  filter_pad_ = 2 * std::max(taps - 1, 0);
  filter_in_.resize(static_cast<size_t>(filter_pad_ + 2 * std::max(n, 0)));
  std::fill_n(filter_in_.data(), filter_pad_, 0.0);
  double* x = filter_in_.data() + filter_pad_;
  // Four running peaks, so the loop is not one long chain of maxima.
  double peak[4] = {0.0, 0.0, 0.0, 0.0};
  int i = LoadDoublesWide(iq, 2 * n, x, &peak[0]);
  for (; i + 4 <= 2 * n; i += 4) {
    for (int j = 0; j < 4; ++j) {
      x[i + j] = static_cast<double>(iq[i + j]);
      peak[j] = std::max(peak[j], std::fabs(x[i + j]));
    }
  }
  for (; i < 2 * n; ++i) {
    x[i] = static_cast<double>(iq[i]);
    peak[0] = std::max(peak[0], std::fabs(x[i]));
  }
  filter_peak_ = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
}

void DEMOD_QPSK::FilterLoaded(const int64_t* h, int taps, const int64_t* iq, int n, int* out) {
  if (n <= 0) return;
  taps = std::clamp(taps, 0, filter_pad_ / 2 + 1);
  // When no sum can reach 2^53 every product and partial sum is an exact
  // integer in double precision, so the 64-bit result is the same and the
  // loop vectorises; otherwise the sums are formed modulo 2^64.
  double gain = 0.0;
  filter_taps_.resize(static_cast<size_t>(taps));
  for (int k = 0; k < taps; ++k) {
    filter_taps_[static_cast<size_t>(k)] = static_cast<double>(h[k]);
    gain += std::fabs(filter_taps_[static_cast<size_t>(k)]);
  }
  if (gain * filter_peak_ < 4.0e15) {
    const double* x = filter_in_.data() + filter_pad_;
    const int done = FilterExactWide(filter_taps_.data(), taps, x, n, out);
    FilterExact(filter_taps_.data(), taps, x, done, n, out);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int m = std::min(i + 1, taps);
    uint64_t si = 0, sq = 0;
    const int64_t* xi = iq + 2 * i;
    for (int k = 0; k < m; ++k) {
      const uint64_t c = static_cast<uint64_t>(h[k]);
      si += c * static_cast<uint64_t>(xi[-2 * k]);
      sq += c * static_cast<uint64_t>(xi[-2 * k + 1]);
    }
    out[2 * i] = static_cast<int>(Round18(static_cast<int64_t>(si)));
    out[2 * i + 1] = static_cast<int>(Round18(static_cast<int64_t>(sq)));
  }
}

void DEMOD_QPSK::EstimateTiming(const int* filtered, int n, int phases, const int64_t* phasors) {
  const int sps = samples_per_symbol;
  uint64_t sc = 0, ss = 0;
  const int periods = sps > 0 ? (n - 32) / sps : 0;
  if (phasors != nullptr && !(sps == 4 && periods > 0 && TimingSums4Wide(filtered + 32, periods, phasors, &sc, &ss))) {
    for (int k = 0; k < periods; ++k) {
      for (int j = 0; j < sps; ++j) {
        const int at = 16 + k * sps + j;
        const int64_t i = filtered[2 * at];
        const int64_t q = filtered[2 * at + 1];
        const uint64_t p = static_cast<uint64_t>(i * i) + static_cast<uint64_t>(q * q);
        sc += p * static_cast<uint64_t>(phasors[2 * j]);
        ss += p * static_cast<uint64_t>(phasors[2 * j + 1]);
      }
    }
  }
  const double angle = std::atan2(static_cast<double>(static_cast<int64_t>(ss)), static_cast<double>(static_cast<int64_t>(sc)));
  timing_error = static_cast<float>(angle * sps * 0.15915497620314795);
  long pick_index = std::lround(static_cast<double>(timing_error) * phases);
  const long wrap = static_cast<long>(phases) * sps;
  if (wrap > 0)
    while (pick_index < 0) pick_index += wrap;
  one_to_pick = static_cast<int>(pick_index);
  timing_correction = static_cast<float>(one_to_pick);
}

float DEMOD_QPSK::pick_data(PickContext* context) {
  const int64_t* const* lists = CoefficientLists();
  const int sps = samples_per_symbol;
  if (context == nullptr || context->iq_input == nullptr || context->output == nullptr || lists == nullptr ||
      fir_phases <= 0 || fir_taps <= 0 || sps <= 0)
    return static_cast<float>(one_to_pick);
  // Longer bursts do not fit the symbol buffers: the rest is not used.
  int n = std::clamp(input_samples_per_block, 0, qpsk::kMaxSamples);
  input_samples_per_block = n;
  int* out = context->output;

  FilterBlock(lists[0], fir_taps, context->iq_input, n, out);
  EstimateTiming(out, n, fir_phases, timing_phasors);
  const int row = one_to_pick / fir_phases;
  const int col = one_to_pick % fir_phases;
  if (row < fir_taps) {
    // The same samples again (still loaded), through the chosen phase's list.
    FilterLoaded(lists[col] + row, fir_taps - row, context->iq_input, n, out);
  } else {
    std::fill(out, out + 2 * n, 0);
  }
  if (context->last_one_to_pick != nullptr)
    *context->last_one_to_pick = one_to_pick;
  else
    pick[kStreamIq].last_one_to_pick = one_to_pick;

  const int drop = kPickDropSymbols * sps;
  if (ptc_ber_state == 0 && n - drop > 0) {
    n -= drop;
    input_samples_per_block = n;
    std::memmove(out, out + 2 * drop, static_cast<size_t>(2 * n) * sizeof(int));
  }
  if (DebugStages == 20) {
    TRACE_PRINT("qpsk pick: tau %f one_to_pick %d samples %d\n", timing_error, one_to_pick.load(), n);
    DebugStages = 0;
  }
  return static_cast<float>(one_to_pick);
}

void DEMOD_QPSK::peak_power(const int* words, float* power_dbm, int count, int /*flag*/) {
  if (power_dbm == nullptr) return;
  int64_t mean = 0;
  // No words (a burst of 30 symbols or fewer) reads as no signal.
  if (words != nullptr && count > 0) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
      const int64_t w = 2 * static_cast<int64_t>(words[i]);
      sum += static_cast<uint64_t>(w * w);
    }
    mean = static_cast<int64_t>(sum) / count;
  }
  *power_dbm = -100.0f;
  const float v = static_cast<float>(mean) / 68719476736.0f;  // 2^36
  if (v > 0.0f) *power_dbm = 10.0f * std::log10(v);
  float tos = 0.0f, amp = 0.0f, cal = 0.0f, pad = 0.0f;
  AGC* agc = g_Agc.load();
  RECEIVER* rec = g_Receiver.load();
  if (agc != nullptr && rec != nullptr) {
    tos = static_cast<float>(agc->get_tos());
    amp = rec->RfAmp() != 0 ? 1.0f : 0.0f;
    cal = rec->GetLevelCorrection(0.0f);
    pad = rec->ExtPad();
  }
  power_correction = power_fudge + (tos + 20.0f * amp + cal - pad);
  *power_dbm += power_correction;
}

// ---- Stages ----

bool DEMOD_QPSK::DrainActive() const { return iq_fifo_buffer != nullptr && FpgaIsOpen(); }

void DEMOD_QPSK::DrainFifo() {
  if (DrainActive()) DrainStep();
}

void DEMOD_QPSK::DrainStep() {
  const uint32_t status = FpgaRead(kFifoStatus);
  if ((status & kBlockReady) != 0) {
    const uint32_t again = FpgaRead(kFifoStatus);
    FpgaReadFifo(kIqFifoData, iq_fifo_buffer, qpsk::kFifoBlockWords);
    // The acknowledgement clears an overflow of the FIFO too: it is kept
    // for the FIFO's reader, whose count of the stream it breaks.
    TDM_FIFO_READ_DEF::AcknowledgeBlock(again | kBlockAck);
    drained_blocks += 1;
  }
  if ((status & kOverrun) != 0) TRACE_PRINT("My Error - took too long ");
}

void DEMOD_QPSK::DecimateSymbols(const int* filtered, int* symbols, int nsym) {
  nsym = std::clamp(nsym, 0, kMaxSymbols);
  int peak = 0;
  for (int i = 0; i < 2 * nsym; ++i) peak = std::max(peak, filtered[i]);
  // Without a positive word there is no scale: the symbols stay as filtered.
  const int64_t scale = peak > 0 ? static_cast<int64_t>(262144.0f / static_cast<float>(peak) + 0.5f) : 1;
  const int sps = samples_per_symbol;
  if (scale == 0) {
    // A peak above twice full scale (a receiver set far too sensitive, its
    // samples clipping) would be multiplied by 0 and leave a burst of zeros,
    // which carries no phase at all: such a burst is divided down to the
    // same 2^18 peak instead.
    for (int k = 0; k < 2 * nsym; ++k)
      symbols[k] = static_cast<int>(static_cast<int64_t>(filtered[(k / 2) * 2 * sps + k % 2]) * 262144 / peak);
    return;
  }
  for (int k = 0; k < nsym; ++k) {
    symbols[2 * k] = static_cast<int>(Mul(scale, filtered[2 * k * sps]));
    symbols[2 * k + 1] = static_cast<int>(Mul(scale, filtered[2 * k * sps + 1]));
  }
}

void DEMOD_QPSK::Derotate(const int* source, int* destination, int count) {
  if (count <= 0) return;
  const int turned = 8 * ((std::min(count, kMaxSymbols) + 7) / 8);
  const bool wide = DerotateWide(source, destination, rot_cos.data(), rot_sin.data(), turned);
  for (int j = 0; !wide && j < turned; ++j) {
    const int64_t c = rot_cos[j & 7];
    const int64_t s = rot_sin[j & 7];
    const int64_t i = source[2 * j];
    const int64_t q = source[2 * j + 1];
    destination[2 * j] = static_cast<int>(Sub(Round18(Mul(i, s)), Round18(Mul(q, c))));
    destination[2 * j + 1] = static_cast<int>(Add(Round18(Mul(i, c)), Round18(Mul(q, s))));
  }
  if (turned - 8 >= 1 && ptc_ber_state == 0) input_samples_per_block = (turned - 8) * samples_per_symbol;
}

void DEMOD_QPSK::EstimatePhase(const int* symbols) {
  int start = 0;
  int count = std::min(Symbols(), kMaxSymbols);
  if (ptc_ber_state != 0) {
    // A short block uses the symbols it has.
    start = kBerPhaseStart;
    count = std::clamp(count - kBerPhaseStart, 0, kBerPhaseSymbols);
  }
  count = std::max(count, 0);
  int64_t sum_re = 0, sum_im = 0;
  for (int k = FourthPowersWide(symbols + 2 * start, count, fourth_powers.data(), &sum_re, &sum_im); k < count; ++k) {
    const int64_t i = symbols[2 * (start + k)];
    const int64_t q = symbols[2 * (start + k) + 1];
    const int64_t a = Sub(Round18(Mul(i, i)), Round18(Mul(q, q)));
    const int64_t b = Round18(Mul(2 * i, q));
    const int64_t re = Sub(Round18(Mul(a, a)), Round18(Mul(b, b)));
    const int64_t im = Round18(Mul(Mul(2, a), b));
    fourth_powers[static_cast<size_t>(k)] = Int64Complex{re, im};
    sum_re = Add(sum_re, re);
    sum_im = Add(sum_im, im);
  }
  fourth_power_count = count;
  phase_correction = PhaseOf(sum_re, sum_im);
  // Fewer than ten symbols: both windows take what there is.
  const int window = std::min(count, kPhaseWindow);
  int64_t start_re = 0, start_im = 0, end_re = 0, end_im = 0;
  for (int k = 0; k < window; ++k) {
    start_re = Add(start_re, fourth_powers[static_cast<size_t>(k)].re);
    start_im = Add(start_im, fourth_powers[static_cast<size_t>(k)].im);
    end_re = Add(end_re, fourth_powers[static_cast<size_t>(count - window + k)].re);
    end_im = Add(end_im, fourth_powers[static_cast<size_t>(count - window + k)].im);
  }
  pangle_start = PhaseOf(start_re, start_im);
  pangle_end = PhaseOf(end_re, end_im);
}

float DEMOD_QPSK::EstimateFrequency() {
  std::fill(fft_buffer.begin(), fft_buffer.end(), Int64Complex{0, 0});
  const int count = std::min(fourth_power_count, static_cast<int>(fft_buffer.size()));
  std::copy(fourth_powers.begin(), fourth_powers.begin() + count, fft_buffer.begin());
  if (DoFFT(fft_buffer.data(), g_Twiddle1024) != 0) return 0.0f;
  const uint64_t* power_bins = fft().magnitude_buff.get();
  // The first bin of the largest power (as a signed word) above the floor.
  // Only a bin that carries power can be the peak: a burst without energy
  // (every fourth power 0, so every bin 0) gives no offset, where taking
  // bin 0 would read -symbol_rate/8 and step the loop by 30 % of that.
  constexpr int64_t kFloor = 0;
  const int bins = static_cast<int>(fft_buffer.size());
  int bin = FirstPeakWide(reinterpret_cast<const int64_t*>(power_bins), bins, kFloor, 512);
  if (bin < 0) {
    bin = 512;
    int64_t best = kFloor;
    for (int b = 0; b < bins; ++b) {
      const int64_t p = static_cast<int64_t>(power_bins[b]);
      if (p > best) {
        best = p;
        bin = b;
      }
    }
  }
  return static_cast<float>(symbol_rate * (1.0 / 1024.0) * 0.25 * (bin - 512));
}

void DEMOD_QPSK::CorrectPhase(int* symbols, int* constellation) {
  const int nsym = std::clamp(Symbols(), 0, kMaxSymbols);
  float phase_inc = nsym > 0 ? (pangle_end - pangle_start) / static_cast<float>(nsym) : 0.0f;
  if (std::fabs(phase_inc) > kMaxPhaseSlope) phase_inc = 0.0f;
  float phi = phase_correction;
  if (ptc_ber_state == 0)
    phi = phase_correction - 0.5f * phase_inc * static_cast<float>(nsym);  // the estimate holds mid-burst
  else
    phase_inc = 0.0f;
  Marker(0x00000F01u);
  const bool drain = DrainActive();
  // The phasor's words for every symbol first (a serial chain), then the
  // drain steps, then the rotation of both buffers, whose symbols are
  // independent of each other.
  Q18Phasor phasor(phi);
  phasor.WordsAlong(phi, phase_inc, nsym, phase_cos_.data(), phase_sin_.data());
  // One drain step per symbol; they touch nothing the words are made of.
  if (drain)
    for (int k = 0; k < nsym; ++k) DrainStep();
  for (int* buffer : {symbols, constellation}) {
    for (int k = RotateWide(buffer, phase_cos_.data(), phase_sin_.data(), nsym); k < nsym; ++k) {
      const int64_t c = phase_cos_[static_cast<size_t>(k)];
      const int64_t s = phase_sin_[static_cast<size_t>(k)];
      const int64_t i = buffer[2 * k];
      const int64_t q = buffer[2 * k + 1];
      buffer[2 * k] = static_cast<int>(Add(Round18(Mul(i, c)), Round18(Mul(q, s))));
      buffer[2 * k + 1] = static_cast<int>(Sub(Round18(Mul(q, c)), Round18(Mul(i, s))));
    }
  }
  Marker(0x00000F00u);
}

void DEMOD_QPSK::Normalize(int* symbols, int* constellation, int count) {
  count = std::min(count, kMaxSymbols);
  if (count <= 0) return;
  int64_t sum_i = 0, sum_q = 0;
  for (int k = 0; k < count; ++k) {
    sum_i += std::abs(static_cast<int64_t>(symbols[2 * k]));
    sum_q += std::abs(static_cast<int64_t>(symbols[2 * k + 1]));
  }
  // No scale without energy on both axes: the symbols stay as they are.
  if (sum_i == 0 || sum_q == 0) return;
  const int64_t k1 = static_cast<int64_t>(count * 185335.808 + 0.5);
  const int64_t k2 = static_cast<int64_t>(count * 131072.0 + 0.5);
  // Each word on its own: the I words by sum_i, the Q words by sum_q.
  for (auto [buffer, m] : {std::pair{symbols, k1}, std::pair{constellation, k2}}) {
    for (int w = ScaleDivideWide(buffer, 2 * count, m, sum_i, sum_q); w < 2 * count; ++w)
      buffer[w] = static_cast<int>(Mul(m, buffer[w]) / (w % 2 == 0 ? sum_i : sum_q));
  }
}

void DEMOD_QPSK::HardIQDeci(const int* symbols, int count) {
  qpsk_bits.fill(0);
  const int n = std::clamp(count, 0, qpsk::kBitWords * 16);
  static constexpr int16_t kQuadrant[2][2] = {{2, 3}, {1, 0}};  // [q > 0][i > 0]
  int16_t last = last_quadrant;
  // Each word of sixteen dibits is gathered in a register and stored once.
  for (int w = 0; 16 * w < n; ++w) {
    uint32_t word = 0;
    for (int k = 16 * w; k < std::min(n, 16 * w + 16); ++k) {
      const int16_t quadrant = kQuadrant[symbols[2 * k + 1] > 0][symbols[2 * k] > 0];
      word |= static_cast<uint32_t>(dibit_table[last & 3][quadrant]) << (30 - 2 * (k % 16));
      last = quadrant;
    }
    qpsk_bits[static_cast<size_t>(w)] = word;
  }
  last_quadrant = last;
}

bool DEMOD_QPSK::MeasureCarrierFeed(const int* constellation, float* out, int count) {
  dc_avg_i = 0;
  dc_avg_q = 0;
  count = std::min(count, kMaxSymbols);
  if (count <= 0) return false;
  int64_t sum_i = 0, sum_q = 0;
  for (int k = CarrierErrorSumsWide(constellation, count, &sum_i, &sum_q); k < count; ++k) {
    sum_i += ConstellationError(constellation[2 * k]);
    sum_q += ConstellationError(constellation[2 * k + 1]);
  }
  dc_avg_i = sum_i / count;
  dc_avg_q = sum_q / count;
  const int64_t p = Add(Mul(dc_avg_i, dc_avg_i), Mul(dc_avg_q, dc_avg_q));
  const float v = static_cast<float>(p) / 262144.0f;
  if (!(v > 0.0f) || out == nullptr) return false;
  *out = 10.0f * std::log10(v) - 10.0f * std::log10(185336.0f);
  return true;
}

bool DEMOD_QPSK::ComputeEvm(const int* symbols, float* out, int count) {
  count = std::min(count, kMaxSymbols);
  if (count <= 0 || out == nullptr) return false;
  uint64_t sum = 0;
  for (int k = EvmSumWide(symbols, count, &sum); k < count; ++k) {
    const int64_t i = symbols[2 * k];
    const int64_t q = symbols[2 * k + 1];
    // Against the ideal point of the quadrant; q = 0 counts as the upper
    // half on the right and the lower half on the left.
    const int64_t ei = i < 0 ? i + kPoint : i - kPoint;
    const bool upper = q > 0 || (q == 0 && i >= 0);
    const int64_t eq = upper ? q - kPoint : q + kPoint;
    sum += static_cast<uint64_t>(ei * ei) + static_cast<uint64_t>(eq * eq);
  }
  // One drain step per symbol; they touch nothing the sum reads.
  if (DrainActive())
    for (int k = 0; k < count; ++k) DrainStep();
  const int64_t mean = static_cast<int64_t>(sum) / count;
  const float v = static_cast<float>(Add(mean, qpsk::kHalf) >> 18);
  *out = 100.0f * std::sqrt(v / 185336.0f);
  return true;
}

// ---- The burst ----

void DEMOD_QPSK::Demodulate(const int* filtered, int* symbols, uint32_t* /*bits*/) {
  const int sps = samples_per_symbol;
  if (filtered == nullptr || symbols == nullptr || sps <= 0) return;
  int* constellation = constellation_message.data();

  // 1. Whole symbols.
  int n = std::clamp(input_samples_per_block, 0, qpsk::kMaxSamples);
  while (n % sps != 0) ++n;
  input_samples_per_block = n;
  int nsym = std::min(n / sps, kMaxSymbols);

  // 2. Power of the burst past its first 30 samples.
  const int power_words = 2 * nsym - 60;
  float p = 0.0f;
  peak_power(power_words > 0 ? filtered + 60 : filtered, &p, power_words, 0);
  stat(kStatPwr).Add(p);
  power = stat(kStatPwr).Mean();

  // 3-5. Symbols, the displayed constellation (still rotating), derotation.
  DecimateSymbols(filtered, symbols, nsym);
  std::memcpy(constellation, symbols, kConstellationWords * sizeof(int));
  Derotate(symbols, symbols, ptc_ber_state == 0 ? nsym - 8 : nsym);
  nsym = Symbols();

  // 6-7. Carrier phase and the frequency loop (the front end feeds
  // frequency_correction back to the down-converter).
  EstimatePhase(symbols);
  const float step = EstimateFrequency() * kFrequencyLoopGain;
  frequency_correction += step;
  stat(kStatFreqErr).Add(frequency_correction);
  frequency_step = step;

  // 8-10. Phase ramp, scale, decisions.
  CorrectPhase(symbols, constellation);
  Normalize(symbols, constellation, nsym);
  HardIQDeci(symbols, nsym);

  // 11. The sync word in the first 64 bits, earliest first (shifts above 52
  // leave fewer than 12 bits and cannot match).
  const uint64_t head = (static_cast<uint64_t>(qpsk_bits[0]) << 32) | qpsk_bits[1];
  int shift = -1;
  for (int s = 52; s >= 0; --s) {
    if (((head >> s) & 0xFFFu) == qpsk::kSyncWord) {
      shift = s;
      break;
    }
  }
  sync_bit = shift >= 0 ? 52 - shift : -1;

  // 12. BER mode: the bits from 112 after the sync start, and the
  // constellation from its word 32 - s; what lies outside reads as zero.
  if (ptc_ber_state != 0 && shift >= 0) {
    std::array<uint32_t, qpsk::kBitWords + 1> old{};
    std::copy(qpsk_bits.begin(), qpsk_bits.end(), old.begin());
    const int from = 164 - shift;
    const int w0 = from / 32;
    const int sh = from % 32;
    for (int k = 0; k < 16; ++k) {
      const uint32_t hi = old[static_cast<size_t>(w0 + k)];
      const uint32_t lo = old[static_cast<size_t>(w0 + k + 1)];
      qpsk_bits[static_cast<size_t>(k)] = sh == 0 ? hi : (hi << sh) | (lo >> (32 - sh));
    }
    std::array<int, kConstellationWords> copy;
    std::memcpy(copy.data(), constellation, sizeof(copy));
    const int offset = 32 - shift;
    for (int w = 0; w < kAlignedConstellationWords; ++w) {
      const int at = offset + w;
      constellation[w] = (at >= 0 && at < kConstellationWords) ? copy[static_cast<size_t>(at)] : 0;
    }
    constellation_symbols = kAlignedConstellationWords / 2;
  } else {
    constellation_symbols = nsym;
  }

  // 13. Carrier feedthrough (no reading for a constellation without offset).
  float feed = 0.0f;
  if (MeasureCarrierFeed(constellation, &feed, constellation_symbols)) stat(kStatCarrierFeed).Add(feed);

  float e = 0.0f;
  if (ptc_ber_state == 1) {
    // 14. Bit error rate; EVM from whole symbol 23 on, 23 symbols off each end.
    ComputeBer(qpsk_bits.data(), qpsk::kBerSkip, 1, 0);
    ber = stat(kStatBer).Mean();
    if (ComputeEvm(symbols + 2 * 23, &e, constellation_symbols - 46)) evm = e;
  } else {
    // 15. Burst mode: carrier feedthrough out of the display, EVM on the
    // de-rotated symbols.
    const int shown = std::min(constellation_symbols, kMaxSymbols);
    for (int k = 0; k < shown; ++k) {
      constellation[2 * k] = static_cast<int>(Sub(constellation[2 * k], dc_avg_i));
      constellation[2 * k + 1] = static_cast<int>(Sub(constellation[2 * k + 1], dc_avg_q));
    }
    Derotate(constellation, symbols, ptc_ber_state == 0 ? constellation_symbols - 8 : constellation_symbols);
    nsym = Symbols();
    constellation_symbols = nsym;
    Normalize(symbols, constellation, constellation_symbols);
    ber = 100.0f;
    if (ComputeEvm(symbols, &e, constellation_symbols)) {
      stat(kStatModFid).Add(e);
      evm = stat(kStatModFid).Mean();
    }
  }

  // 16. Reacquire after a run of poor bursts.
  if (evm > static_cast<float>(qpsk::kReacquireEvm))
    ++bad_evm_count;
  else
    bad_evm_count = 1;
  if (reacquire_blocks > 0 && bad_evm_count % static_cast<uint32_t>(reacquire_blocks) == 0) {
    bad_evm_count = 1;
    TRACE_PRINT("call reset \n");
    reset_acq();
  }
}
