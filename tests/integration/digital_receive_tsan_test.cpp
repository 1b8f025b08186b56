// The digital receiver on a real signal while a user reads it, for the
// ThreadSanitizer build (ctest label tsan): each digital example scene with
// its lines, the digital transmitter looped into the receiver on every
// protocol, and the peer's averaging settings during a P25 receive. An
// engine built with -DKOVA_TSAN=ON reports a data race on its standard
// error and exits with 66 when it stops, which the fixture's TearDown takes
// for a failure. Each reception runs KOVA_TSAN_RUN_SECONDS of bench time
// (10 in a ThreadSanitizer build, 3 in the others).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "framework/command_codes.h"
#include "scene_engine_fixture.h"

namespace {

double RunSeconds() {
  if (const char* s = std::getenv("KOVA_TSAN_RUN_SECONDS")) return std::atof(s);
#ifdef KOVA_TSAN
  return 10.0;
#else
  return 3.0;
#endif
}

// What a user reads of a receiver on `protocol`: the state, every reading
// (mean, maximum, minimum) and the fields the protocol decodes.
std::vector<std::string> Readings(int protocol) {
  const std::string p = std::to_string(protocol);
  std::vector<std::string> q = {":c4fsk:rx:valid?", ":c4fsk:rx:state? " + p, ":c4fsk:symclkerr?"};
  for (const char* row : {"freq_err", "mod_fid", "pwr", "pwr2", "dev", "dev2", "ber", "freq", "freq2", "time",
                          "carrierFeed"})
    for (const char* which : {"0", "1", "2"}) q.push_back(std::string(":c4fsk:rx:") + row + ":val? " + p + "," + which);
  std::vector<const char*> fields;
  switch (protocol) {
    case 0:
      fields = {"nac:val? 0", "p25:linkcontrol?", "p25:mfid?", "p25:serviceoptions?", "p25:emergency?", "p25:tgid?",
                "p25:destid?", "p25:sourceid?", "p25:algorithmid?", "p25:keyid?", "all:val? 0,0", "all:val? 0,1"};
      break;
    case 1:
      fields = {"color_code?", "chan_id?", "unit_id?", "dmr:linkcontrol?", "dmr:mfid?", "dmr:serviceoptions?",
                "dmr:emergency?", "magerr? 0", "magerr? 1", "dev:dmr:val?", "all:val? 1,0", "all:val? 1,2"};
      break;
    case 2:
      fields = {"dpmr:callid?", "dpmr:unitid?", "dpmr:channelcode?", "dpmr:commsformat?",
                "dpmr:emergencypriority?", "all:val? 2,0"};
      break;
    case 3:
      fields = {"all:val? 3,0"};
      break;
    case 4:
      fields = {"ran?", "nxdnrate?", "nxdn:calltype?", "nxdn:groupdestid?", "nxdn:sourceid?", "nxdn:cipher?",
                "all:val? 4,0"};
      break;
    case 5:
      fields = {"ptcrate?", "berstate?"};
      break;
    case 10:
      fields = {"arc:callid?", "arc:ownid?", "arc:channelcode?", "arc:commsformat?", "arc:frametype?",
                "arc:version?"};
      break;
  }
  for (const char* f : fields) q.push_back(std::string(":c4fsk:rx:") + f);
  return q;
}

class DigitalReceiveTsan : public SceneEngineTest {
 protected:
  // The engine on `scene` with the peer's start-up done, as a user's run
  // finds it (no calibration tables: the receiver's level is not measured here).
  void StartWithPeer(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\n" + scene, {"--cal-load-timeout-ms", "2000"},
                                  [this](const std::string&) { peersim::InstallPeerStartUp(*engine->sim); }));
    engine->sim->SetPeerState(8);
    ASSERT_TRUE(engine->sim->WaitFor(cmd::GENERAL_CAL_LOAD_DONE, 180000).has_value());
    ASSERT_EQ(Until(":demod:type?", "5", 60000), "5\n\n# ") << "the peer's start-up set no demodulation type";
  }
  // Reads `queries` (and runs `between` after each round) until `seconds` of
  // bench time have passed.
  void ReadFor(double seconds, const std::vector<std::string>& queries, const std::function<void(int)>& between = {}) {
    const double until = engine->SimSeconds() + seconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(seconds) * 20 + 60);
    int round = 0;
    while (engine->SimSeconds() < until && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& q : queries) EXPECT_NE(Q(q), "") << q;
      if (between) between(round);
      ++round;
    }
    EXPECT_GE(engine->SimSeconds(), until) << "the bench did not run " << seconds << " s";
  }
};

// ---- The digital example scenes with their lines ----

struct ExampleRun {
  const char* file;
  int protocol;
};
void PrintTo(const ExampleRun& run, std::ostream* os) { *os << run.file; }

class DigitalExampleSceneTsan : public DigitalReceiveTsan, public testing::WithParamInterface<ExampleRun> {};

