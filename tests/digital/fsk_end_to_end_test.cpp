// Renderer -> per-buffer step -> 4FSK demodulator, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "platform/sim/fsk4_renderer.h"

namespace {

using namespace demodtest;

// The 4FSK core as a protocol's process_block uses it.
class FskUnderTest : public DEMOD_4FSK {
 public:
  using DEMOD_4FSK::DEMOD_4FSK;
  // The third argument is ignored; blocks go straight to Demodulate.
  void process_block(const int* samples, int* work, uint32_t*) override { Demodulate(samples, work); }
};

class Link {
 public:
  Link(DemodProtocol protocol, platform::Fsk4Signal signal)
      : protocol_(protocol),
        params_(DemodParamsFor(protocol, tables_.Shared())),
        demod(&params_),
        stream_(params_.input_samples_per_block, params_.samples_per_block),
        rng_(signal.seed),
        renderer(signal, [this] {
          // Each symbol is drawn from rng_ and recorded in sent, which Lag and Errors compare with
          // the decisions.
          static const int kLevels[4] = {3, 1, -1, -3};
          sent.push_back(kLevels[rng_() % 4]);
          return sent.back();
        }) {
    demod.units_per_hz = static_cast<float>(signal.units_per_hz);
    // The frequency loop input is clamped to ±800 Hz for P25 and ±100 Hz otherwise.
    demod.freq_input_limit = protocol == kProtocolP25 ? 800.0f : 100.0f;
    demod.selected_pattern = 2;  // no frame-sync measurement in the way
  }

  // Runs `buffers` buffers; each block's decisions are appended to `decided`.
  void Run(int buffers, bool feedback) {
    std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
    for (int b = 0; b < buffers; ++b) {
      renderer.Render(buf.data());
      RunFrequencyBuffer(demod, protocol_, buf.data(), stream_, lock_, [&](int) {
        // Each bits word holds 16 dibits, most significant first: dibit j sits at bit 30 − 2 × (j
        // % 16) of word j / 16.
        for (int j = 0; j < 144; ++j) decided.push_back(platform::DibitLevel(demod.bits[j / 16] >> (30 - 2 * (j % 16))));
        ++blocks;
        corrections.push_back(demod.frequency_correction);
      });
      // Feedback hands the loop's correction back to the renderer, as a tuned receiver would.
      if (feedback) renderer.SetCorrection(demod.frequency_correction);
    }
  }

  // The offset of the decided stream in the sent one, found at decision `from`
  // (INT64_MIN when none matches 144 decisions there).
  int64_t Lag(size_t from) const {
    // Returns the first lag from −4000 up for which 144 decisions match; a sent index outside the
    // record counts as a mismatch.
    for (int64_t lag = -4000; lag <= 4000; ++lag) {
      bool match = true;
      for (size_t k = from; k < from + 144 && match; ++k) {
        const int64_t s = static_cast<int64_t>(k) + lag;
        match = s >= 0 && s < static_cast<int64_t>(sent.size()) && sent[static_cast<size_t>(s)] == decided[k];
      }
      if (match) return lag;
    }
    return INT64_MIN;
  }
  // Decisions from `from` on that differ from what was sent at `lag`.
  int Errors(size_t from, int64_t lag) const {
    int errors = 0;
    for (size_t k = from; k < decided.size(); ++k) {
      const int64_t s = static_cast<int64_t>(k) + lag;
      // Decisions past the end of sent are not counted.
      if (s < static_cast<int64_t>(sent.size())) errors += sent[static_cast<size_t>(s)] != decided[k];
    }
    return errors;
  }

