// The self tests and the test manager in the engine, over TCP, with the peer
// simulator and the virtual bench.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scene_engine_fixture.h"

namespace {

class SelfTestEngine : public SceneEngineTest {
 protected:
  void Begin(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(Start(scene));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  std::string Status(const std::string& query) { return Q(query); }
  static std::string Is(int v) { return std::to_string(v) + "\n\n# "; }
};

TEST_F(SelfTestEngine, HardwareTestsDecideFromRegistersAndTheSpiSelfTest) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  EXPECT_EQ(Q(":testing:fpga:status?"), Is(0));
  size_t from = engine->sim->ReceivedCount();
  Do(":testing:fpga");
  EXPECT_EQ(Q(":testing:fpga:status?"), Is(4));
  auto report = engine->sim->WaitFor(0x200025, 5000, from);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Word(0), 1u);  // running, then the result
  Do(":testing:spi");
  EXPECT_EQ(Q(":testing:spi:status?"), Is(4));

  // A stuck scratch register and a failing SPI self test fail their tests.
  SetScene("seed = 1\nkind = fpga_scratch_stuck 0x1234\nkind = spi_self_test_fail\n");
  // The bench reads the changed scene within its pacing period.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    Do(":testing:fpga");
    failed = Q(":testing:fpga:status?") == Is(3);
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(failed);
  Do(":testing:spi");
  EXPECT_EQ(Q(":testing:spi:status?"), Is(3));
  for (const char* t : {"dispatcher", "i2c", "tdm"}) {
    Do(std::string(":testing:") + t);
    EXPECT_EQ(Q(std::string(":testing:") + t + ":status?"), Is(4)) << t;
  }
}

TEST_F(SelfTestEngine, ButtonBatteryFollowsThePeersAnswer) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  Do(":testing:butt_batt");
  EXPECT_EQ(Q(":testing:butt_batt:status?"), Is(4));
  engine->sim->SetAnswerText(0x10075, "1");
  Do(":testing:butt_batt");
  EXPECT_EQ(Q(":testing:butt_batt:status?"), Is(3));
  engine->sim->RemoveAnswer(0x10075);
  Do(":testing:butt_batt");
  EXPECT_EQ(Q(":testing:butt_batt:status?"), Is(5));
  // A late answer with no run waiting is dropped; the engine keeps serving.
  ASSERT_TRUE(engine->sim->Send(0x10076, {0}));
  EXPECT_EQ(Q(":testing:enum:timeout?"), Is(5));
}

TEST_F(SelfTestEngine, MessageStartedTestsRunOffTheCommandThreadAndReport) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x200024));
  auto first = engine->sim->WaitFor(0x200025, 5000, from);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Word(0), 1u);
  EXPECT_EQ(Until(":testing:fpga:status?", "4"), Is(4));
  bool sawResult = false;
  for (const auto& m : engine->sim->Received())
    if (m.Code() == 0x200025 && m.Word(0) == 4 && m.Word(1) == 1 && m.Word(2) == 0) sawResult = true;
  EXPECT_TRUE(sawResult);
}

TEST_F(SelfTestEngine, ManagerRunsOnePassThenTellsThePeer) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  // Tag only the FPGA test (position 2) and run mode 3 once.
  Do(":testing:enable 2,3");
  Do(":testing:mode 3");
  size_t from = engine->sim->ReceivedCount();
  Do(":testing:start");
  auto done = engine->sim->WaitFor(0x200070, 10000, from);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Word(0), 6u);
  // The single pass stopped the test after it had passed once.
  EXPECT_EQ(Q(":testing:fpga:status?"), Is(2));
  EXPECT_EQ(Q(":testing:spi:status?"), Is(0));
}

TEST_F(SelfTestEngine, ProcessorLoadOfBothProcessors) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  engine->sim->SetAnswerText(0x200073, "37.5");
  EXPECT_EQ(Q(":testing:cpu:omap:usage:reading?"), "37.5\n\n# ");
  // The kernel's counters, not a file under the engine's root folder (which has none).
  ASSERT_FALSE(std::filesystem::exists(engine->Root() + "/proc/stat"));
  const std::string answer = Q(":testing:cpu:ppc:usage:reading?");
  ASSERT_GE(answer.size(), 4u);
  const std::string value = answer.substr(0, answer.size() - 4);
  char* end = nullptr;
  const double percent = std::strtod(value.c_str(), &end);
  EXPECT_EQ(*end, '\0') << answer;
  EXPECT_GE(percent, 0.0) << answer;
  EXPECT_LE(percent, 100.0) << answer;
}

}  // namespace
