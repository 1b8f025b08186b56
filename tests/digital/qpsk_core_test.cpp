// The QPSK burst core's stages on hand-made symbols: derotation, phase and
// frequency estimation, phase ramp, decisions, EVM, carrier feedthrough,
// power, timing, and the burst sequence's counts and modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <complex>
#include <iterator>
#include <random>
#include <vector>

#include "demod_fixture.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "tests/dsp/vector_levels.h"

namespace {

using vector_levels::AtEveryLevel;

constexpr double kPi = 3.14159265358979323846;

struct Ptc {
  Ptc() : params(DemodParamsFor(kProtocolPtc, tables.Shared())), d(&params) {}
  demodtest::FrontEndTables tables;
  DEMOD_PARAMS params;
  PTC_DEMOD d;
};

// n complex symbols, all (i, q).
std::vector<int> Fill(int n, int i, int q) {
  std::vector<int> v(2 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    v[2 * k] = i;
    v[2 * k + 1] = q;
  }
  return v;
}

double Phase(const std::vector<int>& v, int k) { return std::atan2(v[2 * k + 1], v[2 * k]); }

double Wrap(double a) { return std::remainder(a, 2 * kPi); }

// The filter against its definition, with sums modulo 2^64, for samples
// small enough for exact sums and for samples whose products wrap.
TEST(QpskFilter, MatchesTheWrappingDefinition) {
  AtEveryLevel([] {
    std::mt19937_64 rng(7);
    for (int64_t range : {int64_t{1} << 20, int64_t{1} << 46, int64_t{1} << 62}) {
      Ptc p;
      std::uniform_int_distribution<int64_t> u(-range, range);
      std::vector<int64_t> x(2 * 200);
      for (int64_t& v : x) v = u(rng);
      for (int list : {0, 7, 19}) {
        for (int from : {0, 3}) {
          const int64_t* h = PTC_DEMOD::kFilterBank[list] + from;
          const int taps = PTC_DEMOD::kFilterTaps - from;
          std::vector<int> out(2 * 200);
          p.d.FilterBlock(h, taps, x.data(), 200, out.data());
          for (int n = 0; n < 200; ++n) {
            for (int c = 0; c < 2; ++c) {
              uint64_t sum = 0;
              for (int k = 0; k <= n && k < taps; ++k)
                sum += static_cast<uint64_t>(h[k]) * static_cast<uint64_t>(x[2 * (n - k) + c]);
              const int want = static_cast<int>((static_cast<int64_t>(sum + 131072u)) >> 18);
              ASSERT_EQ(out[2 * n + c], want) << range << " " << list << " " << from << " " << n;
            }
          }
        }
      }
    }
  });
}

// Every length, not only whole groups of the filter's inner loops.
TEST(QpskFilter, AnyLengthMatchesTheDefinition) {
  AtEveryLevel([] {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int64_t> u(-(int64_t{1} << 24), int64_t{1} << 24);
    for (int n : {1, 3, 7, 8, 9, 15, 17, 31, 32, 48, 63, 203, 1344}) {
      Ptc p;
      std::vector<int64_t> x(2 * static_cast<size_t>(n));
      for (int64_t& v : x) v = u(rng);
      const int64_t* h = PTC_DEMOD::kFilterBank[5];
      std::vector<int> out(2 * static_cast<size_t>(n) + 2, 12345);
      p.d.FilterBlock(h, PTC_DEMOD::kFilterTaps, x.data(), n, out.data());
      for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
          int64_t sum = 0;
          for (int k = 0; k <= i && k < PTC_DEMOD::kFilterTaps; ++k) sum += h[k] * x[2 * (i - k) + c];
          ASSERT_EQ(out[2 * i + c], static_cast<int>((sum + 131072) >> 18)) << n << " " << i;
        }
      }
      EXPECT_EQ(out[2 * n], 12345) << "written past the samples, n " << n;
    }
  });
}

