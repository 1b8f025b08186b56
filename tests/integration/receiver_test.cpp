// The receiver service in the engine process: the calibration load at
// start-up from seeded tables, its commands and messages over TCP, and the
// gain control against the virtual bench.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "engine_client_fixture.h"
#include "framework/command_codes.h"
#include "framework/message.h"
#include "rci_client.h"

namespace {

uint32_t Bits(float f) { return FloatWord(f); }

class ReceiverEngine : public EngineClientTest {
 protected:
  // Starts the engine (with `args`), seeding the receiver's calibration
  // tables first when asked, and connects an RCI client.
  void Start(bool seedTables, std::vector<std::string> args = {"--cal-load-timeout-ms", "500"}) {
    engine = std::make_unique<EngineProcess>(std::move(args));
    const std::string& root = engine->Root();
    for (const char* dir : {"/opt", "/opt/kova", "/opt/kova/database", "/var"}) ::mkdir((root + dir).c_str(), 0755);
    if (seedTables) {
      // ANT 2 dB, T/R 5 dB, T/R with pre-amplifier 7 dB, flat from 10 to 1000 MHz.
      const std::pair<const char*, const char*> tables[] = {{"rfrec_ant_without_amp", "2.0"},
                                                            {"rfrec_tr_without_amp", "5.0"},
                                                            {"rfrec_tr_with_amp", "7.0"}};
      for (auto [name, offset] : tables) {
        std::string dir = root + "/opt/kova/database/" + name;
        ::mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/data.txt") << "3\n10.0\t" << offset << "\n100.0\t" << offset << "\n1000.0\t" << offset
                                         << "\n";
      }
    }
    Launch();
  }
};

TEST_F(ReceiverEngine, SeededTablesLoadAtStartUpAndCorrectTheLevel) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  size_t from = engine->sim->ReceivedCount();
  engine->sim->SetPeerState(8);
  auto status = engine->sim->WaitFor(cmd::SETUP_CAL_LOAD_STATUS, 30000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0) & 0x04u, 0u) << "the receiver answered its load with a zero mask";
  EXPECT_EQ(Q(":rec:debug:cal:size?"), "3\n\n# ");
  EXPECT_EQ(client->Query(":rec:freq 150\n"), "\n# ");
  EXPECT_EQ(Until(":rec:debug:cal:val?", "-5"), "-5\n\n# ") << "T/R table at the tuned frequency";
  EXPECT_EQ(client->Query(":rec:debug:rfamp 1\n"), "\n# ");
  EXPECT_EQ(Q(":rec:debug:cal:val?"), "-12\n\n# ");
  EXPECT_EQ(client->Query(":rec:port 1\n"), "\n# ");
  EXPECT_EQ(Q(":rec:debug:cal:val?"), "-9\n\n# ");
  EXPECT_EQ(Q(":rec:port?"), "1\n\n# ");
}

TEST_F(ReceiverEngine, MessagesAndCommandsOverTcp) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  EXPECT_EQ(Q(":rec:freq?"), "40\n\n# ");
  EXPECT_EQ(Q(":agc:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":agc:mode?"), "1\n\n# ");

  // Manual mode with the pre-amplifier off: a top of scale of -10.7 from the
  // peer is taken as -10 (T/R: attenuation 0, IF gain 30).
  EXPECT_EQ(client->Query(":agc:rfamp_mode 1\n"), "\n# ");
  EXPECT_EQ(client->Query(":agc:mode 0\n"), "\n# ");
  ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_SET_TOS, {Bits(-10.7f)}));
  ASSERT_TRUE(engine->sim->WaitFor(0x1029, 5000).has_value());
  EXPECT_EQ(Until(":agc:tos?", "-10"), "-10\n\n# ");
  EXPECT_EQ(Q(":rec:debug:ifamp?"), "30\n\n# ");

  // A speed outside 0..2 is reported and changes nothing.
  ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_SPEED, {3}));
  EXPECT_TRUE(engine->WaitLine("CmdTask:357 REC_AGC_SPEED: Error!!!"));
  EXPECT_EQ(Q(":agc:debug:avg:sleep?"), "100\n\n# ");

  // Malformed messages are refused; the service goes on serving.
  ASSERT_TRUE(engine->sim->Send(cmd::SETUP_SET_RF_VERSION, {0x30783520u}));
  ASSERT_TRUE(engine->sim->Send(0x101F, {1, Bits(1.0f), Bits(2.0f)}));
  ASSERT_TRUE(engine->sim->Send(cmd::REC_DEBUG_STEPATTEN, {20}));
  EXPECT_EQ(Until(":rec:atten?", "20"), "20\n\n# ");
  bool refusedText = false, refusedRows = false;
  for (const std::string& line : engine->Lines()) {
    refusedText |= line.find("does not end within the message") != std::string::npos;
    refusedRows |= line.find("REC_INTERP::CmdTask 101F with 3 payload words, 6 needed") != std::string::npos;
  }
  EXPECT_TRUE(refusedText);
  EXPECT_TRUE(refusedRows);

  // The report query answers nothing.
  EXPECT_EQ(client->Query(":agc:debug:report?\n"), "\n# ");
}

