// The AF counter in the engine: its ":afctr:" commands over TCP, the peer's
// messages, and a 1 kHz tone from each of the four sources on the bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_client_fixture.h"
#include "scene_engine_fixture.h"
#include "scene_file.h"

namespace {

class EngineAfctr : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-afctr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    scene_ = dir_ + "/scene";
    ASSERT_TRUE(WriteSceneFile(scene_, "seed = 7\ndump_state = on\naudio_tone = 1000 0.5\ntransmitter = ant 146.52 -40\n"
                                       "fm = 1000 3000\n"));
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", scene_});
    Launch();
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(scene_.c_str());
    rmdir(dir_.c_str());
  }

 public:
  std::string BenchState() { return engine->BenchState(); }
  peersim::PeerSimulator& Peer() { return *engine->sim; }
  void Set(const std::string& line) { EXPECT_EQ(client->Query(line + "\n"), "\n# ") << line; }
  std::string Answer(const std::string& query) {
    std::string a = client->Query(query + "\n", 20000);
    const std::string tail = "\n\n# ";
    return a.size() >= tail.size() && a.compare(a.size() - tail.size(), tail.size(), tail) == 0
               ? a.substr(0, a.size() - tail.size())
               : a;
  }
  // Waits until the query answers `value`.
  bool AnswersSoon(const std::string& query, const std::string& value) {
    for (int i = 0; i < 500; ++i) {
      if (Answer(query) == value) return true;
      usleep(10000);
    }
    return false;
  }

 private:
  std::string dir_, scene_;
};

TEST_F(EngineAfctr, CommandsAndPeerMessages) {
  std::string listed = Answer(
      "local s = {} for i = 1, #RciTable do local t = RciTable[i][1] "
      "if t:find('^:afctr:') then s[#s + 1] = t end end RciResult = table.concat(s, ',')");
  EXPECT_EQ(listed,
            ":afctr:state,:afctr:state?,:afctr:average,:afctr:average?,:afctr:filter,:afctr:source,"
            ":afctr:source?,:afctr:resolution,:afctr:alarm:high:state,:afctr:alarm:high:state?,"
            ":afctr:alarm:high:limit,:afctr:alarm:high:limit?,:afctr:alarm:low:state,:afctr:alarm:low:state?,"
            ":afctr:alarm:low:limit,:afctr:alarm:low:limit?,:afctr:reading:clear,:afctr:reading:min?,"
            ":afctr:reading:max?,:afctr:reading:avg?,:afctr:reading:val?,:afctr:debug:report,"
            ":afctr:range:auto,:afctr:range:state?,:afctr:range:manual,:afctr:range?,"
            ":afctr:range:debug:info,:afctr:range:debug:print");
  // The commands sit between the normalisation and the burst strength tables.
  std::string around = Answer(
      "local b for i = 1, #RciTable do if not b and RciTable[i][1]:find('^:afctr:') then b = i end end "
      "RciResult = RciTable[b - 1][1] .. ' ' .. RciTable[b + 28][1]");
  EXPECT_EQ(around.rfind(":normalize", 0), 0u) << around;
  EXPECT_NE(around.find(" :sigstr:"), std::string::npos) << around;

  Set(":afctr:alarm:low:limit 30000");
  EXPECT_EQ(Answer(":afctr:alarm:low:limit?"), "20000.000000");
  EXPECT_EQ(Answer(":afctr:alarm:high:limit?"), "20000.000000");
  Set(":afctr:range:manual 9");
  EXPECT_EQ(Answer(":afctr:range?"), "3");
  Set(":afctr:reading:clear");
  EXPECT_EQ(Answer(":afctr:reading:val?"), "  0.0");
  EXPECT_EQ(Answer(":afctr:reading:avg?"), " -1.0");
  Set(":afctr:average 150");
  EXPECT_EQ(Answer(":afctr:average?"), "99");

  // The peer selects without the echo; the command echoes.
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x2000B, {2}));
  ASSERT_TRUE(AnswersSoon(":afctr:source?", "2"));
  Set(":afctr:source 1");
  auto echo = engine->sim->WaitFor(0x2000C, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
  auto all = engine->sim->Received();
  int echoes = 0;
  for (size_t i = from; i < all.size(); ++i) echoes += all[i].Code() == 0x2000C ? 1 : 0;
  EXPECT_EQ(echoes, 1);

  // A settings record from the peer: average 7; nothing comes back for it.
  std::vector<uint32_t> record(46, 0);
  float low = 100.0f, high = 5000.0f;
  std::memcpy(&record[0], &low, 4);
  std::memcpy(&record[1], &high, 4);
  record[6] = 7;
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x20009, record));
  ASSERT_TRUE(AnswersSoon(":afctr:average?", "7"));
  EXPECT_EQ(Answer(":afctr:alarm:high:limit?"), "5000.000000");
  EXPECT_EQ(Answer(":afctr:alarm:low:limit?"), "100.000000");
  all = engine->sim->Received();
  for (size_t i = from; i < all.size(); ++i) EXPECT_NE(all[i].Code(), 0x20009u);
}

