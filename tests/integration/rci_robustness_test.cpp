// What a remote client or the peer can do to the engine: statements that must
// not crash it, chunks that never end, clients that queue, lines that come
// early, and the limits of the interpreter.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"

namespace {

const std::string kHeader = "7Q00 RCI Based upon Lua 5.1.3";
const std::string kHeaderReply = kHeader + "\n\n# ";
constexpr uint32_t kReply = 0x80001D;

class RciAbuse : public testing::Test {
 protected:
  void StartEngine(std::vector<std::string> args = {}) {
    engine = std::make_unique<EngineProcess>(std::move(args));
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
  }
  // Closes the link (the engine then shuts down) and checks that it ended well.
  void Stop() {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0) << "the engine did not end";
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  // A silent peer line and its reply text; "<none>" when no reply came.
  std::string PeerLine(const std::string& line) {
    size_t from = engine->sim->ReceivedCount();
    if (!engine->sim->SendText(cmd::GENERAL_RCI_LINE, {kReply}, line)) return "<not sent>";
    auto reply = engine->sim->WaitFor(kReply, 10000, from);
    return reply ? reply->Text() : "<none>";
  }
  std::unique_ptr<EngineProcess> engine;
  int port = 0;
};

TEST_F(RciAbuse, AssignmentsWithMoreVariablesThanValuesAreStatementErrors) {
  StartEngine();
  RciClient client(port);
  ASSERT_EQ(client.ReadReply(), kHeaderReply);
  for (const char* chunk : {"a, b = :x\n", "a, b = :;\n", "a, b = *;\n", "local l = 1 a, b, c = :x 1\n"}) {
    EXPECT_EQ(client.Query(chunk), "\n# ") << chunk;
    EXPECT_EQ(client.Query(":lua:header\n"), kHeaderReply) << "served on after " << chunk;
  }
  for (const char* line : {":x; a, b = :x", "*idn?; a, b = *;"}) {
    EXPECT_EQ(PeerLine(line), "") << line;
    EXPECT_EQ(PeerLine(":lua:header"), kHeader + "\n") << "served on after " << line;
  }
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->SendText(cmd::GENERAL_RCI_LINE_DEV, {kReply}, "a, b = :x\n"));
  auto dev = engine->sim->WaitFor(kReply, 10000, from);
  ASSERT_TRUE(dev.has_value());
  EXPECT_NE(dev->Text().find("more variables assigned than the RCI statement has values"), std::string::npos)
      << dev->Text();
  EXPECT_EQ(PeerLine(":lua:header"), kHeader + "\n");
  Stop();
}

// A chunk that never ends by itself, running when the engine is told to stop.
class RunawayChunk : public RciAbuse, public testing::WithParamInterface<const char*> {};

