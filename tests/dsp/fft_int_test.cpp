// 32-bit and 64-bit fixed-point FFTs: rounding of the rotated legs, the
// output steps, the listed examples and a cross-check against FFTW (double).
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_core.h"
#include "dsp/fft_simd.h"
#include "dsp/fft_int.h"
#include "dsp/fft_int_long.h"
#include "dsp/fft_tables.h"
#include "framework/log.h"
#include "tests/dsp/vector_levels.h"

namespace {

constexpr int64_t kTwo21 = int64_t{1} << 21;

std::vector<std::complex<double>> FftwForward(const std::vector<std::complex<double>>& in) {
  const int n = static_cast<int>(in.size());
  fftw_complex* buf = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  std::memcpy(buf, in.data(), sizeof(fftw_complex) * n);
  fftw_execute(plan);
  std::vector<std::complex<double>> out(n);
  for (int k = 0; k < n; ++k) out[k] = {buf[k][0], buf[k][1]};
  fftw_destroy_plan(plan);
  fftw_free(buf);
  return out;
}

// Q22 twiddles for any length, by the same rule as the shared 1024 table.
std::vector<int32_t> Q22Twiddles(int n) {
  const double pi = std::acos(-1.0);
  std::vector<int32_t> t(2 * n);
  for (int m = 0; m < n; ++m) {
    t[2 * m] = static_cast<int32_t>(std::lround(std::cos(2 * pi * m / n) * 4194304.0));
    t[2 * m + 1] = static_cast<int32_t>(std::lround(std::sin(2 * pi * m / n) * 4194304.0));
  }
  return t;
}

std::vector<Int64Complex> Widen(const std::vector<int32_t>& t) {
  std::vector<Int64Complex> w(t.size() / 2);
  for (size_t m = 0; m < w.size(); ++m) w[m] = {t[2 * m], t[2 * m + 1]};
  return w;
}

int Stages(int n) {
  int s = 0;
  for (int m = n; m > 1; m /= 4) ++s;
  return s;
}

// A 4-point transform whose twiddle is (1, 0) as a raw integer, not Q22:
// each rotated leg is then P = the leg's own value, so the stored value shows
// the rounding ((P >> 21) + 1) >> 1 directly.
struct RoundingCase {
  int64_t p;
  int64_t want;
};
const RoundingCase kRounding[] = {
    {kTwo21, 1}, {-kTwo21, 0}, {-3 * kTwo21, -1}, {kTwo21 - 1, 0}, {3 * kTwo21, 2}, {-kTwo21 - 1, -1}, {0, 0},
};

TEST(FftIntRounding, LegsRoundToNearestHalvesUp) {
  fft_int f(4, false, false);
  fft_int_long g(4, false);
  const int32_t tw32[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  const Int64Complex tw64[4] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
  for (const auto& c : kRounding) {
    for (int part = 0; part < 2; ++part) {  // the value in the real, then the imaginary part
      int32_t x[8] = {};
      x[part] = static_cast<int32_t>(c.p);
      ASSERT_EQ(f.DoFFT(x, tw32), 0);
      EXPECT_EQ(x[part], c.p);  // leg 0 unscaled
      for (int leg = 1; leg < 4; ++leg) {
        EXPECT_EQ(x[2 * leg + part], c.want) << "P=" << c.p << " leg " << leg;
        EXPECT_EQ(x[2 * leg + 1 - part], 0);
      }
      Int64Complex y[4] = {};
      (part ? y[0].im : y[0].re) = c.p;
      ASSERT_EQ(g.DoFFT(y, tw64), 0);
      for (int leg = 1; leg < 4; ++leg) EXPECT_EQ(part ? y[leg].im : y[leg].re, c.want) << "P=" << c.p;
    }
  }
}

// The fixed-point transforms use the float transform's swap list.
TEST(FftInt, SwapListsMatchTheFloatTransform) {
  for (int n : {4, 16, 1024, 4096}) {
    std::vector<uint16_t> ii(n), jj(n);
    int count = 0;
    ASSERT_EQ(FftBuildSwapList(n, ii.data(), jj.data(), &count), 0);
    fft_int f(n, false, false);
    fft_int_long g(n, false);
    ASSERT_EQ(f.swap_count, count);
    ASSERT_EQ(g.swap_count, count);
    for (int p = 0; p < count; ++p) {
      ASSERT_EQ(f.IIndex[p], ii[p]);
      ASSERT_EQ(f.JIndex[p], jj[p]);
      ASSERT_EQ(g.IIndex[p], ii[p]);
      ASSERT_EQ(g.JIndex[p], jj[p]);
    }
  }
  EXPECT_EQ(fft_int(1024, true, false).swap_count, 480);
}

TEST(FftInt, ImpulseAndConstantExamples) {
  const int32_t* tw = kTwiddle1024Q22;
  {  // half spectrum, unscaled power: round(A^2 / 2^46); A = 2^23 gives 1
    fft_int f(1024, false, false);
    std::vector<int32_t> x(2048, 0);
    x[0] = 1 << 23;
    ASSERT_EQ(f.DoFFT(x.data(), tw), 0);
    for (int k = 0; k < 1024; ++k) {
      ASSERT_EQ(x[2 * k], 1 << 23) << k;
      ASSERT_EQ(x[2 * k + 1], 0) << k;
    }
    for (int k = 0; k < 512; ++k) ASSERT_EQ(f.magnitude_buff[k], 1u) << k;
    for (int k = 512; k < 1024; ++k) ASSERT_EQ(f.magnitude_buff[k], 0u) << k;
  }
  {  // full spectrum, magnitude: an impulse of 3000 gives 3000 everywhere
    fft_int f(1024, true, false);
    std::vector<int32_t> x(2048, 0);
    x[0] = 3000;
    ASSERT_EQ(f.DoFFT(x.data(), tw), 0);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(f.magnitude_buff[k], 3000u) << k;
  }
  {  // scaled power, half and full: A^2 / 2^22 rounded
    for (bool full : {false, true}) {
      fft_int f(1024, full, true);
      std::vector<int32_t> x(2048, 0);
      x[0] = 5000;
      x[1] = -700;
      ASSERT_EQ(f.DoFFT(x.data(), tw), 0);
      const uint32_t want = static_cast<uint32_t>(std::llround((5000.0 * 5000 + 700.0 * 700) / 4194304.0));
      for (int k = 0; k < (full ? 1024 : 512); ++k) ASSERT_EQ(f.magnitude_buff[k], want) << k;
    }
  }
  {  // a constant A gives N*A in bin 0, which the full spectrum centres
    fft_int f(1024, true, false);
    std::vector<int32_t> x(2048, 0);
    for (int k = 0; k < 1024; ++k) x[2 * k] = 1234;
    ASSERT_EQ(f.DoFFT(x.data(), tw), 0);
    EXPECT_EQ(x[0], 1024 * 1234);
    for (int k = 1; k < 2048; ++k) ASSERT_EQ(x[k], 0) << k;
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(f.magnitude_buff[k], k == 512 ? 1024u * 1234 : 0u) << k;
  }
  {  // all zeros stay zero
    fft_int f(1024, false, true);
    std::vector<int32_t> x(2048, 0);
    ASSERT_EQ(f.DoFFT(x.data(), tw), 0);
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(x[k], 0);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(f.magnitude_buff[k], 0u);
  }
}

// The magnitude of the full spectrum saturates instead of wrapping, also
// when the power itself no longer fits a signed 64-bit value.
TEST(FftInt, MagnitudeSaturates) {
  fft_int f(16, true, false);
  const auto tw = Q22Twiddles(16);
  for (int32_t v : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    std::vector<int32_t> x(32, 0);
    x[0] = x[1] = v;  // impulse: every bin is (v, v), |.| = 1.41 * 2^31
    ASSERT_EQ(f.DoFFT(x.data(), tw.data()), 0);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(f.magnitude_buff[k], 2147483647u) << v;
  }
}

TEST(FftInt, UnusableObjectsRefuseToTransform) {
  g_LogLevel = LOG_ERROR;
  testing::internal::CaptureStdout();
  fft_int bad(2048, false, false);
  fft_int_long bad_long(100, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fft_int::error - bad length 2048\nfft_int_long::error - bad length 100\n");
  std::vector<int32_t> x(4096, 1);
  EXPECT_EQ(bad.DoFFT(x.data(), kTwiddle1024Q22), -1);
  EXPECT_EQ(x[7], 1);
  std::vector<Int64Complex> y(1024, Int64Complex{1, 1});
  EXPECT_EQ(bad_long.DoFFT(y.data(), g_Twiddle1024), -1);
  EXPECT_EQ(y[3].re, 1);
  fft_int good(16, false, false);
  EXPECT_EQ(good.DoFFT(x.data(), nullptr), -1);
}

// The vector butterflies of the 32-bit transform (the widest kernel and the
// AVX2 one) give the scalar path's words exactly: Q22 twiddles on moderate data, full-range words where every sum
// and product sum wraps, and the extreme words alone.
TEST(FftInt, VectorButterfliesMatchTheScalarOnes) {
  int32_t probe[32] = {};
  if (!fft_simd::Int32Butterflies(probe, probe, 16)) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(23);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  for (int n : {16, 64, 256, 1024, 4096, 16384}) {
    for (int kind : {0, 1, 2}) {
      std::uniform_int_distribution<int32_t> data(kind ? kMin : -100000, kind ? kMax : 100000);
      std::uniform_int_distribution<int32_t> twiddle(kind ? kMin : -(1 << 22), kind ? kMax : 1 << 22);
      std::vector<int32_t> tw(2 * static_cast<size_t>(n)), a(2 * static_cast<size_t>(n));
      for (auto& t : tw) t = twiddle(rng);
      for (auto& v : a) v = kind == 2 ? (rng() & 1 ? kMin : kMax) : data(rng);
      std::vector<int32_t> widest = a, avx2 = a;
      fft_core::Butterflies<fft_core::Int32Ops>(a.data(), tw.data(), n);
      ASSERT_TRUE(fft_simd::Int32Butterflies(widest.data(), tw.data(), n));
      ASSERT_TRUE(fft_simd::Int32Butterflies(avx2.data(), tw.data(), n, fft_simd::Kernel::kAvx2));
      for (int k = 0; k < 2 * n; ++k) {
        ASSERT_EQ(widest[k], a[k]) << n << " " << kind << " " << k;
        ASSERT_EQ(avx2[k], a[k]) << n << " " << kind << " " << k;
      }
    }
  }
  // Lengths it does not take are left alone.
  EXPECT_FALSE(fft_simd::Int32Butterflies(probe, probe, 4));
  EXPECT_FALSE(fft_simd::Int32Butterflies(probe, probe, 32));
}

TEST(FftIntLong, ImpulseAndConstantExamples) {
  fft_int_long full(1024, true);
  {  // an impulse A: every entry A^2 with the full flag
    std::vector<Int64Complex> x(1024, Int64Complex{0, 0});
    x[0] = {123456789, 0};
    ASSERT_EQ(full.DoFFT(x.data(), g_Twiddle1024), 0);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(full.magnitude_buff[k], 123456789ull * 123456789ull) << k;
  }
  {  // a constant A: (N*A)^2 at entry 512, 0 elsewhere
    std::vector<Int64Complex> x(1024, Int64Complex{-777, 0});
    ASSERT_EQ(full.DoFFT(x.data(), g_Twiddle1024), 0);
    for (int k = 0; k < 1024; ++k)
      ASSERT_EQ(full.magnitude_buff[k], k == 512 ? uint64_t{1024 * 777} * (1024 * 777) : 0u) << k;
  }
  {  // half spectrum, P / 2^22 rounded: 2048 gives 1, 1448 gives 0
    fft_int_long half(1024, false);
    for (auto [a, want] : std::vector<std::pair<int64_t, uint64_t>>{{2048, 1}, {1448, 0}, {-4096, 4}}) {
      std::vector<Int64Complex> x(1024, Int64Complex{0, 0});
      x[0].re = a;
      ASSERT_EQ(half.DoFFT(x.data(), g_Twiddle1024), 0);
      for (int k = 0; k < 512; ++k) ASSERT_EQ(half.magnitude_buff[k], want) << a << " " << k;
      for (int k = 512; k < 1024; ++k) ASSERT_EQ(half.magnitude_buff[k], 0u);
    }
  }
  {  // the power wraps modulo 2^64 and is then shifted as unsigned
    fft_int_long half(4, false);
    const Int64Complex tw[4] = {{kQ22One, 0}, {0, kQ22One}, {-kQ22One, 0}, {0, -kQ22One}};
    std::vector<Int64Complex> x(4, Int64Complex{0, 0});
    x[0] = {int64_t{3} << 31, int64_t{3} << 31};  // P = 18 * 2^62 = 2^65 + 2^63 -> 2^63
    ASSERT_EQ(half.DoFFT(x.data(), tw), 0);
    EXPECT_EQ(half.magnitude_buff[0], uint64_t{1} << 41);
    EXPECT_EQ(half.magnitude_buff[1], uint64_t{1} << 41);
  }
}

// A lowered ceiling keeps the kernels above it from running: the level is
// forced, not only asked for.
TEST(FftVectorLevels, TheCeilingStopsTheWiderKernels) {
  int32_t probe32[32] = {};
  Int64Complex probe64[16] = {};
  float probe[128] = {};
  {
    vector_path::ScopedCeiling ceiling(vector_path::Level::kScalar);
    EXPECT_FALSE(fft_simd::Available());
    EXPECT_FALSE(fft_simd::Int32Butterflies(probe32, probe32, 16));
    EXPECT_FALSE(fft_simd::FloatPower(probe, 8, probe + 64));
  }
  {
    vector_path::ScopedCeiling ceiling(vector_path::Level::kAvx2);
    EXPECT_FALSE(fft_simd::FloatTransform(probe, probe, 64, nullptr, 0));
    EXPECT_FALSE(fft_simd::Int64Butterflies(probe64, probe64, 16));
    EXPECT_EQ(fft_simd::Int64Powers(probe64, 8, reinterpret_cast<uint64_t*>(probe)), 0);
    EXPECT_EQ(fft_simd::Int32Butterflies(probe32, probe32, 16), vector_path::Widest() != vector_path::Level::kScalar);
  }
  EXPECT_EQ(vector_path::Ceiling(), vector_path::Level::kAvx512) << "the scope puts the ceiling back";
}

// Both fixed-point transforms, whole (butterflies, swaps, output step), give
// the scalar level's words at every vector level this processor has, on
// full-range words where every sum and product wraps.
TEST(FftVectorLevels, FixedPointTransformsGiveTheScalarWords) {
  for (int n : {16, 64, 1024}) {
    std::mt19937_64 rng(static_cast<uint64_t>(n));
    std::vector<int32_t> x32(2 * static_cast<size_t>(n)), tw32(x32.size());
    for (auto& v : x32) v = static_cast<int32_t>(rng());
    for (auto& v : tw32) v = static_cast<int32_t>(rng());
    std::vector<Int64Complex> x64(static_cast<size_t>(n)), tw64(x64.size());
    for (auto& v : x64) v = {static_cast<int64_t>(rng()), static_cast<int64_t>(rng())};
    for (auto& v : tw64) v = {static_cast<int64_t>(rng()), static_cast<int64_t>(rng())};
    std::vector<uint64_t> scalar;
    vector_levels::AtEveryLevel([&] {
      std::vector<uint64_t> words;
      for (bool full : {false, true}) {
        fft_int t32(n, full, !full);
        std::vector<int32_t> a = x32;
        ASSERT_EQ(t32.DoFFT(a.data(), tw32.data()), 0);
        words.insert(words.end(), a.begin(), a.end());
        words.insert(words.end(), t32.magnitude_buff.get(), t32.magnitude_buff.get() + n);
        fft_int_long t64(n, full);
        std::vector<Int64Complex> b = x64;
        ASSERT_EQ(t64.DoFFT(b.data(), tw64.data()), 0);
        for (const Int64Complex& v : b) words.insert(words.end(), {static_cast<uint64_t>(v.re), static_cast<uint64_t>(v.im)});
        words.insert(words.end(), t64.magnitude_buff.get(), t64.magnitude_buff.get() + n);
      }
      if (vector_path::Ceiling() == vector_path::Level::kScalar) scalar = words;
      ASSERT_EQ(words, scalar) << n;
    });
  }
}

// The vector butterflies of the 64-bit transform give the scalar path's
// words exactly: Q22 twiddles on moderate data, and full-range words where
// every sum and product wraps.
TEST(FftIntLong, VectorButterfliesMatchTheScalarOnes) {
  Int64Complex probe[16] = {};
  if (!fft_simd::Int64Butterflies(probe, probe, 16)) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(21);
  for (int n : {16, 64, 256, 1024, 4096}) {
    for (bool wrap : {false, true}) {
      std::uniform_int_distribution<int64_t> data(wrap ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << 30),
                                                   wrap ? std::numeric_limits<int64_t>::max() : int64_t{1} << 30);
      std::uniform_int_distribution<int64_t> twiddle(wrap ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << 22),
                                                     wrap ? std::numeric_limits<int64_t>::max() : int64_t{1} << 22);
      std::vector<Int64Complex> tw(static_cast<size_t>(n)), a(static_cast<size_t>(n));
      for (auto& t : tw) t = {twiddle(rng), twiddle(rng)};
      for (auto& v : a) v = {data(rng), data(rng)};
      std::vector<Int64Complex> b = a;
      fft_core::Butterflies<fft_core::Int64Ops>(a.data(), tw.data(), n);
      ASSERT_TRUE(fft_simd::Int64Butterflies(b.data(), tw.data(), n));
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(b[k].re, a[k].re) << n << " " << wrap << " " << k;
        ASSERT_EQ(b[k].im, a[k].im) << n << " " << wrap << " " << k;
      }
    }
  }
  // Lengths it does not take are left alone.
  EXPECT_FALSE(fft_simd::Int64Butterflies(probe, probe, 4));
  EXPECT_FALSE(fft_simd::Int64Butterflies(probe, probe, 32));
}

