// The radix-4 transform shared by the float, 32-bit and 64-bit FFTs.
//
// All three run the same decimation-in-frequency butterflies, the same
// digit-reversal swap list and the same twiddle indexing; they differ only in
// how sums wrap and how a product with a twiddle is rounded. Those number
// rules live in an operations class (FloatOps, Int32Ops, Int64Ops) and the
// butterfly below is written once over them (and over the vector arithmetic
// of the float transform's fast path, dsp/fft_simd.cpp).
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

// A complex value of the scalar arithmetics; also a twiddle (re = cos, im = sin).
template <class T>
struct Cx {
  T re;
  T im;
};

// Number rules of one sample type. Ops supplies Add, Sub and Neg of T and the
// rotation of (u, w) by a twiddle (co, si): (co*u + si*w, co*w - si*u).
template <class Ops>
struct ScalarArith {
  using T = typename Ops::T;
  using C = Cx<T>;
  using W = Cx<T>;
  static C Add(C a, C b) { return {Ops::Add(a.re, b.re), Ops::Add(a.im, b.im)}; }
  static C Sub(C a, C b) { return {Ops::Sub(a.re, b.re), Ops::Sub(a.im, b.im)}; }
  // Multiplication by -j: (re, im) -> (im, -re).
  static C MulMinusJ(C a) { return {a.im, Ops::Neg(a.re)}; }
  static C Rotate(W t, C v) { return Ops::Rotate(t.re, t.im, v.re, v.im); }
};

// Single precision, interleaved (re, im) floats.
struct FloatOps {
  using T = float;
  using Data = float*;
  using Table = const float*;
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static T Neg(T a) { return -a; }
  static Cx<T> Rotate(T co, T si, T u, T w) { return {co * u + si * w, co * w - si * u}; }
  static Cx<T> Load(Data x, int k) { return {x[2 * k], x[2 * k + 1]}; }
  static void Store(Data x, int k, Cx<T> v) {
    x[2 * k] = v.re;
    x[2 * k + 1] = v.im;
  }
  static Cx<T> Twiddle(Table t, int m) { return {t[2 * m], t[2 * m + 1]}; }
};

// Rounds a Q22 product sum to nearest, halves toward plus infinity.
inline int64_t RoundQ22(int64_t p) { return ((p >> 21) + 1) >> 1; }

