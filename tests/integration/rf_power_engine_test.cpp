// The RF power meter in the engine process: the calibration load at start-up
// from tables the bench seeds, and readings of a scene's power into T/R over TCP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
#include "rci_client.h"

namespace {

// Copies the float's four bytes into a word so that payload words from the peer link can be
// compared bit for bit with float values; memcpy avoids reading the float through a pointer of
// another type.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The bit of LoadMask's result that the tests check: clear when the RF power tables loaded, set
// when they did not.
constexpr uint32_t kRfPowerLoadBit = 0x08;

class RfPowerEngine : public testing::Test {
 protected:
  // `seed` writes calibration tables under the engine's root before it starts, and `withResponse`
  // decides whether the response table is among them. The scene starts at -200 dBm, which writes
  // no transmitter, so the engine sees no power until a test rewrites the scene.
  void Start(bool seed, bool withResponse, const std::vector<std::string>& args = {}) {
    char tmpl[] = "/tmp/kova-rfpow-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    Scene(-200.0);
    std::vector<std::string> all{"--sim-scene", path_, "--cal-load-timeout-ms", "500"};
    all.insert(all.end(), args.begin(), args.end());
    engine = std::make_unique<EngineProcess>(all);
    if (seed) {
      // The seeding call writes under the process-wide settings root. It is pointed at the
      // engine's root for the call and then restored, and it must run before Start so the engine
      // finds the tables when it starts up.
      std::string saved = platform::GetSettings().root;
      platform::GetSettings().root = engine->Root();
      EXPECT_TRUE(platform::SeedRfPowerCalibration(withResponse));
      platform::GetSettings().root = saved;
    }
    ASSERT_TRUE(engine->Start());
    ASSERT_GT(engine->RciPort(), 0);
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    client = std::make_unique<RciClient>(engine->RciPort());
    ASSERT_TRUE(client->Connected());
    // Reading the connection's first reply here keeps each later Query lined up with its own
    // answer.
    ASSERT_FALSE(client->ReadReply().empty());
  }
  void TearDown() override {
    // The client is closed first and then the peer link. After that the engine must exit with
    // status 0 and print no sanitizer report on stderr.
    client.reset();
    // `engine` is null when Start failed before creating it.
    if (engine != nullptr) {
      engine->sim->CloseLink();
      EXPECT_EQ(engine->WaitExit(), 0);
      EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    }
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // A transmitter at the T/R port with `dbm` (none below -150); written aside and renamed.
  void Scene(double dbm) {
    std::string tmp = path_ + ".new";
    std::ofstream out(tmp);
    // Any value at or below -150 leaves the file empty, which means the scene has no transmitter.
    if (dbm > -150.0) out << "transmitter = tr 146.52 " << dbm << "\n";
    out.close();
    ASSERT_EQ(std::rename(tmp.c_str(), path_.c_str()), 0);
  }
  // The calibration-load failure mask the setup service reports to the peer.
  uint32_t LoadMask() {
    // The count is taken before the peer state changes, so WaitFor only sees a status sent after
    // it. On a timeout every bit is returned, so the caller's bit test fails.
    size_t from = engine->sim->ReceivedCount();
    engine->sim->SetPeerState(8);
    auto status = engine->sim->WaitFor(cmd::SETUP_CAL_LOAD_STATUS, 30000, from);
    EXPECT_TRUE(status.has_value());
    return status.has_value() ? status->Word(0) : 0xFFFFFFFFu;
  }
  // Q assigns the query to RciResult so its value comes back in the reply. Set sends a plain
  // command, whose reply is only the prompt.
  std::string Q(const std::string& query) { return client->Query("RciResult = " + query + "\n"); }
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }
  // Polls an averaged dBm query until it answers within 0.1 dB of `dbm`.
  bool Reads(double dbm, std::string* last) {
    // Polls with no pause between queries and leaves the last answer in `last` for the failure
    // message. For example, at 40 dBm an answer of 40.04 passes and 40.2 does not.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      *last = Q(":rfpow:reading:dbm:avg?");
      if (std::fabs(std::atof(last->c_str()) - dbm) < 0.1) return true;
    }
    return false;
  }

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;

 private:
  std::string dir_, path_;
};

