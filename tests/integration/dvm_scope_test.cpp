// The DVM on a bench whose scene names no board revision (a current board):
// the oscilloscope's trace of the DVM input over TCP reads the input's DC
// voltage and a tone's peaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

constexpr uint32_t kSkipCount = 0x8000010;

class DvmScope : public SceneEngineTest {
 protected:
  // The trace's first 50 points (3 ms of sweep 4: three periods of 1 kHz).
  std::vector<float> Trace() {
    std::vector<float> points;
    const int n = std::min(50, std::atoi(Q(":scope:trace:length?").c_str()));
    for (int i = 0; i < n; ++i) points.push_back(static_cast<float>(std::atof(Q(":scope:trace:val? " + std::to_string(i)).c_str())));
    return points;
  }
  // The first trace for which `holds` is true, or the last one read within a minute.
  template <typename Holds>
  std::vector<float> TraceOnce(Holds holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<float> t = Trace();
    while (!holds(t) && std::chrono::steady_clock::now() < deadline) t = Trace();
    return t;
  }
};

TEST_F(DvmScope, DcAndToneOnTheDefaultBoard) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\ndvm = 2.0\n"));
  // Each point read is taken from the next trace. The peer's update rate
  // (0x8000010, blocks skipped between traces) goes from the default 20
  // (a trace every 0.43 s) to 1, so that a point costs the read's own poll
  // rather than the wait for a trace.
  ASSERT_TRUE(engine->sim->Send(kSkipCount, {1}));
  Do(":scope:source 0");
  Do(":scope:scale:horiz 4");
  Do(":scope:state 1");
  auto near = [](float want, float tolerance) {
    return [=](const std::vector<float>& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [&](float v) { return std::abs(v - want) <= tolerance; });
    };
  };
  std::vector<float> dc = TraceOnce(near(2.0f, 0.05f));
  ASSERT_FALSE(dc.empty());
  for (float v : dc) ASSERT_NEAR(v, 2.0f, 0.05f);

  // 1 V RMS at 1 kHz: +-1.414 V peaks, no DC.
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\ndvm_tone = 1000 1.0\n"));
  auto swings = [](const std::vector<float>& t) {
    if (t.empty()) return false;
    auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    return std::abs(*hi - 1.414f) <= 0.05f && std::abs(*lo + 1.414f) <= 0.05f;
  };
  std::vector<float> tone = TraceOnce(swings);
  ASSERT_FALSE(tone.empty());
  auto [lo, hi] = std::minmax_element(tone.begin(), tone.end());
  EXPECT_NEAR(*hi, 1.414f, 0.05f);
  EXPECT_NEAR(*lo, -1.414f, 0.05f);
}

}  // namespace