  FrontEndTables tables_;
  DemodProtocol protocol_;
  DEMOD_PARAMS params_;
  FskUnderTest demod;
  DemodStreamBuffers stream_;
  std::mutex lock_;
  std::mt19937 rng_;
  std::vector<int> sent, decided;
  std::vector<float> corrections;
  int blocks = 0;
  // Members initialize in declaration order, so renderer, declared last, starts after rng_ and
  // sent exist.
  platform::Fsk4Renderer renderer;
};

platform::Fsk4Signal P25Signal() {
  platform::Fsk4Signal s;
  s.symbol_rate = 4800;
  s.units_per_hz = 83.3;
  s.deviation_hz = 1800;
  s.timing_phase = 0.37;
  s.seed = 11;
  return s;
}

TEST(FskEndToEnd, CleanSignalDecidesEverySymbol) {
  Link link(kProtocolP25, P25Signal());
  link.Run(1020, false);
  // The first 20 blocks of decisions are left out as acquisition time.
  const size_t from = 20 * 144;
  const int64_t lag = link.Lag(from);
  ASSERT_NE(lag, INT64_MIN);
  EXPECT_EQ(link.Errors(from, lag), 0);
  EXPECT_GE(link.blocks, 1000);
  EXPECT_LT(link.demod.evm, 2.0f);
  EXPECT_NEAR(link.demod.deviation, 1800.0f, 20.0f);
  EXPECT_NEAR(link.demod.frequency_error, 0.0f, 5.0f);
}

TEST(FskEndToEnd, CarrierOffsetIsCorrectedThroughTheFeedback) {
  platform::Fsk4Signal s = P25Signal();
  s.carrier_offset_hz = 300.0;
  Link link(kProtocolP25, s);
  link.Run(400, true);
  // The first block within 5 Hz of the offset, and staying there.
  int within = -1;
  for (size_t b = 0; b < link.corrections.size(); ++b)
    if (std::fabs(link.corrections[b] - 300.0f) <= 5.0f) {
      if (within < 0) within = static_cast<int>(b);
    } else {
      within = -1;
    }
  ASSERT_GE(within, 0);
  EXPECT_LE(within, 150) << "converged at block " << within;
  RecordProperty("blocks_to_300_hz", within);
  // Decisions are checked from block 200, after the 150-block convergence limit.
  const size_t from = 200 * 144;
  const int64_t lag = link.Lag(from);
  ASSERT_NE(lag, INT64_MIN);
  EXPECT_EQ(link.Errors(from, lag), 0);
}

TEST(FskEndToEnd, SymbolClockOffsetRunsThroughInsertAndDrop) {
  struct Case {
    DemodProtocol protocol;
    int rate;
    double uph, deviation, ppm;
  };
  for (const Case& c : {Case{kProtocolP25, 4800, 83.3, 1800, 100}, Case{kProtocolP25, 4800, 83.3, 1800, -100},
                        Case{kProtocolDpmr, 2400, 166.6, 1050, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.protocol << " " << c.ppm << " ppm");
    platform::Fsk4Signal s = P25Signal();
    s.symbol_rate = c.rate;
    s.units_per_hz = c.uph;
    s.deviation_hz = c.deviation;
    s.clock_offset_ppm = c.ppm;
    Link link(c.protocol, s);
    int inserts = 0, drops = 0;
    for (int b = 0; b < 2020; ++b) {
      // Buffers run one at a time so each one's Last_Buffer_Len can be read: 577 is an insert and
      // 575 a drop.
      link.Run(1, false);
      const int len = link.demod.pick[kStreamFrequency].Last_Buffer_Len;
      inserts += len == 577;
      drops += len == 575;
    }
    // 100 ppm is 0.0576 resampled samples per block: about 115 boundary crossings.
    EXPECT_GT(c.ppm > 0 ? inserts : drops, 50);
    const size_t from = 20 * 144;
    const int64_t lag = link.Lag(from);
    ASSERT_NE(lag, INT64_MIN);
    EXPECT_EQ(link.Errors(from, lag), 0);
    EXPECT_LT(link.demod.evm, 2.0f);
    EXPECT_NEAR(link.demod.deviation, c.deviation, c.deviation * 0.012);
  }
}

}  // namespace
