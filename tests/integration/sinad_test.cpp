// The SINAD and distortion meters in the engine: the commands over TCP, the
// peer's messages, and readings of the external audio input on the bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_client_fixture.h"
#include "scene_file.h"

namespace {

class EngineSinad : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-sinad-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    scene_ = dir_ + "/scene";
    WriteScene("seed = 7\n");
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", scene_});
    Launch();
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(scene_.c_str());
    rmdir(dir_.c_str());
  }
  void WriteScene(const std::string& text) { ASSERT_TRUE(WriteSceneFile(scene_, text)); }
  void Set(const std::string& line) { EXPECT_EQ(client->Query(line + "\n"), "\n# ") << line; }
  std::string Answer(const std::string& query) {
    std::string a = client->Query(query + "\n", 20000);
    const std::string tail = "\n\n# ";
    return a.size() >= tail.size() && a.compare(a.size() - tail.size(), tail.size(), tail) == 0
               ? a.substr(0, a.size() - tail.size())
               : a;
  }
  // The averaged reading; a window that did not fill in time on a slow host is asked again.
  double Averaged(const std::string& query) {
    std::string a;
    for (int attempt = 0; attempt < 3; ++attempt) {
      a = Answer(query);
      if (a != "-1.0") break;
    }
    EXPECT_NE(a, "-1.0") << query;
    return std::atof(a.c_str());
  }

 private:
  std::string dir_, scene_;
};

// Every row, in the order the tables give them.
std::vector<std::string> ExpectedRows() {
  const char* perMeter[] = {"state",           "state?",          "alarm:high:state", "alarm:high:state?",
                            "alarm:high:limit", "alarm:high:limit?", "alarm:low:state", "alarm:low:state?",
                            "alarm:low:limit", "alarm:low:limit?", "average",          "average?",
                            "reading:clear",   "reading:min?",    "reading:max?",     "reading:avg?",
                            "reading:val?"};
  const char* tail[] = {"range:auto", "range:state?", "range:manual",     "range?",
                        "notch",      "notch?",       "debug:range:info", "range:debug:print"};
  std::vector<std::string> rows;
  for (std::string kind : {"sinad", "distortion"}) {
    for (std::string source : {"ext_aud_in", "demod", "fgen"}) {
      for (const char* r : perMeter) rows.push_back(":" + kind + ":" + source + ":" + r);
      if (source == "ext_aud_in") {
        rows.push_back(":" + kind + ":ext_aud_in:filter");
        rows.push_back(":" + kind + ":ext_aud_in:filter?");
      }
    }
    if (kind == "sinad")
      for (const char* r : {"debug:mips?", "debug:shift", "debug:mag:ll", "debug:mag:ul"})
        rows.push_back(":sinad:" + std::string(r));
    for (const char* r : tail) rows.push_back(":" + kind + ":" + r);
  }
  return rows;
}

TEST_F(EngineSinad, CommandTablesSelectionNotchAndFilter) {
  std::string listed = Answer(
      "local s = {} for i = 1, #RciTable do local t = RciTable[i][1] "
      "if t:find('^:sinad:') or t:find('^:distortion:') then s[#s + 1] = t end end "
      "RciResult = table.concat(s, ',')");
  std::string expected;
  for (const std::string& r : ExpectedRows()) expected += (expected.empty() ? "" : ",") + r;
  EXPECT_EQ(ExpectedRows().size(), 126u);
  EXPECT_EQ(listed, expected);

  Set(":sinad:demod:state");
  Set(":sinad:fgen:state");
  EXPECT_EQ(Answer(":sinad:demod:state?"), "0");
  EXPECT_EQ(Answer(":sinad:fgen:state?"), "1");

  Set(":distortion:notch 7000");
  EXPECT_EQ(Answer(":sinad:notch?"), "5000");
  EXPECT_EQ(Answer(":distortion:notch?"), "5000");

  size_t from = engine->sim->ReceivedCount();
  Set(":sinad:ext_aud_in:filter 3");
  EXPECT_EQ(Answer(":sinad:ext_aud_in:filter?"), "0");
  EXPECT_EQ(Answer(":distortion:ext_aud_in:filter?"), "0");
  ASSERT_TRUE(engine->sim->WaitFor(0x2000032, 5000, from).has_value());
  Set(":sinad:ext_aud_in:filter 2");
  ASSERT_TRUE(engine->sim->WaitFor(0x2000032, 5000, from).has_value());
  std::vector<uint32_t> filters;
  auto received = engine->sim->Received();
  for (size_t i = from; i < received.size(); ++i)
    if (received[i].Code() == 0x2000032) filters.push_back(received[i].Word(0));
  EXPECT_EQ(filters, (std::vector<uint32_t>{0, 0, 2, 2}));

  // Limits, alarms and averaging, formatted as the record's "%3.1f".
  Set(":distortion:fgen:alarm:high:limit 150");
  Set(":distortion:fgen:alarm:low:limit 12.34");
  EXPECT_EQ(Answer(":distortion:fgen:alarm:high:limit?"), "100.0");
  EXPECT_EQ(Answer(":distortion:fgen:alarm:low:limit?"), "12.3");
  Set(":sinad:range:manual 1");
  EXPECT_EQ(Answer(":sinad:range?"), "1");
  EXPECT_EQ(Answer(":distortion:range?"), "-1");
}

