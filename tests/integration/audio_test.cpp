// The audio service in the engine on a scene, seen from an RCI client, the
// peer simulator and the virtual bench's state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "engine_process.h"
#include "rci_client.h"

namespace {

// SetUp returns only once the peer link is up and the engine has logged the end of its RCI setup,
// so each test can send commands at once. TearDown closes the peer link and expects the engine to
// exit with status 0 and without a sanitizer report.
class EngineAudio : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-audio-XXXXXX";
    dir_ = mkdtemp(tmpl);
    scene_ = dir_ + "/scene";
    FILE* f = std::fopen(scene_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("dump_state = on\naudio_out_load = 600\n", f);
    std::fclose(f);
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", scene_});
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    unlink(scene_.c_str());
    rmdir(dir_.c_str());
  }

  // The bench's decoded state, key to value.
  std::map<std::string, double> State() {
    std::map<std::string, double> values;
    // A missing or unreadable file gives an empty map, and any line without " = " is skipped.
    std::ifstream in(engine->Root() + "/var/run/sim-bench.state");
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find(" = ");
      // atof reads only the first number after the separator.
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::atof(line.c_str() + eq + 3);
    }
    return values;
  }
  // Waits until the external audio output shows `volts` (within 1 %) at `hz`
  // (within 1 %, unless hz is 0); false with the last values seen printed.
  bool WaitOutput(double volts, double hz, int timeoutMs = 10000) {
    // -1 stands for a key the state file has not shown yet.
    double v = -1, f = -1;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      auto s = State();
      v = s.count("ext_audio_out_volts") ? s["ext_audio_out_volts"] : -1;
      f = s.count("ext_audio_out_hz") ? s["ext_audio_out_hz"] : -1;
      // A target of 0 V means silence, under 1 mV, and v >= 0 keeps out the -1 of a missing key; a
      // target of 1.0 V accepts 0.99 to 1.01 V.
      bool levelOk = volts == 0 ? v >= 0 && v < 0.001 : std::fabs(v - volts) <= 0.01 * volts;
      // With hz at 0 the frequency is not checked, because a silent output has no tone frequency
      // to compare.
      bool hzOk = hz == 0 || std::fabs(f - hz) <= 0.01 * hz;
      if (levelOk && hzOk) return true;
      // The count grows by 10 ms per poll and leaves out the time spent reading the file, so the
      // real wait can run past timeoutMs.
      usleep(10000);
    }
    ADD_FAILURE() << "last seen " << v << " V at " << f << " Hz";
    return false;
  }

  std::unique_ptr<EngineProcess> engine;
  int port = 0;

 private:
  std::string dir_, scene_;
};

TEST_F(EngineAudio, GeneratorToneAtTheExternalOutputAndTheCommandsMessages) {
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  // The greeting sent on connect is read first so that each later reply lines up with its command.
  ASSERT_FALSE(client.ReadReply().empty());
  for (const char* line : {":fgen:freq 1, 1000\n", ":fgen:level 1, 1.0\n", ":fgen:enable 1\n",
                           ":extaudout:source 3\n", ":extaudout:state 1\n"})
    EXPECT_EQ(client.Query(line), "\n# ") << line;
  EXPECT_TRUE(WaitOutput(1.0, 1000.0));

  // Generator 2 alone, then muted from RCI: the output falls silent.
  size_t from = engine->sim->ReceivedCount();
  // Switching generator 1 off leaves generator 2 as the only tone at the output.
  for (const char* line : {":fgen:freq 2, 3000\n", ":fgen:level 2, 0.25\n", ":fgen:state 1, 0\n"})
    EXPECT_EQ(client.Query(line), "\n# ") << line;
  EXPECT_TRUE(WaitOutput(0.25, 3000.0));
  EXPECT_EQ(client.Query(":fgen:state 2, 0\n"), "\n# ");
  EXPECT_TRUE(WaitOutput(0.0, 0.0));
  auto echoes = engine->sim->Received();
  std::vector<std::pair<uint32_t, uint32_t>> states;
  // Messages with code 0x411 since `from` must hold exactly the two off states, generator 1 first
  // and then generator 2.
  for (size_t i = from; i < echoes.size(); ++i)
    if (echoes[i].Code() == 0x411) states.push_back({echoes[i].Word(0), echoes[i].Word(1)});
  EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 0}}));

  from = engine->sim->ReceivedCount();
  EXPECT_EQ(client.Query(":speaker:source 7\n"), "\n# ");
  auto source = engine->sim->WaitFor(0x425, 5000, from);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->Word(0), 7u);
  // Source 7 reaches the peer unchanged, but the engine logs it as an error and the query then
  // answers 0.
  EXPECT_TRUE(engine->WaitLine("SPEAKER::Source err 7"));
  EXPECT_EQ(client.Query(":speaker:source?\n"), "0\n\n# ");

  from = engine->sim->ReceivedCount();
  EXPECT_EQ(client.Query(":extaudin:filter 13\n"), "\n# ");
  auto filter = engine->sim->WaitFor(0x43B, 5000, from);
  ASSERT_TRUE(filter.has_value());
  // Filter 13 reaches the peer as 0, and the query answers 0 as well.
  EXPECT_EQ(filter->Word(0), 0u);
  EXPECT_EQ(client.Query(":extaudin:filter?\n"), "0\n\n# ");
}

}  // namespace
