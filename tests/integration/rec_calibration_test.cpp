// The receiver calibration in the engine, over TCP: the bench loops the
// generator into the receiver through a loss with a frequency response, and
// the peer simulator plays the external meter from the bench's generator level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_cal_paths.h"
#include "platform/sim/sim_scene.h"
#include "scene_engine_fixture.h"

namespace {

class RecCalibrationEngine : public SceneEngineTest {
 protected:
  // A 30 dB loop whose loss rises 2.5 dB per GHz with a slow 0.4 dB ripple,
  // so that no two points of the grid read alike, and a pre-amplifier whose
  // gain falls from 22 dB by 4 dB per GHz.
  static constexpr const char* kLoop = "loop_loss = 30\nloop_response = 2.5 0.4 350\n";

  void SetUp() override {
    SceneEngineTest::SetUp();
    // The generator's servo locks on VSWR at -5 dBm, the level the step asks
    // for; the step then holds the level DAC (leveler state 4) while it tunes.
    ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop(kLoop, 2, 146.53, -5.0, {"--cal-reading-timeout-ms", "2000"}));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
    for (const char* dir : {"/opt/kova/database/rfrec_tr_without_amp", "/opt/kova/database/rfrec_tr_with_amp",
                            "/opt/kova/normalize/factory"})
      std::filesystem::create_directories(engine->Root() + dir);
    table_ = engine->Root() + "/opt/kova/database/rfrec_tr_without_amp/data.txt";
    offsets_ = engine->Root() + "/opt/kova/normalize/factory/data.txt";
    Do(":rec:port 0");
  }

  // (frequency, value) pairs of a saved table once it holds the whole
  // default grid (51 points), or what it holds after a minute.
  std::vector<std::pair<double, double>> WaitGrid(const std::string& path) {
    std::vector<std::pair<double, double>> table;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (table.size() < 51 && std::chrono::steady_clock::now() < deadline) {
      table = Table(path);
      if (table.size() < 51) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return table;
  }
  // The default grid: 2, 20, 40, ..., 1000 MHz.
  static double GridMHz(size_t i) { return i == 0 ? 2.0 : 20.0 * static_cast<double>(i); }

  std::vector<std::pair<double, double>> Table(const std::string& path) {
    std::vector<std::pair<double, double>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      double f, v;
      if (words >> f >> v) out.emplace_back(f, v);
    }
    return out;
  }

  std::string table_, offsets_;
};

TEST_F(RecCalibrationEngine, TrGridIsCapturedAndSavedThenPortsOfNoModeOnlyFinish) {
  size_t from = engine->sim->ReceivedCount();
  Do(":calibration:start 1");
  EXPECT_EQ(Until(":calibration:state? 1", "1"), "1\n\n# ");
  auto result = engine->sim->WaitFor(0x80003B, 120000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 0u);
  EXPECT_EQ(Until(":calibration:state? 1", "0"), "0\n\n# ");

  const std::vector<std::pair<double, double>> table = WaitGrid(table_);
  ASSERT_EQ(table.size(), 51u);
  // Each point is the loop's loss at 40 MHz less its loss there: the
  // generator's own level, which changes with frequency, is what the
  // reference reading takes out.
  const platform::SimScene scene = platform::ParseSimScene(kLoop, nullptr);
  for (size_t i = 0; i < table.size(); ++i) {
    const double f = GridMHz(i);
    EXPECT_NEAR(table[i].first, f, 1e-3);
    EXPECT_NEAR(table[i].second, scene.LoopLossDb(40.0) - scene.LoopLossDb(f), 0.1) << f;
  }
  // 0x101D carried the 40 MHz offset (reference - RSSI: the loop's loss), and
  // 0x101C saved it after the receiver's tables (0x1016) were written.
  std::ifstream offsets(offsets_);
  double tr = 0.0;
  ASSERT_TRUE(offsets >> tr) << "no normalisation offsets saved";
  EXPECT_NEAR(tr, scene.LoopLossDb(40.0), 0.1);
  struct stat tableStat {}, offsetStat {};
  ASSERT_EQ(stat(table_.c_str(), &tableStat), 0);
  ASSERT_EQ(stat(offsets_.c_str(), &offsetStat), 0);
  EXPECT_LT(std::chrono::seconds(tableStat.st_mtim.tv_sec) + std::chrono::nanoseconds(tableStat.st_mtim.tv_nsec),
            std::chrono::seconds(offsetStat.st_mtim.tv_sec) + std::chrono::nanoseconds(offsetStat.st_mtim.tv_nsec));

  // Ports of no mode (receiver on ANT, generator on T/R) with arg 7 from the
  // peer: nothing is measured, the finish runs and the step is idle again.
  Do(":rec:port 1");
  Do(":gen:port 0");
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x800038, {1, 0, 7}));
  result = engine->sim->WaitFor(0x80003B, 20000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 7u);
  EXPECT_EQ(Until(":calibration:state? 1", "0"), "0\n\n# ");

  // Started by the peer, the peer measures: its readings (0x1032 naming
  // step 1) carry the run from point to point until a stop.
  Do(":rec:port 0");
  Do(":gen:port 2");
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x800038, {1, 0, 0}));
  bool third = false;
  for (int i = 0; i < 300 && !third; ++i) {
    const auto received = engine->sim->Received();
    for (size_t k = from; k < received.size(); ++k)
      if (received[k].Code() == 0x1034 && received[k].PayloadWords() >= 2 && received[k].Word(0) == 3) third = true;
    if (!third) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(third) << "no request for point 3";
  ASSERT_TRUE(engine->sim->Send(0x800044, {1}));
  result = engine->sim->WaitFor(0x80003B, 20000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 0u);
  EXPECT_EQ(Until(":calibration:state? 1", "0"), "0\n\n# ");
}

// Generator and receiver both on T/R: the step measures the pre-amplifier's
// gain (RSSI with it on less RSSI with it off) into the T/R-with-amplifier
// table. The generator puts out -50 dBm there; a short loop keeps the
// receiver well above its floor.
TEST_F(RecCalibrationEngine, PreAmplifierGainIsCapturedOnTr) {
  const char* kShortLoop = "loop_loss = 5\nloop_response = 2.5 0.4 350\npreamp_gain = 22 -4\n";
  SetScene(std::string("dump_state = on\ngenerator_loop = on\n") + kShortLoop);
  Do(":gen:port 0");
  size_t from = engine->sim->ReceivedCount();
  Do(":calibration:start 1");
  auto result = engine->sim->WaitFor(0x80003B, 180000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 2u);
  EXPECT_EQ(Until(":calibration:state? 1", "0"), "0\n\n# ");
  const std::string withAmp = engine->Root() + "/opt/kova/database/rfrec_tr_with_amp/data.txt";
  const std::vector<std::pair<double, double>> table = WaitGrid(withAmp);
  ASSERT_EQ(table.size(), 51u);
  const platform::SimScene scene = platform::ParseSimScene(kShortLoop, nullptr);
  for (size_t i = 0; i < table.size(); ++i) {
    const double f = GridMHz(i);
    EXPECT_NEAR(table[i].first, f, 1e-3);
    EXPECT_NEAR(table[i].second, platform::bench_model::PreampGainDb(scene, f), 0.1) << f;
  }
}

}  // namespace