TEST_P(RunawayChunk, ShutdownEndsIt) {
  StartEngine();
  RciClient client(port);
  ASSERT_EQ(client.ReadReply(), kHeaderReply);
  ASSERT_TRUE(client.Send(GetParam()));
  // The peer's line waits behind it for the interpreter.
  ASSERT_TRUE(engine->sim->SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header"));
  EXPECT_EQ(client.ReadReply(300), "") << "still running";
  Stop();
}

// The peer's line that never ends holds the interpreter from when it printed.
void HoldTheInterpreter(EngineProcess& engine) {
  ASSERT_TRUE(
      engine.sim->SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header; print('looping') while true do end"));
  auto print = engine.sim->WaitFor(cmd::GENERAL_PRINT, 10000);
  ASSERT_TRUE(print.has_value());
  ASSERT_EQ(print->Text(), "looping");
}

TEST_F(RciAbuse, ShutdownEndsAPeerLineThatNeverEnds) {
  StartEngine();
  ASSERT_NO_FATAL_FAILURE(HoldTheInterpreter(*engine));
  // A client gets its banner at once, and its statement waits behind the line.
  RciClient client(port);
  ASSERT_EQ(client.ReadReply(), kHeaderReply);
  ASSERT_TRUE(client.Send(":lua:header\n"));
  EXPECT_EQ(client.ReadReply(300), "") << "waits behind the peer's line";
  Stop();
}

// Clients that queue while the interpreter is held and give up before they
// are served cost the server nothing that waits: the next one gets its
// banner while the interpreter is still held.
TEST_F(RciAbuse, ClientsThatGaveUpInTheQueueDoNotHoldUpTheNext) {
  StartEngine();
  ASSERT_NO_FATAL_FAILURE(HoldTheInterpreter(*engine));
  for (int i = 0; i < 100; ++i) {
    RciClient gaveUp(port);
    ASSERT_TRUE(gaveUp.Connected()) << i;
  }
  RciClient probe(port);
  EXPECT_EQ(probe.ReadReply(30000), kHeaderReply) << "the banner came behind 100 clients that gave up";
  ASSERT_TRUE(probe.Send(":lua:header\n"));
  EXPECT_EQ(probe.ReadReply(300), "") << "the statement waits behind the peer's line";
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Chunks, RunawayChunk,
                         testing::Values("while true do end\n", ":scripting:sleep 2147483647\n",
                                         "while true do :scripting:sleep 2147483647; end\n",
                                         "while true do pcall(function() while true do end end) end\n"));

TEST_F(RciAbuse, AClientThatGoesEndsItsChunkAndTheNextIsServed) {
  StartEngine();
  for (const char* chunk : {"while true do end\n", ":scripting:sleep 60000\n"}) {
    {
      RciClient runaway(port);
      ASSERT_EQ(runaway.ReadReply(), kHeaderReply);
      ASSERT_TRUE(runaway.Send(chunk));
      EXPECT_EQ(runaway.ReadReply(300), "") << "still running";
    }
    RciClient next(port);
    EXPECT_EQ(next.ReadReply(), kHeaderReply) << "after " << chunk;
    EXPECT_EQ(next.Query(":lua:header\n"), kHeaderReply);
  }
  EXPECT_EQ(PeerLine(":lua:header"), kHeader + "\n");
  Stop();
}

TEST_F(RciAbuse, PingsAreAnsweredWhileAStatementWaitsForACompletionThatNeverComes) {
  // No limit on the completion wait, and a peer that never completes the reset.
  engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--completion-timeout-ms", "0"});
  engine->sim->RemoveAnswer(cmd::SETUP_RST);
  ASSERT_TRUE(engine->Start());
  port = engine->RciPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(engine->sim->WaitConnected(30000));
  RciClient client(port);
  ASSERT_EQ(client.ReadReply(), kHeaderReply);
  EXPECT_EQ(client.Query("*rst\n"), "\n# ");
  ASSERT_TRUE(client.Send(":lua:header\n"));  // waits for the completion of the reset
  EXPECT_EQ(client.ReadReply(200), "") << "still waiting";
  auto& sim = *engine->sim;
  // A peer line now waits for the interpreter too; the status service must not.
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header"));
  for (uint32_t value : {100u, 200u, 300u}) {
    size_t from = sim.ReceivedCount();
    ASSERT_TRUE(sim.Send(cmd::GENERAL_PING, {value}));
    auto pong = sim.WaitFor(cmd::GENERAL_PING, 5000, from);
    ASSERT_TRUE(pong.has_value()) << "ping " << value << " not answered";
    EXPECT_EQ(pong->Word(0), value + 1);
  }
  // The completion releases the statement, then the peer's line runs.
  size_t from = sim.ReceivedCount();
  ASSERT_TRUE(sim.Send(cmd::LUA_CMD_COMPLETE, {0x100FC}));
  EXPECT_EQ(client.ReadReply(), kHeaderReply);
  auto reply = sim.WaitFor(kReply, 10000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Text(), kHeader + "\n");
  Stop();
}

TEST_F(RciAbuse, PeerLinesRightAfterTheLinkIsUpAllRunInOrder) {
  engine = std::make_unique<EngineProcess>();
  engine->sim->SetOnConnect([](peersim::PeerSimulator& sim) {
    for (uint32_t k = 1; k <= 10; ++k)
      sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header; RciResult = " + std::to_string(k));
  });
  ASSERT_TRUE(engine->Start());
  std::vector<std::string> replies;
  size_t from = 0;
  for (int k = 1; k <= 10; ++k) {
    auto reply = engine->sim->WaitFor(kReply, 20000, from);
    ASSERT_TRUE(reply.has_value()) << "reply " << k << " of 10 missing";
    replies.push_back(reply->Text());
    auto received = engine->sim->Received();
    for (size_t i = from; i < received.size(); ++i)
      if (received[i].Code() == kReply) {
        from = i + 1;
        break;
      }
  }
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(replies[k - 1], std::to_string(k) + "\n");
  Stop();
}

TEST_F(RciAbuse, APortInUseLeavesOnlyTheServerMissing) {
  // Take a port on the loopback address, where the engine binds by default.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  int busy = ntohs(addr.sin_port);
  engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--rci-port", std::to_string(busy)});
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(engine->sim->WaitConnected(30000));
  EXPECT_TRUE(engine->WaitLine("InterpServerInit cannot listen on 127.0.0.1 port " + std::to_string(busy) +
                               ": Address already in use"));
  EXPECT_EQ(PeerLine(":lua:header"), kHeader + "\n") << "the peer still has its interpreter";
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->SendText(cmd::GENERAL_RCI_LINE_DEV, {kReply}, "print(cmdfind ~= nil)\n"));
  auto dev = engine->sim->WaitFor(kReply, 10000, from);
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->Text(), "> ");
  auto print = engine->sim->WaitFor(cmd::GENERAL_PRINT, 5000, from);
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(print->Text(), "true") << "the dispatch script was loaded";
  Stop();
  close(taken);
}

