// The audio and measurement self tests in the engine, over TCP, with the peer
// simulator and the virtual bench.
#include <gtest/gtest.h>

#include <string>

#include "scene_engine_fixture.h"

namespace {

class AudioSelfTest : public SceneEngineTest {
 protected:
  void Begin(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(Start(scene));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  // A test's run command returns when the test is over.
  void RunTest(const std::string& command) { EXPECT_EQ(client->Query(command + "\n", 60000), "\n# ") << command; }
  static std::string Is(int v) { return std::to_string(v) + "\n\n# "; }
  // The last report under `code` from `from` on ({status, pass, fail}).
  std::vector<uint32_t> LastReport(uint32_t code, size_t from) {
    std::vector<uint32_t> words;
    auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) words = {all[i].Word(0), all[i].Word(1), all[i].Word(2)};
    return words;
  }
  // The test's final report: the run command answers on the command link,
  // the report travels on the peer link and may come a little later.
  std::vector<uint32_t> FinalReport(uint32_t code, size_t from) {
    std::vector<uint32_t> words;
    for (int waited = 0; waited < 20000; waited += 10) {
      words = LastReport(code, from);
      if (!words.empty() && words[0] != 1u) break;
      usleep(10000);
    }
    return words;
  }
};

TEST_F(AudioSelfTest, AfCounterCountsTheFunctionGeneratorOnTheBench) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  size_t from = engine->sim->ReceivedCount();
  RunTest(":testing:afctr");
  EXPECT_EQ(Q(":testing:afctr:status?"), Is(4)) << engine->BenchState();
  EXPECT_EQ(FinalReport(0x200013, from), (std::vector<uint32_t>{4, 1, 0}));
}

TEST_F(AudioSelfTest, SinglePassOfTheAmAndFunctionGeneratorTests) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  Do(":testing:enable 255,1");
  Do(":testing:mode 1");
  size_t from = engine->sim->ReceivedCount();
  Do(":testing:start");
  auto done = engine->sim->WaitFor(0x200070, 90000, from);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Word(0), 6u);
  // Both ran once (the AM test reports, then stops itself); nothing else ran.
  EXPECT_EQ(LastReport(0x200040, from), (std::vector<uint32_t>{4, 1, 0}));
  std::vector<uint32_t> am = LastReport(0x20002E, from);
  ASSERT_EQ(am.size(), 3u);
  EXPECT_EQ(am[1] + am[2], 1u) << "one counted run";
  EXPECT_TRUE(LastReport(0x200039, from).empty());
  EXPECT_TRUE(LastReport(0x200025, from).empty());
  EXPECT_EQ(Q(":testing:fgen:status?"), Is(2)) << "the single pass stops its tests";
}

TEST_F(AudioSelfTest, DtmfFailsWhenEveryDecodedTextLacksTheStar) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  // The DTMF test (list position 18) alone, once.
  Do(":testing:enable 18,3");
  Do(":testing:mode 3");
  size_t from = engine->sim->ReceivedCount();
  Do(":testing:start");
  auto running = engine->sim->WaitFor(0x200045, 10000, from);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->Word(0), 1u);
  // The decoded texts arrive one by one while the test waits for them.
  for (int i = 0; i < 6 && !engine->sim->WaitFor(0x200070, 700, from).has_value(); ++i)
    ASSERT_TRUE(engine->sim->SendText(0x1000037, {}, "0123456789ABCD#"));
  auto done = engine->sim->WaitFor(0x200070, 20000, from);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(LastReport(0x200045, from), (std::vector<uint32_t>{3, 0, 1}));
}

TEST_F(AudioSelfTest, AudioMetersAndCpldPassOnTheBench) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  struct Case {
    const char* command;
    uint32_t report;
  } cases[] = {{":testing:sinad", 0x20003E}, {":testing:dist", 0x20003F}, {":testing:cpld", 0x200039}};
  for (const Case& c : cases) {
    size_t from = engine->sim->ReceivedCount();
    RunTest(c.command);
    EXPECT_EQ(FinalReport(c.report, from), (std::vector<uint32_t>{4, 1, 0})) << c.command;
  }
  EXPECT_EQ(Q(":testing:sinad:status?"), Is(4));
  EXPECT_EQ(Q(":testing:dist:status?"), Is(2)) << "the distortion test stops itself";
}

TEST_F(AudioSelfTest, FmModulationPassesOnTheGeneratorLoop) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 1, 100.0, -30.0));
  size_t from = engine->sim->ReceivedCount();
  RunTest(":testing:mod:fm");
  EXPECT_EQ(FinalReport(0x20002F, from), (std::vector<uint32_t>{4, 1, 0})) << engine->BenchState();
  EXPECT_EQ(Q(":testing:mod:fm:status?"), Is(4));
}

}  // namespace
