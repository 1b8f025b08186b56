// FIFO words to frequency samples, and their WAV image.
#include "platform/sim/fsk4_word_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Each 2-bit symbol indexes map_hz. For example, 0x55555555 is all symbol 1, so 945 Hz × 10 units
// = 9450. The tolerance is 1% of the outer level.
TEST(Fsk4WordRenderer, SteadySymbolsSitAtTheirMapLevel) {
  struct Case {
    uint32_t word;  // 16 equal symbols
    int symbol;
  };
  for (const Case c : {Case{0x00000000, 0}, Case{0x55555555, 1}, Case{0xAAAAAAAA, 2}, Case{0xFFFFFFFF, 3}}) {
    platform::Fsk4WordSignal sig;
    sig.map_hz = {315, 945, -315, -945};
    sig.units_per_hz = 10.0;
    sig.sample_rate = 48000.0;
    platform::Fsk4WordRenderer r(sig);
    // 200 words of 16 symbols each.
    const std::vector<uint32_t> words(200, c.word);
    r.Push(words.data(), static_cast<int>(words.size()));
    std::vector<int32_t> buf(platform::Fsk4WordRenderer::kBufferWords);
    r.Render(buf.data());
    r.Render(buf.data());  // well inside the run
    EXPECT_NEAR(buf[700], sig.map_hz[c.symbol] * 10.0, 0.01 * 945 * 10.0) << c.symbol;
  }
}

// The header is 44 bytes: channels at 22, rate at 24, bits per sample at 34 and data size at 40,
// all little-endian.
TEST(Fsk4WordRenderer, WavHasTheHeaderAndOuterLevelNearHalfScale) {
  const std::vector<uint32_t> words(300, 0x1B1B1B1B);  // symbols 0, 1, 2, 3 in turn
  platform::Fsk4WordSignal sig;
  const std::vector<uint8_t> wav = platform::Fsk4WordsToWav(words.data(), static_cast<int>(words.size()), sig);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  // Reads n bytes starting at `at` as a little-endian number, building the value from the last
  // byte down.
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | wav[at + static_cast<size_t>(i)];
    return v;
  };
  EXPECT_EQ(le(22, 2), 1u);      // mono
  EXPECT_EQ(le(24, 4), 48000u);  // rate
  EXPECT_EQ(le(34, 2), 16u);     // bits
  const uint32_t data = le(40, 4);
  EXPECT_EQ(data, wav.size() - 44);
  EXPECT_EQ(data / 2, 300u * 16u * 10u) << "48 kHz at 4800 symbols/s: 10 samples a symbol";
  int peak = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    // Rebuilds each signed 16-bit sample from its low and high bytes.
    peak = std::max(peak, std::abs(static_cast<int16_t>(wav[i] | wav[i + 1] << 8)));
  }
  // The outer level's peak must sit between 40% and 75% of full scale.
  EXPECT_GT(peak, 0.4 * 32768);
  EXPECT_LT(peak, 0.75 * 32768);
}

}  // namespace
