// Single-precision FFT: swap lists, output layout, spectrum examples and a
// cross-check against FFTW in single precision.
#include "dsp/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/fft_core.h"
#include "dsp/fft_simd.h"
#include "dsp/fft_tables.h"
#include "framework/log.h"
#include "tests/dsp/vector_levels.h"

namespace {

std::vector<float> Twiddles(int n) {
  std::vector<float> t(2 * n);
  FillFloatTwiddles(n, t.data());
  return t;
}

// Forward transform of interleaved floats by FFTW, single precision.
std::vector<std::complex<float>> FftwForward(const std::vector<float>& in) {
  const int n = static_cast<int>(in.size() / 2);
  fftwf_complex* buf = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  std::memcpy(buf, in.data(), sizeof(float) * 2 * n);
  fftwf_execute(plan);
  std::vector<std::complex<float>> out(n);
  for (int k = 0; k < n; ++k) out[k] = {buf[k][0], buf[k][1]};
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
  return out;
}

class LogMask {
 public:
  explicit LogMask(uint32_t bits) : saved_(g_LogLevel.load()) { g_LogLevel = bits; }
  ~LogMask() { g_LogLevel = saved_; }

 private:
  uint32_t saved_;
};

// Reference: the base-4 digit reversal of k for n = 4^digits.
int DigitReverse(int k, int n) {
  int r = 0;
  for (int m = n; m > 1; m /= 4) {
    r = r * 4 + k % 4;
    k /= 4;
  }
  return r;
}

TEST(FftSwapList, ListedPairsAndCounts) {
  FFT f4(4, 1, false), f16(16, 1, false), f1024(1024, 1, false);
  EXPECT_EQ(f4.swap_count, 0);
  ASSERT_EQ(f16.swap_count, 6);
  const std::vector<std::pair<int, int>> want = {{1, 4}, {2, 8}, {3, 12}, {6, 9}, {7, 13}, {11, 14}};
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(f16.IIndex[p], want[p].first) << p;
    EXPECT_EQ(f16.JIndex[p], want[p].second) << p;
  }
  EXPECT_EQ(f1024.swap_count, 480);

  LogMask mask(LOG_TRACE);
  testing::internal::CaptureStdout();
  f1024.Sanity();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FFT::Sanity 1024 480\n");
}

TEST(FftSwapList, IsTheBase4DigitReversal) {
  for (int n : {4, 16, 64, 256, 1024, 4096, 16384}) {
    std::vector<uint16_t> ii(n), jj(n);
    int count = -1;
    ASSERT_EQ(FftBuildSwapList(n, ii.data(), jj.data(), &count), 0);
    std::vector<float> data(2 * n);
    for (int k = 0; k < n; ++k) data[2 * k] = static_cast<float>(k);
    FftApplySwaps(data.data(), ii.data(), jj.data(), count);
    for (int k = 0; k < n; ++k) ASSERT_EQ(data[2 * k], DigitReverse(k, n)) << "n=" << n << " k=" << k;
  }
  int count = 0;
  EXPECT_EQ(FftBuildSwapList(70000, nullptr, nullptr, &count), -1);
}

TEST(Fft, TwiddleTableRoundedToSevenPlaces) {
  const auto t = Twiddles(1024);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], 0.0f);
  EXPECT_EQ(t[2], 0.9999812f);
  EXPECT_EQ(t[3], 0.0061359f);
}