// 32-bit samples, interleaved; sums wrap at 32 bits, products are exact
// 64-bit products whose sum wraps at 64 bits.
struct Int32Ops {
  using T = int32_t;
  using Data = int32_t*;
  using Table = const int32_t*;
  static T Add(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
  static T Sub(T a, T b) { return static_cast<T>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
  static T Neg(T a) { return static_cast<T>(0u - static_cast<uint32_t>(a)); }
  static uint64_t Mul(T a, T b) { return static_cast<uint64_t>(int64_t{a} * b); }
  static Cx<T> Rotate(T co, T si, T u, T w) {
    return {static_cast<T>(RoundQ22(static_cast<int64_t>(Mul(co, u) + Mul(si, w)))),
            static_cast<T>(RoundQ22(static_cast<int64_t>(Mul(co, w) - Mul(si, u))))};
  }
  static Cx<T> Load(Data x, int k) { return {x[2 * k], x[2 * k + 1]}; }
  static void Store(Data x, int k, Cx<T> v) {
    x[2 * k] = v.re;
    x[2 * k + 1] = v.im;
  }
  static Cx<T> Twiddle(Table t, int m) { return {t[2 * m], t[2 * m + 1]}; }
};

// 64-bit samples; sums and products wrap at 64 bits.
struct Int64Ops {
  using T = int64_t;
  using Data = Int64Complex*;
  using Table = const Int64Complex*;
  static T Add(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
  static T Sub(T a, T b) { return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
  static T Neg(T a) { return static_cast<T>(0u - static_cast<uint64_t>(a)); }
  static uint64_t Mul(T a, T b) { return static_cast<uint64_t>(a) * static_cast<uint64_t>(b); }
  static Cx<T> Rotate(T co, T si, T u, T w) {
    return {RoundQ22(static_cast<int64_t>(Mul(co, u) + Mul(si, w))),
            RoundQ22(static_cast<int64_t>(Mul(co, w) - Mul(si, u)))};
  }
  static Cx<T> Load(Data x, int k) { return {x[k].re, x[k].im}; }
  static void Store(Data x, int k, Cx<T> v) { x[k] = {v.re, v.im}; }
  static Cx<T> Twiddle(Table t, int m) { return {t[m].re, t[m].im}; }
};

// One radix-4 butterfly on the legs x0..x3 with the twiddles of legs 1 to 3.
// With s/d the sums and differences of legs 0,2 and 1,3:
//   leg 0 = s02 + s13 (unrotated)      leg 2 = rot2(s02 - s13)
//   leg 1 = rot1(d02 - j*d13)          leg 3 = rot3(d02 + j*d13)
// i.e. leg 1 = (r3 + s4, s3 - r4) and leg 3 = (r3 - s4, s3 + r4) in terms of
// the real (r) and imaginary (s) parts. A supplies the number rules; C may be
// one complex value or a vector of them (one butterfly per lane).
template <class A, class C, class W>
[[gnu::always_inline]] inline void Butterfly(C& x0, C& x1, C& x2, C& x3, const W& t1, const W& t2, const W& t3) {
  const C s02 = A::Add(x0, x2), d02 = A::Sub(x0, x2);
  const C s13 = A::Add(x1, x3), d13 = A::Sub(x1, x3);
  const C mj = A::MulMinusJ(d13);  // (s4, -r4)
  x0 = A::Add(s02, s13);
  x1 = A::Rotate(t1, A::Add(d02, mj));
  x2 = A::Rotate(t2, A::Sub(s02, s13));
  x3 = A::Rotate(t3, A::Sub(d02, mj));
}

// One stage of the transform: the butterflies of span `span` (legs span/4
// apart) with twiddle step `step`.
template <class Ops>
[[gnu::always_inline]] inline void ButterflyStage(typename Ops::Data x, typename Ops::Table tw, int n, int span, int step) {
  using A = ScalarArith<Ops>;
  const int q = span / 4;
  for (int j = 0; j < q; ++j) {
    const int a1 = j * step;
    const auto t1 = Ops::Twiddle(tw, a1), t2 = Ops::Twiddle(tw, 2 * a1), t3 = Ops::Twiddle(tw, 3 * a1);
    for (int i = j; i < n; i += span) {
      auto x0 = Ops::Load(x, i), x1 = Ops::Load(x, i + q), x2 = Ops::Load(x, i + 2 * q), x3 = Ops::Load(x, i + 3 * q);
      Butterfly<A>(x0, x1, x2, x3, t1, t2, t3);
      Ops::Store(x, i, x0);
      Ops::Store(x, i + q, x1);
      Ops::Store(x, i + 2 * q, x2);
      Ops::Store(x, i + 3 * q, x3);
    }
  }
}

// All stages of the in-place forward transform (unscaled, output in
// digit-reversed order). `tw` holds n (cos, sin) pairs; only entries
// 0 .. 3*(n/4 - 1) are read. n must be a power of 4.
template <class Ops>
void Butterflies(typename Ops::Data x, typename Ops::Table tw, int n) {
  if (n < 2) return;
  int span = n;
  int step = 1;
  for (;;) {
    ButterflyStage<Ops>(x, tw, n, span, step);
    if (span / 4 <= 1) break;
    span /= 4;
    step *= 4;
  }
}

// Exchanges the samples of each pair of the swap list, in list order.
template <class Ops>
void ApplySwaps(typename Ops::Data x, const uint16_t* i_index, const uint16_t* j_index, int count) {
  for (int p = 0; p < count; ++p) {
    const auto a = Ops::Load(x, i_index[p]), b = Ops::Load(x, j_index[p]);
    Ops::Store(x, i_index[p], b);
    Ops::Store(x, j_index[p], a);
  }
}

}  // namespace fft_core
