// The ":scope:" and ":alm:" commands over TCP against the engine with the
// peer simulator and a bench carrying a 1 V RMS tone on the external audio input
// and a 2.5 V RMS tone on the DVM input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_client_fixture.h"

namespace {

// The fixture writes a scene file into its own temporary folder before the engine starts, so the
// engine reads the board revision and both tones from its first moment; TearDown undoes this in
// reverse order.
class AlmEngine : public EngineClientTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array;
    // the returned pointer is copied into dir_ at once.
    char tmpl[] = "/tmp/kova-alm-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    // The unnamed ofstream is flushed and closed at the end of this statement, before the engine
    // is launched and reads the file.
    std::ofstream(path_) << "mfio_revision = 2\naudio_tone = 1000 1.0\ndvm_tone = 400 2.5\n";
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", path_});
    Launch();
  }
  void TearDown() override {
    // The base teardown runs first, so the engine has finished with the scene file before it is
    // removed.
    EngineClientTest::TearDown();
    unlink(path_.c_str());
    // rmdir succeeds only on an empty folder, which is why the file is unlinked first.
    rmdir(dir_.c_str());
  }
  // Most callers ignore the reply; the Lua chunk in ScopeThenMeterRowsInTheirOrder depends on it,
  // since its RciResult comes back in this reply.
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }
  // Polls the meter's average until it is within `tolerance` of `want` or 30 s pass; the last answer.
  std::string AverageNear(double want, double tolerance) {
    std::string last;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // There is no sleep between polls: each query's round trip paces the loop. A reply atof cannot
    // read counts as 0, so it only passes when want is within tolerance of 0.
    while (std::chrono::steady_clock::now() < deadline) {
      last = Q(":alm:reading:avg?");
      if (std::fabs(std::atof(last.c_str()) - want) <= tolerance) break;
    }
    return last;
  }
  std::string dir_, path_;
};

