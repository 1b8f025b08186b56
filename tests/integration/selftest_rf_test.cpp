// The RF self tests in the engine, over TCP, with the peer simulator and the
// virtual bench: lock and status bits from the bench's RF status word, the
// RSSI test through the generator loop and from the peer's start message, and
// the manager's temperature-only loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class RfSelfTestEngine : public SceneEngineTest {
 protected:
  void Begin(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(Start(scene));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  static std::string Is(int v) { return std::to_string(v) + "\n\n# "; }
  // A test's run command; the RF tests take several seconds.
  void RunTest(const std::string& command) {
    EXPECT_EQ(client->Query(command + "\n", 60000), "\n# ") << command;
  }
  // The reports of `code` the peer received from `from` on, as {status, pass, fail}.
  std::vector<std::vector<uint32_t>> Reports(uint32_t code, size_t from) {
    std::vector<std::vector<uint32_t>> out;
    auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back({all[i].Word(0), all[i].Word(1), all[i].Word(2)});
    return out;
  }
  // The reports until the test's final one (status other than running): the
  // run command and the status query answer on the command link, the reports
  // travel on the peer link and may come a little later.
  std::vector<std::vector<uint32_t>> FinalReports(uint32_t code, size_t from) {
    std::vector<std::vector<uint32_t>> out;
    for (int waited = 0; waited < 20000; waited += 10) {
      out = Reports(code, from);
      if (!out.empty() && out.back()[0] != 1u) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
};

// The generator's lock bits decide its test; the synthesizers are checked
// only while the generator is powered (otherwise they read as locked).
TEST_F(RfSelfTestEngine, GeneratorLockFollowsTheLockBits) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  Do(":gen:dcpwr 1");
  Do(":gen:freq 146.5");
  size_t from = engine->sim->ReceivedCount();
  RunTest(":testing:gen:lock");
  EXPECT_EQ(Q(":testing:gen:lock:status?"), Is(4));
  EXPECT_EQ(FinalReports(0x200012, from), (std::vector<std::vector<uint32_t>>{{1, 0, 0}, {4, 1, 0}}));
  // Tuned to 500 MHz for the test, then back where it was.
  EXPECT_EQ(Q(":gen:freq?").substr(0, 5), "146.5");

  SetScene("seed = 1\nrf_status = 0x10F6\n");  // generator lock 1 lost
  RunTest(":testing:gen:lock");
  EXPECT_EQ(Q(":testing:gen:lock:status?"), Is(3));
}

TEST_F(RfSelfTestEngine, ReceiverLockAndStatusBitsEachInTheirOwnRecord) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  Do(":gen:dcpwr 1");
  Do(":rec:dcpwr 1");
  const char* queries[] = {":testing:rec:lock:status?", ":testing:rf:rx:ovrld:status?",
                           ":testing:rf:temp:ovrld:status?", ":testing:rf:pwr:ovrld:status?",
                           ":testing:rf:rx:comp:status?"};
  struct Case {
    const char* word;
    int status[5];
  };
  // 0x5A: receiver lock 2, temperature and compensation bad. 0xBF: overload
  // tripped and power bad.
  const Case cases[] = {
      {"0x105A", {3, 4, 3, 4, 3}},
      {"0x10BF", {4, 3, 4, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    SetScene(std::string("seed = 1\nrf_status = ") + c.word + "\n");
    RunTest(":testing:rec:lock");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Q(queries[i]), Is(c.status[i])) << queries[i];
  }
}

// The RSSI test sets up the generator looped into the receiver by direct calls
// and reads -30 dBm back.
TEST_F(RfSelfTestEngine, RssiThroughTheLoopAndFromThePeersStartMessage) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 1, 100.0, -30.0));
  ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  RunTest(":testing:rssi");
  EXPECT_EQ(Q(":testing:rssi:status?"), Is(4)) << engine->BenchState();

  // Started by the peer: the command thread keeps delivering the readings.
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x200028));
  auto running = engine->sim->WaitFor(0x200029, 30000, from);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->Word(0), 1u);
  EXPECT_EQ(Until(":testing:rssi:status?", "4", 30000), Is(4));
  auto reports = FinalReports(0x200029, from);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(reports[1], (std::vector<uint32_t>{4, 2, 0}));
}

