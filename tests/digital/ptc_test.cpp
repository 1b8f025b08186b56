// The PTC demodulator: its settings and filter bank, and bursts from the
// DQPSK renderer through the I/Q stream's burst step (pick, then the burst
// sequence): decisions, EVM, the frequency loop, the bit error rate against
// pattern 14, carrier feedthrough, the sync alignment and the FIFO drain;
// the transmitter's frame through the bench's up-converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "demod_fixture.h"
#include "digital/rx/c4fsk_paths.h"
#include "digital/demod/core/iq_burst_step.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/mod/ptc_mod.h"
#include "framework/fpga.h"
#include "platform/platform.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/sim_duc_fifo.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sim/sim_spi.h"
#include "tests/dsp/vector_levels.h"

namespace {

using demodtest::BitOf;
using demodtest::SetBit;

constexpr double kPi = 3.14159265358979323846;
constexpr int kBurst = 1344;
constexpr int kFrameBits = 640;
constexpr int kFrameSamples = kFrameBits / 2 * 4;
constexpr int kPayloadStart = 136;  // 24 preamble bits, the sync, 100 bits to the payload
constexpr int kPayloadBits = 504;

struct Ptc {
  explicit Ptc(int rate = 16000) : params(DemodParamsFor(kProtocolPtc, tables.Shared())), d(&params) {
    d.SetDemodHi_Lo(rate);
    d.demod_iq_burst_counter = 2;
  }
  int Burst(const int64_t* iq, int n = kBurst) { return RunIqBurst(d, iq, n, buffers, lock); }
  demodtest::FrontEndTables tables;
  DEMOD_PARAMS params;
  PTC_DEMOD d;
  IqBurstBuffers buffers;
  std::mutex lock;
};

double Angle(const int* c, int k) { return std::atan2(c[2 * k + 1], c[2 * k]); }
double Wrap(double a) { return std::remainder(a, 2 * kPi); }

TEST(PtcDemod, RateSettingsAndPattern) {
  Ptc p;
  EXPECT_EQ(p.d.ptc_rate, 16000);
  EXPECT_EQ(p.d.samples_per_symbol, 4);
  EXPECT_EQ(p.d.digNumBits, 640);
  EXPECT_EQ(p.d.ber_search_bits, 30);
  EXPECT_EQ(p.d.reacquire_blocks, 100);
  EXPECT_FLOAT_EQ(p.d.units_per_hz, 83.3f);

  p.d.SetDemodHi_Lo(8000);
  EXPECT_EQ(p.d.reacquire_blocks, 50);
  EXPECT_FLOAT_EQ(p.d.units_per_hz, 166.6f);
  EXPECT_EQ(p.d.symbol_rate_x2, 16000);
  EXPECT_EQ(p.d.symbol_rate, 8000);
  // Rate 0 only asks for a normalisation run.
  p.d.SetDemodHi_Lo(0);
  EXPECT_EQ(p.d.runNorm, 1);
  EXPECT_EQ(p.d.ptc_rate, 0);
  EXPECT_EQ(p.d.reacquire_blocks, 50);
  EXPECT_FLOAT_EQ(p.d.units_per_hz, 166.6f);
  EXPECT_EQ(p.d.symbol_rate_x2, 16000);
  // 12000 behaves as 16000 with the doubled rate 24000.
  p.d.SetDemodHi_Lo(12000);
  EXPECT_EQ(p.d.runNorm, 0);
  EXPECT_EQ(p.d.reacquire_blocks, 100);
  EXPECT_FLOAT_EQ(p.d.units_per_hz, 83.3f);
  EXPECT_EQ(p.d.symbol_rate_x2, 24000);

  p.d.SetPattern(5);
  EXPECT_EQ(p.d.selected_pattern, 14);
  EXPECT_EQ(p.d.GetPattern(), 0);
  p.d.selected_pattern = 3;
  EXPECT_EQ(p.d.GetPattern(), -1);
}

// Every list of the bank interpolates a slow tone at 9 + (19 - c) / 20
// samples after its first tap, and sums to 1.0 within the bank's bounds.
TEST(PtcDemod, FilterBankInterpolatesAtItsPoints) {
  for (int c = 0; c < PTC_DEMOD::kFilterLists; ++c) {
    const int64_t* h = PTC_DEMOD::kFilterBank[c];
    int64_t sum = 0;
    for (int k = 0; k < PTC_DEMOD::kFilterTaps; ++k) sum += h[k];
    EXPECT_GE(sum, 262140) << c;
    EXPECT_LE(sum, 262191) << c;
    const double point = 9 + (19 - c) / 20.0;
    for (double f : {0.03, 0.08}) {
      double y = 0.0;
      for (int k = 0; k < PTC_DEMOD::kFilterTaps; ++k) y += h[k] * std::sin(2 * kPi * f * (point - k) + 0.4);
      // y[n] = sum h[k] x[n - k]: with x(t) = sin(2 pi f (point - t) + 0.4) the value at t = 0.
      EXPECT_NEAR(y / 262144.0, std::sin(0.4), 0.004) << c << " " << f;
    }
  }
  EXPECT_EQ(PTC_DEMOD::kFilterBank[19][9], 262140);
  EXPECT_EQ(PTC_DEMOD::kFilterBank[0][10], 261063);
  EXPECT_EQ(PTC_DEMOD::kFilterBank[9][9], 165748);
  EXPECT_EQ(PTC_DEMOD::kFilterBank[18][9], 261031);
}

// Random dibits, remembered in order.
struct DibitSource {
  explicit DibitSource(uint32_t seed) : rng(seed) {}
  uint32_t operator()() {
    sent.push_back(rng() & 3u);
    return sent.back();
  }
  std::mt19937 rng;
  std::vector<uint32_t> sent;
};

std::vector<uint32_t> DecidedDibits(const PTC_DEMOD& d, int count) {
  std::vector<uint32_t> out;
  for (int k = 0; k < count; ++k) out.push_back((d.qpsk_bits[k / 16] >> (30 - 2 * (k % 16))) & 3u);
  return out;
}

class PtcRates : public testing::TestWithParam<int> {};

TEST_P(PtcRates, CleanBurstDecidesTheSentDibits) {
  Ptc p(GetParam());
  platform::DqpskSignal s;
  s.symbol_rate = GetParam();
  s.timing_phase = 0.37;
  DibitSource src(11);
  platform::DqpskRenderer r(s, std::ref(src));
  std::vector<int64_t> iq = r.Render(kBurst);
  // 336 symbols, 313 after the pick, 304 after the first derotation (the
  // decisions), 288 after the second.
  EXPECT_EQ(p.Burst(iq.data()), 2 * 288);
  EXPECT_EQ(p.d.input_samples_per_block, 288 * 4);
  EXPECT_EQ(p.d.constellation_symbols, 288);
  EXPECT_LT(p.d.evm, 3.0f);
  EXPECT_EQ(p.d.ber, 100.0f);
  // The decided dibits are the sent ones at one symbol offset; the first
  // depends on the reference carried from before the burst.
  const std::vector<uint32_t> got = DecidedDibits(p.d, 304);
  int best = -1, best_matches = -1;
  for (int off = 0; off < 32; ++off) {
    int m = 0;
    for (int k = 1; k < 304; ++k) m += got[k] == src.sent[static_cast<size_t>(k + off)];
    if (m > best_matches) {
      best_matches = m;
      best = off;
    }
  }
  EXPECT_EQ(best_matches, 303) << "offset " << best;
}

TEST_P(PtcRates, FrequencyLoopSettlesOnACarrierOffset) {
  Ptc p(GetParam());
  platform::DqpskSignal s;
  s.symbol_rate = GetParam();
  s.carrier_offset_hz = 200.0;
  s.noise_rms = 200.0;
  DibitSource src(5);
  platform::DqpskRenderer r(s, std::ref(src));
  for (int b = 0; b < 30; ++b) {
    std::vector<int64_t> iq = r.Render(kBurst);
    p.Burst(iq.data());
    r.SetCorrection(p.d.frequency_correction);
  }
  EXPECT_NEAR(p.d.frequency_correction, 200.0f, 10.0f);
  EXPECT_LT(p.d.evm, 10.0f);
}

// Bursts that carry no phase for the estimator: one of silence, and one so
// strong (a receiver set far too sensitive, its samples near the 24-bit
// limit) that the symbol scale rounds to 0. Neither may step the frequency
// loop away from where it stands.
TEST(PtcDemod, BurstsWithoutUsablePhaseLeaveTheFrequencyLoop) {
  struct Case {
    const char* name;
    double amplitude;
  };
  for (const Case& c : {Case{"silent", 0.0}, Case{"clipping-strong", 4.0e6}}) {
    Ptc p;
    p.d.frequency_correction = 120.0f;
    platform::DqpskSignal s;
    s.amplitude = c.amplitude;
    s.carrier_offset_hz = 120.0;  // where the loop already stands
    DibitSource src(9);
    platform::DqpskRenderer r(s, std::ref(src));
    r.SetCorrection(p.d.frequency_correction);
    std::vector<int64_t> iq = r.Render(kBurst);
    if (c.amplitude == 0.0) std::fill(iq.begin(), iq.end(), 0);
    p.Burst(iq.data());
    EXPECT_NEAR(p.d.frequency_step, 0.0f, 5.0f) << c.name;
    EXPECT_NEAR(p.d.frequency_correction, 120.0f, 5.0f) << c.name;
  }
}

// Pattern 14 as installed: its first 504 bits are the payload of the
// 640-bit frame the transmitter repeats.
struct PatternFrame {
  explicit PatternFrame(uint32_t seed) : pattern(demodtest::RandomWords(kFrameBits / 32, seed)) {}
  // The frame's bits: 24 zero bits, the sync 0xF33, 100 zero bits, the payload.
  std::vector<uint32_t> Frame(std::mt19937& rng, double flip) const {
    std::vector<uint32_t> f(kFrameBits / 32, 0);
    for (int i = 0; i < 12; ++i) SetBit(f.data(), 24 + i, (0xF33u >> (11 - i)) & 1u);
    std::bernoulli_distribution flipped(flip);
    for (int i = 0; i < kPayloadBits; ++i)
      SetBit(f.data(), kPayloadStart + i, BitOf(pattern.data(), i) ^ (flipped(rng) ? 1u : 0u));
    return f;
  }
  std::vector<uint32_t> pattern;
};

// Bursts cut from a continuous train of frames, each starting a few samples
// after its frame's start; returns the mean reading over the bursts after
// the first.
double BerOverFrames(Ptc& p, int rate, double flip, int frames, double* worst_first = nullptr) {
  PatternFrame pf(14);
  p.d.SetPatternReference(pf.pattern.data(), nullptr, kFrameBits, 0);
  p.d.ptc_ber_state = 1;
  std::mt19937 rng(3);
  std::vector<uint32_t> dibits;
  for (int n = 0; n < frames + 2; ++n) {
    const std::vector<uint32_t> f = pf.Frame(rng, flip);
    for (int i = 0; i < kFrameBits; i += 2) dibits.push_back((BitOf(f.data(), i) << 1) | BitOf(f.data(), i + 1));
  }
  size_t next = 0;
  platform::DqpskSignal s;
  s.symbol_rate = rate;
  s.timing_phase = 0.2;
  s.noise_rms = 100.0;
  platform::DqpskRenderer r(s, [&] { return dibits[next++ % dibits.size()]; });
  const std::vector<int64_t> stream = r.Render((frames + 1) * kFrameSamples);
  double sum = 0.0;
  for (int n = 0; n < frames; ++n) {
    const int start = n * kFrameSamples + (n * 3) % 8;
    p.Burst(stream.data() + 2 * static_cast<size_t>(start));
    EXPECT_EQ(p.d.input_samples_per_block, kBurst);
    EXPECT_EQ(p.d.constellation_symbols, 256) << "no sync in burst " << n;
    if (n == 0 && worst_first != nullptr) *worst_first = p.d.ber;
    if (n > 0) sum += p.d.ber;
  }
  return sum / (frames - 1);
}

TEST_P(PtcRates, BerModeOnPatternFourteen) {
  Ptc clean(GetParam());
  double first = -1.0;
  EXPECT_EQ(BerOverFrames(clean, GetParam(), 0.0, 12, &first), 0.0);
  EXPECT_EQ(first, 0.0);
  EXPECT_LT(clean.d.evm, 3.0f);
  // The reading counts errors over the 640-bit frame: 1 % of it is 6.4 of
  // the 504 payload bits.
  Ptc noisy(GetParam());
  EXPECT_NEAR(BerOverFrames(noisy, GetParam(), 6.4 / kPayloadBits, 40), 1.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Rates, PtcRates, testing::Values(16000, 8000));

// Every word the burst sequence leaves of a run of rendered bursts (150 Hz
// off, noisy, the frequency loop closed): in burst mode, or in the bit error
// rate mode on frames of pattern 14.
std::vector<int64_t> BurstSequenceWords(int rate, bool berMode) {
  Ptc p(rate);
  PatternFrame pf(14);
  std::mt19937 rng(3);
  std::vector<uint32_t> dibits;
  if (berMode) {
    p.d.SetPatternReference(pf.pattern.data(), nullptr, kFrameBits, 0);
    p.d.ptc_ber_state = 1;
    for (int n = 0; n < 12; ++n) {
      const std::vector<uint32_t> f = pf.Frame(rng, 0.01);
      for (int i = 0; i < kFrameBits; i += 2) dibits.push_back((BitOf(f.data(), i) << 1) | BitOf(f.data(), i + 1));
    }
  } else {
    for (int n = 0; n < 12 * kFrameBits / 2; ++n) dibits.push_back(rng() & 3u);
  }
  size_t next = 0;
  platform::DqpskSignal s;
  s.symbol_rate = rate;
  s.carrier_offset_hz = 150.0;
  s.noise_rms = 300.0;
  s.timing_phase = 0.3;
  platform::DqpskRenderer r(s, [&] { return dibits[next++ % dibits.size()]; });
  std::vector<int64_t> words;
  auto add = [&](const auto* from, size_t count) { words.insert(words.end(), from, from + count); };
  auto bits = [&](float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    words.push_back(w);
  };
  // Each burst starts a few samples after its frame's start and reaches into
  // the next frame, rendered one frame ahead (with the correction the loop
  // asked for after the burst before).
  std::vector<int64_t> stream = r.Render(kFrameSamples);
  for (int b = 0; b < 16; ++b) {
    const std::vector<int64_t> next = r.Render(kFrameSamples);
    stream.insert(stream.end(), next.begin(), next.end());
    words.push_back(p.Burst(stream.data() + 2 * (static_cast<size_t>(b) * kFrameSamples + (b * 3) % 8)));
    r.SetCorrection(p.d.frequency_correction);
    add(p.d.qpsk_bits.data(), p.d.qpsk_bits.size());
    add(p.d.constellation_message.data(), p.d.constellation_message.size());
    add(p.buffers.output.data(), p.buffers.output.size());
    add(p.buffers.work.data(), p.buffers.work.size());
    for (float v : std::initializer_list<float>{p.d.evm, p.d.ber, p.d.power, p.d.frequency_correction, p.d.frequency_step, p.d.phase_correction,
                    p.d.pangle_start, p.d.pangle_end, p.d.timing_error})
      bits(v);
    for (int64_t v : {p.d.dc_avg_i, p.d.dc_avg_q, int64_t{p.d.constellation_symbols}, int64_t{p.d.input_samples_per_block},
                      int64_t{p.d.bad_evm_count}, int64_t{p.d.one_to_pick.load()}})
      words.push_back(v);
  }
  return words;
}

// The QPSK core's vector forms give the scalar words: rendered bursts at both
// rates, in burst and bit error rate mode, through the whole burst sequence
// at every vector level this processor has (a processor with AVX-512 would
// otherwise run the AVX2 and scalar forms on block tails only).
TEST(PtcDemod, EveryVectorLevelGivesTheScalarWords) {
  for (int rate : {16000, 8000})
    for (bool berMode : {false, true}) {
      std::vector<int64_t> scalar;
      vector_levels::AtEveryLevel([&] {
        const std::vector<int64_t> words = BurstSequenceWords(rate, berMode);
        if (vector_path::Ceiling() == vector_path::Level::kScalar) {
          scalar = words;
          return;
        }
        ASSERT_EQ(words.size(), scalar.size()) << rate << " " << berMode;
        for (size_t k = 0; k < words.size(); ++k) ASSERT_EQ(words[k], scalar[k]) << rate << " " << berMode << " word " << k;
      });
    }
}

TEST(PtcDemod, CarrierFeedthroughFollowsTheDcOffset) {
  float reading[2] = {};
  for (int k = 0; k < 2; ++k) {
    Ptc p;
    platform::DqpskSignal s;
    s.dc_i = 240.0 * (k + 1);
    s.dc_q = -160.0 * (k + 1);
    DibitSource src(8);
    platform::DqpskRenderer r(s, std::ref(src));
    double sum = 0.0;
    for (int b = 0; b < 5; ++b) {
      std::vector<int64_t> iq = r.Render(kBurst);
      p.Burst(iq.data());
      sum += p.d.stat(kStatCarrierFeed).Mean();
    }
    reading[k] = static_cast<float>(sum / 5);
  }
  EXPECT_NEAR(reading[1] - reading[0], 6.02f, 0.5f);
  EXPECT_LT(reading[0], -15.0f);
}

TEST(PtcDemod, NormalisationRunLeavesBurstsAlone) {
  Ptc p;
  p.d.SetDemodHi_Lo(0);
  std::vector<int64_t> iq(2 * kBurst, 1000);
  EXPECT_EQ(p.Burst(iq.data()), 0);
  EXPECT_EQ(p.d.stat(kStatPwr).Count(), 0);
  EXPECT_EQ(p.d.input_samples_per_block, 1344);
}

TEST(PtcDemod, LongBurstIsCutAndPartialSymbolIsRoundedUp) {
  platform::DqpskSignal s;
  DibitSource src(2);
  platform::DqpskRenderer r(s, std::ref(src));
  std::vector<int64_t> iq = r.Render(1500);
  Ptc p;
  p.d.ptc_ber_state = 1;
  p.Burst(iq.data(), 1500);
  EXPECT_EQ(p.d.input_samples_per_block, 1344);
  p.Burst(iq.data(), 1341);
  EXPECT_EQ(p.d.input_samples_per_block, 1344);
  // The first burst does not demodulate until the reader has counted two blocks.
  Ptc fresh;
  fresh.d.demod_iq_burst_counter = 1;
  EXPECT_EQ(fresh.Burst(iq.data()), 0);
  EXPECT_EQ(fresh.d.stat(kStatPwr).Count(), 0);
}

TEST(PtcDemod, PickTrimsBurstModeOnly) {
  platform::DqpskSignal s;
  s.timing_phase = 0.6;
  DibitSource src(4);
  platform::DqpskRenderer r(s, std::ref(src));
  std::vector<int64_t> iq = r.Render(kBurst);
  Ptc burst, ber;
  ber.d.ptc_ber_state = 1;
  std::vector<int> out_burst(2 * kBurst), out_ber(2 * kBurst);
  for (auto [p, out] : {std::pair{&burst, &out_burst}, std::pair{&ber, &out_ber}}) {
    p->d.input_samples_per_block = kBurst;
    PickContext c = p->d.MakePickContext(kStreamIq, 1, nullptr, nullptr, nullptr, out->data());
    c.iq_input = iq.data();
    const float picked = p->d.pick_data(&c);
    EXPECT_EQ(picked, static_cast<float>(p->d.one_to_pick));
    EXPECT_EQ(p->d.pick[kStreamIq].last_one_to_pick, p->d.one_to_pick);
  }
  EXPECT_EQ(burst.d.one_to_pick, ber.d.one_to_pick);
  EXPECT_EQ(burst.d.input_samples_per_block, kBurst - 92);
  EXPECT_EQ(ber.d.input_samples_per_block, kBurst);
  for (int i = 0; i < 2 * (kBurst - 92); ++i) ASSERT_EQ(out_burst[i], out_ber[i + 2 * 92]) << i;
  // A burst of 23 symbol periods or fewer is kept whole.
  Ptc shorter;
  shorter.d.input_samples_per_block = 35;
  PickContext c = shorter.d.MakePickContext(kStreamIq, 1, nullptr, nullptr, nullptr, out_burst.data());
  c.iq_input = iq.data();
  shorter.d.pick_data(&c);
  EXPECT_EQ(shorter.d.input_samples_per_block, 35);
  EXPECT_EQ(shorter.d.one_to_pick, 0);  // too short for a timing estimate
}

// Filtered bursts made by hand: symbol k at sample 4k, the rest zero, for a
// bit stream with the sync at a chosen bit; Demodulate in BER mode.
struct SyncCase {
  Ptc p;
  std::vector<uint32_t> stream = std::vector<uint32_t>(21, 0);
  std::vector<int> filtered = std::vector<int>(2 * kBurst, 0);
  std::vector<double> phase;  // sent carrier phase of each symbol

  explicit SyncCase(int sync_bit) {
    std::mt19937 rng(static_cast<uint32_t>(sync_bit));
    for (int i = 0; i < 12; ++i) SetBit(stream.data(), sync_bit + i, (0xF33u >> (11 - i)) & 1u);
    for (int i = sync_bit + 12; i < 672; ++i) SetBit(stream.data(), i, rng() & 1u);
    int eighths = 0;
    for (int k = 0; k < 336; ++k) {
      const uint32_t dibit = (BitOf(stream.data(), 2 * k) << 1) | BitOf(stream.data(), 2 * k + 1);
      eighths = (eighths + 2 * platform::DqpskQuarterTurns(dibit) + 1) & 7;
      phase.push_back(eighths * kPi / 4);
      filtered[2 * 4 * k] = static_cast<int>(std::lround(100000 * std::cos(phase.back())));
      filtered[2 * 4 * k + 1] = static_cast<int>(std::lround(100000 * std::sin(phase.back())));
    }
    p.d.ptc_ber_state = 1;
    // A first run finds the decided quadrants; the second starts from the
    // reference that decides the first dibit as sent.
    Run();
    int q0 = p.d.last_quadrant;
    for (int k = 335; k >= 1; --k)
      q0 -= platform::DqpskQuarterTurns((BitOf(stream.data(), 2 * k) << 1) | BitOf(stream.data(), 2 * k + 1));
    const int first = platform::DqpskQuarterTurns((BitOf(stream.data(), 0) << 1) | BitOf(stream.data(), 1));
    p.d.last_quadrant = static_cast<int16_t>(((q0 - first) % 4 + 8) % 4);
    Run();
  }
  void Run() {
    p.d.input_samples_per_block = kBurst;
    std::vector<int> work(2 * 336);
    p.d.Demodulate(filtered.data(), work.data(), nullptr);
  }
  uint32_t StreamWord(int from_bit) const {
    uint32_t w = 0;
    for (int i = 0; i < 32; ++i) w = (w << 1) | (from_bit + i < 672 ? BitOf(stream.data(), from_bit + i) : 0u);
    return w;
  }
};

TEST(PtcSync, AlignsTheBlockAndMovesTheConstellation) {
  // Sync at stream bit b is found at shift s = 52 - b; the block starts at 164 - s.
  for (int bit : {0, 20, 33, 49}) {
    SyncCase c(bit);
    const int s = 52 - bit;
    for (int k = 0; k < 16; ++k) ASSERT_EQ(c.p.d.qpsk_bits[k], c.StreamWord(164 - s + 32 * k)) << bit << " " << k;
    EXPECT_EQ(c.p.d.constellation_symbols, 256);
    EXPECT_EQ(c.p.d.sync_bit, bit);
    // The constellation starts at its word 32 - s; what lies before it reads 0.
    const int* con = c.p.d.constellation_message.data();
    const int offset = 32 - s;
    for (int w = 0; w < -offset; ++w) ASSERT_EQ(con[w], 0) << bit;
    if (offset % 2 == 0) {
      const int first = std::max(0, -offset / 2);
      for (int k = first; k + 1 < 200; ++k) {
        const int sent = k + offset / 2;
        EXPECT_NEAR(Wrap(Angle(con, k + 1) - Angle(con, k) - (c.phase[sent + 1] - c.phase[sent])), 0.0, 0.05)
            << bit << " " << k;
      }
    }
    EXPECT_LT(c.p.d.evm, 1.0f) << bit;
  }
}

TEST(PtcSync, NoSyncLeavesBitsAndConstellation) {
  SyncCase c(60);  // beyond the first 64 bits' reach
  EXPECT_EQ(c.p.d.constellation_symbols, 336);
  EXPECT_EQ(c.p.d.sync_bit, -1);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(c.p.d.qpsk_bits[k], c.StreamWord(32 * k)) << k;
  // The burst capture finds it in the unaligned bits.
  EXPECT_EQ(c4fsk::FindSyncBit(c.p.d.qpsk_bits.data(), 672), 60);
}

TEST(PtcReacquire, ResetOnTheNinetyNinthBadBurstAfterAGoodOne) {
  Ptc p;
  platform::DqpskSignal good;
  DibitSource src(1);
  platform::DqpskRenderer r(good, std::ref(src));
  std::vector<int64_t> iq = r.Render(kBurst);
  p.Burst(iq.data());
  ASSERT_LE(p.d.evm, 25.0f);
  EXPECT_EQ(p.d.bad_evm_count, 1u);
  // Noise only: every burst is bad. The frequency loop's correction shows
  // when the reset clears it.
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0.0, 5000.0);
  std::vector<int64_t> noise(2 * kBurst);
  int reset_at = -1;
  for (int b = 1; b <= 120 && reset_at < 0; ++b) {
    for (int64_t& v : noise) v = std::llround(n(rng));
    p.Burst(noise.data());
    if (p.d.bad_evm_count == 1u)
      reset_at = b;
    else
      ASSERT_GT(p.d.evm, 25.0f) << b;
  }
  EXPECT_EQ(reset_at, 99);
  EXPECT_EQ(p.d.frequency_correction, 0.0f);
  EXPECT_EQ(p.d.evm, 0.0f);
  EXPECT_EQ(p.d.stat(kStatModFid).Count(), 0);
}

TEST(PtcReacquire, EvmOfExactlyTwentyFiveIsGood) {
  Ptc p;
  p.d.ptc_ber_state = 1;
  p.d.bad_evm_count = 7;
  // A block without symbols gives no EVM reading: the rule sees evm as set.
  std::vector<int> filtered(2 * kBurst, 0);
  std::vector<int> work(2 * 336);
  p.d.input_samples_per_block = 0;
  p.d.evm = 25.0f;
  p.d.Demodulate(filtered.data(), work.data(), nullptr);
  EXPECT_EQ(p.d.evm, 25.0f);
  EXPECT_EQ(p.d.bad_evm_count, 1u);
  p.d.evm = 25.5f;
  p.d.Demodulate(filtered.data(), work.data(), nullptr);
  EXPECT_EQ(p.d.bad_evm_count, 2u);
}

class PtcFifo : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    ASSERT_EQ(FPGA_init(), 0);
    sim = platform::CurrentSimFpga();
    ASSERT_NE(sim, nullptr);
    sim->Write(0x29200000u, 0x053F3F3Fu);  // FIFO 3 listens, the others are off
    sim->Write(0x29200004u, 0x01000000u);  // FIFO 3 interrupt enabled, 512-word threshold
  }
  void TearDown() override { FPGA_close(); }
  platform::SimFpga* sim = nullptr;
};