TEST_F(AlmEngine, ScopeAndMeterCommands) {
  // Taking the received count before the command lets WaitFor skip any earlier message with the
  // same code.
  size_t from = engine->sim->ReceivedCount();
  Set(":scope:state 1");
  auto report = engine->sim->WaitFor(0x8000056, 30000, from);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Word(0), 1u);
  EXPECT_EQ(Q(":scope:state?"), "1\n\n# ");
  const int points = std::atoi(Q(":scope:trace:length?").c_str());
  ASSERT_GT(points, 0);
  // The point at index `points`, the trace length itself, answers 0.
  EXPECT_EQ(Q(":scope:trace:val? " + std::to_string(points)), "0\n\n# ");
  Set(":scope:scale:horiz 0");
  const std::string high = Q(":scope:trace:highres:points?");
  // Thirty commas means thirty-one values in the high-resolution trace at horizontal scale 0.
  EXPECT_EQ(std::count(high.begin(), high.end(), ','), 30) << high;
  Set(":scope:state 0");

  from = engine->sim->ReceivedCount();
  Set(":alm:units 3");
  auto units = engine->sim->WaitFor(0x800001C, 30000, from);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units->Word(0), 3u);
  EXPECT_EQ(Q(":alm:units?"), "3\n\n# ");
  Set(":alm:units 0");
  Set(":alm:detector -1");
  // The -1 is kept as an unsigned 32-bit value and read back as 4294967295, that is 2^32 - 1.
  EXPECT_EQ(Q(":alm:detector?"), "4294967295\n\n# ");
  Set(":alm:detector 0");
  Set(":alm:alarm:high:limit 12.34567");
  // The limit comes back rounded to three decimals: 12.34567 becomes 12.346.
  EXPECT_EQ(Q(":alm:alarm:high:limit?"), "12.346\n\n# ");
  EXPECT_EQ(Q(":alm:reading:avg?"), "-1.000\n\n# ") << "the meter is off";
  EXPECT_EQ(Q(":alm:range:dbm:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":alm:range:volt:debug:info"), "ERROR.  Not set to valid range yet.\n\n# ");
  ASSERT_TRUE(engine->sim->Send(0x8000043, {7}));
  // The load reaches the meter through its service: wait on the state it changes.
  EXPECT_EQ(Until(":alm:range:dbm:state?", "-1", 60000), "-1\n\n# ");
  EXPECT_EQ(Q(":alm:range:watts:range?"), "-1\n\n# ");
  Set(":alm:debug:gain:cic 1");
  // The setting 1 reads back as 13107, not as 1.
  EXPECT_EQ(Q(":alm:debug:gain:cic?"), "13107\n\n# ");
  Set(":alm:debug:dvm:reading");
  EXPECT_EQ(Q(":alm:state?"), "0\n\n# ") << "the debug reading returned";
}

TEST_F(AlmEngine, ScopeThenMeterRowsInTheirOrder) {
  const char* expected[] = {
      ":scope:source", ":scope:source?", ":scope:state", ":scope:state?", ":scope:scale:vertical",
      ":scope:scale:vertical?", ":scope:scale:horiz", ":scope:scale:horiz?", ":scope:offset:vertical",
      ":scope:offset:vertical?", ":scope:offset:horiz", ":scope:offset:horiz?", ":scope:coupling", ":scope:coupling?",
      ":scope:trigger:type", ":scope:trigger:mode", ":scope:trigger:mode?", ":scope:trigger:edge",
      ":scope:trigger:edge?", ":Scope:trigger:level", ":scope:trigger:level?", ":scope:trace:val?",
      ":scope:trace:length?", ":scope:trace:highres:points?", ":scope:trace:highres:length?", ":scope:dvm:divby20",
      ":scope:dvm:divby20?", ":scope:dvm:overload?", ":scope:debug:trace", ":scope:debug:setpixx",
      ":scope:debug:getpixx?", ":scope:debug:setpixy", ":scope:debug:getpixy?", ":scope:debug:multiplier",
      ":scope:debug:multiplier?", ":scope:debug:engine:state", ":scope:debug:ui:update", ":scope:debug:updrate",
      ":scope:debug:updrate?", ":scope:debug:dump:raw", ":scope:debug:dump:trace", ":scope:debug:dvmctrl?",
      ":alm:state", ":alm:state?", ":alm:coupling", ":alm:coupling?", ":alm:source", ":alm:source?", ":alm:scale",
      ":alm:scale?", ":alm:zero", ":alm:zero?", ":alm:detector", ":alm:detector?", ":alm:average", ":alm:average?",
      ":alm:units", ":alm:units?", ":alm:alarm:high:state", ":alm:alarm:high:state?", ":alm:alarm:high:limit",
      ":alm:alarm:high:limit?", ":alm:alarm:low:state", ":alm:alarm:low:state?", ":alm:alarm:low:limit",
      ":alm:alarm:low:limit?", ":alm:reading:clear", ":alm:reading:min?", ":alm:reading:max?", ":alm:reading:val?",
      ":alm:reading:avg?", ":alm:dvm:overload?", ":alm:setrelative", ":alm:debug:dvm:params", ":alm:debug:report",
      ":alm:debug:dvm:reading", ":alm:debug:adc", ":alm:debug:adc?", ":alm:debug:fifo", ":alm:debug:fifo?",
      ":alm:debug:interface", ":alm:debug:interface?", ":alm:debug:int", ":alm:debug:int?", ":alm:debug:threshhold",
      ":alm:debug:threshhold?", ":alm:debug:gain:cic", ":alm:debug:gain:cic?", ":alm:debug:gain:fifo",
      ":alm:debug:gain:fifo?", ":alm:debug:gain:dwnsmpl", ":alm:debug:gain:dwnsmpl?", ":alm:range:volt:auto",
      ":alm:range:volt:state?", ":alm:range:volt:manual", ":alm:range:volt:range?", ":alm:range:mv:auto",
      ":alm:range:mv:state?", ":alm:range:mv:manual", ":alm:range:mv:range?", ":alm:range:dbuv:auto",
      ":alm:range:dbuv:state?", ":alm:range:dbuv:manual", ":alm:range:dbuv:range?", ":alm:range:dbm:auto",
      ":alm:range:dbm:state?", ":alm:range:dbm:manual", ":alm:range:dbm:range?", ":alm:range:watts:auto",
      ":alm:range:watts:state?", ":alm:range:watts:manual", ":alm:range:watts:range?", ":alm:range:volt:debug:info",
      ":alm:range:mv:debug:info", ":alm:range:dbuv:debug:info", ":alm:range:dbm:debug:info",
      ":alm:range:watts:debug:info", ":alm:range:debug:print",
  };
  // Every row of the two tables, in registration order, with its place in RciTable.
  const std::string got = Set(
      "local t = {} for i, v in ipairs(RciTable) do local c = string.lower(v[1]) "
      "if string.find(c, '^:scope:') or string.find(c, '^:alm:') then t[#t + 1] = i .. ' ' .. v[1] end end "
      "RciResult = table.concat(t, '\\n')");
  std::vector<std::string> lines;
  size_t at = 0;
  // The loop stops at the first empty line (nl == at), which drops the blank line and the prompt
  // that end every reply: in "5 :scope:source\n6 :scope:source?\n\n# " the next search after the
  // second row finds '\n' at `at` itself, and the loop ends.
  for (size_t nl; (nl = got.find('\n', at)) != std::string::npos && nl > at; at = nl + 1)
    lines.push_back(got.substr(at, nl - at));
  ASSERT_EQ(lines.size(), std::size(expected)) << got;
  // Only the first row's index is taken from the reply; each later row must sit at the next index,
  // so the scope and meter rows must follow one another in RciTable with nothing between them.
  const int first = std::atoi(lines[0].c_str());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], std::to_string(first + static_cast<int>(i)) + " " + expected[i]) << "the tables are one run";
  }
}

TEST_F(AlmEngine, ReadsTheExternalAudioInput) {
  // Commands wait for the engine's log line that ends RCI setup.
  ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  Set(":extaudin:state 1");
  Set(":alm:source 0");
  Set(":alm:state 1");
  std::string last = AverageNear(1.0, 0.005);
  EXPECT_NEAR(std::atof(last.c_str()), 1.0, 0.005) << last;
  // 1 V RMS into 600 ohm.
  ASSERT_TRUE(engine->sim->Send(0x800001E, {0x44160000u}));  // 600.0f
  // 1 V RMS into 600 ohm is 1/600 W, about 1.667 mW, and 10·log10(1.667) gives 2.218 dBm, the
  // reading expected at units 3.
  Set(":alm:units 3");
  last = AverageNear(2.218, 0.02);
  EXPECT_NEAR(std::atof(last.c_str()), 2.218, 0.02) << last;
}

TEST_F(AlmEngine, ReadsTheDvmInputThroughTheScopeCapture) {
  ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  // The meter's source 1 reads the DVM input through the scope's capture, so the scope is given
  // its source and switched on before the meter.
  Set(":scope:source 0");
  Set(":scope:state 1");
  Set(":alm:source 1");
  EXPECT_EQ(Q(":alm:source?"), "1\n\n# ");
  Set(":alm:state 1");
  // The scene's DVM tone is 2.5 V RMS.
  const std::string last = AverageNear(2.5, 0.01);
  EXPECT_NEAR(std::atof(last.c_str()), 2.5, 0.01) << last;
}

}  // namespace