TEST(QpskDerotate, TurnsWholeGroupsOfEightAndShortensBurstMode) {
  struct Case {
    int count;
    int ber_state;
    int turned;
    int samples_after;
  };
  const Case cases[] = {{1, 0, 8, 1000}, {8, 0, 8, 1000}, {9, 0, 16, 32}, {9, 1, 16, 1000},
                        {0, 0, 0, 1000}, {-3, 0, 0, 1000}, {305, 0, 312, 1216}};
  for (const Case& c : cases) {
    Ptc p;
    p.d.ptc_ber_state = c.ber_state;
    p.d.input_samples_per_block = 1000;
    std::vector<int> s = Fill(336, 100000, 0);
    p.d.Derotate(s.data(), s.data(), c.count);
    EXPECT_EQ(p.d.input_samples_per_block, c.samples_after) << c.count;
    // Symbol j turns by 90 - 45 j degrees; the rest stays.
    for (int j = 0; j < 336; ++j) {
      if (j < c.turned) {
        EXPECT_NEAR(Wrap(Phase(s, j) - (kPi / 2 - kPi / 4 * j)), 0.0, 1e-4) << c.count << " " << j;
        EXPECT_NEAR(std::hypot(s[2 * j], s[2 * j + 1]), 100000.0, 2.0);
      } else {
        EXPECT_EQ(s[2 * j], 100000) << c.count << " " << j;
        EXPECT_EQ(s[2 * j + 1], 0);
      }
    }
  }
}

TEST(QpskDerotate, RemovesTheFortyFiveDegreeAdvance) {
  Ptc p;
  p.d.ptc_ber_state = 1;
  std::vector<int> s(2 * 64);
  for (int k = 0; k < 64; ++k) {
    const std::complex<double> x = std::polar(150000.0, 0.3 + kPi / 4 * k);
    s[2 * k] = static_cast<int>(std::lround(x.real()));
    s[2 * k + 1] = static_cast<int>(std::lround(x.imag()));
  }
  std::vector<int> out(2 * 64);
  p.d.Derotate(s.data(), out.data(), 64);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(Wrap(Phase(out, k) - (0.3 + kPi / 2)), 0.0, 1e-4) << k;
}

// Every word against the step's definition, over the whole 32-bit range, in
// place and into another buffer. The tests that compare words with a
// definition run at every vector level this processor has.
TEST(QpskDerotate, WordsAreThoseOfTheDefinition) {
  AtEveryLevel([] {
    std::mt19937 rng(9);
    for (int count : {336, 17, 8}) {
      for (bool inPlace : {true, false}) {
        Ptc p;
        p.d.ptc_ber_state = 1;
        std::vector<int> s(2 * 336);
        for (int& v : s) v = static_cast<int>(rng());
        const std::vector<int> s0 = s;
        std::vector<int> other(2 * 336, 7);
        int* out = inPlace ? s.data() : other.data();
        p.d.Derotate(s.data(), out, count);
        const int turned = 8 * ((count + 7) / 8);
        for (int j = 0; j < 336; ++j) {
          const int64_t c = p.d.rot_cos[j & 7], sn = p.d.rot_sin[j & 7];
          const int64_t i = s0[2 * j], q = s0[2 * j + 1];
          const int want_i = j < turned ? static_cast<int>(((i * sn + 131072) >> 18) - ((q * c + 131072) >> 18))
                                        : (inPlace ? s0[2 * j] : 7);
          const int want_q = j < turned ? static_cast<int>(((i * c + 131072) >> 18) + ((q * sn + 131072) >> 18))
                                        : (inPlace ? s0[2 * j + 1] : 7);
          ASSERT_EQ(out[2 * j], want_i) << count << " " << inPlace << " " << j;
          ASSERT_EQ(out[2 * j + 1], want_q) << count << " " << inPlace << " " << j;
        }
      }
    }
  });
}

