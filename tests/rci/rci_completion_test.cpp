// The completion hand-off between an asynchronous command and the next RCI
// statement, and the pause after every statement.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "rci/completion.h"
#include "rci_fixture.h"
#include "tests/framework/log_capture.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kResetDone = 0x100FC;

int LuaArm(lua_State* L) {
  needSem(static_cast<uint32_t>(luaL_checkinteger(L, 1)));
  return 0;
}

class Completion : public LuaFixture {
 protected:
  void SetUp() override {
    LuaFixture::SetUp();
    ResetHandOff();
    lua_register(L, "arm", LuaArm);
    // The handler of ":async" arms the hand-off, as "*rst" does, and returns.
    ASSERT_EQ(Run("function on_command(t) if t == ':async' then arm(RciArgs[1]) end end"), "");
  }
  void TearDown() override {
    ResetHandOff();
    LuaFixture::TearDown();
  }
  static void ResetHandOff() {
    g_NeedSemArmed = false;
    g_NeedSemId = 0;
    InitNeedSemSem();
    SetNeedSemTimeoutMs(kDefaultNeedSemTimeoutMs);
  }
  std::future<std::string> RunAsync(const std::string& chunk) {
    return std::async(std::launch::async, [this, chunk] { return Run(chunk); });
  }
};

TEST_F(Completion, NextStatementWaitsForTheAwaitedCode) {
  // The statement whose handler arms does not wait itself.
  ASSERT_EQ(Run(":async " + std::to_string(kResetDone)), "");
  EXPECT_TRUE(g_NeedSemArmed);
  EXPECT_EQ(g_NeedSemId, kResetDone);

  auto next = RunAsync(":next");
  EXPECT_EQ(next.wait_for(150ms), std::future_status::timeout);
  postSem(kResetDone + 1);  // another code does not release it
  EXPECT_EQ(next.wait_for(150ms), std::future_status::timeout);
  postSem(kResetDone);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), "");
  EXPECT_FALSE(g_NeedSemArmed);
  EXPECT_EQ(g_NeedSemId, 0u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, ":next");
}

TEST_F(Completion, WaitInsideOneChunk) {
  auto chunk = RunAsync(":async 5; :after");
  // The completing side reports once the request is out.
  for (int i = 0; i < 5000 && g_NeedSemId != 5u; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(chunk.wait_for(100ms), std::future_status::timeout);
  postSem(5);
  ASSERT_EQ(chunk.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(chunk.get(), "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, ":after");
}

TEST_F(Completion, EarlyCompletionLetsTheStatementPass) {
  SetNeedSemTimeoutMs(60000);
  ASSERT_EQ(Run(":async 9"), "");
  postSem(9);
  auto next = RunAsync(":next");
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(g_NeedSemArmed);
}

TEST_F(Completion, SecondArmingKeepsTheFirstCode) {
  LogCapture out;
  needSem(1);
  needSem(2);
  EXPECT_EQ(out.Take(), "needSem already TRUE\n");
  EXPECT_EQ(g_NeedSemId, 1u);
  SetNeedSemTimeoutMs(200);
  postSem(2);
  EXPECT_EQ(WaitNeedSem(), -1);  // the second code is not awaited
  needSem(1);
  postSem(1);
  EXPECT_EQ(WaitNeedSem(), 0);
}

TEST_F(Completion, MissingCompletionIsGivenUpAndForgotten) {
  SetNeedSemTimeoutMs(100);
  ASSERT_EQ(Run(":async 7"), "");
  {
    LogCapture out;
    EXPECT_EQ(Run(":next"), "");
    EXPECT_NE(out.Take().find("no completion of command 0x7 within 100 ms"), std::string::npos);
  }
  ASSERT_EQ(calls.size(), 2u);  // the statement went on with its own command
  EXPECT_FALSE(g_NeedSemArmed);
  EXPECT_EQ(g_NeedSemId, 0u);

  // Late or unrelated reports leave nothing behind for the next wait.
  postSem(7);
  postSem(0);
  ASSERT_EQ(Run(":async 8"), "");
  LogCapture out;
  EXPECT_EQ(Run(":last"), "");
  EXPECT_NE(out.Take().find("no completion of command 0x8 within 100 ms"), std::string::npos);
}

TEST_F(Completion, NotArmedPassesAtOnce) {
  postSem(3);
  EXPECT_EQ(WaitNeedSem(), 0);
  needSem(3);
  SetNeedSemTimeoutMs(100);
  EXPECT_EQ(WaitNeedSem(), -1);  // the earlier report was not kept
}

TEST_F(Completion, EveryStatementPausesTenMilliseconds) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(":a; :b; :c; :d; :e"), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(calls.size(), 5u);
}

}  // namespace