// The DCS test sends its code on the looped carrier and passes once the
// decoder reads it back.
TEST_F(RfSelfTestEngine, DcsThroughTheLoop) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 1, 100.0, -30.0));
  ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  RunTest(":testing:dcs");
  EXPECT_EQ(Until(":testing:dcs:status?", "4", 60000), Is(4)) << engine->BenchState();
}

// ":testing:loglevel" takes 0 .. 4095 as the print mask; the test titles are
// trace prints.
TEST_F(RfSelfTestEngine, LogLevelTakesOnlyMasksUpTo4095) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  auto titles = [&] {
    size_t n = 0;
    for (const std::string& l : engine->Lines())
      for (size_t at = l.find("Dispatcher Test"); at != std::string::npos; at = l.find("Dispatcher Test", at + 1)) ++n;
    return n;
  };
  struct Step {
    const char* level;
    bool printed;  // the run after it prints its title
  };
  // -1 and 4096 are ignored: -1 would turn every print on, 4096 trace off.
  const Step steps[] = {{"0", false}, {"-1", false}, {"5", true}, {"4096", true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.level);
    Do(std::string(":testing:loglevel ") + s.level);
    const size_t before = titles();
    size_t from = engine->sim->ReceivedCount();
    Do(":testing:dispatcher");
    // The title is printed before the report.
    ASSERT_TRUE(engine->sim->WaitFor(0x200035, 30000, from).has_value());
    const size_t last = FinalReports(0x200035, from).size();
    ASSERT_EQ(last, 2u);
    if (s.printed) {
      for (int i = 0; i < 500 && titles() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(titles(), before + 1);
    } else {
      EXPECT_EQ(titles(), before);
    }
  }
  EXPECT_EQ(titles(), 2u) << "only the runs under 5 print";
}

// Tagged alone with mode 4, the temperature test runs pass after pass.
TEST_F(RfSelfTestEngine, ModeFourLoopsTheTemperatureTestAlone) {
  ASSERT_NO_FATAL_FAILURE(Begin("seed = 1\n"));
  // The board sensor is read every 500 ms, as after the calibration load.
  ASSERT_TRUE(engine->sim->Send(0x100046, {2, 500000}));
  // A battery 50 degrees warmer than the inside fails the test.
  engine->sim->SetAnswerText(0x10047, "75");
  RunTest(":testing:temp");
  EXPECT_EQ(Q(":testing:temp:status?"), Is(3));
  engine->sim->SetAnswerText(0x10047, "30");
  Do(":testing:enable 3,4");
  Do(":testing:mode 4");
  size_t from = engine->sim->ReceivedCount();
  Do(":testing:start");
  // Two results of the temperature test.
  size_t results = 0;
  for (int i = 0; i < 300 && results < 2; ++i) {
    results = 0;
    for (const auto& r : Reports(0x20003B, from)) results += r[0] != 1 ? 1 : 0;
    if (results < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Do(":testing:stop");
  ASSERT_EQ(results, 2u);
  auto reports = Reports(0x20003B, from);
  std::vector<std::vector<uint32_t>> passes;
  for (const auto& r : reports)
    if (r[0] != 1) passes.push_back(r);
  EXPECT_EQ(passes[0], (std::vector<uint32_t>{4, 1, 0}));
  EXPECT_EQ(passes[1], (std::vector<uint32_t>{4, 2, 0}));
  // No other test ran.
  for (uint32_t code : {0x200025u, 0x20002Bu, 0x200031u, 0x200012u})
    EXPECT_TRUE(Reports(code, from).empty()) << std::hex << code;
}

}  // namespace