TEST(QpskDecisions, QuadrantStepsGiveDibitsAndAxesCountNegative) {
  Ptc p;
  // Quadrants 0, 1, 2, 0, 3, 3 then axis points: (0, +) is quadrant 1,
  // (+, 0) quadrant 3, (0, 0) quadrant 2.
  const int sym[][2] = {{5, 5}, {-5, 5}, {-5, -5}, {5, 5}, {5, -5}, {5, -5}, {0, 5}, {5, 0}, {0, 0}};
  std::vector<int> s;
  for (const auto& x : sym) {
    s.push_back(x[0]);
    s.push_back(x[1]);
  }
  p.d.last_quadrant = 0;
  p.d.HardIQDeci(s.data(), 9);
  // Steps: 0, +1, +1, +2, +3, 0, +2 (3 -> 1), +2 (1 -> 3), +3 (3 -> 2).
  const uint32_t dibits[] = {0, 1, 1, 3, 2, 0, 3, 3, 2};
  uint32_t want = 0;
  for (int k = 0; k < 9; ++k) want |= dibits[k] << (30 - 2 * k);
  EXPECT_EQ(p.d.qpsk_bits[0], want);
  EXPECT_EQ(p.d.last_quadrant, 2);
  // The reference carries into the next burst and the bits are cleared first.
  const int one[] = {5, 5};
  p.d.HardIQDeci(one, 1);
  EXPECT_EQ(p.d.qpsk_bits[0], 3u << 30);  // 2 -> 0 is a half turn: 11
}

TEST(QpskDecisions, StopsAtTwentyOneWords) {
  Ptc p;
  // Quadrants 0, 1, 0, 1, ...: dibits 0 (from the reference), then 1, 2, 1, 2, ...
  std::vector<int> s;
  for (int k = 0; k < 400; ++k) {
    s.push_back(k % 2 == 0 ? 5 : -5);
    s.push_back(5);
  }
  p.d.constellation_message.fill(77);
  p.d.HardIQDeci(s.data(), 400);
  EXPECT_EQ(p.d.qpsk_bits[0], 0x19999999u);
  EXPECT_EQ(p.d.qpsk_bits[20], 0x99999999u);
  EXPECT_EQ(p.d.last_quadrant, 1);  // symbol 335's, not symbol 399's
  for (int v : p.d.constellation_message) ASSERT_EQ(v, 77);
}

TEST(QpskFrequency, FourthPowerPeakBinGivesHertz) {
  AtEveryLevel([] {
    struct Case {
      int rate;
      int bin;
      float hz;
    };
    for (const Case& c : {Case{16000, 512, 0.0f}, Case{16000, 513, 3.90625f}, Case{16000, 500, -46.875f},
                          Case{8000, 520, 15.625f}}) {
      Ptc p;
      p.d.SetDemodHi_Lo(c.rate);
      p.d.fourth_power_count = 300;
      for (int k = 0; k < 300; ++k) {
        const std::complex<double> x = std::polar(65536.0, 2 * kPi * (c.bin - 512) * k / 1024.0);
        p.d.fourth_powers[k] = Int64Complex{std::llround(x.real()), std::llround(x.imag())};
      }
      EXPECT_FLOAT_EQ(p.d.EstimateFrequency(), c.hz) << c.bin;
    }
  });
}

// Equal powers: the first bin wins (a single fourth power: every bin holds
// the same power). Without any power no bin is a peak: no offset.
TEST(QpskFrequency, TheFirstOfEqualPeaksWinsAndNoPowerGivesNoOffset) {
  AtEveryLevel([] {
    struct Case {
      int count;
      int64_t first;
      float hz;
    };
    for (const Case& c : {Case{1, int64_t{1} << 30, -2000.0f}, Case{0, 0, 0.0f}, Case{300, 0, 0.0f}}) {
      Ptc p;
      p.d.fourth_powers.fill(Int64Complex{0, 0});
      p.d.fourth_powers[0] = Int64Complex{c.first, 0};
      p.d.fourth_power_count = c.count;
      EXPECT_FLOAT_EQ(p.d.EstimateFrequency(), c.hz) << c.count << " " << c.first;
    }
  });
}

