// The PTC receiver in the engine process on a PTC source of the scene: its
// frequency loop, EVM and burst power read over RCI against the scene.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "scene_engine_fixture.h"

namespace {

constexpr double kSourceDbm = 47.0;
constexpr int kWaitMs = 60000;

class C4fskPtcScene : public SceneEngineTest {
 protected:
  double Number(const std::string& query) { return std::strtod(Q(query).c_str(), nullptr); }
  double FrequencyError() { return Number(":c4fsk:rx:freq_err:val? 5,0"); }
  double Evm() { return Number(":c4fsk:rx:mod_fid:val? 5,0"); }
  double Power() { return Number(":c4fsk:rx:pwr:val? 5,0"); }
  // Waits until `holds` is true for what `read` gives; the last reading.
  double UntilReading(const std::function<double()>& read, const std::function<bool(double)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    double v = read();
    while (!holds(v) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = read();
    }
    return v;
  }
  // Waits until the bench's own time has reached `seconds`; false on time-out.
  bool UntilSimSeconds(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (engine->SimSeconds() < seconds) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

// The source on the tuned frequency: every half second of 60 s of bench time
// the frequency error stays within 20 Hz, the EVM below 5 % and the burst
// power at the source's level. Moved 300 Hz up, the loop follows it there.
TEST_F(C4fskPtcScene, FrequencyLoopHoldsTheSourceAndFollowsItsOffset) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\nkind = ptc tr 450.0 47 16000\n"));
  Do(":demod:state 0");
  Do(":rec:port 0");
  Do(":rec:freq 450.0");
  Do(":c4fsk:rx:ptcrate 16000");
  Do(":c4fsk:rx:config 5");
  Do(":c4fsk:rx:state 5,1");
  // The receive level for the source. Without it the receiver reads the
  // source only until its first reset (after a long FIFO wait or a run of
  // blocks without a burst): the reset hands the gain to the PTC receive
  // level, by default a top of scale of -10 dBm, at which the 47 dBm bursts
  // reach the sample limit.
  Do(":c4fsk:rx:ptc:agc:tos 50");
  ASSERT_NEAR(UntilReading([&] { return Power(); }, [](double v) { return std::fabs(v - kSourceDbm) <= 1.0; }), kSourceDbm,
              1.0)
      << "no burst measured";
  ASSERT_LT(UntilReading([&] { return Evm(); }, [](double v) { return v < 5.0; }), 5.0);

  // FIFO 3's words the bench dropped because the reader fell behind.
  auto dropped = [&]() -> std::string {
    std::istringstream lines(engine->BenchState());
    const std::string key = "fifo_words_dropped =";
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size(), key) == 0) return line;
    return "no drop count";
  };
  const double until = engine->SimSeconds() + 60.0;
  int failures = 0;  // enough to show a fault, not a flood of it
  for (double at = engine->SimSeconds(); at < until && failures < 5; at = engine->SimSeconds()) {
    const double error = FrequencyError(), evm = Evm(), power = Power();
    EXPECT_NEAR(error, 0.0, 20.0) << "at " << at << " s; " << dropped();
    EXPECT_LT(evm, 5.0) << "at " << at << " s; " << dropped();
    EXPECT_NEAR(power, kSourceDbm, 1.0) << "at " << at << " s; " << dropped();
    if (std::fabs(error) > 20.0 || !(evm < 5.0) || std::fabs(power - kSourceDbm) > 1.0) ++failures;
    ASSERT_TRUE(UntilSimSeconds(at + 0.5)) << "the bench stopped at " << engine->SimSeconds() << " s";
  }

  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\nkind = ptc tr 450.0003 47 16000\n"));
  EXPECT_NEAR(UntilReading([&] { return FrequencyError(); }, [](double v) { return std::fabs(v - 300.0) <= 20.0; }), 300.0,
              20.0);
  EXPECT_LT(UntilReading([&] { return Evm(); }, [](double v) { return v < 5.0; }), 5.0);
}

}  // namespace
