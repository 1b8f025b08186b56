// The cable test in the engine process against the virtual bench's
// reflection bridge: calibrated with the scene's open, short and load, it
// measures a known reflection as VSWR and return loss and finds the open end
// of a cable by distance to fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine_process.h"
#include "rci_client.h"
#include "scene_file.h"

namespace {

class VswrEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-vswr-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    ASSERT_TRUE(WriteSceneFile(path_, "kind = vswr_dut open\ndump_state = on\ntemperature = 20\n"));
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", path_});
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->sim->WaitConnected(5000));
    client = std::make_unique<RciClient>(engine->RciPort());
    ASSERT_TRUE(client->Connected());
    ASSERT_FALSE(client->ReadReply().empty());
  }
  void TearDown() override {
    client.reset();
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    engine.reset();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Puts the device on the bridge and waits until the bench has read it.
  void Dut(const std::string& device) {
    ++sceneVersion_;
    ASSERT_TRUE(WriteSceneFile(path_, "kind = vswr_dut " + device + "\ndump_state = on\ntemperature = " +
                                          std::to_string(20 + sceneVersion_) + "\n"));
    ASSERT_TRUE(engine->WaitBenchState("temperature = " + std::to_string(20 + sceneVersion_) + ".00"));
  }
  double Number(const std::string& query) { return std::atof(client->Query("RciResult = " + query + "\n").c_str()); }
  // Starts one measurement and waits until it is done.
  void Measure() {
    const double before = Number(":vswr:trace:count?");
    client->Query(":vswr:state 1\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Number(":vswr:trace:count?") < before + 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no measurement finished";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;

 private:
  std::string dir_, path_;
  int sceneVersion_ = 0;
};

TEST_F(VswrEngine, CalibratedBridgeMeasuresReflectionAndDistance) {
  client->Query(":vswr:debug:sweeprate 2000\n");
  client->Query(":vswr:runmode 1\n");
  const char* devices[3] = {"open", "short", "load"};
  for (int step = 1; step <= 3; ++step) {
    Dut(devices[step - 1]);
    client->Query(":vswr:postprocess " + std::to_string(step) + "\n");
    client->Query(":vswr:meas:type 5\n");
    Measure();
  }

  Dut("reflection 0.5 0");
  client->Query(":vswr:meas:type 0\n");
  size_t from = engine->sim->ReceivedCount();
  Measure();
  EXPECT_NEAR(Number(":vswr:val?"), 3.0, 0.1);
  int good = 0;
  for (int i = 0; i < 256; ++i) {
    const double v = Number(":vswr:trace:vswr? " + std::to_string(i));
    if (std::abs(v - 3.0) <= 0.15) ++good;
  }
  EXPECT_GE(good, 0.95 * 256) << good << " of 256 points within 0.15 of VSWR 3";
  auto trace = engine->sim->WaitFor(0x8024, 5000, from);
  ASSERT_TRUE(trace.has_value());
  EXPECT_EQ(trace->Word(1), 256u);
  EXPECT_TRUE(engine->sim->WaitFor(0x8063, 5000, from).has_value());
  int lastProgress = -1;
  for (const auto& m : engine->sim->Received())
    if (m.Code() == 0x803C) lastProgress = static_cast<int>(m.Word(0));
  EXPECT_EQ(lastProgress, 90);

  client->Query(":vswr:meas:type 2\n");
  Measure();
  EXPECT_NEAR(Number(":vswr:val?"), 6.0, 0.3);

  // 20 feet of cable, velocity 0.66, ending open: 0.163 feet per bin.
  Dut("cable 6.096 0.66 0 open");
  client->Query(":vswr:meas:type 1\n");
  Measure();
  int peak = 0;
  double best = -1e9;
  for (int i = 10; i < 256; ++i) {
    const double v = Number(":vswr:trace:dtf? " + std::to_string(i));
    if (v > best) {
      best = v;
      peak = i;
    }
  }
  EXPECT_NEAR(peak, 123, 1);

  // A settings message echoes the block to the peer half a second later.
  from = engine->sim->ReceivedCount();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->sim->Send(0x8001, {0x40790000u, 0}));  // centre 400 MHz
  auto echo = engine->sim->WaitFor(0x8060, 5000, from);
  ASSERT_TRUE(echo.has_value());
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_GE(waited, 0.4);
  EXPECT_EQ(echo->Word(0), 0x40790000u);
  EXPECT_EQ(Number(":vswr:freq?"), 400.0);
}

}  // namespace
