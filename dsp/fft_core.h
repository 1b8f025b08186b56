// The radix-4 transform shared by the float, 32-bit and 64-bit FFTs.
//
// All three run the same decimation-in-frequency butterflies, the same
// digit-reversal swap list and the same twiddle indexing; they differ only in
// how sums wrap and how a product with a twiddle is rounded. Those number
// rules live in an arithmetic class (FloatArith, Int32Arith, Int64Arith) and
// the butterfly below is written once over it.
#pragma once

#include <cstdint>

#include "dsp/fft_tables.h"

namespace fft_core {

// Largest length the transforms accept: their index arithmetic is 16 bits.
constexpr int kMaxLength = 16384;

// True for 1, 4, 16, ... kMaxLength.
constexpr bool IsPowerOfFour(int n) {
  if (n < 1 || n > kMaxLength) return false;
  while (n > 1) {
    if (n % 4 != 0) return false;
    n /= 4;
  }
  return true;
}

// Base-4 digit-reverse counter: appends each pair (i, j) with i < j whose
// samples are exchanged to bring the butterfly output into natural order.
// Works for any n up to 65536 (indices stay below n); returns the count.
int BuildSwapList(int n, uint16_t* i_index, uint16_t* j_index);

// Single precision, interleaved (re, im) floats.
struct FloatArith {
  using T = float;
  using Data = float*;
  using Table = const float*;
  static T& Re(Data x, int k) { return x[2 * k]; }
  static T& Im(Data x, int k) { return x[2 * k + 1]; }
  static T Cos(Table t, int m) { return t[2 * m]; }
  static T Sin(Table t, int m) { return t[2 * m + 1]; }
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static void Rotate(T co, T si, T u, T w, T& re, T& im) {
    re = co * u + si * w;
    im = co * w - si * u;
  }
};

// Rounds a Q22 product sum to nearest, halves toward plus infinity.
inline int64_t RoundQ22(int64_t p) { return ((p >> 21) + 1) >> 1; }

// 32-bit samples, interleaved; sums wrap at 32 bits, products are exact
// 64-bit products whose sum wraps at 64 bits.
struct Int32Arith {
  using T = int32_t;
  using Data = int32_t*;
  using Table = const int32_t*;
  static T& Re(Data x, int k) { return x[2 * k]; }
  static T& Im(Data x, int k) { return x[2 * k + 1]; }
  static T Cos(Table t, int m) { return t[2 * m]; }
  static T Sin(Table t, int m) { return t[2 * m + 1]; }
  static T Add(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
  static T Sub(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
  static void Rotate(T co, T si, T u, T w, T& re, T& im) {
    const uint64_t cu = static_cast<uint64_t>(int64_t{co} * u), sw = static_cast<uint64_t>(int64_t{si} * w);
    const uint64_t cw = static_cast<uint64_t>(int64_t{co} * w), su = static_cast<uint64_t>(int64_t{si} * u);
    re = static_cast<T>(RoundQ22(static_cast<int64_t>(cu + sw)));
    im = static_cast<T>(RoundQ22(static_cast<int64_t>(cw - su)));
  }
};

// 64-bit samples; sums and products wrap at 64 bits.
struct Int64Arith {
  using T = int64_t;
  using Data = Int64Complex*;
  using Table = const Int64Complex*;
  static T& Re(Data x, int k) { return x[k].re; }
  static T& Im(Data x, int k) { return x[k].im; }
  static T Cos(Table t, int m) { return t[m].re; }
  static T Sin(Table t, int m) { return t[m].im; }
  static T Add(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
  static T Sub(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
  static uint64_t Mul(T a, T b) { return static_cast<uint64_t>(a) * static_cast<uint64_t>(b); }
  static void Rotate(T co, T si, T u, T w, T& re, T& im) {
    re = RoundQ22(static_cast<int64_t>(Mul(co, u) + Mul(si, w)));
    im = RoundQ22(static_cast<int64_t>(Mul(co, w) - Mul(si, u)));
  }
};

// One radix-4 butterfly on the legs x0..x3 (real and imaginary parts apart):
// leg 0 is stored unrotated, legs 1 to 3 are rotated by their twiddles. V is
// the arithmetic's number type or a vector of it (one butterfly per lane).
template <class A, class V>
inline void Butterfly(V& x0r, V& x0i, V& x1r, V& x1i, V& x2r, V& x2i, V& x3r, V& x3i,
                      V co1, V si1, V co2, V si2, V co3, V si3) {
  const V r1 = A::Add(x0r, x2r), r3 = A::Sub(x0r, x2r);
  const V s1 = A::Add(x0i, x2i), s3 = A::Sub(x0i, x2i);
  const V r2 = A::Add(x1r, x3r), r4 = A::Sub(x1r, x3r);
  const V s2 = A::Add(x1i, x3i), s4 = A::Sub(x1i, x3i);
  x0r = A::Add(r1, r2);
  x0i = A::Add(s1, s2);
  const V u2 = A::Sub(r1, r2), w2 = A::Sub(s1, s2);
  const V u1 = A::Add(r3, s4), w1 = A::Sub(s3, r4);
  const V u3 = A::Sub(r3, s4), w3 = A::Add(s3, r4);
  A::Rotate(co1, si1, u1, w1, x1r, x1i);
  A::Rotate(co2, si2, u2, w2, x2r, x2i);
  A::Rotate(co3, si3, u3, w3, x3r, x3i);
}

// All stages of the in-place forward transform (unscaled, output in
// digit-reversed order). `tw` holds n (cos, sin) pairs; only entries
// 0 .. 3*(n/4 - 1) are read. n must be a power of 4.
template <class A>
void Butterflies(typename A::Data x, typename A::Table tw, int n) {
  using T = typename A::T;
  if (n < 2) return;
  int span = n;
  int step = 1;
  for (;;) {
    const int q = span / 4;
    for (int j = 0; j < q; ++j) {
      const int a1 = j * step, a2 = 2 * a1, a3 = 3 * a1;
      const T co1 = A::Cos(tw, a1), si1 = A::Sin(tw, a1);
      const T co2 = A::Cos(tw, a2), si2 = A::Sin(tw, a2);
      const T co3 = A::Cos(tw, a3), si3 = A::Sin(tw, a3);
      for (int i = j; i < n; i += span) {
        const int i1 = i + q, i2 = i1 + q, i3 = i2 + q;
        Butterfly<A, T>(A::Re(x, i), A::Im(x, i), A::Re(x, i1), A::Im(x, i1), A::Re(x, i2), A::Im(x, i2),
                        A::Re(x, i3), A::Im(x, i3), co1, si1, co2, si2, co3, si3);
      }
    }
    if (span / 4 <= 1) break;
    span /= 4;
    step *= 4;
  }
}

// Exchanges the samples of each pair of the swap list, in list order.
template <class A>
void ApplySwaps(typename A::Data x, const uint16_t* i_index, const uint16_t* j_index, int count) {
  for (int p = 0; p < count; ++p) {
    const int a = i_index[p], b = j_index[p];
    const typename A::T re = A::Re(x, a), im = A::Im(x, a);
    A::Re(x, a) = A::Re(x, b);
    A::Im(x, a) = A::Im(x, b);
    A::Re(x, b) = re;
    A::Im(x, b) = im;
  }
}

}  // namespace fft_core
