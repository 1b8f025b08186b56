// DMR slot power, the power choice and the magnitude error.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "digital/demod/core/receive_steps.h"
#include "dmr_fixture.h"
#include "platform/sim/fsk4_renderer.h"

namespace {

using namespace dmrtest;

// A tracking demodulator whose window starts at sample 0 of the envelope buffer.
struct Magnitude : DmrUnderTest {
  Magnitude() {
    demod.acquiring = 0;
    demod.acquisition_offset = 0;
    demod.demod_freq_burst_counter = 10;
    demod.demod_mag_burst_counter = 10;
  }
  // Feeds two blocks: the first fills the window's first half, the second
  // (processed) its second half.
  void Feed(int level0, int level1, float* p0, float* p1) {
    std::vector<int> a(576, 0), b(576, 0);
    // The window is the two older blocks: give them the levels.
    std::fill(a.begin(), a.end(), level0);
    std::fill(b.begin(), b.end(), level1);
    demod.demod_mag_burst_counter = 9;
    demod.process_magnitude(a.data(), p0, p1);
    demod.process_magnitude(b.data(), p0, p1);
    std::vector<int> c(576, 0);
    demod.demod_mag_burst_counter = 10;
    demod.process_magnitude(c.data(), p0, p1);
  }
  float Expected(int level) const { return 20.0f * std::log10(static_cast<float>(level)) + demod.power_fudge; }
};

TEST(DmrPower, ChoiceBetweenTheSlots) {
  struct Case {
    const char* name;
    int level0, level1;
    uint16_t slot0, slot1;
    int from;  // -1: the mean of both; else the slot whose mean is taken
    bool flips;
  };
  const Case cases[] = {
      {"both slots present", 1000, 4000, 1, 1, -1, false},
      {"slot 1 present, more power in slot 0", 4000, 1000, 0, 1, 0, true},
      {"slot 0 present, more power in slot 1", 1000, 4000, 1, 0, 1, true},
      {"slot 1 present and the stronger", 1000, 4000, 0, 1, 1, false},
      {"slot 0 present and the stronger", 4000, 1000, 1, 0, 0, false},
      {"none present", 4000, 1000, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Magnitude m;
    m.demod.detect_slot0 = c.slot0;
    m.demod.detect_slot1 = c.slot1;
    float p0 = 0.0f, p1 = 0.0f;
    m.Feed(c.level0, c.level1, &p0, &p1);
    EXPECT_NEAR(p0, m.Expected(c.level0), 1e-3f);
    EXPECT_NEAR(p1, m.Expected(c.level1), 1e-3f);
    const float expected = c.from < 0 ? (m.Expected(c.level0) + m.Expected(c.level1)) * 0.5f
                                      : m.Expected(c.from == 0 ? c.level0 : c.level1);
    EXPECT_NEAR(m.demod.power, expected, 1e-3f);
    // Counters 10 and 10: the envelope is not ahead unless the choice flips it.
    EXPECT_EQ(m.demod.mag_ahead.load(), c.flips ? 1 : 0);
  }
}

TEST(DmrPower, NothingMeasuredWhileAcquiringOrOnOddBlocks) {
  for (const bool acquiring : {true, false}) {
    Magnitude m;
    m.demod.acquiring = acquiring ? 1 : 0;
    std::vector<int> block(576, 5000);
    float p0 = -1.0f, p1 = -1.0f;
    m.demod.demod_mag_burst_counter = acquiring ? 10 : 11;
    m.demod.process_magnitude(block.data(), &p0, &p1);
    EXPECT_EQ(p0, -1.0f);
    EXPECT_EQ(p1, -1.0f);
    EXPECT_EQ(m.demod.dmr_mag_buffer[2 * 576], 5000);  // buffered all the same
  }
}

TEST(DmrPower, EnvelopeAheadOfTheFrequencyStream) {
  struct Case {
    uint32_t freq, mag;
    uint8_t ahead;
  };
  for (const Case& c : {Case{10, 12, 1}, Case{11, 12, 0}, Case{12, 12, 0}}) {
    Magnitude m;
    m.demod.detect_slot0 = 1;
    m.demod.detect_slot1 = 1;
    m.demod.demod_freq_burst_counter = c.freq;
    m.demod.demod_mag_burst_counter = c.mag;
    std::vector<int> block(576, 1000);
    float p0, p1;
    m.demod.process_magnitude(block.data(), &p0, &p1);
    EXPECT_EQ(m.demod.mag_ahead.load(), c.ahead) << c.freq;
    // The estimate ran on this thread exactly when the envelope is ahead.
    EXPECT_EQ(m.demod.stat(kStatMagErr).Count(), c.ahead);
  }
}

TEST(DmrMagnitudeError, LevelOfEachFrequencyValue) {
  DmrUnderTest t;
  struct Case {
    int freq;
    int level;  // index: 0 +3, 1 +1, 2 -1, 3 -3
  };
  for (const Case& c : {Case{357049, 0}, Case{357048, 1}, Case{1, 1}, Case{0, 2}, Case{-357048, 2}, Case{-357049, 3}}) {
    const int freq[4] = {c.freq, c.freq, c.freq, c.freq};
    const int mag[4] = {100, 300, 100, 300};
    const std::array<float, 4> e = t.demod.estimate_dev_and_mag_per_symbol_4fsk(freq, mag, 357048, 4);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(e[k], k == c.level ? 50.0f : 0.0f) << c.freq << " level " << k;
  }
  // A mean envelope of 0 gives 0 everywhere.
  const int freq[2] = {1, -1};
  const int mag[2] = {0, 0};
  const std::array<float, 4> zero = t.demod.estimate_dev_and_mag_per_symbol_4fsk(freq, mag, 357048, 2);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
}

TEST(DmrMagnitudeError, MobileBurstEnvelopeSpan) {
  // Slot 0 holds an MS burst with +3 symbols only. Its own envelope span
  // (ramp values 6..137) is flat; ramp values 150..281 ripple. Ramp value 70
  // decides which span is read.
  for (const int at70 : {1000, 1001}) {
    DmrUnderTest t;
    t.demod.detect_slot0 = 1;
    t.demod.fs0 = 2;
    for (int i = 0; i < 288; ++i) {
      t.demod.freq_symbols[static_cast<size_t>(i)] = 535572;
      t.demod.ramp_message[static_cast<size_t>(2 + i)] = i < 144 ? at70 : (i % 2 ? 500 : 1500);
    }
    t.demod.estimate_mag_error();
    const float e = t.demod.stat(kStatMagErr).Mean();
    // From 150: deviation 500 around 1000 is 50 % for the one level, 12.5 % over four.
    if (at70 == 1000)
      EXPECT_FLOAT_EQ(e, 12.5f);
    else
      EXPECT_FLOAT_EQ(e, 0.0f);
  }
}

// Both streams on their own threads, as the front end runs them: the words
// they share must be read and written without a data race.
TEST(DmrThreadsTsan, FrequencyAndMagnitudeStreamsRunTogether) {
  DmrUnderTest t;
  platform::Fsk4Signal s;
  s.symbol_rate = 4800;
  s.units_per_hz = kUnitsPerHz;
  s.deviation_hz = 1944.0;
  s.timing_phase = 0.3;
  BurstStream stream([](int64_t) { return 1; }, [](int64_t) { return true; }, 9);
  platform::Fsk4Renderer renderer(s, [&] { return stream.Next(); });
  constexpr int kBuffers = 120;
  std::vector<std::vector<int32_t>> f(kBuffers, std::vector<int32_t>(platform::Fsk4Renderer::kBufferWords));
  std::vector<std::vector<int32_t>> e(kBuffers, std::vector<int32_t>(platform::Fsk4Renderer::kBufferWords));
  for (int b = 0; b < kBuffers; ++b) renderer.Render(f[static_cast<size_t>(b)].data(), e[static_cast<size_t>(b)].data());

  DemodStreamBuffers fs(t.params.input_samples_per_block, t.params.samples_per_block);
  DemodStreamBuffers ms(t.params.input_samples_per_block, t.params.samples_per_block);
  std::mutex lock;
  std::atomic<int> tracked{0};
  std::thread frequency([&] {
    for (int b = 0; b < kBuffers; ++b) {
      RunFrequencyBuffer(t.demod, kProtocolDmr, f[static_cast<size_t>(b)].data(), fs, lock);
      tracked += t.demod.acquiring.load() == 0;
    }
  });
  std::thread magnitude([&] {
    for (int b = 0; b < kBuffers; ++b) RunMagnitudeBuffer(t.demod, kProtocolDmr, e[static_cast<size_t>(b)].data(), ms);
  });
  frequency.join();
  magnitude.join();
  EXPECT_GT(tracked.load(), kBuffers / 2);
  EXPECT_EQ(t.demod.detect_slot0.load(), 1);
  EXPECT_GT(t.demod.stat(kStatMagErr).Count(), 0);
}

}  // namespace
