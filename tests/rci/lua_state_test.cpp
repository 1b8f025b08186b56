// The engine's interpreter state: integer edges of the interpreter, its memory
// bound, stopping a client's chunk, the development console's line ends and
// the answer text handed between threads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "rci/chunk_stop.h"
#include "rci/lua_interp.h"
#include "rci/lua_state.h"
#include "rci/rci_server.h"
#include "rci_fixture.h"
#include "tests/rci/lua_test_util.h"

namespace {

// Command tables are installed before the state is made. TearDown closes the state and then puts
// the memory bound back to its default, so a test that lowered it leaves the next one unaffected.
class EngineState : public testing::Test {
 protected:
  void SetUp() override {
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    if (L != nullptr) lua_close(L);
    SetLuaMemoryLimit(kDefaultLuaMemoryLimit);
  }
  std::string Run(const std::string& chunk) { return RunLuaForTest(L, chunk); }
  lua_State* L = nullptr;
};

// Keys at both ends of the 32-bit range must be stored and found again, even when one is written
// as the float expression 2^31 - 1. An unpack spanning the whole range must be refused rather than
// overflow its count, and a range whose start lies past its end gives zero results.
TEST_F(EngineState, IntegerKeysAndUnpackAtTheEndsOfTheIntRange) {
  EXPECT_EQ(Run("x = -2147483648 t = {} t[x] = 'low' t[2147483647] = 'high' a = t[-2147483648] b = t[2^31 - 1]"),
            "");
  EXPECT_EQ(LuaGlobalText(L, "a"), "s:low");
  EXPECT_EQ(LuaGlobalText(L, "b"), "s:high");
  for (const char* chunk : {"unpack({}, -2147483648, 2147483647)", "unpack({1, 2}, -2147483648, 2)"}) {
    std::string error = Run(chunk);
    EXPECT_NE(error.find("too many results to unpack"), std::string::npos) << chunk << ": " << error;
  }
  EXPECT_EQ(Run("n = select('#', unpack({}, 2147483647, -2147483648))"), "");
  EXPECT_EQ(LuaGlobalText(L, "n"), "n:0");
}

TEST_F(EngineState, MemoryBeyondTheBoundIsRefusedAndTheStateGoesOn) {
  // The state is closed and made again so that the new one is created under the 16 MiB bound.
  lua_close(L);
  SetLuaMemoryLimit(16u << 20);
  L = CreateLuaState();
  ASSERT_NE(L, nullptr);
  size_t before = LuaMemoryInUse(L);
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, 8u << 20) << "a new state leaves room for scripts";

  // A failed allocation inside pcall is caught there, and its text comes back as the message.
  EXPECT_EQ(Run("ok, message = pcall(string.rep, 'x', 2^30)"), "");
  EXPECT_EQ(LuaGlobalText(L, "ok"), "boolean");
  EXPECT_EQ(LuaGlobalText(L, "message"), "s:not enough memory");
  // Outside pcall, the same failure is the run's error text.
  std::string error = Run("grow = {} for i = 1, 1e7 do grow[i] = i end");
  EXPECT_EQ(error, "not enough memory");
  EXPECT_LE(LuaMemoryInUse(L), 16u << 20);

  // The state still serves: the garbage goes and a script within the bound runs.
  EXPECT_EQ(Run("grow = nil collectgarbage() s = string.rep('y', 2^20) n = #s"), "");
  EXPECT_EQ(LuaGlobalText(L, "n"), "n:1048576");
  EXPECT_LT(LuaMemoryInUse(L), 8u << 20);
}

// The client's end of a connection and a thread that runs a chunk for it.
class ClientChunkTsan : public EngineState {
 protected:
  void TearDown() override {
    // The runner is joined before the descriptors are closed and before the base TearDown closes
    // the state, so the thread never uses a closed socket or a closed state.
    if (runner_.joinable()) runner_.join();
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    EngineState::TearDown();
  }
  void Start(const std::string& chunk) {
    // The chunk is captured by value, and the thread's ClientChunks watches fds_[0] for the whole
    // run.
    runner_ = std::thread([this, chunk] {
      ClientChunks owner(fds_[0]);
      result_ = Run(chunk);
      done_ = true;
    });
  }
  int fds_[2] = {-1, -1};
  std::thread runner_;
  std::string result_;
  std::atomic<bool> done_{false};
};