TEST_F(RciAbuse, FiftyClientsConnectingAtOnceAreEachServedInTurn) {
  StartEngine();
  constexpr int kClients = 50;
  std::vector<std::unique_ptr<RciClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<RciClient>(port));
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      RciClient& c = *clients[i];
      if (c.Connected() && c.ReadReply(30000) == kHeaderReply &&
          c.Query("RciResult = " + std::to_string(i) + "\n", 30000) == std::to_string(i) + "\n\n# ")
        ++served;
      clients[i].reset();  // closing lets the next one in
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served.load(), kClients);
  Stop();
}

TEST_F(RciAbuse, TheInterpretersMemoryIsBounded) {
  StartEngine({"--lua-memory-mb", "16"});
  RciClient client(port);
  ASSERT_EQ(client.ReadReply(), kHeaderReply);
  EXPECT_EQ(client.Query("s = string.rep('x', 2^30)\n"), "\n# ");
  EXPECT_EQ(client.Query("ok, RciResult = pcall(string.rep, 'x', 2^25)\n"), "not enough memory\n\n# ");
  EXPECT_EQ(client.Query("RciResult = #string.rep('x', 2^20)\n"), "1048576\n\n# ");
  EXPECT_EQ(PeerLine(":lua:header"), kHeader + "\n");
  Stop();
}

// The address a client reaches: 127.0.0.2 is a loopback address too, but a
// server bound to 127.0.0.1 alone does not answer there.
bool Reachable(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &addr.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST_F(RciAbuse, TheSimulatedInstrumentListensOnTheLoopbackAddressUnlessTold) {
  StartEngine();
  EXPECT_TRUE(Reachable("127.0.0.1", port));
  EXPECT_FALSE(Reachable("127.0.0.2", port));
  Stop();
  StartEngine({"--rci-bind", "0.0.0.0"});
  EXPECT_TRUE(Reachable("127.0.0.2", port));
  Stop();
}

}  // namespace
