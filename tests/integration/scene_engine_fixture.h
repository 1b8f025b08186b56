// An engine process on the virtual bench with a scene file in a temporary
// folder; the scene may be rewritten while the engine runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine_client_fixture.h"
#include "scene_file.h"

class SceneEngineTest : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-scene-XXXXXX";
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    path_ = dir_ + "/scene";
  }
  void Start(const std::string& scene, const std::vector<std::string>& extraArgs = {}) {
    SetScene(scene);
    std::vector<std::string> args{"--cal-load-timeout-ms", "500", "--sim-scene", path_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    engine = std::make_unique<EngineProcess>(args);
    Launch();
  }
  // The bench reads the scene again when the file changes.
  void SetScene(const std::string& scene) { ASSERT_TRUE(WriteSceneFile(path_, scene)); }
  void TearDown() override {
    EngineClientTest::TearDown();
    engine.reset();
    unlink(path_.c_str());
    unlink((path_ + ".new").c_str());
    rmdir(dir_.c_str());
  }
  void Do(const std::string& command) { EXPECT_EQ(client->Query(command + "\n"), "\n# ") << command; }
  // The RF board's version is read (as the peer asks at start-up), then the
  // generator is switched on and tuned once on `port`; true once the bench
  // sees it tuned.
  bool TuneGenerator(int port) {
    if (!engine->sim->Send(0x10003F, {1, 1000})) return false;
    Do(":gen:dcpwr 1");
    Do(":upconverter:route:enable 1");
    Do(":gen:port " + std::to_string(port));
    for (int i = 0; i < 50; ++i) {
      Do(":gen:freq 146.5");
      Do(":gen:freq 146.53");
      if (engine->WaitBenchState("generator_mhz = 146.530000", 200)) return true;
    }
    return false;
  }

 private:
  std::string dir_, path_;
};