TEST_F(ClientChunkTsan, EndsWhenItsClientGoes) {
  struct Case {
    const char* chunk;
  } cases[] = {
      {"while true do end"},
      {"while true do pcall(function() while true do end end) end"},
      {"co = coroutine.wrap(function() while true do end end) co()"},
      {"for i, v in ipairs(RciTable) do if v[1] == ':scripting:sleep' then sleep = v[2] end end "
       "RciArgs = {2147483647} while true do sleep() end"},
  };
  // The cases cover a plain loop, a loop whose stop must pass through pcall, a loop inside a
  // coroutine, and the sleep command called with the largest int.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    Start(c.chunk);
    // It runs as long as its client is there.
    ASSERT_EQ(write(fds_[1], "more", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kChunkStopPollMs));
    EXPECT_FALSE(done_.load());
    char buffer[8];
    // The input is read back first, so it is the closed peer with nothing unread that ends the
    // chunk.
    ASSERT_EQ(read(fds_[0], buffer, sizeof buffer), 4);
    close(fds_[1]);
    fds_[1] = -1;
    runner_.join();
    EXPECT_NE(result_.find(kChunkStoppedText), std::string::npos) << result_;
    close(fds_[0]);
    fds_[0] = -1;
    // done_ is reused by the next case.
    done_ = false;
    EXPECT_EQ(Run("after = 1 + 1"), "") << "the state runs the next chunk";
  }
}

TEST_F(ClientChunkTsan, ClosedClientWithUnreadInputIsStillThere) {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  // The loop ends on its own. An empty result shows that unread input kept the closed client
  // counted as present.
  Start("for i = 1, 2e7 do end");
  ASSERT_EQ(write(fds_[1], "next chunk", 10), 10);
  close(fds_[1]);
  fds_[1] = -1;
  runner_.join();
  EXPECT_EQ(result_, "") << "what the client sent before it closed is still to be served";
}

using DevelopmentLines = LuaFixture;

TEST_F(DevelopmentLines, AStatementLineIsClosedAfterItsLineEnd) {
  struct Case {
    const char* line;
  } cases[] = {{":gen:freq 100\n"}, {":gen:freq 100\r\n"}, {":gen:freq 100"}, {":gen:freq 100;\n"}};
  // With a newline, CRLF, no line end or a trailing semicolon, the statement is closed: the prompt
  // stays ">> " until the block ends, then the one call is recorded with its numeric argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    calls.clear();
    std::string reply;
    ASSERT_EQ(InterpretLine("for i = 1, 1 do\n", &reply, L), 0);
    EXPECT_EQ(reply, ">> ");
    ASSERT_EQ(InterpretLine(c.line, &reply, L), 0);
    EXPECT_EQ(reply, ">> ");
    ASSERT_EQ(InterpretLine("end\n", &reply, L), 0);
    EXPECT_EQ(reply, "> ");
    EXPECT_EQ(calls, (std::vector<RecordedCall>{{":gen:freq", {"n:100"}}}));
  }
  // A line of the colon alone is an empty statement.
  std::string reply;
  ASSERT_EQ(InterpretLine("do\n", &reply, L), 0);
  ASSERT_EQ(InterpretLine(":\n", &reply, L), 0);
  ASSERT_EQ(InterpretLine("end\n", &reply, L), 0);
  EXPECT_EQ(reply, "> ");
}

TEST(LuaReplyTextTsan, ACopyIsNeverHalfOfOneAnswerAndHalfOfAnother) {
  const std::string a(1000, 'a');
  const std::string b(700, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      StoreLuaReplyText(a.data(), a.size());
      StoreLuaReplyText(b.data(), b.size());
    }
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    char copy[kLuaReplyTextBytes];
    size_t n = CopyLuaReplyText(copy, sizeof copy);
    std::string text(copy, n);
    // An empty copy is allowed; any other copy must be one whole answer.
    if (!text.empty() && text != a && text != b) ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
  // An answer longer than the buffer is cut to it.
  std::string longer(3000, 'c');
  StoreLuaReplyText(longer.data(), longer.size());
  char copy[kLuaReplyTextBytes];
  // The cut leaves the copy one byte short of the buffer.
  EXPECT_EQ(CopyLuaReplyText(copy, sizeof copy), kLuaReplyTextBytes - 1);
}

}  // namespace
