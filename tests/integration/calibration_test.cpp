// The generator level calibration in the engine, over TCP, with the peer
// simulator playing the external power meter from the bench's generator
// level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>

#include "scene_engine_fixture.h"

namespace {

class CalibrationEngine : public SceneEngineTest {
 protected:
  // The longest wait for one reading of the peer's meter: the engine's own
  // bound, which a loaded host's late answer stays well within.
  virtual const char* ReadingTimeoutMs() const { return "10000"; }
  void SetUp() override {
    SceneEngineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\n", {"--cal-reading-timeout-ms", ReadingTimeoutMs()}));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
    // The instrument's table folders exist; the table file does not yet.
    std::filesystem::create_directories(engine->Root() + "/opt/kova/database/rfgen_ant_data");
    table_ = engine->Root() + "/opt/kova/database/rfgen_ant_data/data.txt";
    ASSERT_TRUE(TuneGenerator(1)) << engine->BenchState();
    ASSERT_TRUE(engine->WaitBenchState("generator_on = 1")) << engine->BenchState();
    Do(":calibration:debug:gen:calwindow 100,190,20");
  }
  bool TableWritten() {
    struct stat st;
    return ::stat(table_.c_str(), &st) == 0;
  }
  // The save is asked before the result is reported; the file follows it.
  bool WaitTable() {
    for (int i = 0; i < 500 && !TableWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TableWritten();
  }
  // Starts the generator step and waits for its result at the peer.
  uint32_t Run(bool stopOnceRunning = false) {
    size_t from = engine->sim->ReceivedCount();
    Do(":calibration:start 0");
    EXPECT_EQ(Until(":calibration:state? 0", "1"), "1\n\n# ");
    if (stopOnceRunning) Do(":calibration:stop 0");
    auto result = engine->sim->WaitFor(0x800039, 60000, from);
    EXPECT_TRUE(result.has_value());
    return result ? result->Word(0) : 0xFFFFFFFFu;
  }

  std::string table_;
};

TEST_F(CalibrationEngine, LevelsTheAntennaPortAgainstTheExternalMeter) {
  EXPECT_EQ(Run(), 2u);
  // The result reaches the peer just before the step's state is cleared.
  EXPECT_EQ(Until(":calibration:state? 0", "0"), "0\n\n# ");
  ASSERT_TRUE(WaitTable());
  std::ifstream in(table_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("100.0"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("180.0"), std::string::npos) << text.str();

  // A stop during the run ends it with the port's bit and saves nothing.
  ASSERT_EQ(::unlink(table_.c_str()), 0);
  EXPECT_EQ(Run(true), 2u);
  EXPECT_EQ(Until(":calibration:state? 0", "0"), "0\n\n# ");
  EXPECT_FALSE(TableWritten());
}

// A meter that never answers: a short bound keeps the wait for it brief.
class CalibrationEngineSilentMeter : public CalibrationEngine {
 protected:
  const char* ReadingTimeoutMs() const override { return "1000"; }
};

TEST_F(CalibrationEngineSilentMeter, EndsTheRunAsFailedAfterTheBound) {
  engine->sim->RemoveAnswer(0x800042);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Until(":calibration:state? 0", "0"), "0\n\n# ");
  EXPECT_EQ(Q(":calibration:state? 4"), "0\n\n# ");
  EXPECT_FALSE(TableWritten());

  // The debug commands claim and release the meter port.
  size_t from = engine->sim->ReceivedCount();
  Do(":calibration:debug:gen:clr");
  Do(":calibration:debug:gen:qry");
  auto claim = engine->sim->WaitFor(0x800040, 5000, from);
  auto release = engine->sim->WaitFor(0x800041, 5000, from);
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(release.has_value());
}

}  // namespace