// The vector power words are those of the definition (re^2 + im^2 modulo
// 2^64) on full-range words; it does whole groups of eight and leaves the rest.
TEST(FftIntLong, VectorPowersMatchTheDefinition) {
  Int64Complex probe[8] = {};
  uint64_t sink[8];
  if (fft_simd::Int64Powers(probe, 8, sink) == 0) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(5);
  for (int count : {0, 5, 8, 13, 512}) {
    std::vector<Int64Complex> x(static_cast<size_t>(count));
    for (auto& v : x) v = {static_cast<int64_t>(rng()), static_cast<int64_t>(rng())};
    std::vector<uint64_t> out(static_cast<size_t>(count) + 1, 77);
    const int done = fft_simd::Int64Powers(x.data(), count, out.data());
    ASSERT_EQ(done, count / 8 * 8);
    for (int k = 0; k < done; ++k) {
      const uint64_t re = static_cast<uint64_t>(x[k].re), im = static_cast<uint64_t>(x[k].im);
      ASSERT_EQ(out[k], re * re + im * im) << count << " " << k;
    }
    for (int k = done; k <= count; ++k) ASSERT_EQ(out[k], 77u) << count << " " << k;
  }
}

TEST(FftIntLong, IntegerSquareRoot) {
  EXPECT_EQ(IntSqrt64(0), 0);
  EXPECT_EQ(IntSqrt64(1), 1);
  EXPECT_EQ(IntSqrt64(2), 1);
  EXPECT_EQ(IntSqrt64(16), 4);
  EXPECT_EQ(IntSqrt64(1000000000000), 1000000);
  EXPECT_EQ(IntSqrt64(-9), -1);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const int64_t n = i < 10000 ? i : static_cast<int64_t>(rng() >> (rng() % 63 + 1));
    const int64_t r = IntSqrt64(n);
    const double s = std::sqrt(static_cast<double>(n));
    ASSERT_LT(std::fabs(static_cast<double>(r) - s), 1.0) << n;
  }
  const int64_t big = IntSqrt64(std::numeric_limits<int64_t>::max());
  EXPECT_GE(big, 3037000499);
  EXPECT_LE(big, 3037000500);
}

