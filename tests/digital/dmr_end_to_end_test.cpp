// Renderer -> per-buffer steps of both streams -> DMR demodulator.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "digital/demod/core/receive_steps.h"
#include "dmr_fixture.h"
#include "platform/sim/fsk4_renderer.h"

namespace {

using namespace dmrtest;

constexpr int32_t kEnvelope = 1000000;

platform::Fsk4Signal DmrSignal(double offset_hz) {
  platform::Fsk4Signal s;
  s.symbol_rate = 4800;
  s.units_per_hz = kUnitsPerHz;
  s.deviation_hz = 1944.0;
  s.carrier_offset_hz = offset_hz;
  s.timing_phase = 0.3;
  s.noise_hz_rms = 20.0;
  s.seed = 3;
  return s;
}

// Base station: both slots busy, a data sync in every burst.
BurstStream BaseStation() {
  return BurstStream([](int64_t) { return 1; }, [](int64_t) { return true; }, 21);
}
// Mobile voice in every second slot period from `first`: six bursts per
// superframe, the sync in the first.
BurstStream MobileVoice(int first) {
  return BurstStream([first](int64_t p) { return ((p - first) / 2) % 6 == 0 ? 2 : -1; },
                     [first](int64_t p) { return p >= first && (p - first) % 2 == 0; }, 22, false);
}

class DmrLink : public DmrUnderTest {
 public:
  DmrLink(const platform::Fsk4Signal& s, BurstStream stream)
      : signal_(s),
        stream_(std::move(stream)),
        renderer_(s, [this] { return stream_.Next(); }),
        freq_(params.input_samples_per_block, params.samples_per_block),
        mag_(params.input_samples_per_block, params.samples_per_block) {}

  // Envelope of sample n: kEnvelope x ripple while its symbol is keyed.
  std::function<double(int64_t)> ripple = [](int64_t) { return 1.0; };
  bool feedback = true;
  bool keyed = true;

  // One capture buffer of each stream; `hook` runs after each frequency block.
  void Step(const std::function<void()>& hook = nullptr) {
    std::vector<int32_t> f(platform::Fsk4Renderer::kBufferWords), e(platform::Fsk4Renderer::kBufferWords);
    const int64_t first = renderer_.SamplesRendered();
    renderer_.SetKeyed(keyed);
    renderer_.Render(f.data());
    const double per_sample = signal_.symbol_rate / renderer_.SampleRate();
    e[0] = 0;
    for (int k = 1; k < platform::Fsk4Renderer::kBufferWords; ++k) {
      const int64_t n = first + k - 1;
      const double x = static_cast<double>(n) * per_sample - signal_.timing_phase;
      const bool on = keyed && stream_.Keyed(static_cast<int64_t>(std::floor(x + 0.5)));
      e[static_cast<size_t>(k)] = on ? static_cast<int32_t>(kEnvelope * ripple(n)) : 0;
    }
    RunFrequencyBuffer(demod, kProtocolDmr, f.data(), freq_, lock_, [&](int) {
      ++blocks;
      if (hook) hook();
    });
    RunMagnitudeBuffer(demod, kProtocolDmr, e.data(), mag_);
    if (feedback) renderer_.SetCorrection(demod.frequency_correction);
  }
  // Steps until the acquisition is confirmed; the blocks it took (-1: none within `limit`).
  int Acquire(int limit) {
    const int start = blocks;
    while (blocks - start < limit) {
      Step();
      if (demod.acquiring.load() == 0) return blocks - start;
    }
    return -1;
  }

  int blocks = 0;