TEST(QpskPhase, FourthPowerEstimateAndWindows) {
  Ptc p;
  p.d.input_samples_per_block = 4 * 40;
  // QPSK points turned by 0.1 rad: the estimate brings them to the diagonals.
  std::vector<int> s(2 * 40);
  for (int k = 0; k < 40; ++k) {
    const std::complex<double> x = std::polar(185336.0, kPi / 4 + kPi / 2 * (k % 4) + 0.1);
    s[2 * k] = static_cast<int>(std::lround(x.real()));
    s[2 * k + 1] = static_cast<int>(std::lround(x.imag()));
  }
  p.d.EstimatePhase(s.data());
  EXPECT_EQ(p.d.fourth_power_count, 40);
  EXPECT_NEAR(Wrap(4 * (p.d.phase_correction - 0.7854 - 0.1) - kPi), 0.0, 1e-3);
  EXPECT_NEAR(p.d.pangle_start, p.d.phase_correction, 1e-3);
  EXPECT_NEAR(p.d.pangle_end, p.d.phase_correction, 1e-3);

  // BER mode takes 228 symbols from symbol 23, or what a short block has.
  p.d.ptc_ber_state = 1;
  p.d.input_samples_per_block = 4 * 336;
  std::vector<int> big(2 * 336, 0);
  p.d.EstimatePhase(big.data());
  EXPECT_EQ(p.d.fourth_power_count, 228);
  p.d.input_samples_per_block = 4 * 100;
  p.d.EstimatePhase(big.data());
  EXPECT_EQ(p.d.fourth_power_count, 77);
}

TEST(QpskPhase, RampAboveLimitIsIgnored) {
  for (float slope : {0.002f, 0.004f}) {
    Ptc p;
    p.d.input_samples_per_block = 4 * 100;
    p.d.phase_correction = 0.5f;
    p.d.pangle_start = 0.0f;
    p.d.pangle_end = slope * 100;
    std::vector<int> s = Fill(100, 262144, 0);
    std::vector<int> c = Fill(336, 131072, 0);
    p.d.CorrectPhase(s.data(), c.data());
    const double inc = slope > 0.003f ? 0.0 : slope;
    for (int k = 0; k < 100; k += 33) {
      const double phi = 0.5 - 0.5 * inc * 100 + inc * k;
      EXPECT_NEAR(Phase(s, k), -phi, 1e-4) << slope << " " << k;
      EXPECT_NEAR(Phase(c, k), -phi, 1e-4);
    }
    EXPECT_EQ(c[2 * 100], 131072);  // past the burst: untouched
  }
}

// Each symbol's rotation words are those of std::cos / std::sin of its
// angle, the angle stepping in single precision as the ramp runs; over whole
// turns of start phase and slopes up to the limit.
TEST(QpskPhase, RampWordsAreThoseOfEachAngle) {
  AtEveryLevel([] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-300000, 300000);
    // 2^-19: its sine word lies within 1e-6 of a whole number before the cast.
    for (float start : {0.0f, 0.7f, -3.1f, 3.14159f, 1.5707964f, 1.9073486e-6f}) {
      for (float slope : {0.0f, 1e-6f, -0.0007f, 0.00299f}) {
        for (int nsym : {300, 297}) {  // whole groups of four symbols and a tail
          Ptc p;
          p.d.input_samples_per_block = 4 * nsym;
          p.d.phase_correction = start;
          p.d.pangle_start = 0.0f;
          p.d.pangle_end = slope * nsym;
          std::vector<int> s(2 * nsym), c(672);
          for (int& v : s) v = u(rng);
          for (int& v : c) v = u(rng);
          const std::vector<int> s0 = s, c0 = c;
          p.d.CorrectPhase(s.data(), c.data());
          const float inc = (p.d.pangle_end - p.d.pangle_start) / static_cast<float>(nsym);
          float phi = start - 0.5f * inc * static_cast<float>(nsym);
          for (int k = 0; k < nsym; ++k) {
            const int64_t cw = static_cast<int64_t>(std::cos(static_cast<double>(phi)) * 262144.0 + 0.5);
            const int64_t sw = static_cast<int64_t>(std::sin(static_cast<double>(phi)) * 262144.0 + 0.5);
            for (const auto& [in, out] : {std::pair{&s0, &s}, std::pair{&c0, &c}}) {
              const int64_t i = (*in)[2 * k], q = (*in)[2 * k + 1];
              ASSERT_EQ((*out)[2 * k], static_cast<int>(((i * cw + 131072) >> 18) + ((q * sw + 131072) >> 18)))
                  << start << " " << slope << " " << k;
              ASSERT_EQ((*out)[2 * k + 1], static_cast<int>(((q * cw + 131072) >> 18) - ((i * sw + 131072) >> 18)));
            }
            phi += inc;
          }
        }
      }
    }
  });
}

