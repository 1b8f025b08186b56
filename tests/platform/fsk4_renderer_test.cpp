// The 4FSK signal renderer: levels at the symbol centres, pulses, offsets,
// the correction feedback and the envelope stream.
#include "platform/sim/fsk4_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using platform::Fsk4Renderer;
using platform::Fsk4Signal;

// Copies of the returned callable share one counter through the shared_ptr, so they all walk the
// same sequence, which wraps around with the modulo.
std::function<int()> Cycle(std::vector<int> levels) {
  auto i = std::make_shared<size_t>(0);
  return [levels, i] { return levels[(*i)++ % levels.size()]; };
}

// The sample rate is 125/12 of the symbol rate (50000 samples/s at 4800 symbols/s), so 125 samples
// span exactly 12 symbols.
TEST(Fsk4Renderer, SymbolCentresCarryTheLevels) {
  struct Case {
    int rate;
    double uph, deviation;
  };
  for (const Case& c : {Case{4800, 83.3, 1800}, Case{2400, 166.6, 1050}, Case{4800, 275.5, 1944}}) {
    std::vector<int> sent;
    std::mt19937 rng(3);
    const int levels[4] = {3, 1, -1, -3};
    Fsk4Signal s;
    s.symbol_rate = c.rate;
    s.units_per_hz = c.uph;
    s.deviation_hz = c.deviation;
    Fsk4Renderer r(s, [&] { sent.push_back(levels[rng() % 4]); return sent.back(); });
    EXPECT_DOUBLE_EQ(r.SampleRate(), c.rate * 125.0 / 12.0);
    std::vector<int32_t> buf(Fsk4Renderer::kBufferWords), env(Fsk4Renderer::kBufferWords);
    int checked = 0;
    for (int b = 0; b < 4; ++b) {
      r.Render(buf.data(), env.data());
      EXPECT_EQ(env[1], s.envelope);
      // Every 12th symbol centre falls on a sample (125 samples later).
      for (int k = 1; k <= Fsk4Renderer::kBufferSamples; ++k) {
        // m is the running sample number. Each buffer holds 1500 samples, taken from buf[1]
        // onward.
        const int64_t m = static_cast<int64_t>(b) * 1500 + k - 1;
        // Samples before 1000 are skipped so the pulse filter has settled.
        if (m % 125 != 0 || m < 1000) continue;
        const int64_t j = m / 125 * 12;
        // Level / 3 maps ±3 to ±deviation. For example, level 3 at 1800 Hz and 83.3 units/Hz
        // expects 149940.
        const double want = sent[static_cast<size_t>(j)] * c.deviation / 3.0 * c.uph;
        EXPECT_NEAR(buf[static_cast<size_t>(k)], want, std::fabs(want) * 0.005) << c.rate << " symbol " << j;
        ++checked;
      }
    }
    // The 6000 samples contain 40 multiples of 125 from 1000 to 5875.
    EXPECT_GT(checked, 30);
  }
}

TEST(Fsk4Renderer, CorrectionFeedbackAppliesFromTheNextBuffer) {
  Fsk4Signal s;
  s.carrier_offset_hz = 300.0;
  // The cycle 3, -3, 1, -1 averages to zero deviation, so a buffer's mean in Hz is the carrier
  // offset.
  Fsk4Renderer r(s, Cycle({3, -3, 1, -1}));
  std::vector<int32_t> buf(Fsk4Renderer::kBufferWords);
  auto mean = [&] {
    double sum = 0;
    for (int k = 1; k <= 1500; ++k) sum += buf[static_cast<size_t>(k)];
    return sum / 1500 / s.units_per_hz;
  };
  r.Render(buf.data());
  r.Render(buf.data());
  EXPECT_NEAR(mean(), 300.0, 5.0);
  r.SetCorrection(250.0);
  EXPECT_EQ(r.ResidualOffsetHz(), 300.0) << "not before the next buffer";
  r.Render(buf.data());
  // The residual is the 300 Hz offset minus the 250 Hz correction.
  EXPECT_EQ(r.ResidualOffsetHz(), 50.0);
  EXPECT_NEAR(mean(), 50.0, 5.0);
}

TEST(Fsk4Renderer, PulsesBurstsAndBits) {
  // Rectangular: the level holds over the whole symbol.
  Fsk4Signal s;
  s.pulse = Fsk4Signal::Pulse::Rectangular;
  Fsk4Renderer r(s, Cycle({3}));
  std::vector<int32_t> buf(Fsk4Renderer::kBufferWords), env(Fsk4Renderer::kBufferWords);
  r.Render(buf.data());
  // The level 3 holds at the full 1800 Hz deviation, which is 149940 units after rounding.
  for (int k = 20; k <= 1500; k += 37) EXPECT_EQ(buf[static_cast<size_t>(k)], std::lround(1800 * 83.3)) << k;
  // Root raised cosine: a constant sequence settles at its DC gain, near the level.
  s.pulse = Fsk4Signal::Pulse::RootRaisedCosine;
  Fsk4Renderer rrc(s, Cycle({3}));
  rrc.Render(buf.data());
  EXPECT_NEAR(buf[1400] / 83.3, 1800.0, 1800.0 * 0.3);
  // Keyed off: no deviation and no envelope.
  r.SetKeyed(false);
  r.Render(buf.data(), env.data());
  EXPECT_EQ(buf[700], 0);
  EXPECT_EQ(env[700], 0);
  // Bits to levels by the dibit map.
  const uint32_t w = 0x4B000000u;  // 01 00 10 11
  EXPECT_EQ(platform::LevelsFromBits(&w, 8), (std::vector<int>{3, 1, -1, -3}));
}

TEST(Fsk4Renderer, NoiseHasTheRequestedSpread) {
  Fsk4Signal s;
  s.noise_hz_rms = 100.0;
  // With no symbol source, the renderer is keyed off before its first render, so only noise is
  // output.
  Fsk4Renderer r(s, nullptr);
  r.SetKeyed(false);
  std::vector<int32_t> buf(Fsk4Renderer::kBufferWords);
  double sum2 = 0;
  for (int b = 0; b < 4; ++b) {
    r.Render(buf.data());
    for (int k = 1; k <= 1500; ++k) sum2 += std::pow(buf[static_cast<size_t>(k)] / 83.3, 2);
  }
  // RMS in Hz over 4 buffers of 1500 samples.
  EXPECT_NEAR(std::sqrt(sum2 / 6000), 100.0, 5.0);
}

}  // namespace
