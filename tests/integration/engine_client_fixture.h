// An engine process with the peer simulator and one RCI client: the derived
// fixture builds `engine` (options, seeded files under its root), then calls
// Launch; TearDown closes the link and checks a clean exit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine_process.h"
#include "rci_client.h"

class EngineClientTest : public testing::Test {
 protected:
  // Starts the engine built in `engine` and connects a client past the banner.
  void Launch() {
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    client = std::make_unique<RciClient>(port);
    ASSERT_TRUE(client->Connected());
    ASSERT_FALSE(client->ReadReply().empty());
  }
  void TearDown() override {
    client.reset();
    if (engine == nullptr) return;
    engine->sim->CloseLink();
    // An engine still running after the bound: say where it stands.
    const int status = engine->WaitExit();
    EXPECT_EQ(status, 0) << (status == -1000 && port > 0 ? engine->Diagnosis() : "");
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  // A test whose launch failed goes on past a helper's assertion: it gets
  // empty answers, not a crash.
  std::string Q(const std::string& query) {
    if (client == nullptr) {
      ADD_FAILURE() << "no RCI client for " << query;
      return "";
    }
    return client->Query("RciResult = " + query + "\n");
  }
  // Waits until the query answers `value`; the last answer. The bound is
  // generous: a sanitizer build on a loaded host answers late, not wrong.
  std::string Until(const std::string& query, const std::string& value, int timeoutMs = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    while ((answer = Q(query)) != value + "\n\n# " && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return answer;
  }

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;
  int port = 0;
};
