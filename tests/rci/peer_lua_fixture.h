// The engine's interpreter state (dispatch script included) on a bus linked to
// an in-process peer simulator, with the lua_interp service taking the peer's
// completions and answer texts: RCI statements run here as they run on the
// command server.
#pragma once

#include <gtest/gtest.h>
#include <semaphore.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/rci/lua_test_util.h"
#include "framework/command_codes.h"
#include "platform/platform.h"
#include "rci/completion.h"
#include "rci/lua_api.h"
#include "rci/lua_interp.h"
#include "rci/lua_state.h"
#include "rci/rci_server.h"
#include "tests/bus/bus_fixture.h"
#include "engine/command_tables.h"

class PeerLuaFixture : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ResetHandOff();
    if (installAnswers_) peersim::InstallDefaultAnswers(*sim_);
    Connect();
    service_ = std::make_unique<lua_interp>();
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(WriteInterpreterScript(), 0);
    ASSERT_EQ(RunLuaFile(L, platform::RootPath(kInterpreterScript)), 0);
  }
  void TearDown() override {
    if (L != nullptr) lua_close(L);
    L = nullptr;
    service_.reset();
    BusFixture::TearDown();
    ResetHandOff();
  }

  static void ResetHandOff() {
    g_NeedSemArmed = false;
    g_NeedSemId = 0;
    InitNeedSemSem();
    SetNeedSemTimeoutMs(kDefaultNeedSemTimeoutMs);
    ResetLuaReplySemA();
    while (sem_trywait(&g_LuaReplySemB) == 0) {
    }
  }

  // Loads and runs a chunk; "" when it ran, else the error message.
  std::string Run(const std::string& chunk) { return RunLuaForTest(L, chunk); }

  // The value of a global as text ("nil", "n:2", "s:abc").
  std::string Global(const char* name) { return LuaGlobalText(L, name); }

  // The first message of `code` at or after index `from` of what the peer received.
  std::optional<peersim::Message> Next(uint32_t code, size_t from, int timeoutMs = 5000) {
    return sim_->WaitFor(code, timeoutMs, from);
  }

  bool installAnswers_ = true;
  std::unique_ptr<lua_interp> service_;
  lua_State* L = nullptr;
};