 private:
  platform::Fsk4Signal signal_;
  BurstStream stream_;
  platform::Fsk4Renderer renderer_;
  DemodStreamBuffers freq_, mag_;
  std::mutex lock_;
};

TEST(DmrEndToEnd, BaseStationWithOffsetIsAcquiredAndTracked) {
  DmrLink link(DmrSignal(500.0), BaseStation());
  const int took = link.Acquire(40);
  ASSERT_GT(took, 0);
  EXPECT_LE(took, 8);  // two buffered blocks, then at most six searches
  int resets = 0, processed = 0, without_sync = 0;
  float dev_min = 1e9f, dev_max = -1e9f, evm_max = 0.0f, corr_min = 1e9f, corr_max = -1e9f;
  for (int b = 0; b < 2000; ++b) {
    const bool was_tracking = link.demod.acquiring.load() == 0;
    link.Step([&] {
      if ((link.demod.demod_freq_burst_counter & 1u) != 0 || link.demod.acquiring.load() != 0) return;
      ++processed;
      if (processed <= 60) return;  // settling
      without_sync += link.demod.sync_detected == 0;
      dev_min = std::min(dev_min, link.demod.deviation);
      dev_max = std::max(dev_max, link.demod.deviation);
      evm_max = std::max(evm_max, link.demod.evm);
      corr_min = std::min(corr_min, link.demod.frequency_correction);
      corr_max = std::max(corr_max, link.demod.frequency_correction);
    });
    resets += was_tracking && link.demod.acquiring.load() == 1;
  }
  EXPECT_EQ(resets, 0);
  EXPECT_GT(processed, 900);
  EXPECT_EQ(without_sync, 0);
  EXPECT_NEAR(dev_min, 1944.0f, 30.0f);
  EXPECT_NEAR(dev_max, 1944.0f, 30.0f);
  EXPECT_LT(evm_max, 3.0f);
  EXPECT_NEAR(corr_min, 500.0f, 10.0f);
  EXPECT_NEAR(corr_max, 500.0f, 10.0f);
  EXPECT_EQ(link.demod.detect_slot0.load(), 1);
  EXPECT_EQ(link.demod.detect_slot1.load(), 1);
  EXPECT_EQ(link.demod.window_lost_count, 0u);
}

TEST(DmrEndToEnd, EdgesOfTheOffsetRangeAreAcquired) {
  for (const double hz : {1500.0, -1500.0}) {
    SCOPED_TRACE(hz);
    DmrLink link(DmrSignal(hz), BaseStation());
    ASSERT_GT(link.Acquire(40), 0);
    for (int b = 0; b < 200; ++b) link.Step();
    EXPECT_EQ(link.demod.acquiring.load(), 0);
    EXPECT_NEAR(link.demod.frequency_correction, hz, 10.0);
    EXPECT_EQ(link.demod.sync_detected, 1);
  }
}

TEST(DmrEndToEnd, MobileVoiceInSlotOne) {
  // Symbol centres half a symbol off the burst grid: the searched phases 0 and
  // 2 both sit near the centres. (Timings whose centres fall between the two
  // can alternate detections between them and take a superframe or two longer.)
  platform::Fsk4Signal s = DmrSignal(0.0);
  s.timing_phase = 0.5;
  DmrLink link(s, MobileVoice(0));
  const int took = link.Acquire(60);
  ASSERT_GT(took, 0);
  EXPECT_LE(took, 30);
  // The first tracked block reports nothing; the hold starts at the next superframe sync.
  for (int b = 0; b < 30; ++b) link.Step();
  int blocks_with_slot1 = 0, blocks_with_slot0 = 0;
  for (int b = 0; b < 200; ++b) {
    link.Step();
    blocks_with_slot1 += link.demod.detect_slot1.load();
    blocks_with_slot0 += link.demod.detect_slot0.load();
  }
  EXPECT_EQ(link.demod.acquiring.load(), 0);
  EXPECT_EQ(blocks_with_slot0, 0);
  EXPECT_EQ(blocks_with_slot1, 200);
  EXPECT_EQ(link.demod.fs1.load(), 2);
  // The power averages the half's 141 samples, 132 of which the burst keys.
  const float keyed = 20.0f * std::log10(kEnvelope * 132.0f / 141.0f) + link.demod.power_fudge;
  EXPECT_NEAR(link.demod.power, keyed, 0.5f);
  EXPECT_FLOAT_EQ(link.demod.power, link.demod.stat(kStatPwr2).Mean());
  EXPECT_LT(link.demod.stat(kStatPwr).Mean(), keyed - 20.0f);
}

TEST(DmrEndToEnd, MagnitudeErrorOfAConstantAndARippledEnvelope) {
  float readings[2];
  for (const bool rippled : {false, true}) {
    DmrLink link(DmrSignal(0.0), BaseStation());
    if (rippled) link.ripple = [](int64_t n) { return 1.0 + 0.1 * std::sin(n * 0.37); };
    ASSERT_GT(link.Acquire(40), 0);
    for (int b = 0; b < 60; ++b) link.Step();
    readings[rippled] = link.demod.stat(kStatMagErr).Mean();
  }
  EXPECT_LT(readings[0], 1.0f);
  EXPECT_GT(readings[1], 3.0f);
}

TEST(DmrEndToEnd, LostSignalResetsAfterNineProcessedBlocks) {
  DmrLink link(DmrSignal(0.0), BaseStation());
  ASSERT_GT(link.Acquire(40), 0);
  for (int b = 0; b < 40; ++b) link.Step();
  ASSERT_EQ(link.demod.acquiring.load(), 0);
  link.keyed = false;
  int without_sync = 0;
  bool reset = false;
  for (int b = 0; b < 30 && !reset; ++b)
    link.Step([&] {
      if (reset || (link.demod.demod_freq_burst_counter & 1u) != 0) return;
      without_sync += link.demod.sync_detected == 0;
      reset = link.demod.acquiring.load() == 1;
    });
  ASSERT_TRUE(reset);
  EXPECT_EQ(without_sync, 9);
}

}  // namespace
