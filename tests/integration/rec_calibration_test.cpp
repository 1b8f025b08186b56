// The receiver calibration in the engine, over TCP: the bench loops the
// generator into the receiver, and the peer simulator plays the external
// meter from the bench's generator level.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class RecCalibrationEngine : public SceneEngineTest {
 protected:
  void SetUp() override {
    SceneEngineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\ngenerator_loop = on\nloop_loss = 30\n",
                                  {"--cal-reading-timeout-ms", "2000"}));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
    std::filesystem::create_directories(engine->Root() + "/opt/kova/database/rfrec_tr_without_amp");
    table_ = engine->Root() + "/opt/kova/database/rfrec_tr_without_amp/data.txt";
    ASSERT_TRUE(TuneGenerator(2)) << engine->BenchState();
    Do(":rec:port 0");
  }

  // (frequency, value) pairs of the saved T/R table.
  std::vector<std::pair<double, double>> Table() {
    std::vector<std::pair<double, double>> out;
    std::ifstream in(table_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      double f, v;
      if (words >> f >> v) out.emplace_back(f, v);
    }
    return out;
  }

  std::string table_;
};

TEST_F(RecCalibrationEngine, TrGridIsCapturedAndSavedThenPortsOfNoModeOnlyFinish) {
  size_t from = engine->sim->ReceivedCount();
  Do(":calibration:start 1");
  EXPECT_EQ(Until(":calibration:state? 1", "1"), "1\n\n# ");
  auto result = engine->sim->WaitFor(0x80003B, 120000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 0u);
  EXPECT_EQ(Until(":calibration:state? 1", "0"), "0\n\n# ");

  std::vector<std::pair<double, double>> table;
  for (int i = 0; i < 500 && table.size() < 51; ++i) {
    table = Table();
    if (table.size() < 51) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(table.size(), 51u);
  for (size_t i = 0; i < table.size(); ++i) {
    const double f = i == 0 ? 2.0 : 20.0 * static_cast<double>(i);
    EXPECT_NEAR(table[i].first, f, 1e-3);
    EXPECT_TRUE(std::isfinite(table[i].second)) << f;
  }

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

}  // namespace
