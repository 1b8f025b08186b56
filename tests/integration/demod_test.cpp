// The demodulator service in the engine process, on a system whose FPGA
// reports another system version, then on the standard one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_client_fixture.h"

namespace {

// Message codes of the demodulator service on the peer link; kReply is the answer the tests count
// after state requests.
constexpr uint32_t kState = 0x80004, kConfig = 0x80005, kType = 0x80006, kDcPwr = 0x8000B, kOff = 0x8000E,
                   kReply = 0x8000F;

class DemodEngine : public EngineClientTest {
 protected:
  // With otherSystem set, the simulator preset makes the FPGA report another system version;
  // either way a fresh engine process is launched for the test.
  void Start(bool otherSystem) {
    std::vector<std::string> args;
    if (otherSystem) args = {"--sim-preset", "0x29D00048=0x55"};
    engine = std::make_unique<EngineProcess>(args);
    Launch();
  }
  // Until polls the query until it reads value; a query's answer ends with the "\n\n# " prompt.
  bool Answers(const std::string& query, const std::string& value) { return Until(query, value) == value + "\n\n# "; }
  size_t CountOf(uint32_t code, size_t from) {
    size_t n = 0;
    auto received = engine->sim->Received();
    for (size_t i = from; i < received.size(); ++i) n += received[i].Code() == code;
    return n;
  }
  // Polls every 2 ms for up to 10 s and succeeds only on an exact count, so a surplus reply also
  // fails.
  bool WaitCount(uint32_t code, size_t from, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountOf(code, from) < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return CountOf(code, from) == count;
  }
};

TEST_F(DemodEngine, OtherSystemAnswersAndKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(kState, {1}));
  ASSERT_TRUE(WaitCount(kReply, from, 1));
  ASSERT_TRUE(engine->sim->Send(kConfig, {3}));
  // The dcpwr change is sent after the config message, so waiting for its reading lets the state
  // and type be read after the earlier messages.
  ASSERT_TRUE(engine->sim->Send(kDcPwr, {1}));
  EXPECT_TRUE(Answers(":demod:dcpwr?", "1"));
  EXPECT_EQ(Q(":demod:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":demod:type?"), "20\n\n# ") << "0x80005 is ignored";
  EXPECT_EQ(CountOf(kReply, from), 1u) << "one reply, none from a load";

  // Well past the 64 message slots, in groups the 32-place queue takes: each slot is freed.
  from = engine->sim->ReceivedCount();
  // Seven groups of ten give 70 requests, more than the 64 slots. Waiting for each group's replies
  // (10, 20, … 70 in total) keeps at most ten queued.
  for (int group = 1; group <= 7; ++group) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(engine->sim->Send(kState, {1}));
    ASSERT_TRUE(WaitCount(kReply, from, 10 * group)) << group;
  }
  ASSERT_TRUE(engine->sim->Send(kDcPwr, {0}));
  EXPECT_TRUE(Answers(":demod:dcpwr?", "0"));
  EXPECT_EQ(Q(":demod:state?"), "0\n\n# ");

  // A refused type from a command sends no type broadcast.
  from = engine->sim->ReceivedCount();
  // Type 20 is refused and type 3 accepted, so exactly one type broadcast, carrying 3, is
  // expected.
  EXPECT_EQ(client->Query(":demod:type 20\n"), "\n# ");
  EXPECT_EQ(client->Query(":demod:type 3\n"), "\n# ");
  ASSERT_TRUE(WaitCount(kType, from, 1));
  auto received = engine->sim->Received();
  for (size_t i = from; i < received.size(); ++i)
    if (received[i].Code() == kType) {
      EXPECT_EQ(received[i].Word(0), 3u);
    }
}

TEST_F(DemodEngine, SwitchOffFlagOnTheStandardSystem) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  ASSERT_TRUE(engine->sim->Send(kConfig, {3}));
  ASSERT_TRUE(engine->sim->Send(kState, {1}));
  EXPECT_TRUE(Answers(":demod:state?", "1"));
  EXPECT_EQ(Q(":demod:type?"), "3\n\n# ");
  // Flag 0 must leave the demodulator on and flag 1 must switch it off; the dcpwr reading sent
  // between them shows the flag-0 message has been processed.
  ASSERT_TRUE(engine->sim->Send(kOff, {0}));
  ASSERT_TRUE(engine->sim->Send(kDcPwr, {1}));
  EXPECT_TRUE(Answers(":demod:dcpwr?", "1"));
  EXPECT_EQ(Q(":demod:state?"), "1\n\n# ") << "flag 0 does nothing";
  ASSERT_TRUE(engine->sim->Send(kOff, {1}));
  EXPECT_TRUE(Answers(":demod:state?", "0"));
}

}  // namespace