TEST_P(DigitalExampleSceneTsan, ItsLinesAndReadingsRunWithoutARace) {
  std::ifstream in(std::string(build_paths::kSourceDir) + "/scenes/" + GetParam().file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines, queries = Readings(GetParam().protocol);
  std::istringstream scene(text.str());
  for (std::string line; std::getline(scene, line);) {
    if (line.rfind("# rci: ", 0) == 0) lines.push_back(line.substr(7));
    // The query of an expectation, up to its " = VALUE +- TOLERANCE".
    if (line.rfind("# expect: ", 0) == 0) queries.push_back(line.substr(10, line.rfind(" = ") - 10));
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_NO_FATAL_FAILURE(StartWithPeer(text.str()));
  for (const std::string& line : lines) Do(line);
  ReadFor(RunSeconds(), queries);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DigitalExampleSceneTsan,
                         testing::Values(ExampleRun{"p25-transmitter.txt", 0}, ExampleRun{"dmr-base-station.txt", 1},
                                         ExampleRun{"ptc-transmitter.txt", 5}),
                         [](const testing::TestParamInfo<ExampleRun>& info) {
                           const std::string name = info.param.file;
                           return name.substr(0, name.find('-'));
                         });

// ---- The peer's averaging settings during a P25 receive ----

// The averaging requests of the peer, each (protocol, length), and the RCI
// rows that set and clear the same statistics.
TEST_F(DigitalReceiveTsan, AveragingSettingsDuringAP25Receive) {
  ASSERT_NO_FATAL_FAILURE(StartWithPeer("kind = p25 tr 450.0 30\n"));
  for (const char* line : {":demod:state 0", ":rec:port 0", ":rec:freq 450.0", ":c4fsk:rx:config 0",
                           ":c4fsk:rx:state 0,1"})
    Do(line);
  ASSERT_EQ(Until(":c4fsk:rx:nac:val? 0", "293", 60000), "293\n\n# ");
  const uint32_t codes[] = {0x80107, 0x80109, 0x8010B, 0x8010D, 0x8010F,
                            0x80110, 0x80111, 0x8016C, 0x80174, 0x8017C};
  const char* rows[] = {"freq_err", "mod_fid", "pwr", "dev", "ber", "freq", "time"};
  ReadFor(RunSeconds(), Readings(0), [&](int round) {
    const uint32_t length = 1 + static_cast<uint32_t>(round * 7) % 99;
    for (uint32_t code : codes) ASSERT_TRUE(engine->sim->Send(code, {0, length}));
    const std::string row = rows[round % 7];
    Do(":c4fsk:rx:average:" + row + " 0," + std::to_string(length));
    Do(":c4fsk:rx:" + row + ":clear 0");
  });
}

// ---- The digital transmitter looped into the receiver, every protocol ----

struct LoopRun {
  const char* name;
  int protocol;
  std::vector<std::string> settings;  // after the transmitter is switched on, before the receiver is
};

// Each protocol in turn on one engine, as the loop tests set them up, with
// the acquisition reset and a pattern change while it receives.
TEST_F(DigitalReceiveTsan, EveryProtocolLoopedIntoTheReceiver) {
  const std::vector<LoopRun> tour = {
      {"P25", 0, {}},
      {"DMR", 1, {":c4fsk:tx:pattern 1,0", ":c4fsk:rx:pattern 1,0"}},
      {"dPMR", 2, {":c4fsk:tx:pattern 2,1", ":c4fsk:rx:pattern 2,1"}},
      {"ARIB T98", 3, {":c4fsk:tx:pattern 3,0", ":c4fsk:rx:pattern 3,0"}},
      {"NXDN 2400", 4, {":c4fsk:tx:nxdnrate 0", ":c4fsk:rx:nxdnrate 0"}},
      {"NXDN 4800", 4, {":c4fsk:tx:nxdnrate 1", ":c4fsk:rx:nxdnrate 1"}},
      {"ARC", 10, {":c4fsk:tx:pattern 10,1", ":c4fsk:rx:pattern 10,1"}},
      {"PTC", 5, {":c4fsk:rx:ptcrate 16000", ":c4fsk:rx:berstate 1", ":c4fsk:rx:ptc:agc:tos -30"}},
  };
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, 450.0, -30.0));
  Do(":demod:state 0");
  int previous = -1;
  for (const LoopRun& run : tour) {
    SCOPED_TRACE(run.name);
    const std::string p = std::to_string(run.protocol);
    if (previous >= 0) {
      Do(":c4fsk:rx:state " + std::to_string(previous) + ",0");
      Do(":c4fsk:tx:state " + std::to_string(previous) + ",0");
    }
    Do(":c4fsk:tx:state " + p + ",1");
    for (const std::string& s : run.settings) Do(s);
    Do(":c4fsk:rx:config " + p);
    Do(":c4fsk:rx:state " + p + ",1");
    ReadFor(RunSeconds(), Readings(run.protocol), [&](int round) {
      if (round % 5 == 4) Do(":c4fsk:rx:reset_acq");
    });
    previous = run.protocol;
  }
}

}  // namespace
