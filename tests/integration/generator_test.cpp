// The generator service in the engine: start-up with seeded calibration
// tables, its messages from the peer and its ":gen:" commands over TCP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "engine_process.h"
#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
#include "rci_client.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class GeneratorEngine : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<EngineProcess>();
    // Tables 1-3 from the bench's detector, table 4 the TCXO code.
    const std::string& root = engine->Root();
    std::string saved = platform::GetSettings().root;
    platform::GetSettings().root = root;
    ASSERT_TRUE(platform::SeedGeneratorCalibration());
    platform::GetSettings().root = saved;
    const std::string tcxo = root + "/opt/kova/database/tcxo_data";
    ::mkdir(tcxo.c_str(), 0755);
    std::ofstream(tcxo + "/data.txt") << "1811\n";
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
    client = std::make_unique<RciClient>(port);
    ASSERT_TRUE(client->Connected());
    ASSERT_FALSE(client->ReadReply().empty());
  }
  void TearDown() override {
    client.reset();
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }

  std::string Q(const std::string& line) { return client->Query(line + "\n"); }
  // The codes of `codes` the peer received since `from`, in order.
  std::vector<uint32_t> PeerCodes(size_t from, const std::set<uint32_t>& codes) {
    std::vector<uint32_t> out;
    auto received = engine->sim->Received();
    for (size_t i = from; i < received.size(); ++i)
      if (codes.count(received[i].Code()) != 0) out.push_back(received[i].Code());
    return out;
  }
  // Waits until the service has taken everything the peer sent before: the
  // last message stores a fresh level state, which the query reads back.
  void Settle() {
    const int mark = 100 + marks_++;
    ASSERT_TRUE(engine->sim->Send(0x2008, {static_cast<uint32_t>(mark)}));
    const std::string want = std::to_string(mark) + "\n\n# ";
    for (int i = 0; i < 500 && Q(":gen:debug:lvl:state?") != want; ++i) {
    }
    ASSERT_EQ(Q(":gen:debug:lvl:state?"), want);
  }
  int marks_ = 0;

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;
  int port = 0;
};

TEST_F(GeneratorEngine, SeededTablesAnswerTheLoadSequencer) {
  size_t from = engine->sim->ReceivedCount();
  engine->sim->SetPeerState(8);
  auto status = engine->sim->WaitFor(0x10050, 20000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0) & 0x12u, 0u) << std::hex << status->Word(0);
  EXPECT_EQ(status->Word(0), 0x1FEu & ~0x12u & ~0x100u) << "the digitizer answers too";
}

