// The peer simulator's trace of a raw analyzer frame: a tone of known
// amplitude with a known level word reads at its place and level, in one
// segment and across segments; malformed frames give no trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/peersim/analyzer_peer.h"

namespace {

std::vector<float> TraceOf(const std::vector<uint32_t>& words, int layout, int window, std::string* error) {
  peersim::AnalyzerDisplay display;
  display.layoutCode = layout;
  display.window = window;
  return peersim::TraceOfRawFrame(words, display, error);
}

// A frame of `segments` segments of n samples; segment `toneSegment` holds a
// complex tone of amplitude `amp` at `toneBin` bins off its centre, the
// others a faint tone far off the one looked at (no bin may be empty).
std::vector<uint32_t> Frame(uint32_t segments, uint32_t n, uint32_t toneSegment, double toneBin, double amp,
                            int32_t levelWord) {
  std::vector<uint32_t> words{segments};
  for (uint32_t s = 0; s < segments; ++s) {
    words.push_back(static_cast<uint32_t>(levelWord));
    const double a = s == toneSegment ? amp : 20.0;
    for (uint32_t k = 0; k < n; ++k) {
      const double phase = 2 * M_PI * toneBin * k / n;
      words.push_back(static_cast<uint32_t>(static_cast<int32_t>(std::lround(a * std::cos(phase)))));
      words.push_back(static_cast<uint32_t>(static_cast<int32_t>(std::lround(a * std::sin(phase)))));
    }
  }
  return words;
}

struct Peak {
  int index = -1;
  double dbm = -999.0;  // the peak point and three on either side, summed
};
Peak PeakOf(const std::vector<float>& trace) {
  Peak p;
  for (size_t i = 0; i < trace.size(); ++i)
    if (p.index < 0 || trace[i] > trace[p.index]) p.index = static_cast<int>(i);
  double mw = 0.0;
  for (int i = std::max(0, p.index - 3); i <= std::min<int>(static_cast<int>(trace.size()) - 1, p.index + 3); ++i)
    mw += std::pow(10.0, trace[i] / 10.0);
  p.dbm = 10.0 * std::log10(mw);
  return p;
}

TEST(AnalyzerPeer, ToneReadsAtItsPlaceAndLevel) {
  // The tone's power summed over its bins is (amp x n)^2 whatever the window;
  // the level word (hundredths of a dB) takes it to dBm.
  struct Case {
    uint32_t segments, n, toneSegment;
    double toneBin;
    int layout, window;
    size_t points;
    int index;  // the point that holds the tone
  };
  const Case cases[] = {
      {1, 1024, 0, 100.0, 0, 0, 768, 484},   // bin 100 above the centre: 512 + 100 - 128
      {1, 1024, 0, -200.4, 0, 2, 768, 184},  // off-bin, rectangular window
      {1, 1024, 0, 100.0, 4, 1, 90, 12 + (484 - 120) / 8},
      {10, 128, 3, 0.0, 0, 3, 768, 269},     // 96 bins a segment: bin 336 of 960, at 336 x 767 / 959
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("segments " + std::to_string(c.segments) + " layout " + std::to_string(c.layout));
    const double amp = 1000.0;
    const int32_t levelWord = 16000;
    std::string error;
    const std::vector<float> trace =
        TraceOf(Frame(c.segments, c.n, c.toneSegment, c.toneBin, amp, levelWord), c.layout, c.window,
                               &error);
    ASSERT_EQ(trace.size(), c.points) << error;
    const Peak p = PeakOf(trace);
    EXPECT_NEAR(p.index, c.index, 1);
    EXPECT_NEAR(p.dbm, 20.0 * std::log10(amp * c.n) - levelWord / 100.0, c.window == 2 ? 0.5 : 0.05);
  }
}

TEST(AnalyzerPeer, MalformedFramesGiveNoTrace) {
  std::vector<uint32_t> good = Frame(1, 1024, 0, 10.0, 100.0, 0);
  std::vector<uint32_t> shortFrame(good.begin(), good.end() - 1);
  std::vector<uint32_t> oddSize = Frame(1, 1000, 0, 10.0, 100.0, 0);
  std::vector<uint32_t> tooMany = good;
  tooMany[0] = 1000;
  const std::vector<std::vector<uint32_t>> bad{{}, {0}, shortFrame, oddSize, tooMany};
  for (const auto& frame : bad) {
    std::string error;
    EXPECT_TRUE(TraceOf(frame, 0, 0, &error).empty()) << frame.size();
    EXPECT_FALSE(error.empty()) << frame.size();
  }
  std::string error;
  EXPECT_EQ(TraceOf(good, 0, 0, &error).size(), 768u) << error;
  // A capture too quiet for a single step still gives a trace, at the floor.
  const std::vector<float> silent = TraceOf(Frame(1, 1024, 0, 10.0, 0.0, 0), 4, 0, &error);
  ASSERT_EQ(silent.size(), 90u) << error;
  EXPECT_EQ(silent.front(), -200.0f);
  EXPECT_EQ(silent.back(), -200.0f);
}

}  // namespace
