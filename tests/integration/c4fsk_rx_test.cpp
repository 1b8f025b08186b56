// The digital receive service and its commands in the engine process, on a
// system without the record/playback manager and on the standard one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_client_fixture.h"

namespace {

class C4fskRxEngine : public EngineClientTest {
 protected:
  void Start(bool otherSystem) {
    std::vector<std::string> args;
    if (otherSystem) args = {"--sim-preset", "0x29D00048=0x55"};
    engine = std::make_unique<EngineProcess>(args);
    Launch();
  }
  static std::string Is(const std::string& v) { return v + "\n\n# "; }
};

TEST_F(C4fskRxEngine, RecordRowsAnswerMinusOneWithoutTheManager) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  EXPECT_EQ(Q(":c4fsk:rx:start_record 1"), Is("-1"));
  EXPECT_EQ(Q(":c4fsk:rx:recplay_status?"), Is("-1"));
  // The receiver itself is there.
  Q(":c4fsk:rx:average:ber 0,150");
  EXPECT_EQ(Q(":c4fsk:rx:average:ber? 0"), Is("99"));
}

TEST_F(C4fskRxEngine, PeerRequestsReachTheReceiverAndTheManager) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  EXPECT_EQ(Q(":c4fsk:rx:recplay_status?"), Is("0"));
  ASSERT_TRUE(engine->sim->Send(0x8010D, {0, 250}));
  EXPECT_EQ(Until(":c4fsk:rx:average:ber? 0", "99"), Is("99"));
  // A message shorter than its request needs changes nothing.
  ASSERT_TRUE(engine->sim->Send(0x8010D, {0}));
  ASSERT_TRUE(engine->sim->Send(0x80110, {0, 7}));
  EXPECT_EQ(Until(":c4fsk:rx:average:time? 0", "7"), Is("7"));
  EXPECT_EQ(Q(":c4fsk:rx:average:ber? 0"), Is("99"));
  // The manager answers a playback request (the stored P25 volume is empty).
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x80190));
  auto answer = engine->sim->WaitFor(0x80195, 5000, from);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(client->Query(":c4fsk:rx:pattern 0,1\n"), "\n# ");
  EXPECT_EQ(Q(":c4fsk:rx:pattern? 0"), Is("1"));
}

}  // namespace
