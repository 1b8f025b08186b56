// How the engine process ends: SIGINT, SIGTERM and a peer that closes the
// link all run the one orderly shutdown (every service deleted, "main
// returning", exit status 0), whatever is running at the time. And what a
// killed process left behind is cleared at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"

namespace {

const std::string kHeaderReply = "7Q00 RCI Based upon Lua 5.1.3\n\n# ";
constexpr uint32_t kReply = 0x80001D;

enum class Running {
  Idle,
  BusyChunk,
  LongSleep,
  MetersAndReceivers,
  ThreadsHeldAtGates,
  ReceiveHeldWithInput,
  ModulationSwitchingOn
};
enum class StopBy { Sigint, Sigterm, PeerClose };

std::string Name(Running r) {
  switch (r) {
    case Running::Idle: return "Idle";
    case Running::BusyChunk: return "BusyChunk";
    case Running::LongSleep: return "LongSleep";
    case Running::MetersAndReceivers: return "MetersAndReceivers";
    case Running::ThreadsHeldAtGates: return "ThreadsHeldAtGates";
    case Running::ReceiveHeldWithInput: return "ReceiveHeldWithInput";
    case Running::ModulationSwitchingOn: return "ModulationSwitchingOn";
  }
  return "?";
}
std::string Name(StopBy s) {
  switch (s) {
    case StopBy::Sigint: return "Sigint";
    case StopBy::Sigterm: return "Sigterm";
    case StopBy::PeerClose: return "PeerClose";
  }
  return "?";
}

class Shutdown : public testing::TestWithParam<std::tuple<Running, StopBy>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.Start());
    port = engine.RciPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(engine.sim->WaitConnected(10000));
  }

  // A peer line that prints `mark` and then never ends by itself; returns
  // once the print has come, so the line is known to be running.
  void StartPeerLine(const std::string& mark, const std::string& rest) {
    size_t from = engine.sim->ReceivedCount();
    ASSERT_TRUE(engine.sim->SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header; print('" + mark + "'); " + rest));
    auto print = engine.sim->WaitFor(cmd::GENERAL_PRINT, 30000, from);
    ASSERT_TRUE(print.has_value());
    ASSERT_EQ(print->Text(), mark);
  }

  void Prepare(Running running) {
    switch (running) {
      case Running::Idle:
        return;
      case Running::BusyChunk:
        return StartPeerLine("busy", "while true do end");
      case Running::LongSleep:
        return StartPeerLine("sleeping", ":scripting:sleep 2147483647");
      case Running::MetersAndReceivers: {
        RciClient client(port);
        ASSERT_EQ(client.ReadReply(), kHeaderReply);
        for (const char* on : {":rfpow:state 1\n", ":rssi:state 1\n", ":rferr:state 1\n", ":afctr:state 1\n",
                               ":analyzer:state 1\n", ":scope:state 1\n", ":demod:state 1\n",
                               ":c4fsk:rx:state 5,1\n"})
          ASSERT_EQ(client.Query(on), "\n# ") << on;
        ASSERT_EQ(client.Query(":c4fsk:rx:state? 5\n"), "1\n\n# ");
        return;
      }
      case Running::ThreadsHeldAtGates: {
        // The bus receive thread and the RCI server, which main and the
        // server's own stop join.
        RciClient client(port);
        ASSERT_EQ(client.ReadReply(), kHeaderReply);
        ASSERT_EQ(client.Query(":debug:thread:state 12, 0\n"), "\n# ");
        ASSERT_EQ(client.Query(":debug:thread:state 37, 0\n"), "\n# ");
        return;  // the client goes: the server parks at its closed gate
      }
      case Running::ReceiveHeldWithInput: {
        // The receive thread held while the peer's messages wait on the link:
        // the pass it gets at the stop must end it, not read one and park again.
        RciClient client(port);
        ASSERT_EQ(client.ReadReply(), kHeaderReply);
        ASSERT_EQ(client.Query(":debug:thread:state 12, 0\n"), "\n# ");
        for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(engine.sim->Send(cmd::GENERAL_PING, {i}));
        return;
      }
      case Running::ModulationSwitchingOn: {
        // The peer switches the modulation chain on, as its start-up set-up
        // does: the chain waits a second for the digital modulation to stop
        // before it routes and announces its summer to the speaker, the
        // external audio output and the AF counter. The ping's answer says
        // the engine has taken the request (the link delivers in order).
        size_t from = engine.sim->ReceivedCount();
        ASSERT_TRUE(engine.sim->Send(cmd::MOD_ROUTE_ENABLE, {1}));
        ASSERT_TRUE(engine.sim->Send(cmd::GENERAL_PING, {41}));
        auto pong = engine.sim->WaitFor(cmd::GENERAL_PING, 30000, from);
        ASSERT_TRUE(pong.has_value());
        ASSERT_EQ(pong->Word(0), 42u);
        return;
      }
    }
  }

  void Stop(StopBy by) {
    switch (by) {
      case StopBy::Sigint: ASSERT_TRUE(engine.Signal(SIGINT)); break;
      case StopBy::Sigterm: ASSERT_TRUE(engine.Signal(SIGTERM)); break;
      case StopBy::PeerClose: engine.sim->CloseLink(); break;
    }
  }

  EngineProcess engine;
  int port = 0;
};

