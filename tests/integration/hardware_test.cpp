// The engine's SPI service, A/D polls and ":spi:" commands, seen from the peer
// simulator and an RCI client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "engine_process.h"
#include "scene_file.h"
#include "rci_client.h"

namespace {

// Fixture that starts a fresh engine with no scene for each test. The order of the waits matters:
// the RCI port must be known, the peer simulator connected and the "done rci_init" line seen
// before a test talks to either side.
class EngineHardware : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<EngineProcess>();
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  // Closing the peer link is what lets the engine end. The test then requires exit status 0 and no
  // sanitizer report on standard error.
  void TearDown() override {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  std::unique_ptr<EngineProcess> engine;
  int port = 0;
};

// With no scene the bench's board sits at 25 degrees (A/D 614: 24.95 degrees).
TEST_F(EngineHardware, TemperaturePollScheduledByThePeerReportsToThePeer) {
  // WaitFor skips messages received before this count, so an earlier reading cannot satisfy the
  // wait.
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x100046, {2, 500000}));
  auto reading = engine->sim->WaitFor(0x40001B, 10000, from);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->Destination(), 1);
  // The 0.12 tolerance covers the A/D step: 614 reads as 24.95, which is 0.05 from 25.
  EXPECT_NEAR(reading->Float(0), 25.0, 0.12);
  ASSERT_TRUE(engine->sim->Send(0x100047));
}

TEST_F(EngineHardware, ExternalReferenceOverRci) {
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  // The first reply is the greeting; reading it here lines up each later Query with its own
  // answer.
  ASSERT_FALSE(client.ReadReply().empty());
  // A query's value comes first, then a blank line and the "# " prompt; a plain setting answers
  // only "\n# ".
  EXPECT_EQ(client.Query(":spi:ext:ref?\n"), "0\n\n# ");
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(client.Query(":spi:ext:ref 1\n"), "\n# ");
  // Setting the reference over RCI is also sent to the peer, with the new value in word 0.
  auto echo = engine->sim->WaitFor(0x10002C, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
  EXPECT_EQ(client.Query(":spi:ext:ref?\n"), "1\n\n# ");
  EXPECT_EQ(client.Query(":spi:debug:ver?\n"), "0\n\n# ");
}

// The engine on a scene file: the temperature the peer is told is the scene's.
class EngineScene : public testing::Test {
 protected:
  // Must be called inside ASSERT_NO_FATAL_FAILURE, since a failed ASSERT here only returns from
  // Start.
  void Start(const std::string& scene) {
    char tmpl[] = "/tmp/kova-scene-XXXXXX";
    // mkdtemp fills in the X's of tmpl and returns it, so dir_ holds the created folder's path.
    dir_ = mkdtemp(tmpl);
    path = dir_ + "/scene";
    Write(scene);
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", path});
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    // Start may have stopped early or never run, so engine and dir_ are checked before cleanup.
    if (engine) {
      engine->sim->CloseLink();
      EXPECT_EQ(engine->WaitExit(), 0);
      EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    }
    if (!dir_.empty()) {
      unlink(path.c_str());
      rmdir(dir_.c_str());
    }
  }
  void Write(const std::string& text) { ASSERT_TRUE(WriteSceneFile(path, text)); }
  bool WaitState(const std::string& line) { return engine->WaitBenchState(line); }
  // Returns -1000 when no reading arrives, which is far outside any tolerance the tests use.
  float FirstTemperatureReport() {
    size_t from = engine->sim->ReceivedCount();
    EXPECT_TRUE(engine->sim->Send(0x100046, {2, 500000}));
    auto reading = engine->sim->WaitFor(0x40001B, 10000, from);
    EXPECT_TRUE(reading.has_value());
    return reading ? reading->Float(0) : -1000.0f;
  }

  std::unique_ptr<EngineProcess> engine;
  std::string path;

 private:
  std::string dir_;
};

TEST_F(EngineScene, TemperatureFromTheSceneFile) {
  ASSERT_NO_FATAL_FAILURE(Start("temperature = 62.3\n"));
  EXPECT_NEAR(FirstTemperatureReport(), 62.3, 0.12);
}

TEST_F(EngineScene, SceneFileRewrittenAfterStart) {
  ASSERT_NO_FATAL_FAILURE(Start("temperature = 62.3\ndump_state = on\n"));
  // With dump_state on, the bench state shows the temperature. Seeing 30.00 after the rewrite
  // proves the new file was taken before the peer is asked.
  ASSERT_TRUE(WaitState("temperature = 62.30"));
  Write("temperature = 30.0\ndump_state = on\n");
  ASSERT_TRUE(WaitState("temperature = 30.00"));
  EXPECT_NEAR(FirstTemperatureReport(), 30.0, 0.12);
}

}  // namespace
