// An engine process on the virtual bench with a scene file in a temporary
// folder; the scene may be rewritten while the engine runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
  // `options` go before the fixture's own; `seed` writes files under the
  // engine's root before it starts.
  void Start(const std::string& scene, std::vector<std::string> options = {},
             const std::function<void(const std::string& root)>& seed = nullptr) {
    SetScene(scene);
    for (const char* o : {"--cal-load-timeout-ms", "500", "--sim-scene"}) options.emplace_back(o);
    options.push_back(path_);
    engine = std::make_unique<EngineProcess>(options);
    if (seed) seed(engine->Root());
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

 private:
  std::string dir_, path_;
};
