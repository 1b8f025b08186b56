// An engine started as scripts/run starts one: a factory-calibrated root (the
// tables factorycal makes, see factory_tables.h), the peer simulator playing
// the peer's start-up, and the instrument ready once the peer's set-up has
// landed (scripts/run says "ready" at the same point). Test suites on this
// fixture need the factory tables' ctest fixture (extra.cmake).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "factory_tables.h"
#include "framework/command_codes.h"
#include "scene_engine_fixture.h"

class RunStartTest : public SceneEngineTest {
 protected:
  // `beforeReady` runs with the client connected, before the peer reports
  // ready (and so before the calibration load and the peer's set-up).
  void StartAsRun(const std::string& scene, const std::function<void()>& beforeReady = nullptr,
                  const std::vector<std::string>& extraArgs = {}) {
    // Every table is there, so each load request is answered and a long bound
    // costs nothing; the fixture's 500 ms ran out on two busy cores.
    std::vector<std::string> args{"--cal-load-timeout-ms", "10000"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_NO_FATAL_FAILURE(Start(scene, args, [this](const std::string& root) {
      std::string error;
      ASSERT_TRUE(factory_tables::CopyInto(root, &error)) << error;
      peersim::InstallPeerStartUp(*engine->sim);
    }));
    if (beforeReady) {
      ASSERT_NO_FATAL_FAILURE(beforeReady());
    }
    // The peer reports ready as scripts/run's simulator does.
    engine->sim->SetPeerState(8);
    auto status = engine->sim->WaitFor(cmd::SETUP_CAL_LOAD_STATUS, 180000);
    ASSERT_TRUE(status.has_value()) << engine->Diagnosis();
    ASSERT_EQ(status->Word(0), 0u) << "calibration load failure mask";
    ASSERT_TRUE(engine->sim->WaitSetUpDone(180000)) << "the peer's set-up did not land\n" << engine->Diagnosis();
  }
};
