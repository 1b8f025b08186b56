// The RCI server over a real TCP connection to the engine, with the peer simulator.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"

namespace {

// The reply to :lua:header; a reply to a client ends with "\n" and then the prompt "\n# ".
const std::string kHeader = "7Q00 RCI Based upon Lua 5.1.3";

// Each test gets its own engine process and the same fixed start-up.
class Rci : public testing::Test {
 protected:
  void SetUp() override { StartEngine({}); }
  void StartEngine(std::vector<std::string> args) {
    engine = std::make_unique<EngineProcess>(std::move(args));
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    // The peer's RCI lines are served once every command table is registered.
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  // Closing the peer link makes the engine exit; it must exit with 0 and print no sanitizer
  // report.
  void TearDown() override {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  std::unique_ptr<EngineProcess> engine;
  int port = 0;
};

TEST_F(Rci, BannerRepliesAndPrompts) {
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply(), kHeader + "\n\n# ");
  // A boolean result, plain Lua, a syntax error and an unknown command each answer only the
  // prompt.
  struct Case {
    const char* chunk;
    std::string reply;
  } cases[] = {
      {":lua:header\n", kHeader + "\n\n# "},
      {"RciResult = 2.5\n", "2.5\n\n# "},
      {"RciResult = true\n", "\n# "},
      {"x = 1 + 1\n", "\n# "},
      {"this is ( not lua\n", "\n# "},
      {":no:such:command 3\n", "\n# "},
      {":lua:header; y = 2\n", kHeader + "\n\n# "},
  };
  // Query waits for each prompt, so the chunks run one after another on the same connection.
  for (const auto& c : cases) EXPECT_EQ(client.Query(c.chunk), c.reply) << c.chunk;
}

TEST_F(Rci, ChunkOf255BytesRuns_256ClosesAndTheNextClientIsServed) {
  {
    RciClient client(port);
    ASSERT_FALSE(client.ReadReply().empty());
    std::string chunk = "RciResult = 7 --";
    // "RciResult = 7 --" is 16 bytes, so 239 'x' pad it to 255; the padding is a Lua comment and
    // the result stays 7.
    chunk += std::string(255 - chunk.size(), 'x');
    ASSERT_EQ(chunk.size(), 255u);
    EXPECT_EQ(client.Query(chunk), "7\n\n# ");
    // 16 + 240 = 256 bytes, one more than the chunk that still runs.
    std::string full = "RciResult = 8 --" + std::string(240, 'y');
    ASSERT_EQ(full.size(), 256u);
    ASSERT_TRUE(client.Send(full));
    EXPECT_TRUE(client.WaitClosed()) << "a read that fills all 256 bytes closes the connection";
  }
  // The first client was destroyed at the end of the block, so this one must get its banner.
  RciClient next(port);
  EXPECT_EQ(next.ReadReply(), kHeader + "\n\n# ");
  EXPECT_EQ(next.Query(":lua:header\n"), kHeader + "\n\n# ");
}

TEST_F(Rci, IdnUsesThePeersSerialAndTheBrandingFile) {
  // The serial arrives asynchronously, so *idn? is polled until it shows up.
  ASSERT_TRUE(engine->sim->SendText(0x10022, {0}, "ABC123"));
  RciClient client(port);
  client.ReadReply();
  std::string idn;
  for (int i = 0; i < 100; ++i) {
    idn = client.Query("*idn?\n");
    if (idn.find("ABC123") != std::string::npos) break;
  }
  EXPECT_EQ(idn.rfind("Veltrano, 7Q50, ABC123, 0, ", 0), 0u) << idn;
  // The last five characters are the blank, the reply's newline and the prompt.
  EXPECT_EQ(idn.substr(idn.size() - 5), " \n\n# ") << "the text ends with one blank";

  std::string folder = engine->Root() + "/opt/kova/database";
  // The folder is quoted for the shell because the root is a temporary path.
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  // Fifteen filler characters put the text at index 15; with fourteen (below) the maker falls
  // back.
  std::ofstream(folder + "/talor.txt") << "xxxxxxxxxxxxxxxTALOR logo\nsecond line\n";
  // The branding needs the second hardware model for its own model text; on
  // the first model only the maker changes.
  idn = client.Query("*idn?\n");
  EXPECT_EQ(idn.rfind("PELSARO, 7Q50, ABC123, 0, ", 0), 0u) << idn;
  std::ofstream(folder + "/talor.txt") << "xxxxxxxxxxxxxxTALOR logo\n";  // index 14
  idn = client.Query("*idn?\n");
  EXPECT_EQ(idn.rfind("Veltrano, ", 0), 0u) << idn;

  // The peer's identification text: fields 2 and 3-4 of A,B,C,D.
  ASSERT_TRUE(engine->sim->SendText(0x100FA, {0}, "A,B,C,D"));
  // The peer's text is also applied asynchronously, hence the same polling.
  for (int i = 0; i < 100; ++i) {
    idn = client.Query("*idn?\n");
    if (idn.find("B, C-D") != std::string::npos) break;
  }
  EXPECT_EQ(idn.rfind("Veltrano, 7Q50, B, C-D, ", 0), 0u) << idn;
}

TEST_F(Rci, ResetWaitsForThePeersCompletion) {
  RciClient client(port);
  client.ReadReply();
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(client.Query("*rst\n"), "\n# ") << "answers at once";
  // The reset is passed on to the peer within five seconds of the reply.
  ASSERT_TRUE(engine->sim->WaitFor(cmd::SETUP_RST, 5000, from).has_value());
  // The simulator completes 0x100FC; the next statement runs after it.
  EXPECT_EQ(client.Query(":lua:header\n"), kHeader + "\n\n# ");
  auto received = engine->sim->Received();
  bool sawRst = false;
  // Scans every message since `from` for the reset command, not only the first one matched.
  for (size_t i = from; i < received.size(); ++i) sawRst |= received[i].Code() == cmd::SETUP_RST;
  EXPECT_TRUE(sawRst);
}

TEST_F(Rci, ErrorQueryGoesToThePeersConsole) {
  RciClient client(port);
  client.ReadReply();
  size_t from = engine->sim->ReceivedCount();
  // The reply to the client is only the prompt; the error text goes to the peer's console instead.
  EXPECT_EQ(client.Query(":system:error?\n"), "\n# ");
  auto print = engine->sim->WaitFor(cmd::GENERAL_PRINT, 5000, from);
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(print->Text(), "0, \"No Error\"\n");
}

TEST_F(Rci, PeerLinesSilentDevelopmentAndReset) {
  auto& sim = *engine->sim;
  // Passed as the first word of each line and used as the code of the engine's reply.
  constexpr uint32_t kReply = 0x80001D;
  // Silent lines: a result, an empty reply for an unknown command, nothing for plain Lua.
  size_t from = sim.ReceivedCount();
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header"));
  auto reply = sim.WaitFor(kReply, 5000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Text(), kHeader + "\n");
  from = sim.ReceivedCount();
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, "x = 5"));
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":no:such"));
  reply = sim.WaitFor(kReply, 5000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Text(), "") << "the unknown command's empty reply; the plain Lua line got none";

  // Development lines: a three-line loop.
  const char* lines[] = {"for i = 1, 2 do\n", "print(i)\n", "end\n"};
  // ">> " while the loop is still open, "> " once the chunk is complete and has run.
  const char* replies[] = {">> ", ">> ", "> "};
  for (int k = 0; k < 3; ++k) {
    from = sim.ReceivedCount();
    ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE_DEV, {kReply}, lines[k]));
    reply = sim.WaitFor(kReply, 5000, from);
    ASSERT_TRUE(reply.has_value()) << k;
    EXPECT_EQ(reply->Text(), replies[k]) << k;
  }
  std::string printed;
  // All received messages are scanned, since prints can arrive before or after each reply.
  for (const auto& m : sim.Received())
    if (m.Code() == cmd::GENERAL_PRINT) printed += m.Text();
  EXPECT_NE(printed.find("1\n2\n"), std::string::npos) << printed;

  // A development syntax error that is not at the end answers the message and "\n>".
  from = sim.ReceivedCount();
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE_DEV, {kReply}, "x = = 1\n"));
  reply = sim.WaitFor(kReply, 5000, from);
  ASSERT_TRUE(reply.has_value());
  // Only the ending is checked; the message before it is the interpreter's own text.
  EXPECT_EQ(reply->Text().substr(reply->Text().size() - 2), "\n>");

  // A reset loses the scripts' globals.
  from = sim.ReceivedCount();
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header; RciResult = 1; kept = 1"));
  reply = sim.WaitFor(kReply, 5000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Text(), "1\n");
  // Sent without waiting; the next line must run after the reset has built a new state.
  ASSERT_TRUE(sim.Send(cmd::GENERAL_LUA_RESET));
  from = sim.ReceivedCount();
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":lua:header; RciResult = kept"));
  reply = sim.WaitFor(kReply, 5000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Text(), "") << "kept is nil in the new state";
}

// No fixture: the peer never answers the reset, so the engine's 300 ms completion wait is all that
// frees the interpreter.
TEST(RciSilentPeer, ResetGoesOnAfterTheBoundedWait) {
  EngineProcess engine({"--completion-timeout-ms", "300"});
  engine.sim->RemoveAnswer(cmd::SETUP_RST);
  ASSERT_TRUE(engine.Start());
  int port = engine.RciPort();
  ASSERT_GT(port, 0);
  RciClient client(port);
  client.ReadReply();
  EXPECT_EQ(client.Query("*rst\n"), "\n# ");
  // This blocks until the bounded wait gives up, then runs normally.
  EXPECT_EQ(client.Query(":lua:header\n"), kHeader + "\n\n# ") << "served after the wait gave up";
  // The engine logs that it gave up on the completion.
  EXPECT_TRUE(engine.WaitLine("RCI: no completion of command 0x100FC within 300 ms; going on without it"));
  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
}

}  // namespace