TEST_F(EngineSinad, SettingsRecordsFromThePeer) {
  // A whole record for the distortion fgen meter (source 2): average 9, high limit 50.
  std::vector<uint32_t> record(48, 0);
  record[0] = 2;
  record[2 + 1] = 0x42480000;
  record[2 + 6] = 9;
  ASSERT_TRUE(engine->sim->Send(0x2000019, record));
  std::string average;
  for (int i = 0; i < 500 && (average = Answer(":distortion:fgen:average?")) != "9"; ++i) usleep(10000);
  EXPECT_EQ(average, "9");
  EXPECT_EQ(Answer(":distortion:fgen:alarm:high:limit?"), "50.0");

  // Too short to hold the nine record words after the two leading words: refused.
  ASSERT_TRUE(engine->sim->Send(0x2000019, {2, 0, 0, 0x42c80000, 0, 0, 0, 0, 7}));
  // The parameter request, served for the fgen meters too, answers with the record.
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x200001A, {2}));
  auto display = engine->sim->WaitFor(0x2000019, 5000, from);
  ASSERT_TRUE(display.has_value());
  EXPECT_EQ(display->Word(6), 9u);
  EXPECT_EQ(display->Word(1), 0x42480000u);
  EXPECT_EQ(Answer(":distortion:fgen:average?"), "9");
}

TEST_F(EngineSinad, ExternalAudioToneWithNoiseAndWithAHarmonic) {
  // 1 kHz at 0.5 V RMS with white noise 20 dB below it.
  WriteScene("seed = 7\naudio_tone = 1000 0.5\naudio_noise = 0.05\n");
  Set(":extaudin:state 1");
  Set(":sinad:ext_aud_in:state");
  Set(":sinad:ext_aud_in:average 2");
  Averaged(":sinad:ext_aud_in:reading:avg?");  // blocks from before the scene are gone
  Set(":sinad:ext_aud_in:average 10");
  EXPECT_NEAR(Averaged(":sinad:ext_aud_in:reading:avg?"), 20.0, 0.5);
  EXPECT_EQ(Answer(":sinad:ext_aud_in:average?"), "10");

  // A clean tone with a 1 % second harmonic.
  WriteScene("seed = 7\naudio_tone = 1000 0.5\naudio_tone = 2000 0.005\n");
  Set(":distortion:ext_aud_in:state");
  Set(":distortion:ext_aud_in:average 2");
  Averaged(":distortion:ext_aud_in:reading:avg?");
  Set(":distortion:ext_aud_in:average 10");
  // The reply has one decimal: "1.1" is still within 0.1 of 1.0.
  EXPECT_LE(std::fabs(Averaged(":distortion:ext_aud_in:reading:avg?") - 1.0), 0.1 + 1e-9);
  double sinad = std::atof(Answer(":sinad:ext_aud_in:reading:val?").c_str());
  EXPECT_NEAR(sinad, 40.0, 1.0);

  // The function generator's self-test capture. A clean tone reads about
  // 47 dB: the record kept after the last whole period ends where the window
  // is still about 5 % high, and that edge spreads into the total band.
  for (const char* line : {":fgen:freq 1, 1000", ":fgen:level 1, 0.5", ":fgen:debug:test 1", ":sinad:fgen:state",
                           ":sinad:fgen:average 4"})
    Set(line);
  EXPECT_EQ(Answer(":sinad:ext_aud_in:state?"), "0");
  Averaged(":sinad:fgen:reading:avg?");
  double clean = Averaged(":sinad:fgen:reading:avg?");
  EXPECT_GT(clean, 44.0);
  EXPECT_LT(clean, 50.0);
}

TEST_F(EngineSinad, DemodulatedAudioOfAnFmTransmitter) {
  // 1 kHz at 3 kHz deviation on a carrier at the antenna port, demodulated as FM.
  WriteScene("seed = 7\ndump_state = on\ntransmitter = ant 146.52 -40\nfm = 1000 3000\n");
  Set(":rec:port 1");
  Set(":rec:freq 146.52");
  ASSERT_TRUE(engine->sim->Send(0x80005, {3}));
  ASSERT_TRUE(engine->sim->Send(0x80004, {1}));
  std::string state;
  for (int i = 0; i < 500 && (state = Answer(":demod:state?")) != "1"; ++i) usleep(10000);
  ASSERT_EQ(state, "1");
  Set(":sinad:demod:state");
  Set(":sinad:demod:average 4");
  Averaged(":sinad:demod:reading:avg?");
  double sinad = Averaged(":sinad:demod:reading:avg?");
  EXPECT_GT(sinad, 40.0) << engine->BenchState();
  EXPECT_LT(sinad, 50.0);
  // No tone: the fundamental band holds next to nothing and the reading falls.
  WriteScene("seed = 7\ntransmitter = ant 146.52 -40\nfm = 3000 3000\n");
  Set(":distortion:demod:state");
  Averaged(":sinad:demod:reading:avg?");
  EXPECT_LT(Averaged(":sinad:demod:reading:avg?"), 1.0);
  EXPECT_GT(Averaged(":distortion:demod:reading:avg?"), 99.0);
}

}  // namespace