TEST(Fft, ConstructionAndLayout) {
  FFT def;
  EXPECT_EQ(def.N, 4096);
  EXPECT_EQ(def.decimation, 1);
  EXPECT_EQ(def.full, 1);
  EXPECT_EQ(def.output_bins, 4096);
  EXPECT_EQ(def.setup_result, 0);

  // An impulse gives 1.0 in every bin; elements 0 and 1 stay 0 and the
  // elements past the output are never written.
  for (bool full : {false, true}) {
    FFT f(1024, 1, full);
    const int bins = full ? 1024 : 512;
    for (int k = 0; k < bins + 2; ++k) f.magnitude_buff[k] = -7.0f;
    f.magnitude_buff[0] = f.magnitude_buff[1] = 0.0f;
    std::vector<float> x(2048, 0.0f);
    x[0] = 1.0f;
    const auto tw = Twiddles(1024);
    ASSERT_EQ(f.DoFFT(x.data(), tw.data()), 0);
    EXPECT_EQ(f.magnitude_buff[0], 0.0f);
    EXPECT_EQ(f.magnitude_buff[1], 0.0f);
    for (int k = 0; k < bins; ++k) ASSERT_EQ(f.magnitude_buff[2 + k], 1.0f) << k;
  }
}

TEST(Fft, ConstantInputHasAllPowerInBinZero) {
  for (bool full : {false, true}) {
    FFT f(1024, 1, full);
    std::vector<float> x(2048);
    for (int k = 0; k < 1024; ++k) x[2 * k] = 1.0f;
    const auto tw = Twiddles(1024);
    ASSERT_EQ(f.DoFFT(x.data(), tw.data()), 0);
    EXPECT_EQ(f.magnitude_buff[2], 1048576.0f);
    for (int k = 1; k < (full ? 1024 : 512); ++k) ASSERT_LT(f.magnitude_buff[2 + k], 1e-6f) << k;
  }
}

// A tone at bin 6 of 1024: the full spectrum is in natural order (the
// power sits at element 2 + 6, nothing at the mirror 2 + 1018).
TEST(Fft, FullSpectrumInNaturalOrderAndDecimated) {
  const double pi = std::acos(-1.0);
  std::vector<float> tone(2048);
  for (int k = 0; k < 1024; ++k) {
    tone[2 * k] = static_cast<float>(std::cos(2 * pi * 6 * k / 1024));
    tone[2 * k + 1] = static_cast<float>(std::sin(2 * pi * 6 * k / 1024));
  }
  const auto tw = Twiddles(1024);
  FFT f(1024, 1, true);
  auto x = tone;
  ASSERT_EQ(f.DoFFT(x.data(), tw.data()), 0);
  EXPECT_NEAR(f.magnitude_buff[2 + 6], 1048576.0f, 5.0f);
  EXPECT_LT(f.magnitude_buff[2 + 1018], 1e-3f);

  // Decimation 2: element 2 + k holds bin 2k, real and imaginary parts of
  // the same bin; 512 outputs.
  FFT d(1024, 2, true);
  EXPECT_EQ(d.output_bins, 512);
  x = tone;
  ASSERT_EQ(d.DoFFT(x.data(), tw.data()), 0);
  EXPECT_NEAR(d.magnitude_buff[2 + 3], 1048576.0f, 5.0f);
  for (int k = 0; k < 512; ++k) {
    if (k != 3) {
      ASSERT_LT(d.magnitude_buff[2 + k], 1e-3f) << k;
    }
  }
  for (int k = 0; k < 512; ++k) {
    const float re = x[4 * k], im = x[4 * k + 1];
    ASSERT_EQ(d.magnitude_buff[2 + k], re * re + im * im) << k;
  }
}