// Both fixed-point transforms against FFTW in double. The difference is the
// rounding of the rotated legs (at most half a unit per component and
// stage), which every later stage amplifies by its gain of 2, so after S
// stages it stays within 2^S = sqrt(N) units; plus the Q22 resolution of the
// twiddles relative to the largest bin.
TEST(FftIntCrossCheck, MatchesFftwWithinFewUnitsPerStage) {
  std::mt19937 rng(11);
  const double pi = std::acos(-1.0);
  for (int n : {4, 16, 64, 256, 1024, 4096}) {
    const auto tw32 = n == 1024 ? std::vector<int32_t>(kTwiddle1024Q22, kTwiddle1024Q22 + 2048) : Q22Twiddles(n);
    const auto tw64 = Widen(tw32);
    for (int kind = 0; kind < 2; ++kind) {
      std::uniform_int_distribution<int32_t> uni(-4096, 4096);
      std::vector<int32_t> x(2 * n);
      std::vector<std::complex<double>> xd(n);
      for (int k = 0; k < n; ++k) {
        if (kind == 0) {
          x[2 * k] = uni(rng);
          x[2 * k + 1] = uni(rng);
        } else {
          x[2 * k] = static_cast<int32_t>(std::lround(20000 * std::cos(2 * pi * 0.123 * k)));
          x[2 * k + 1] = static_cast<int32_t>(std::lround(20000 * std::sin(2 * pi * 0.123 * k)));
        }
        xd[k] = {static_cast<double>(x[2 * k]), static_cast<double>(x[2 * k + 1])};
      }
      const auto ref = FftwForward(xd);
      std::vector<Int64Complex> y(n);
      for (int k = 0; k < n; ++k) y[k] = {x[2 * k], x[2 * k + 1]};

      fft_int f(n, true, true);
      fft_int_long g(n, true);
      ASSERT_EQ(f.DoFFT(x.data(), tw32.data()), 0);
      ASSERT_EQ(g.DoFFT(y.data(), tw64.data()), 0);
      double peak = 0;
      for (const auto& c : ref) peak = std::max(peak, std::abs(c));
      const double tol = std::sqrt(n) + Stages(n) * peak / 4194304.0;
      for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(x[2 * k], ref[k].real(), tol) << "n=" << n << " k=" << k;
        ASSERT_NEAR(x[2 * k + 1], ref[k].imag(), tol) << "n=" << n << " k=" << k;
        // Where the numbers fit both, the two widths compute the same.
        ASSERT_EQ(y[k].re, x[2 * k]);
        ASSERT_EQ(y[k].im, x[2 * k + 1]);
        // Centred power outputs.
        const double p = std::norm(ref[k]);
        const int at = (k + n / 2) % n;
        ASSERT_NEAR(f.magnitude_buff[at], p / 4194304.0, 0.5 + 2 * std::sqrt(p) * tol * 1.5 / 4194304.0);
        ASSERT_NEAR(static_cast<double>(g.magnitude_buff[at]), p, 2 * std::sqrt(p) * tol * 1.5 + 2 * tol * tol);
      }
    }
  }
}

// Samples whose spectrum is far beyond 32 bits (but whose twiddle products
// still fit 64): the error is the Q22 resolution of the twiddles.
TEST(FftIntCrossCheck, LongTransformOfLargeSamples) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int64_t> uni(-(int64_t{1} << 28), int64_t{1} << 28);
  std::vector<Int64Complex> y(1024);
  std::vector<std::complex<double>> xd(1024);
  for (int k = 0; k < 1024; ++k) {
    y[k] = {uni(rng), uni(rng)};
    xd[k] = {static_cast<double>(y[k].re), static_cast<double>(y[k].im)};
  }
  const auto ref = FftwForward(xd);
  double energy = 0;
  for (const auto& c : ref) energy += std::norm(c);
  const double rms = std::sqrt(energy / 1024);
  fft_int_long g(1024, false);
  ASSERT_EQ(g.DoFFT(y.data(), g_Twiddle1024), 0);
  for (int k = 0; k < 1024; ++k) {
    ASSERT_NEAR(static_cast<double>(y[k].re), ref[k].real(), rms * 5 * 4e-7) << k;
    ASSERT_NEAR(static_cast<double>(y[k].im), ref[k].imag(), rms * 5 * 4e-7) << k;
  }
}

}  // namespace