TEST_P(Shutdown, IsOrderlyAndEndsWithStatusZero) {
  const auto [running, by] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare(running));
  ASSERT_NO_FATAL_FAILURE(Stop(by));
  EXPECT_EQ(engine.WaitExit(), 0);
  const auto lines = engine.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "main returning"), lines.end()) << "no orderly shutdown";
  // What the services send one another while they go finds its receivers:
  // no "Error: match:... not found" line.
  for (const std::string& line : lines) EXPECT_EQ(line.find("not found"), std::string::npos) << line;
  // A signal's stop ends the link from this side: no word of the peer closing it.
  if (by != StopBy::PeerClose)
    for (const std::string& line : lines) EXPECT_EQ(line.find("the peer closed the link"), std::string::npos) << line;
  EXPECT_EQ(engine.Stderr().find("Sanitizer"), std::string::npos) << engine.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Shutdown,
    testing::Combine(testing::Values(Running::Idle, Running::BusyChunk, Running::LongSleep,
                                     Running::MetersAndReceivers, Running::ThreadsHeldAtGates,
                                     Running::ReceiveHeldWithInput, Running::ModulationSwitchingOn),
                     testing::Values(StopBy::Sigint, StopBy::Sigterm, StopBy::PeerClose)),
    [](const testing::TestParamInfo<std::tuple<Running, StopBy>>& info) {
      return Name(std::get<0>(info.param)) + "_" + Name(std::get<1>(info.param));
    });

// A signal that comes while the engine still tries to reach its peer ends it too.
TEST(ShutdownBeforeThePeer, ASignalEndsTheWaitForTheLink) {
  EngineProcess engine({"--peer", "127.0.0.1:1"});  // nothing listens there: every connect fails
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.WaitLine("main 39 socket_connect"));
  ASSERT_TRUE(engine.Signal(SIGTERM));
  EXPECT_EQ(engine.WaitExit(), 0);
  const auto lines = engine.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "main returning"), lines.end());
}

// A process id that no process has: a child that has ended and been reaped.
pid_t DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

void WriteFile(const std::string& path, const std::string& text = "x\n") {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  std::ofstream(path) << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Saves cut short by kill -9 leave "NAME.tmp.PID.N" beside the stored tables;
// the next start removes those of processes that are gone, and nothing else.
TEST(StaleSaves, TheNextStartRemovesTheTemporaryFilesOfAKilledProcess) {
  EngineProcess engine;
  const std::string root = engine.Root();
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getpid());  // a process that runs: its save may be under way
  const std::vector<std::string> stale = {
      "/opt/kova/database/rfgen_tr_data/data.txt.tmp." + dead + ".298",
      "/opt/kova/database/rfgen_tr_data/statistics.txt.tmp." + dead + ".299",
      "/opt/kova/database/playback/p25.rec.tmp." + dead + ".0",
      "/opt/kova/normalize/some_table/data.txt.tmp." + dead + ".17",
      "/opt/kova/statistics/active_time.txt.tmp." + dead + ".4",
  };
  const std::vector<std::string> kept = {
      "/opt/kova/database/rfgen_tr_data/data.txt.tmp." + live + ".1",
      "/opt/kova/database/rfgen_tr_data/notes.tmp.txt",
      "/opt/kova/database/rfgen_tr_data/data.txt.tmp." + dead,
      "/opt/kova/database/rfgen_tr_data/data.txt.tmp." + dead + ".x1",
      "/opt/kova/database/rfgen_tr_data/data.txt.tmp.12ab.1",
      "/opt/kova/Lua/Scripts/run.lua.tmp." + dead + ".1",  // not a folder of stored tables
  };
  for (const auto& f : stale) WriteFile(root + f);
  for (const auto& f : kept) WriteFile(root + f);
  // A link to a temporary name is not the engine's file.
  ASSERT_EQ(symlink("data.txt", (root + "/opt/kova/normalize/some_table/data.txt.tmp." + dead + ".18").c_str()), 0);

  ASSERT_TRUE(engine.Start());
  ASSERT_GT(engine.RciPort(), 0);
  for (const auto& f : stale) EXPECT_FALSE(Exists(root + f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(Exists(root + f)) << f;
  EXPECT_TRUE(Exists(root + "/opt/kova/normalize/some_table/data.txt.tmp." + dead + ".18"));
  const auto lines = engine.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "main removed 5 temporary files of unfinished saves"), lines.end());
  ASSERT_TRUE(engine.sim->WaitConnected(10000));
  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
}

}  // namespace
