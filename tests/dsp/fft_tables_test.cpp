// Shared Q22 tables: listed samples, the defining formulas, the 64-bit
// copies and the response of the analyzer's low-pass filter.
#include "dsp/fft_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/fft_int_long.h"

namespace {

// Computing pi as acos(-1) gives it at full double precision for every formula below.
const double kPi = std::acos(-1.0);

// Scales by 2^22 and rounds to the nearest integer, halves away from zero, so 0.5 becomes 2097152,
// as the table entries are expected to be.
int32_t Q22(double v) { return static_cast<int32_t>(std::lround(v * 4194304.0)); }

TEST(FftTables, ListedSamples) {
  // Twiddles are interleaved pairs: index 2k holds cos(2πk/1024) and 2k+1 holds sin, so index 1 is
  // sin(0) and index 3 is sin(2π/1024) scaled.
  EXPECT_EQ(kTwiddle1024Q22[0], 4194304);
  EXPECT_EQ(kTwiddle1024Q22[1], 0);
  EXPECT_EQ(kTwiddle1024Q22[2], 4194225);
  EXPECT_EQ(kTwiddle1024Q22[3], 25736);
  const int32_t hann_head[] = {39, 158, 355, 632};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(kWindowHanningQ22[k], hann_head[k]);
  // Hanning uses k+1 over 1024, so entry 511 sits at half a period, 0.5·(1−cos π) = 1, and entry
  // 1023 at a full period gives 0.
  EXPECT_EQ(kWindowHanningQ22[511], 4194304);
  EXPECT_EQ(kWindowHanningQ22[1023], 0);
  EXPECT_EQ(kWindowFlatTopQ22[0], 4194);
  EXPECT_EQ(kWindowFlatTopQ22[1023], 4194);
  EXPECT_EQ(kWindowFlatTopQ22[511], 4195096);
  EXPECT_EQ(kWindowFlatTopQ22[512], 4195096);
  // Flat-top coefficients make the window dip below zero, so its table must hold signed values.
  EXPECT_LT(*std::min_element(kWindowFlatTopQ22, kWindowFlatTopQ22 + 1024), 0);
  EXPECT_EQ(kWindowBlackmanQ22[0], 0);
  EXPECT_EQ(kWindowBlackmanQ22[1023], 0);
  EXPECT_EQ(kWindowBlackmanQ22[1], 14);
}

TEST(FftTables, EveryEntryFollowsItsFormula) {
  for (int k = 0; k < 1024; ++k) {
    SCOPED_TRACE(k);
    // Windows are evaluated over 1023 intervals so both ends match, while twiddles use 1024.
    const double a = 2 * kPi * k / 1023;
    ASSERT_EQ(kTwiddle1024Q22[2 * k], Q22(std::cos(2 * kPi * k / 1024)));
    ASSERT_EQ(kTwiddle1024Q22[2 * k + 1], Q22(std::sin(2 * kPi * k / 1024)));
    ASSERT_EQ(kWindowHanningQ22[k], Q22(0.5 * (1 - std::cos(2 * kPi * (k + 1) / 1024))));
    ASSERT_EQ(kWindowFlatTopQ22[k], Q22(0.2156 - 0.416 * std::cos(a) + 0.2781 * std::cos(2 * a) -
                                        0.0836 * std::cos(3 * a) + 0.0069 * std::cos(4 * a)));
    ASSERT_EQ(kWindowBlackmanQ22[k], Q22(0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a)));
  }
}

