// The engine's SPI service, A/D polls and ":spi:" commands, seen from the peer
// simulator and an RCI client.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "rci_client.h"

namespace {

class EngineHardware : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<EngineProcess>();
    ASSERT_TRUE(engine->Start());
    port = engine->RciPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(engine->sim->WaitConnected(5000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
  }
  std::unique_ptr<EngineProcess> engine;
  int port = 0;
};

// The simulated converter answers 0x800 on every channel: 2.5 V, 200 degrees.
TEST_F(EngineHardware, TemperaturePollScheduledByThePeerReportsToThePeer) {
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x100046, {2, 500000}));
  auto reading = engine->sim->WaitFor(0x40001B, 10000, from);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->Destination(), 1);
  EXPECT_EQ(reading->Float(0), 200.0f);
  ASSERT_TRUE(engine->sim->Send(0x100047));
}

TEST_F(EngineHardware, ExternalReferenceOverRci) {
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_FALSE(client.ReadReply().empty());
  EXPECT_EQ(client.Query(":spi:ext:ref?\n"), "0\n\n# ");
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(client.Query(":spi:ext:ref 1\n"), "\n# ");
  auto echo = engine->sim->WaitFor(0x10002C, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
  EXPECT_EQ(client.Query(":spi:ext:ref?\n"), "1\n\n# ");
  EXPECT_EQ(client.Query(":spi:debug:ver?\n"), "0\n\n# ");
}

}  // namespace