TEST(QpskEvm, IdealPointsAndTheOrigin) {
  Ptc p;
  const std::vector<int> ideal = {185336, 185336, -185336, 185336, -185336, -185336, 185336, -185336};
  float evm = -1.0f;
  ASSERT_TRUE(p.d.ComputeEvm(ideal.data(), &evm, 4));
  EXPECT_EQ(evm, 0.0f);
  // The origin errs by 185336 on each axis, like a point twice as far out.
  float origin = -1.0f, far = -2.0f;
  const int zero[] = {0, 0};
  const int twice[] = {2 * 185336, -2 * 185336};
  ASSERT_TRUE(p.d.ComputeEvm(zero, &origin, 1));
  ASSERT_TRUE(p.d.ComputeEvm(twice, &far, 1));
  EXPECT_EQ(origin, far);
  EXPECT_NEAR(origin, 100.0 * std::sqrt(2.0 * 185336.0 / 262144.0), 0.01);
  // No symbols: no reading.
  float untouched = 7.0f;
  EXPECT_FALSE(p.d.ComputeEvm(zero, &untouched, 0));
  EXPECT_EQ(untouched, 7.0f);
}

TEST(QpskCarrierFeed, OffsetAgainstTheEightPointSet) {
  Ptc p;
  // The eight points shifted by (+1000, -500).
  const int pts[][2] = {{185336, 0}, {131033, 131033}, {0, 185336}, {-131033, 131033},
                        {-185336, 0}, {-131033, -131033}, {0, -185336}, {131033, -131033}};
  std::vector<int> c;
  for (const auto& x : pts) {
    c.push_back(x[0] + 1000);
    c.push_back(x[1] - 500);
  }
  float out = 0.0f;
  ASSERT_TRUE(p.d.MeasureCarrierFeed(c.data(), &out, 8));
  EXPECT_EQ(p.d.dc_avg_i, 1000);
  EXPECT_EQ(p.d.dc_avg_q, -500);
  EXPECT_NEAR(out, 10 * std::log10(1250000.0 / 262144.0) - 10 * std::log10(185336.0), 1e-4);
  // Without an offset the output stays unwritten; no symbols: no reading.
  std::vector<int> clean;
  for (const auto& x : pts) {
    clean.push_back(x[0]);
    clean.push_back(x[1]);
  }
  float untouched = 3.0f;
  EXPECT_FALSE(p.d.MeasureCarrierFeed(clean.data(), &untouched, 8));
  EXPECT_FALSE(p.d.MeasureCarrierFeed(clean.data(), &untouched, 0));
  EXPECT_EQ(untouched, 3.0f);
}