TEST(Fft, RejectsLengthsAndDecimationsItCannotTransform) {
  LogMask mask(LOG_TRACE);
  for (auto [n, dec] : std::vector<std::pair<int, int>>{{8, 1}, {1000, 1}, {32768, 1}, {0, 1}, {1024, 0}, {1024, -2}}) {
    testing::internal::CaptureStdout();
    FFT f(n, dec, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FFT::FFT err -4\n") << n << "/" << dec;
    EXPECT_EQ(f.setup_result, FFT::kErrArgument);
    std::vector<float> x(2 * 1024, 1.0f);
    const auto tw = Twiddles(1024);
    EXPECT_EQ(f.DoFFT(x.data(), tw.data()), -1);
    EXPECT_EQ(x[5], 1.0f);  // untouched
  }
  FFT ok(16, 1, false);
  std::vector<float> x(32);
  EXPECT_EQ(ok.DoFFT(x.data(), nullptr), -1);
  EXPECT_EQ(ok.DoFFT(nullptr, x.data()), -1);
}

// The transformed data and the power output against FFTW, for random and
// tone inputs at every length.
TEST(Fft, MatchesFftwSinglePrecision) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  const double pi = std::acos(-1.0);
  for (int n : {4, 16, 64, 256, 1024, 4096, 16384}) {
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<float> x(2 * n);
      for (int k = 0; k < n; ++k) {
        if (kind == 0) {
          x[2 * k] = uni(rng);
          x[2 * k + 1] = uni(rng);
        } else {  // two real tones, one off-bin
          x[2 * k] = static_cast<float>(std::cos(2 * pi * 0.1 * k) + 0.001 * std::sin(2 * pi * (n / 4 + 0.37) * k / n));
        }
      }
      const auto ref = FftwForward(x);
      double energy = 0;
      for (const auto& c : ref) energy += std::norm(std::complex<double>(c));
      const double rms = std::sqrt(energy / n);
      const auto tw = Twiddles(n);
      FFT f(n, 1, true);
      auto y = x;
      ASSERT_EQ(f.DoFFT(y.data(), tw.data()), 0);
      // Single-precision rounding grows with the number of stages.
      const double tol = 4e-7 * std::log2(n) * rms * 4;
      double worst = 0;
      for (int k = 0; k < n; ++k) {
        const double err = std::abs(std::complex<double>(y[2 * k], y[2 * k + 1]) - std::complex<double>(ref[k]));
        worst = std::max(worst, err);
        const double p = std::norm(std::complex<double>(ref[k]));
        ASSERT_NEAR(f.magnitude_buff[2 + k], p, 2 * std::sqrt(p) * tol + tol * tol + 1e-6 * p) << "n=" << n << " k=" << k;
      }
      EXPECT_LE(worst, tol) << "n=" << n << " kind=" << kind;

      FFT h(n, 1, false);
      y = x;
      ASSERT_EQ(h.DoFFT(y.data(), tw.data()), 0);
      for (int k = 0; k < n / 2; ++k) ASSERT_EQ(h.magnitude_buff[2 + k], f.magnitude_buff[2 + k]) << k;
    }
  }
}

// The vector path must reproduce the scalar butterflies bit for bit: same
// operations in the same order, no fused multiply-add.
TEST(Fft, VectorPathIsBitIdenticalToScalarPath) {
  if (!fft_simd::Available()) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> uni(-1000.0f, 1000.0f);
  for (int n : {16, 64, 256, 1024, 4096, 16384}) {
    std::vector<float> x(2 * n);
    for (auto& v : x) v = uni(rng);
    x[4] = 0.0f;
    x[5] = -0.0f;
    x[6] = 1e-40f;  // subnormal
    auto tw = Twiddles(n);
    tw[2] = std::nextafter(tw[2], 2.0f);  // any table, not only the exact one
    auto z = x;
    fft_core::Butterflies<fft_core::FloatOps>(z.data(), tw.data(), n);
    for (auto kernel : {fft_simd::Kernel::kWidest, fft_simd::Kernel::kAvx2}) {
      auto y = x;
      ASSERT_TRUE(fft_simd::FloatButterflies(y.data(), tw.data(), n, kernel));
      ASSERT_EQ(std::memcmp(y.data(), z.data(), sizeof(float) * 2 * n), 0) << "n=" << n;
    }

    // The whole transform against the scalar butterflies and the swap list,
    // for the full, half and decimated outputs (the vector path folds the
    // swaps and the power of consecutive bins into its last stages).
    const FFT lists(n, 1, true);
    FftApplySwaps(z.data(), lists.IIndex.get(), lists.JIndex.get(), lists.swap_count);
    for (auto [decimation, full] : std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {4, true}}) {
      FFT f(n, decimation, full);
      auto y = x;
      ASSERT_EQ(f.DoFFT(y.data(), tw.data()), 0);
      ASSERT_EQ(std::memcmp(y.data(), z.data(), sizeof(float) * 2 * n), 0) << "n=" << n << " decimation=" << decimation;
      const int bins = full ? n / decimation : n / 2;
      for (int k = 0; k < bins; ++k) {
        const int b = k * decimation;
        const float p = z[2 * b] * z[2 * b] + z[2 * b + 1] * z[2 * b + 1];
        ASSERT_EQ(std::memcmp(&f.magnitude_buff[2 + k], &p, sizeof p), 0) << "n=" << n << " k=" << k;
      }
    }
  }
}

