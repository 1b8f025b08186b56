// The audio input calibration in the engine, over TCP: the bench puts a
// reference tone on the external audio input whose level follows the input
// load the step selects, the test plays the operator through the peer's
// prompts, and the step's factors land in the stored table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class AudioCalibrationEngine : public SceneEngineTest {
 protected:
  void Start(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(SceneEngineTest::Start(scene));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
    std::filesystem::create_directories(engine->Root() + "/opt/kova/database/audio_in_data");
    table_ = engine->Root() + "/opt/kova/database/audio_in_data/data.txt";
  }

  // Waits for the prompt of range `number` of `count` and confirms it;
  // false when no such prompt came.
  bool Confirm(size_t* from, uint32_t number, uint32_t count) {
    auto prompt = engine->sim->WaitFor(0x440, 20000, *from);
    if (!prompt) return false;
    EXPECT_EQ(prompt->Word(0), number);
    EXPECT_EQ(prompt->Word(1), count);
    *from = engine->sim->ReceivedCount();
    EXPECT_EQ(Until(":calibration:state? 2", "2"), "2\n\n# ");
    Do(":calibration:continue 2");
    return true;
  }

  // Runs the step through `count` prompts; the result the peer gets (0
  // stored, 1 failed), or -1 without one.
  int Run(uint32_t count) {
    size_t from = engine->sim->ReceivedCount();
    Do(":calibration:start 2");
    for (uint32_t range = 1; range <= count; ++range)
      if (!Confirm(&from, range, count)) return -1;
    auto result = engine->sim->WaitFor(0x80003F, 20000, from);
    EXPECT_EQ(Until(":calibration:state? 2", "0"), "0\n\n# ");
    return result ? static_cast<int>(result->Word(0)) : -1;
  }

  std::string Table() {
    std::ifstream in(table_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<double> Factors() {
    std::istringstream in(Table());
    std::vector<double> out;
    double v;
    while (in >> v) out.push_back(v);
    return out;
  }
  bool WaitFactors() {
    for (int i = 0; i < 500 && Factors().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Factors().size() == 5;
  }

  std::string table_;
};

// Board revision 2: five loads, 1 V nominal on loads 0..3 and 10 V on the
// high-voltage load 4, each off by a known amount.
TEST_F(AudioCalibrationEngine, FactorsOfTheFiveLoadsAreStored) {
  ASSERT_NO_FATAL_FAILURE(Start("mfio_revision = 2\naudio_reference = 1000 1.0 1.1 0.9 1.25 8.0\n"));
  ASSERT_EQ(Run(5), 0);
  ASSERT_TRUE(WaitFactors()) << Table();
  const std::vector<double> factors = Factors();
  const double expected[5] = {1.0, 1.0 / 1.1, 1.0 / 0.9, 1.0 / 1.25, 10.0 / 8.0};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(factors[i], expected[i], 0.01) << "load " << i;
}

// Board revision 1: three loads, the last two factors stored as 1.0; then
// 1.6 V on load 0 fails the first range and stores nothing, and a stop
// while the step waits for the operator ends it at once.
TEST_F(AudioCalibrationEngine, ThreeLoadsOnAnOldBoardThenAFailedRangeAndAStop) {
  ASSERT_NO_FATAL_FAILURE(Start("mfio_revision = 1\naudio_reference = 1000 1.0 1.05 0.95 1.0 10.0\n"));
  ASSERT_EQ(Run(3), 0);
  ASSERT_TRUE(WaitFactors()) << Table();
  const std::string stored = Table();
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 1) << stored;
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\t'), 4) << stored;
  EXPECT_NE(stored.find("\t1.000000\t1.000000\n"), std::string::npos) << stored;
  const std::vector<double> factors = Factors();
  EXPECT_NEAR(factors[1], 1.0 / 1.05, 0.01);
  EXPECT_NEAR(factors[2], 1.0 / 0.95, 0.01);

  SetScene("mfio_revision = 1\naudio_reference = 1000 1.6 1.0 1.0 1.0 10.0\n");
  size_t from = engine->sim->ReceivedCount();
  Do(":calibration:start 2");
  ASSERT_TRUE(Confirm(&from, 1, 3));
  auto result = engine->sim->WaitFor(0x80003F, 20000, from);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Word(0), 1u) << "1 / 1.6 = 0.625 is below 0.75";
  EXPECT_EQ(Until(":calibration:state? 2", "0"), "0\n\n# ");
  EXPECT_EQ(Table(), stored);

  from = engine->sim->ReceivedCount();
  Do(":calibration:start 2");
  ASSERT_TRUE(engine->sim->WaitFor(0x440, 20000, from).has_value());
  EXPECT_EQ(Until(":calibration:state? 2", "2"), "2\n\n# ");
  Do(":calibration:stop 2");
  EXPECT_EQ(Until(":calibration:state? 2", "0"), "0\n\n# ");
  EXPECT_FALSE(engine->sim->WaitFor(0x80003F, 200, from).has_value()) << "a stopped step reports no result";
  EXPECT_EQ(Table(), stored);
}

}  // namespace
