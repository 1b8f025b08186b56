// The cable test in the engine process against the virtual bench's
// reflection bridge: calibration steps with the scene's open, short and load,
// then measurements that report their progress, trace and end to the peer,
// and the delayed settings echo.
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

TEST_F(VswrEngine, CalibrationStepsMeasurementsAndTheSettingsEcho) {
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
  // The VSWR of every displayed point is a number the trace answers.
  const double val = Number(":vswr:val?");
  EXPECT_GE(val, 1.0);
  EXPECT_LE(val, 20.0);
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
  EXPECT_GT(Number(":vswr:val?"), 0.0) << "a return loss in dB";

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