// The engine on a scene of the virtual bench: a transmitter at the T/R port.
class ReceiverBench : public ReceiverEngine {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-rec-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    Scene(20.0);
    Start(false, {"--sim-scene", path_});
  }
  void TearDown() override {
    ReceiverEngine::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // The transmitter at 146.52 MHz with `dbm`; written aside and renamed, so
  // the bench never reads half a file.
  void Scene(double dbm) {
    std::string tmp = path_ + ".new";
    std::ofstream(tmp) << "transmitter = tr 146.52 " << dbm << "\ndump_state = on\n";
    ASSERT_EQ(std::rename(tmp.c_str(), path_.c_str()), 0);
  }
  // Waits until the queries answer the values together, three polls running.
  bool Settles(const std::vector<std::pair<std::string, std::string>>& expected, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int inARow = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (const auto& [query, value] : expected) all = all && Q(query) == value + "\n\n# ";
      inARow = all ? inARow + 1 : 0;
      if (inARow == 3) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& [query, value] : expected) ADD_FAILURE() << query << " answers " << Q(query) << ", not " << value;
    return false;
  }
  bool WaitState(const std::string& line) {
    if (engine->WaitBenchState(line)) return true;
    ADD_FAILURE() << "no line \"" << line << "\" in the bench's state:\n" << engine->BenchState();
    return false;
  }

 private:
  std::string dir_, path_;
};

TEST_F(ReceiverBench, TuningReachesTheReceiverLo) {
  EXPECT_EQ(client->Query(":rec:port 0\n"), "\n# ");
  EXPECT_EQ(client->Query(":rec:freq 146.52\n"), "\n# ");
  EXPECT_TRUE(WaitState("receiver_lo_mhz = 146.500000"));
  EXPECT_TRUE(WaitState("strongest_if_mhz = 12.980000"));
  EXPECT_EQ(Q(":rec:freq?"), "146.52\n\n# ");
}

// The mode changes in the middle also show that a setter gets the gain
// control's lock while its thread loops on it.
TEST_F(ReceiverBench, GainControlSettlesOnTheSignal) {
  EXPECT_EQ(client->Query(":rec:freq 146.52\n"), "\n# ");
  EXPECT_EQ(client->Query(":rec:port 0\n"), "\n# ");
  EXPECT_EQ(client->Query(":agc:rfamp_mode 1\n"), "\n# ");
  // The middle receive speed (20 ms between detector samples): the bench
  // moves its detector on 10 ms steps of sim time, so a faster pass could
  // still read the level from before its last gain step.
  ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_SPEED, {1}));
  EXPECT_EQ(Until(":agc:debug:avg:sleep?", "20000"), "20000\n\n# ");
  EXPECT_EQ(client->Query(":agc:state 1\n"), "\n# ");
  // +20 dBm on T/R: 10 dB attenuation, top of scale 30 dBm.
  EXPECT_TRUE(Settles({{":agc:tos?", "30"}, {":rec:atten?", "10"}}));
  EXPECT_TRUE(WaitState("top_of_scale_dbm = 30.0"));
  Scene(-40.0);
  EXPECT_TRUE(Settles({{":agc:tos?", "-30"}, {":rec:atten?", "0"}, {":rec:debug:ifamp?", "50"}}));
  // With the pre-amplifier on auto, -90 dBm takes every gain there is.
  EXPECT_EQ(client->Query(":agc:rfamp_mode 0\n"), "\n# ");
  Scene(-90.0);
  EXPECT_TRUE(Settles({{":agc:tos?", "-50"}, {":rec:debug:rfamp?", "1"}}));
  EXPECT_TRUE(WaitState("receiver_preamp = 1"));
}

// Without the pre-amplifier a signal too weak for every gain there is keeps
// the gain control at its top: it asks for no IF gain the amplifier refuses.
TEST_F(ReceiverBench, GainControlAtItsTopAsksForNothingRefused) {
  Scene(-140.0);
  EXPECT_EQ(client->Query(":rec:freq 146.52\n"), "\n# ");
  EXPECT_EQ(client->Query(":rec:port 0\n"), "\n# ");
  EXPECT_EQ(client->Query(":agc:rfamp_mode 1\n"), "\n# ");
  EXPECT_EQ(client->Query(":agc:state 1\n"), "\n# ");
  EXPECT_TRUE(Settles({{":agc:tos?", "-30"}, {":rec:atten?", "0"}, {":rec:debug:ifamp?", "50"}}));
  EXPECT_TRUE(WaitState("receiver_if_gain_db = 50"));
  // Many passes at the top: the bench's clock runs two seconds on.
  const auto seconds = [&] {
    const std::string state = engine->BenchState();
    const size_t at = state.find("sim_seconds = ");
    return at == std::string::npos ? 0.0 : std::strtod(state.c_str() + at + 14, nullptr);
  };
  const double until = seconds() + 2.0;
  for (int i = 0; i < 3000 && seconds() < until; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(seconds(), until);
  EXPECT_EQ(Q(":rec:debug:ifamp?"), "50\n\n# ");
  for (const std::string& line : engine->Lines()) EXPECT_EQ(line.find("SetIF_AMP"), std::string::npos) << line;
}

}  // namespace