TEST(FftTables, LongCopiesAreFilledAndStable) {
  // Building an fft_int_long fills the shared 64-bit tables that the loop then compares.
  fft_int_long first(1024, true);
  for (int k = 0; k < 1024; ++k) {
    ASSERT_EQ(g_Twiddle1024[k].re, kTwiddle1024Q22[2 * k]);
    ASSERT_EQ(g_Twiddle1024[k].im, kTwiddle1024Q22[2 * k + 1]);
    ASSERT_EQ(g_WindowHanning[k], kWindowHanningQ22[k]);
    ASSERT_EQ(g_WindowFlatTop[k], kWindowFlatTopQ22[k]);
    ASSERT_EQ(g_WindowRectangular[k], 4194304);
    ASSERT_EQ(g_WindowBlackman[k], kWindowBlackmanQ22[k]);
  }
  for (int k = 0; k < kFirTapCount; ++k) ASSERT_EQ(g_FirTaps221[k], kFirTaps221Q22[k]);
  EXPECT_LT(*std::min_element(g_WindowFlatTop, g_WindowFlatTop + 1024), 0);  // sign-extended

  // Snapshots are taken so a second construction with the other flag can be shown to leave the
  // shared tables unchanged.
  std::vector<int64_t> before(g_WindowBlackman, g_WindowBlackman + 1024);
  std::vector<Int64Complex> tw_before(g_Twiddle1024, g_Twiddle1024 + 1024);
  fft_int_long second(1024, false);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), g_WindowBlackman));
  EXPECT_EQ(std::memcmp(tw_before.data(), g_Twiddle1024, sizeof(g_Twiddle1024)), 0);
}

// Zero-phase response of the symmetric filter at f (fraction of the sample rate).
double FirResponse(double f) {
  // The 221 taps are centred on tap 110; each mirrored pair k and 220−k adds
  // 2·h[k]·cos(2πf(110−k)), giving a real response.
  double h = kFirTaps221Q22[110];
  for (int k = 0; k < 110; ++k) h += 2.0 * kFirTaps221Q22[k] * std::cos(2 * kPi * f * (110 - k));
  return h / 4194304.0;
}

// Takes the absolute value, so a negative response still yields a finite level.
double Db(double v) { return 20 * std::log10(std::fabs(v)); }

TEST(FftTables, FirTapsListedSymmetricAndSummed) {
  const int32_t head[] = {87, -145, -344, -520, -518, -267, 141, 469};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(kFirTaps221Q22[k], head[k]) << k;
  const int32_t centre[] = {-162606, 195199, 670102, 1073771, 1231818};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(kFirTaps221Q22[106 + k], centre[k]) << k;
  int64_t sum = 0;
  for (int k = 0; k < kFirTapCount; ++k) {
    // Pairs tap k with tap 220−k; across the whole loop this checks each pair twice.
    EXPECT_EQ(kFirTaps221Q22[k], kFirTaps221Q22[220 - k]) << k;
    sum += kFirTaps221Q22[k];
  }
  // The tap sum falls just short of 2^22, so the gain at DC is slightly below one.
  EXPECT_EQ(sum, 4191892);
  EXPECT_NEAR(FirResponse(0.0), 4191892.0 / 4194304.0, 1e-12);  // DC gain 0.9994
}

TEST(FftTables, FirResponseMask) {
  // Passband: rises steadily from DC to about +1.2 dB at 0.13.
  double previous = FirResponse(0.0);
  // Steps of 1e-4 cover 0.0001 to 0.13, the top of the passband.
  for (int i = 1; i <= 1300; ++i) {
    const double h = FirResponse(i * 1e-4);
    ASSERT_GE(h, previous) << "falls at " << i * 1e-4;
    previous = h;
  }
  EXPECT_NEAR(Db(FirResponse(0.13)), 1.2, 0.1);
  EXPECT_NEAR(Db(FirResponse(0.140)), -6.0, 0.1);
  EXPECT_LT(Db(FirResponse(0.150)), -72.0);
  // Stopband from 0.151 to 0.5, on a grid far finer than the ripple.
  double worst = -400;
  // 34900 steps of 1e-5 starting at 0.151 end exactly at 0.5, half the sample rate.
  for (int i = 0; i <= 34900; ++i) worst = std::max(worst, Db(FirResponse(0.151 + i * 1e-5)));
  EXPECT_LT(worst, -84.0);
}

}  // namespace