TEST_F(RfPowerEngine, SeededTablesAnswerTheLoadAndTheMeterReadsTheScene) {
  ASSERT_NO_FATAL_FAILURE(Start(true, true));
  EXPECT_EQ(LoadMask() & kRfPowerLoadBit, 0u) << "0x800031 reached the sequencer in time";
  EXPECT_EQ(Q(":rfpow:cal:lin:low:size?"), "11\n\n# ");
  // The table has 11 entries, so index 11 and index -1 both fall outside it and answer -1.
  EXPECT_EQ(Q(":rfpow:cal:lin:low:dac? 11"), "-1\n\n# ");
  EXPECT_EQ(Q(":rfpow:cal:lin:low:dac? -1"), "-1\n\n# ");
  EXPECT_EQ(Q(":rfpow:cal:resp:size?"), "5\n\n# ");

  EXPECT_EQ(Set(":rfpow:state 1"), "\n# ");
  EXPECT_EQ(Set(":rfpow:units 0"), "\n# ");
  std::string last;
  Scene(40.0);
  EXPECT_TRUE(Reads(40.0, &last)) << "40 dBm (high path) answered " << last;
  EXPECT_EQ(last.substr(0, 5), "40.0\n") << "the dBm record's format";
  Scene(15.0);
  EXPECT_TRUE(Reads(15.0, &last)) << "15 dBm (low path) answered " << last;

  // Minimum in dBm while the display shows watts.
  EXPECT_EQ(Set(":rfpow:units 1"), "\n# ");
  // With the units set to watts, min? still answers in dBm. The watt value follows from 15 dBm =
  // 10^1.5 mW, about 31.6 mW, or roughly 0.03 W.
  std::string minimum = Q(":rfpow:reading:min?");
  EXPECT_NEAR(std::atof(minimum.c_str()), 15.0, 0.2) << minimum;
  std::string watts = Q(":rfpow:reading:watt:val?");
  EXPECT_NEAR(std::atof(watts.c_str()), 0.03, 0.006) << watts;

  EXPECT_EQ(Set(":rfpow:extatten 10"), "\n# ");
  // The query answers the negated value of the attenuation just set.
  EXPECT_EQ(Q(":rfpow:extatten?"), "-10\n\n# ");
  EXPECT_EQ(Set(":rfpow:extatten 0"), "\n# ");

  // Zeroing with no power: 0x400019 (0) to the peer once five samples are taken.
  Scene(-200.0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s for the average to fall below zero, so the zero starts with no power on the
  // port.
  while (std::chrono::steady_clock::now() < until && std::atof((last = Q(":rfpow:reading:dbm:avg?")).c_str()) > 0.0) {
  }
  EXPECT_LT(std::atof(last.c_str()), 0.0) << "no power answered " << last;
  // The count is taken before the zero command so the completion message is looked for only after
  // it.
  size_t from = engine->sim->ReceivedCount();
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(Set(":rfpow:zero"), "\n# ");
  auto done = engine->sim->WaitFor(0x400019, 10000, from);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Word(0), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1100)) << "five samples at 0.3 s";
  EXPECT_EQ(Q(":rfpow:zero:isactive?"), "0\n\n# ");

  // 0x40002C with any payload runs the response zero procedure: the
  // corrections (the bench's coupling loss, 0.25 dB) become the pending offsets.
  ASSERT_TRUE(engine->sim->Send(0x40002D, {0, Bits(1.5f)}));
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x400027, {0}));
  auto status = engine->sim->WaitFor(0x400021, 5000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(4), Bits(1.5f));
  ASSERT_TRUE(engine->sim->Send(0x40002C, {0xDEADBEEFu}));
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x400027, {0}));
  status = engine->sim->WaitFor(0x400021, 15000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0), 0u);
  EXPECT_EQ(status->Word(3), Bits(2.0f)) << "the entry's frequency";
  EXPECT_EQ(status->Word(2), Bits(0.0f)) << "the correction is cleared";
  EXPECT_EQ(status->Word(4), Bits(0.25f)) << "the pending offset took the correction";
  // After the procedure the calibration point of entry 0 answers 0.
  EXPECT_EQ(Q(":rfpow:cal:resp:calpt? 0"), "0\n\n# ");
}

TEST_F(RfPowerEngine, WithoutTheResponseTableTheLoadFails) {
  // Seeds the tables without the response table, so the load is expected to report this bit as
  // failed.
  ASSERT_NO_FATAL_FAILURE(Start(true, false));
  EXPECT_NE(LoadMask() & kRfPowerLoadBit, 0u) << "no 0x800031 without table 12";
}

}  // namespace
