// An engine process on the virtual bench with a scene file in a temporary
// folder; the scene may be rewritten while the engine runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_client_fixture.h"
#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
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
  // `extraArgs` go after the fixture's own; `seed` writes files under the
  // engine's root before it starts.
  void Start(const std::string& scene, const std::vector<std::string>& extraArgs = {},
             const std::function<void(const std::string& root)>& seed = nullptr) {
    SetScene(scene);
    std::vector<std::string> args{"--cal-load-timeout-ms", "500", "--sim-scene", path_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    engine = std::make_unique<EngineProcess>(args);
    if (seed) seed(engine->Root());
    Launch();
  }
  // A seed for Start: the generator's calibration tables that match the bench.
  static void SeedGeneratorTables(const std::string& root) {
    std::string saved = platform::GetSettings().root;
    platform::GetSettings().root = root;
    ASSERT_TRUE(platform::SeedGeneratorCalibration());
    platform::GetSettings().root = saved;
  }
  // Starts the engine on `scene` with the generator looped into the receiver:
  // tables seeded and loaded, the up-converter's carrier on, the generator on
  // `genPort` at `mhz` with its servo locked at `dbm`, the receiver on T/R at
  // `mhz` with its gain control on and an FM type 5 demodulator running.
  void StartGeneratorLoop(const std::string& scene, int genPort, double mhz, double dbm,
                          const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args{"--sim-preset", "0x29000010=0x20000000"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\ngenerator_loop = on\n" + scene, args, &SeedGeneratorTables));
    // The SPI service reads the RF board's version; the generator tunes by it.
    ASSERT_TRUE(engine->sim->Send(0x10003F, {1, 1000}));
    ASSERT_TRUE(engine->sim->Send(0x2016));
    // The load takes its time on a loaded host: wait on it, not on a count of queries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Q(":gen:debug:cal:freq? 0") == "0\n\n# " && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(Q(":gen:debug:cal:freq? 0"), "0\n\n# ") << "the T/R table did not load";
    Do(":gen:dcpwr 1");
    Do(":upconverter:type 0");
    Do(":upconverter:route:enable 1");
    Do(":gen:port " + std::to_string(genPort));
    Do(":rec:port 0");
    const std::string freq = std::to_string(mhz);
    Do(":gen:freq " + freq);
    ASSERT_TRUE(engine->WaitBenchState("generator_mhz = " + freq)) << engine->BenchState();
    ASSERT_TRUE(engine->sim->Send(0x2025, {1}));
    size_t from = engine->sim->ReceivedCount();
    Do(":gen:lvl:dbm " + std::to_string(dbm));
    Do(":gen:debug:lvl:state 1");
    // A loaded host stretches the servo's steps (each waits on the bench's detector).
    ASSERT_TRUE(engine->sim->WaitFor(0x2026, 60000, from).has_value()) << "the servo did not lock\n"
                                                                        << engine->BenchState();
    Do(":rec:freq " + freq);
    Do(":agc:state 1");
    Do(":rec:debug:cal:state 1");
    Do(":demod:type 5");
    Do(":demod:state 1");
  }
  // The bench reads the scene again when the file changes.
  void SetScene(const std::string& scene) { ASSERT_TRUE(WriteSceneFile(path_, scene)); }
  // Rewrites the scene of the running engine and waits until the bench runs
  // it (the scene must say "dump_state = on"): the bench reads the file on
  // its own pacing thread, which a loaded host may hold back for a while.
  void ChangeScene(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(SetScene(scene));
    ASSERT_TRUE(engine->WaitBenchState(SceneHashLine(scene))) << "the bench did not take the scene\n"
                                                              << engine->BenchState();
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    engine.reset();
    unlink(path_.c_str());
    unlink((path_ + ".new").c_str());
    rmdir(dir_.c_str());
  }
  const std::string& ScenePath() const { return path_; }
  void Do(const std::string& command) { EXPECT_EQ(client->Query(command + "\n"), "\n# ") << command; }
  // The RF board's version is read (as the peer asks at start-up), then the
  // generator is switched on and tuned once on `port`; true once the bench
  // sees it tuned.
  bool TuneGenerator(int port) {
    if (!engine->sim->Send(0x10003F, {1, 1000})) return false;
    Do(":gen:dcpwr 1");
    Do(":upconverter:route:enable 1");
    Do(":gen:port " + std::to_string(port));
    Do(":gen:freq 146.53");
    return engine->WaitBenchState("generator_mhz = 146.530000");
  }

 private:
  std::string dir_, path_;
};
