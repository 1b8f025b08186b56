// Screen and scripting commands end to end: a TCP client of the engine, the
// peer simulator on the other side.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"

namespace {

// The greeting the engine sends when a client connects, which is also the answer to :lua:header.
const std::string kHeader = "7Q00 RCI Based upon Lua 5.1.3";

class PeerScreens : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<EngineProcess>();
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    client = std::make_unique<RciClient>(port);
    // Checking the greeting consumes it, so the tests' replies stay lined up with their queries.
    ASSERT_EQ(client->ReadReply(), kHeader + "\n\n# ");
  }
  void TearDown() override {
    client.reset();
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;
  int port = 0;
};

TEST_F(PeerScreens, VersionScreenIsShownAndTheNextStatementWaitsForIt) {
  auto& sim = *engine->sim;
  // Once the simulator's automatic answer is removed, the screen command is not completed until
  // the test sends LUA_CMD_COMPLETE itself.
  sim.RemoveAnswer(cmd::GENERAL_SHOW_SCREEN);  // this peer reports the screen when told below
  size_t from = sim.ReceivedCount();
  EXPECT_EQ(client->Query(":screen:version\n"), "\n# ");
  auto shown = sim.WaitFor(cmd::GENERAL_SHOW_SCREEN, 5000, from);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->Destination(), 1u);
  EXPECT_EQ(shown->Text(0), "/opt/kova/screens/5 - UTIL/3 - VERSION");
  EXPECT_EQ(shown->Length(), 26u);

  ASSERT_TRUE(client->Send(":lua:header\n"));
  // An empty read after 300 ms shows that the next statement is held back.
  EXPECT_EQ(client->ReadReply(300), "") << "waits for the screen's completion";
  // The completion names the command it finishes.
  ASSERT_TRUE(sim.Send(cmd::LUA_CMD_COMPLETE, {cmd::GENERAL_SHOW_SCREEN}));
  EXPECT_EQ(client->ReadReply(), kHeader + "\n\n# ");
}

TEST_F(PeerScreens, PrintKeyQueryAndClientText) {
  auto& sim = *engine->sim;
  size_t from = sim.ReceivedCount();
  EXPECT_EQ(client->Query(":scripting:screen:print 3,5,\"Hi\"\n"), "\n# ");
  auto print = sim.WaitFor(cmd::GENERAL_SCRIPT_PRINT, 5000, from);
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(print->Word(0), 3u);
  EXPECT_EQ(print->Word(1), 5u);
  // The text starts at payload byte 8 after a 16-byte header, so raw[16 + 10] is the byte just
  // after "Hi", where the terminating NUL must be.
  EXPECT_EQ(print->Text(8), "Hi");
  ASSERT_GT(print->raw.size(), 16u + 10u);
  EXPECT_EQ(print->raw[16 + 10], 0) << "the text's NUL";

  // Presets the peer's answer to the getkey request, which the query then returns.
  sim.SetAnswerText(cmd::GENERAL_SCRIPT_GETKEY, "12");
  EXPECT_EQ(client->Query("RciResult = :scripting:getkey?\n"), "12\n\n# ");
  EXPECT_EQ(client->Query(":scripting:rci:resp\n"), "RCI_RESP no longer needed.\n\n# ");
}

TEST_F(PeerScreens, PeerAsksForScreenPaths) {
  auto& sim = *engine->sim;
  // An unknown name, :screen:analyzer, answers "Invalid Screen Name" instead of a path.
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {":screen:version", "/opt/kova/screens/5 - UTIL/3 - VERSION"},
      {":screen:analyzer", "Invalid Screen Name"},
  };
  for (const auto& c : cases) {
    size_t from = sim.ReceivedCount();
    ASSERT_TRUE(sim.SendText(0x1001F, {0}, c.name));
    auto answer = sim.WaitFor(cmd::GENERAL_FIND_SCREEN_PATH, 5000, from);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->Text(0), c.path);
    // The expected length grows by one for every four characters of the path. For example,
    // "Invalid Screen Name" has 19 characters, which gives 17 + 4 = 21.
    EXPECT_EQ(answer->Length(), 17 + std::string(c.path).size() / 4);
  }
}

TEST_F(PeerScreens, APeerLineWritesToTheConnectedClient) {
  auto& sim = *engine->sim;
  constexpr uint32_t kReply = 0x80001D;
  size_t from = sim.ReceivedCount();
  // The peer sends a line for the engine to run, naming kReply as its reply code. The
  // acknowledgement arrives under kReply, and the line's output reaches the client ahead of the
  // next query's answer.
  ASSERT_TRUE(sim.SendText(cmd::GENERAL_RCI_LINE, {kReply}, ":scripting:rci:cmd"));
  ASSERT_TRUE(sim.WaitFor(kReply, 5000, from).has_value());
  EXPECT_EQ(client->Query(":lua:header\n"), "RCI_CMD no longer needed.\n" + kHeader + "\n\n# ");
}

}  // namespace