TEST_F(PtcFifo, StagesDrainTheIqFifoWhileTheyRun) {
  platform::DqpskSignal s;
  DibitSource src(6);
  platform::DqpskRenderer r(s, std::ref(src));
  const std::vector<int64_t> iq = r.Render(2 * kBurst);
  const std::vector<uint32_t> words = platform::DqpskFifoWords(iq.data(), 2 * kBurst);
  ASSERT_GE(words.size(), 3008u);
  // Two blocks wait; the burst's stages take both.
  sim->PushFifo(0x2920001Cu, words.data(), 3008);
  sim->PushFifo(0x2920001Cu, words.data() + 1, 3008);
  EXPECT_NE(FpgaRead(0x29200004u) & 0x02000000u, 0u);
  sim->ClearTrace();
  Ptc p;
  p.Burst(iq.data());
  EXPECT_EQ(sim->FifoLevel(0x2920001Cu), 0u);
  EXPECT_EQ(p.d.drained_blocks, 2u);  // the burst capture counts them in the stream
  EXPECT_EQ(FpgaRead(0x29200004u) & 0x02000000u, 0u);
  // The second block's words, as the FIFO reads store them.
  EXPECT_EQ(p.buffers.fifo[0], static_cast<int32_t>(words[1]) >> 2);
  EXPECT_EQ(p.buffers.fifo[3007], static_cast<int32_t>(words[3008]) >> 2);
  const std::vector<platform::FpgaWriteRecord> trace = sim->Trace();
  int acks = 0;
  std::vector<uint32_t> markers;
  for (const auto& w : trace) {
    if (w.address == 0x29200004u && (w.value & 0x03000000u) == 0x03000000u) ++acks;
    if (w.address == 0x2900001Cu) markers.push_back(w.value);
  }
  EXPECT_EQ(acks, 2);
  EXPECT_EQ(markers, (std::vector<uint32_t>{0x0F01u, 0x0F00u}));

  // Without a FIFO buffer the step leaves the FIFO alone.
  sim->PushFifo(0x2920001Cu, words.data(), 3008);
  p.d.iq_fifo_buffer = nullptr;
  p.d.DrainFifo();
  EXPECT_EQ(sim->FifoLevel(0x2920001Cu), 3008u);
}