// Random words over the whole 32-bit range, mixed with the decision
// boundaries and zeros, for whole groups of four symbols and a tail: the
// fourth powers and their sum, the carrier feedthrough means and the EVM are
// those of their definitions, word for word.
TEST(QpskStages, SumsMatchTheirDefinitionsOnRandomWords) {
  AtEveryLevel([] {
    static constexpr int kEdges[] = {0, 65516, -65516, 65517, -65517, 158184, -158184, 158185, -158185, 185336, -185336};
    std::mt19937 rng(21);
    auto r18 = [](int64_t x) { return static_cast<int64_t>(static_cast<uint64_t>(x) + 131072u) >> 18; };
    auto mul = [](int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); };
    for (const auto& [nsym, wide] : {std::pair{336, true}, std::pair{203, true}, std::pair{336, false}}) {
      Ptc p;
      std::vector<int> s(2 * 336);
      for (int& v : s) {
        const int any = wide ? static_cast<int>(rng()) : static_cast<int>(rng() % 600001) - 300000;
        v = rng() % 3 == 0 ? kEdges[rng() % std::size(kEdges)] : any;
      }
      p.d.input_samples_per_block = 4 * nsym;
      p.d.EstimatePhase(s.data());
      ASSERT_EQ(p.d.fourth_power_count, nsym);
      uint64_t sum_re = 0, sum_im = 0;
      int64_t err_i = 0, err_q = 0;
      uint64_t evm_sum = 0;
      for (int k = 0; k < nsym; ++k) {
        const int64_t i = s[2 * k], q = s[2 * k + 1];
        const int64_t a = r18(mul(i, i)) - r18(mul(q, q)), b = r18(mul(2 * i, q));
        const int64_t re = r18(mul(a, a)) - r18(mul(b, b)), im = r18(mul(mul(2, a), b));
        ASSERT_EQ(p.d.fourth_powers[k].re, re) << nsym << " " << k;
        ASSERT_EQ(p.d.fourth_powers[k].im, im) << nsym << " " << k;
        sum_re += static_cast<uint64_t>(re);
        sum_im += static_cast<uint64_t>(im);
        for (const auto& [v, sum] : {std::pair{i, &err_i}, std::pair{q, &err_q}}) {
          const int64_t inner = v > 65516 ? 131033 : (v <= -65516 ? -131033 : 0);
          const int64_t outer = v > 158184 ? 185336 - 131033 : (v <= -158184 ? -(185336 - 131033) : 0);
          *sum += v - inner - outer;
        }
        const int64_t ei = i < 0 ? i + 185336 : i - 185336;
        const int64_t eq = (q > 0 || (q == 0 && i >= 0)) ? q - 185336 : q + 185336;
        evm_sum += static_cast<uint64_t>(ei * ei) + static_cast<uint64_t>(eq * eq);
      }
      const float phase = static_cast<float>(
          std::atan2(static_cast<double>(static_cast<int64_t>(sum_im)), static_cast<double>(static_cast<int64_t>(sum_re))) * 0.25 +
          0.7854);
      EXPECT_EQ(p.d.phase_correction, phase) << nsym << " " << wide;
      float feed = 0.0f;
      p.d.MeasureCarrierFeed(s.data(), &feed, nsym);
      EXPECT_EQ(p.d.dc_avg_i, err_i / nsym) << nsym << " " << wide;
      EXPECT_EQ(p.d.dc_avg_q, err_q / nsym) << nsym << " " << wide;
      float evm = -1.0f;
      ASSERT_TRUE(p.d.ComputeEvm(s.data(), &evm, nsym));
      const int64_t mean = static_cast<int64_t>(evm_sum) / nsym;
      const float v = static_cast<float>(static_cast<int64_t>(static_cast<uint64_t>(mean) + 131072u) >> 18);
      // Over the whole range the mean wraps negative: compare the bits (NaN).
      const float want = 100.0f * std::sqrt(v / 185336.0f);
      EXPECT_EQ(std::memcmp(&evm, &want, sizeof(float)), 0) << nsym << " " << evm << " " << want;
      if (!wide) {
        EXPECT_GT(evm, 0.0f);
      }
    }
  });
}