// Turns the counter on at `source` and expects 1000 Hz.
void ExpectOneKilohertz(EngineAfctr& t, int source) {
  peersim::PeerSimulator& peer = t.Peer();
  const size_t from = peer.ReceivedCount();
  t.Set(":afctr:source " + std::to_string(source));
  t.Set(":afctr:state 1");
  // The counter reports every reading to the peer. The first may span the
  // switch, a source that announces its block again reroutes the counter, and
  // a loaded host takes its time: wait for a report of the tone from the
  // selected source (indicator 1), not for a number of answers.
  auto tone = [](const peersim::Message& m) {
    return m.Code() == 0x20002 && m.Word(5) == 1 && std::fabs(m.Float(0) - 1000.0f) <= 0.1f;
  };
  const bool counted = peer.WaitUntil(
      [&](const std::vector<peersim::Message>& all) {
        for (size_t i = from; i < all.size(); ++i)
          if (tone(all[i])) return true;
        return false;
      },
      60000);
  std::string reports;
  {
    const auto all = peer.Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == 0x20002) reports += " " + std::to_string(all[i].Float(0)) + "/" + std::to_string(all[i].Word(5));
  }
  ASSERT_TRUE(counted) << "reports (value/indicator):" << reports << "\n" << t.BenchState();
  // Each answer waits for a fresh reading; 500 ms without one answers -1.0
  // (no reading), which a loaded host can cause now and then: only that
  // answer is passed over, and the first reading must be the tone.
  std::string a, seen;
  for (int attempt = 0; attempt < 12; ++attempt) {
    a = t.Answer(":afctr:reading:avg?");
    seen += " " + a;
    if (std::atof(a.c_str()) != -1.0) break;
  }
  EXPECT_NEAR(std::atof(a.c_str()), 1000.0, 0.1) << seen << "\n" << t.BenchState();
  t.Set(":afctr:state 0");
}

TEST_F(EngineAfctr, OneKilohertzFromEachSource) {
  // The external audio input, tone generator 1 into the modulation chain and
  // audio generator 1: every source announces its block.
  for (const char* line : {":extaudin:state 1", ":upconverter:route:enable 1", ":upconverter:type 1",
                           ":upconverter:fgen1:freq 1000", ":upconverter:fgen1:state 1", ":upconverter:fgen1:fm 5"})
    Set(line);
  {
    SCOPED_TRACE("external audio input");
    ExpectOneKilohertz(*this, 0);
  }
  {
    SCOPED_TRACE("modulation audio");
    ExpectOneKilohertz(*this, 2);
  }
  SCOPED_TRACE("function generator");
  // The four tone blocks serve the modulation tones or the audio generators.
  for (const char* line : {":upconverter:route:enable 0", ":fgen:freq 1, 1000", ":fgen:level 1, 0.5", ":fgen:enable 1"})
    Set(line);
  ExpectOneKilohertz(*this, 3);
}

// The demodulator on the FM transmitter, on an engine without calibration
// tables or the peer's start-up. Two hand-offs race here on a loaded host:
// the receiver passes its IF from its own thread while the demodulator loads
// the type, and the demodulator announces its block to the counter while the
// test selects the source and switches the counter on.
TEST_F(EngineAfctr, OneKilohertzFromTheDemodulator) {
  Set(":rec:port 1");
  Set(":rec:freq 146.52");
  ASSERT_TRUE(engine->sim->Send(0x80005, {3}));
  ASSERT_TRUE(engine->sim->Send(0x80004, {1}));
  ASSERT_TRUE(AnswersSoon(":demod:state?", "1"));
  ExpectOneKilohertz(*this, 1);
}

// The counter on its default automatic ranges, fed by the external audio input.
class AfctrRanging : public SceneEngineTest {
 protected:
  double Average() { return std::atof(Q(":afctr:reading:avg?").c_str()); }
  // Fresh averaged readings until one is within `tolerance` of `hz`; how many it took (0: never within `most`).
  int AnswersUntil(double hz, double tolerance, int most) {
    seen.clear();
    for (int n = 1; n <= most; ++n) {
      const double a = Average();
      seen += " " + std::to_string(a);
      if (std::fabs(a - hz) <= tolerance) return n;
    }
    return 0;
  }
  std::string seen;  // the answers of the last AnswersUntil
};

TEST_F(AfctrRanging, ReadsASteadyToneContinuouslyAndFollowsAFall) {
  const std::string base = "dump_state = on\nseed = 3\n";
  ASSERT_NO_FATAL_FAILURE(Start(base + "audio_tone = 1000 0.5\n"));
  Do(":extaudin:state 1");
  Do(":afctr:source 0");
  Do(":afctr:state 1");
  EXPECT_EQ(Q(":afctr:range:state?"), "0\n\n# ") << "automatic ranging";
  ASSERT_GT(AnswersUntil(1000.0, 0.1, 40), 0) << seen << "\n" << engine->BenchState();
  // Every fresh reading of a steady tone is the tone: none is missed.
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(Average(), 1000.0, 0.1) << i;

  ASSERT_NO_FATAL_FAILURE(ChangeScene(base + "audio_tone = 20000 0.5\n"));
  ASSERT_GT(AnswersUntil(20000.0, 1.0, 20), 0) << seen;
  // From the top range to 20 Hz: the counter abandons the measurement the
  // fall overruns and the ranging steps down within a few readings.
  ASSERT_NO_FATAL_FAILURE(ChangeScene(base + "audio_tone = 20 0.5\n"));
  const int taken = AnswersUntil(20.0, 0.01, 40);
  EXPECT_GT(taken, 0) << seen << "\n" << engine->BenchState();
  EXPECT_LE(taken, 8);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Average(), 20.0, 0.01) << i;
  EXPECT_EQ(Q(":afctr:range?"), "0\n\n# ") << "20 Hz lies in the lowest range";

  // Switched off, the averaged query answers at once.
  Do(":afctr:state 0");
  Do(":afctr:average 99");
  EXPECT_EQ(Q(":afctr:reading:avg?"), " -1.0\n\n# ");
}

}  // namespace