// The transmitter's frame through the bench's up-converter (modulation
// type 0, 16000 symbols/s), read as the PTC program's I/Q stream at four
// samples per symbol: bursts cut at the frame's start find its sync word and
// decide its bits without an error, on frequency, with a clean EVM.
TEST(PtcDemod, TransmitFrameThroughTheBenchUpConverterDecidesBack) {
  namespace df = platform::sim_duc_fifo;
  platform::GetSettings().side = platform::Side::Sim;
  auto fpga = std::make_unique<platform::SimFpga>();
  platform::InstallSimFpgaBlocks(*fpga);
  std::shared_ptr<platform::SimDucFifo> fifo = platform::SimDucFifoOf(*fpga);
  ASSERT_NE(fifo, nullptr);
  const uint32_t* frame = PTC_MOD::NormalImage();
  constexpr int kWords = PTC_MOD::kImageWordsUsed;
  fpga->Write(df::kModControl, 0x000);
  fpga->Write(df::kCicInterpRate, 1250);
  fpga->Write(df::kScaling, 32768);
  fpga->Write(df::kControl, df::kRunning | df::kSignificantBit);
  auto refill = [&] {
    while (fifo->Level() < 4 * kWords)
      for (int w = 0; w < kWords; ++w) fpga->Write(df::kData, frame[w]);
  };
  refill();  // the symbol clock starts at 0 with the first frame
  Ptc p;
  p.d.ptc_ber_state = 1;
  p.d.SetPatternReference(frame, nullptr, kFrameBits, 0);
  constexpr double kRate = 64000.0;
  constexpr int kFrameStep = kFrameBits / 2 * 4;  // samples per frame
  // The first symbol's pulse peaks kLatencySymbols + 0.5 symbols after its
  // start; bursts begin four symbols earlier, so the frame's first symbol has
  // its predecessor.
  const int lead = static_cast<int>((df::kLatencySymbols + 0.5 - 4.0) * 4.0);
  double phase = 0.0;
  for (int f = 1; f <= 12; ++f) {
    std::vector<int64_t> iq;
    for (int k = 0; k < kBurst; ++k) {
      const double t = (f * kFrameStep + lead + k) / kRate;
      refill();
      fifo->SetTimeNs(std::llround((t + 0.002) * 1e9));
      double hz = 0.0, amplitude = 0.0;
      fifo->Modulation(t, &hz, &amplitude);
      iq.push_back(std::llround(amplitude * 1e5 * std::cos(phase)));
      iq.push_back(std::llround(amplitude * 1e5 * std::sin(phase)));
      phase = std::remainder(phase + 2 * kPi * (hz - p.d.frequency_correction) / kRate, 2 * kPi);
    }
    p.Burst(iq.data());
    ASSERT_EQ(p.d.constellation_symbols, 256) << "no sync in frame " << f;
    // The aligned block: the 512 bits from 112 bits after the sync's start.
    int wrong = 0;
    for (int k = 0; k < 512; ++k) wrong += BitOf(p.d.qpsk_bits.data(), k) != BitOf(frame, 112 + k);
    EXPECT_EQ(wrong, 0) << "frame " << f;
    EXPECT_LT(p.d.evm, 3.0f) << f;
    EXPECT_NEAR(p.d.frequency_correction, 0.0f, 4.0f) << f;
  }
  platform::ResetSimSpi();
}

}  // namespace