TEST(QpskNormalize, MeansBecomeTheReferenceAndZeroSumsLeaveSymbols) {
  Ptc p;
  std::vector<int> s = {1000, 3000, -3000, -1000, 2000, 2000};
  std::vector<int> c = s;
  p.d.Normalize(s.data(), c.data(), 3);
  // Mean |I| = mean |Q| = 2000 -> scale 185335.808 / 2000 and 131072 / 2000.
  EXPECT_EQ(s[0], 92667);
  EXPECT_EQ(s[1], 278003);
  EXPECT_EQ(c[2], -196608);
  EXPECT_EQ(c[5], 131072);
  std::vector<int> z = {0, 5, 0, -5};
  std::vector<int> zc = z;
  p.d.Normalize(z.data(), zc.data(), 2);
  EXPECT_EQ(z, (std::vector<int>{0, 5, 0, -5}));
}

// Every word against the truncating 64-bit division, over burst lengths
// that leave partial groups, symbols of every size and sign, exact
// multiples of the sums, and sums so small that the quotients overflow the
// 32-bit words.
TEST(QpskNormalize, EveryWordIsTheTruncatedQuotient) {
  AtEveryLevel([] {
    std::mt19937 rng(17);
    for (int count : {1, 4, 5, 13, 336}) {
      for (int range : {3, 1000, 300000, 2000000000}) {
        Ptc p;
        std::uniform_int_distribution<int> u(-range, range);
        std::vector<int> s(2 * static_cast<size_t>(count)), c(s.size());
        for (int& v : s) v = u(rng);
        for (int& v : c) v = u(rng);
        if (count == 4 && range == 3) {
          // Quotients with no remainder (multiples of the sums 7 and 9).
          s = {7, -9, 0, 0, 0, 0, 0, 0};
          c = {-7, 9, 14, -18, 0, 0, 7, 9};
        }
        int64_t sum_i = 0, sum_q = 0;
        for (int k = 0; k < count; ++k) {
          sum_i += std::abs(static_cast<int64_t>(s[2 * k]));
          sum_q += std::abs(static_cast<int64_t>(s[2 * k + 1]));
        }
        if (sum_i == 0 || sum_q == 0) continue;
        const int64_t k1 = static_cast<int64_t>(count * 185335.808 + 0.5);
        const int64_t k2 = static_cast<int64_t>(count * 131072.0 + 0.5);
        std::vector<int> want_s(s.size()), want_c(c.size());
        for (size_t w = 0; w < s.size(); ++w) {
          want_s[w] = static_cast<int>(k1 * s[w] / (w % 2 == 0 ? sum_i : sum_q));
          want_c[w] = static_cast<int>(k2 * c[w] / (w % 2 == 0 ? sum_i : sum_q));
        }
        p.d.Normalize(s.data(), c.data(), count);
        EXPECT_EQ(s, want_s) << count << " " << range;
        EXPECT_EQ(c, want_c) << count << " " << range;
      }
    }
  });
}

TEST(QpskDecimate, PeakScaledToOneAndNoPositiveWordLeavesScale) {
  AtEveryLevel([] {
    Ptc p;
    std::vector<int> f(2 * 40, 0);
    for (int k = 0; k < 10; ++k) {
      f[2 * 4 * k] = 1000 + k;
      f[2 * 4 * k + 1] = -500;
    }
    f[3] = 1024;  // the peak among the first 2 x nsym words
    std::vector<int> s(2 * 10);
    p.d.DecimateSymbols(f.data(), s.data(), 10);
    EXPECT_EQ(s[0], 256 * 1000);
    EXPECT_EQ(s[2 * 9], 256 * 1009);
    EXPECT_EQ(s[1], 256 * -500);
    std::vector<int> neg(2 * 40, -7);
    p.d.DecimateSymbols(neg.data(), s.data(), 10);
    EXPECT_EQ(s[0], -7);
    // A peak above twice full scale, whose scale rounds to 0, is divided down
    // to the same peak rather than zeroed.
    std::vector<int> strong(2 * 40, 0);
    for (int k = 0; k < 10; ++k) {
      strong[2 * 4 * k] = 3000000 - 1000 * k;
      strong[2 * 4 * k + 1] = -1500000;
    }
    p.d.DecimateSymbols(strong.data(), s.data(), 10);
    EXPECT_EQ(s[0], 262144);
    EXPECT_EQ(s[2 * 9], static_cast<int>(int64_t{2991000} * 262144 / 3000000));
    EXPECT_EQ(s[1], -131072);
  });
}