TEST_F(GeneratorEngine, PeerMessagesAndCommands) {
  EXPECT_EQ(Q(":gen:tr:protection?"), "0\n\n# ");
  EXPECT_EQ(Q(":gen:freq 146.53"), "\n# ");
  EXPECT_EQ(Q(":gen:freq?"), "146.53\n\n# ");

  // From the peer: applied without an echo, in the unit in force.
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x2005, {1}));
  ASSERT_TRUE(engine->sim->Send(0x2003, {Bits(100.0f)}));
  ASSERT_TRUE(engine->sim->Send(0x2030, {1}));
  ASSERT_TRUE(engine->sim->Send(0x2006, {62}));
  ASSERT_TRUE(engine->sim->Send(0x2012, {100, Bits(100.0f), 2000, 1000}));
  Settle();
  EXPECT_EQ(Q(":gen:lvl:dbm?"), "-67\n\n# ");
  EXPECT_EQ(Q(":gen:atten?"), "17\n\n# ") << "0x2006 with 62 is refused";
  // The unit change reports the unit and the level; the level itself is not echoed.
  ASSERT_TRUE(engine->sim->WaitFor(0x2003, 5000, from).has_value());
  EXPECT_EQ(PeerCodes(from, {0x2003, 0x2005}), (std::vector<uint32_t>{0x2005, 0x2003}));
  EXPECT_TRUE(engine->WaitLine("GENERATOR::DecodeCal reply 2012 counts 100 points but carries 1"));
  EXPECT_TRUE(engine->WaitLine("GEN_INTERP::CmdTask GEN_SET_ATTEN 62 above 61 refused"));

  // From RCI: the unit is announced, then the level echoed.
  from = engine->sim->ReceivedCount();
  EXPECT_EQ(Q(":gen:lvl:dbm -60"), "\n# ");
  auto echo = engine->sim->WaitFor(0x2003, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), Bits(-60.0f));
  EXPECT_EQ(PeerCodes(from, {0x2003, 0x2005}), (std::vector<uint32_t>{0x2005, 0x2003}));
  EXPECT_EQ(Q(":gen:atten?"), "10\n\n# ");

  // The pad: from the peer the level is echoed, not the pad; from RCI both.
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x2014, {Bits(3.0f)}));
  Settle();
  ASSERT_TRUE(engine->sim->WaitFor(0x2003, 5000, from).has_value());
  EXPECT_EQ(PeerCodes(from, {0x2003, 0x2015}), (std::vector<uint32_t>{0x2003}));
  EXPECT_EQ(Q(":gen:extpad?"), "3\n\n# ");
  from = engine->sim->ReceivedCount();
  EXPECT_EQ(Q(":gen:extpad 0"), "\n# ");
  ASSERT_TRUE(engine->sim->WaitFor(0x2015, 5000, from).has_value());
  EXPECT_EQ(PeerCodes(from, {0x2003, 0x2015}), (std::vector<uint32_t>{0x2003, 0x2015}));

  // ":gen:port" sets the port three times: once itself, once per copy of 0x2002.
  from = engine->sim->ReceivedCount();
  EXPECT_EQ(Q(":gen:port 1"), "\n# ");
  ASSERT_TRUE(engine->sim->WaitFor(0x2002, 5000, from).has_value());
  for (int i = 0; i < 100 && PeerCodes(from, {0x2003}).size() < 3; ++i) Q(":gen:port?");
  EXPECT_EQ(PeerCodes(from, {0x2003}).size(), 3u);
  EXPECT_EQ(Q(":gen:port?"), "1\n\n# ");
  // Ports outside the three are refused before the relays move.
  EXPECT_EQ(Q(":gen:port 5"), "\n# ");
  ASSERT_TRUE(engine->sim->Send(0x2002, {7}));
  Settle();
  EXPECT_EQ(Q(":gen:port?"), "1\n\n# ");
  EXPECT_TRUE(engine->WaitLine(":gen:port err: port 5 refused"));
  EXPECT_TRUE(engine->WaitLine("GEN_INTERP::CmdTask GEN_PORTS_SET_GEN_PORT port 7 refused"));
}

// With the seeded tables loaded, the servo steers the bench's level detector
// to the T/R table's target and reports the lock.
TEST_F(GeneratorEngine, ServoLocksOnTheBench) {
  ASSERT_TRUE(engine->sim->Send(0x2016));
  for (int i = 0; i < 500 && Q(":gen:debug:cal:freq? 0") == "0\n\n# "; ++i) {
  }
  ASSERT_NE(Q(":gen:debug:cal:freq? 0"), "0\n\n# ") << "the T/R table did not load";
  ASSERT_TRUE(engine->sim->Send(0x2002, {0}));
  ASSERT_TRUE(engine->sim->Send(0x2007, {1}));
  ASSERT_TRUE(engine->sim->Send(0x2003, {Bits(-50.0f)}));
  ASSERT_TRUE(engine->sim->Send(0x2004, {1}));
  ASSERT_TRUE(engine->sim->Send(0x2025, {1}));
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(Q(":gen:debug:lvl:state 1"), "\n# ");
  ASSERT_TRUE(engine->sim->WaitFor(0x2026, 20000, from).has_value()) << "the servo did not lock";
  // Locked one count above the target: the readings stay within the lock window.
  const int first = std::stoi(Q(":gen:debug:lvl:det?"));
  EXPECT_GT(first, 100);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::stoi(Q(":gen:debug:lvl:det?")), first, 2);
}

}  // namespace
