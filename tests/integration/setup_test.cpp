// The setup service in the engine process: identity and housekeeping queries
// over TCP, answered by the peer simulator, and a USB save and recall of the
// stored data with the real tar in the engine's root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SetupEngine : public testing::Test {
 protected:
  // The folders are made parent first, because mkdir creates one level at a time; the table and
  // the active-time file must exist before Start so the engine finds them at launch.
  void SetUp() override {
    engine = std::make_unique<EngineProcess>();
    const std::string& root = engine->Root();
    for (const char* dir : {"/opt", "/opt/kova", "/opt/kova/database", "/opt/kova/database/extra_table",
                            "/opt/kova/normalize", "/opt/kova/statistics", "/var"})
      ::mkdir((root + dir).c_str(), 0755);
    // This is the content the recall in UsbSaveAndRecallThroughThePeer must restore.
    std::ofstream(root + "/opt/kova/database/extra_table/data.txt") << "3\n1\n2\n3\n";
    std::ofstream(root + "/opt/kova/statistics/active_time.txt") << "9006\n";
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0) << engine->Diagnosis();
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
  }
  void TearDown() override {
    // Closing the peer link is what ends the engine here, and it must then exit with status 0.
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  std::unique_ptr<EngineProcess> engine;
  int port = 0;
};

TEST_F(SetupEngine, QueriesAnsweredOverTcp) {
  engine->sim->SetAnswerText(0x10011, "CF 4.2");
  engine->sim->SetAnswerText(0x10049, "7");
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  // The greeting is read first so that each Query gets only its own reply.
  ASSERT_FALSE(client.ReadReply().empty());
  EXPECT_EQ(client.Query("RciResult = :options:man?\n"), "Veltrano\n\n# ");
  EXPECT_EQ(client.Query("RciResult = :setup:version:coldfire?\n"), "CF 4.2\n\n# ");
  EXPECT_EQ(client.Query("RciResult = :setup:battery:overload?\n"), "7\n\n# ");
  EXPECT_EQ(client.Query("RciResult = :setup:time:active?\n"), "    1 Days,   1 Hr,   1 Min,   0 Sec\n\n# ");
}

TEST_F(SetupEngine, UsbSaveAndRecallThroughThePeer) {
  const std::string table = engine->Root() + "/opt/kova/database/extra_table/data.txt";
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(cmd::DATABASE_USB_SAVE));
  ASSERT_TRUE(engine->sim->WaitFor(cmd::DATABASE_USB_SAVE, 20000, from).has_value());

  // The table is changed after the save so that the recall's restore is visible.
  std::ofstream(table) << "1\n9\n";
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(cmd::DATABASE_USB_RECALL));
  std::optional<peersim::Message> status;
  // Each wait looks only at messages after the last status seen; a status other than 8 waits
  // again, and a timeout ends the loop with no value.
  for (size_t at = from; (status = engine->sim->WaitFor(cmd::DATABASE_TRANSFER_STATUS, 20000, at)); ) {
    if (status->Word(0) == 8) break;
    at = engine->sim->ReceivedCount();
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0), 8u);
  // The recall brought back the saved contents, not the "1\n9\n" written after the save.
  EXPECT_EQ(Read(table), "3\n1\n2\n3\n");
}

}  // namespace