TEST(QpskPower, MeanSquareInDbmWithFudge) {
  Ptc p;
  float out = 0.0f;
  std::vector<int> w(100, 131072);  // (2w)^2 = 2^36: 0 dB
  p.d.peak_power(w.data(), &out, 100, 0);
  EXPECT_NEAR(out, 17.4f, 1e-4);
  std::vector<int> zeros(100, 0);
  p.d.peak_power(zeros.data(), &out, 100, 0);
  EXPECT_NEAR(out, -100.0f + 17.4f, 1e-4);
  for (int count : {0, -4}) {
    out = 1.0f;
    p.d.peak_power(w.data(), &out, count, 0);
    EXPECT_NEAR(out, -100.0f + 17.4f, 1e-4) << count;
  }
}

// Filtered samples whose square-law line sits at the given angle (Q = 0,
// p at phases 0 and 3 only).
std::vector<int> TimingSamples(int n, int p3_root) {
  std::vector<int> f(2 * static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (i % 4 == 0) f[2 * i] = 1000;
    if (i % 4 == 3) f[2 * i] = p3_root;
  }
  return f;
}

TEST(QpskTiming, RoundsAndWrapsThePickIndex) {
  Ptc p;
  const int64_t* ph = p.d.timing_phasors;
  // p3 = 177^2: tau = -0.01994 samples, tau x 20 = -0.399 -> 0.
  std::vector<int> a = TimingSamples(200, 177);
  p.d.EstimateTiming(a.data(), 200, 20, ph);
  EXPECT_NEAR(p.d.timing_error, -0.01994f, 1e-4);
  EXPECT_EQ(p.d.one_to_pick, 0);
  // p3 = 217^2: tau x 20 = -0.599 -> -1 -> 79.
  std::vector<int> b = TimingSamples(200, 217);
  p.d.EstimateTiming(b.data(), 200, 20, ph);
  EXPECT_EQ(p.d.one_to_pick, 79);
  EXPECT_EQ(p.d.timing_correction, 79.0f);
  // Fewer than 32 + 4 samples: no periods, tau 0.
  p.d.EstimateTiming(b.data(), 35, 20, ph);
  EXPECT_EQ(p.d.timing_error, 0.0f);
  EXPECT_EQ(p.d.one_to_pick, 0);
}

// The timing sums modulo 2^64 over random words of the whole 32-bit range,
// for lengths with and without a partial last symbol.
TEST(QpskTiming, SumsWrapAsTheDefinitionSays) {
  AtEveryLevel([] {
    std::mt19937 rng(13);
    for (int n : {1344, 203, 37}) {
      Ptc p;
      std::vector<int> f(2 * static_cast<size_t>(n));
      for (int& v : f) v = static_cast<int>(rng());
      const int64_t* ph = p.d.timing_phasors;
      p.d.EstimateTiming(f.data(), n, 20, ph);
      uint64_t sc = 0, ss = 0;
      for (int at = 16; at < 16 + 4 * ((n - 32) / 4); ++at) {
        const int64_t i = f[2 * at], q = f[2 * at + 1];
        const uint64_t pw = static_cast<uint64_t>(i * i) + static_cast<uint64_t>(q * q);
        sc += pw * static_cast<uint64_t>(ph[2 * ((at - 16) % 4)]);
        ss += pw * static_cast<uint64_t>(ph[2 * ((at - 16) % 4) + 1]);
      }
      const double angle = std::atan2(static_cast<double>(static_cast<int64_t>(ss)), static_cast<double>(static_cast<int64_t>(sc)));
      EXPECT_EQ(p.d.timing_error, static_cast<float>(angle * 4 * 0.15915497620314795)) << n;
    }
  });
}

}  // namespace