// Fingerprints of today's transform: data and power output of each length
// for a fixed input and twiddle table, recorded from the scalar butterflies
// and swap list. Any change to the order or rounding of the arithmetic, or to
// where a bin lands, changes them; every path (scalar, AVX2, AVX-512) must
// keep them.
class FloatFingerprint {
 public:
  void Add(const float* v, int count) {
    for (int k = 0; k < count; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &v[k], sizeof bits);
      for (int b = 0; b < 4; ++b) {
        hash_ = (hash_ ^ ((bits >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
      }
    }
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Floats in [-range, range) from a fixed linear congruential sequence, so the
// input does not depend on the library's distributions.
std::vector<float> FixedFloats(int count, uint32_t seed, float range) {
  std::vector<float> v(count);
  uint32_t s = seed;
  for (auto& f : v) {
    s = s * 1664525u + 1013904223u;
    f = (static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f) * range;
  }
  return v;
}

TEST(Fft, OutputMatchesRecordedFingerprints) {
  struct Case {
    int n;
    uint64_t full;  // data and full power output
    uint64_t half;  // half power output
  };
  const Case cases[] = {
      {4, 0x51221D140E8F422Cull, 0xA5ED17367C3F7EBCull},
      {16, 0x667CC93548831EDEull, 0xDA935E031A7B7A0Eull},
      {64, 0x45CD888F0FF05A46ull, 0x82C46DB81233B5C7ull},
      {256, 0x59BF4EE3CBB85FCFull, 0xEEB87DA3A6DF43E5ull},
      {1024, 0xCC06681CFA2468D6ull, 0x637A279E9833B03Bull},
      {4096, 0xDB486BF084D77AAFull, 0xB466567BBA939F29ull},
      {16384, 0x11A8A9D64441D2D3ull, 0xC5CB8879B2C927B4ull},
  };
  // The same words at every vector level this processor has.
  vector_levels::AtEveryLevel([&] {
    for (const Case& c : cases) {
      auto x = FixedFloats(2 * c.n, 7u + c.n, 1000.0f);
      x[4] = 0.0f;
      x[5] = -0.0f;
      x[6] = 1e-40f;  // subnormal
      // Any table, not only the exact one: its values only have to be fixed.
      const auto tw = FixedFloats(2 * c.n, 11u + c.n, 1.0f);
      FFT full(c.n, 1, true), half(c.n, 1, false);
      auto y = x;
      ASSERT_EQ(full.DoFFT(y.data(), tw.data()), 0);
      FloatFingerprint f;
      f.Add(y.data(), 2 * c.n);
      f.Add(full.magnitude_buff.get(), c.n + 2);
      y = x;
      ASSERT_EQ(half.DoFFT(y.data(), tw.data()), 0);
      FloatFingerprint h;
      h.Add(half.magnitude_buff.get(), c.n / 2 + 2);
      EXPECT_EQ(f.value(), c.full) << "n=" << c.n;
      EXPECT_EQ(h.value(), c.half) << "n=" << c.n;
    }
  });
}

}  // namespace
