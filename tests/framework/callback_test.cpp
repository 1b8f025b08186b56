/*
 * Tests the registry that routes dispatcher messages by command code to subscribed callbacks, and
 * the callback base class that copies messages into slots and queues them. Each Recorder appends
 * "name:code" to the shared g_calls, so a test checks who was called and in what order; the
 * Registry fixture empties that list before each test. Msg builds a local message of a chosen code
 * and length in an aligned stack buffer. LogCapture turns the registry's and base class's error
 * lines into strings the tests compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/callback.h"
#include "framework/queue.h"
#include "log_capture.h"

namespace {

// Shared by every Recorder; only the Registry fixture clears it, so the DispatcherCallback tests
// leave it alone.
std::vector<std::string> g_calls;

class Recorder : public DISPATCHER_CALLBACK {
 public:
  explicit Recorder(std::string name, int result = 0)
      : DISPATCHER_CALLBACK(4, 16), name_(std::move(name)), result_(result) {}
  int callback(DispatcherMessage* m) override {
    g_calls.push_back(name_ + ":" + std::to_string(MsgCommandCode(m)));
    return result_;
  }

 private:
  std::string name_;
  int result_;
};

struct Msg {
  // Eight 4-byte words aligned to 4 so the bytes can be viewed as a DispatcherMessage; the default
  // length 5 matches MsgLengthForPayloadBytes(0), a message with no payload.
  alignas(4) uint8_t raw[4 * 8] = {};
  explicit Msg(uint32_t code, uint16_t length = 5) {
    MsgSetHeader(get(), length, DEST_LOCAL, code);
  }
  DispatcherMessage* get() { return reinterpret_cast<DispatcherMessage*>(raw); }
};

class Registry : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  Callback registry;
};

TEST_F(Registry, BlockSubscribersComeBeforeExactOnes) {
  Recorder block("block"), exact("exact");
  // Registered exact first: order of delivery is still block, then exact.
  registry.add(0x1015, 0x3FFFFFFF, &exact);
  registry.add(0x1000, 0x3FFFFFC0, &block);
  Msg m(0x1015);
  EXPECT_EQ(registry.match(m.get()), 0);
  // 4117 is 0x1015 in decimal, the code each recorder prints; the block subscriber under 0x1000
  // runs first although it was added second.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"block:4117", "exact:4117"}));
}

TEST_F(Registry, KeyNotEndingIn00ReceivesOnlyItsCode) {
  Recorder r("r");
  registry.add(0x1010, 0x3FFFFFFF, &r);
  LogCapture log(LOG_ERROR);
  Msg other(0x1011);
  EXPECT_EQ(registry.match(other.get()), -1);
  // Offset 7 is just past the "Error: " prefix that the unknown-code test also checks.
  EXPECT_EQ(log.Take().find("match"), 7u);
  Msg own(0x1010);
  EXPECT_EQ(registry.match(own.get()), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"r:4112"});
}

TEST_F(Registry, UnknownCodeIsReportedAndDropped) {
  LogCapture log(LOG_ERROR);
  Msg m(0x777);
  EXPECT_EQ(registry.match(m.get()), -1);
  std::string printed = log.Take();
  EXPECT_EQ(printed.rfind("Error: match:", 0), 0u);
  // The printed line gives the system and command fields as eight-digit hex.
  EXPECT_NE(printed.find("sys 0x00000000 cmd 0x00000777 not found\n"), std::string::npos);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Registry, BothRegistrationsDeliverTwiceAndBlockCodeOnce) {
  Recorder r("r");
  // One recorder under both a block key and the exact key, so a code matching both lookups reaches
  // it twice.
  registry.add(0x2000, 0x3FFFFF00, &r);
  registry.add(0x2001, 0x3FFFFFFF, &r);
  Msg m(0x2001);
  registry.match(m.get());
  EXPECT_EQ(g_calls.size(), 2u);
  g_calls.clear();
  // A code whose low 8 bits are 0 has the same key for both lookups: one delivery.
  Msg b(0x2000);
  registry.match(b.get());
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Registry, ResultIsNegatedSumOfLastChainResults) {
  Recorder blockFail("b", 2), exactFail("e", 3);
  registry.add(0x3000, 0x3FFFFF00, &blockFail);
  registry.add(0x3005, 0x3FFFFFFF, &exactFail);
  LogCapture log(LOG_ERROR);
  Msg m(0x3005);
  // The two chains fail with 2 and 3; the registry sums them and negates: -(2+3) = -5.
  EXPECT_EQ(registry.match(m.get()), -5);
  EXPECT_NE(log.Take().find("match callback failed"), std::string::npos);
}

TEST_F(Registry, RemovingChainMembersKeepsOrder) {
  Recorder a("a"), b("b"), c("c");
  // Three recorders chained on one key in registration order, so removal can be tested at the
  // head, inside and at the end.
  for (Recorder* r : {&a, &b, &c}) registry.add(0x4001, 0x3FFFFFFF, r);
  EXPECT_EQ(registry.remove(&a), 0);  // head with followers
  Msg m(0x4001);
  registry.match(m.get());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b:16385", "c:16385"}));
  g_calls.clear();
  EXPECT_EQ(registry.remove(&c), 0);  // inside the chain
  registry.match(m.get());
  EXPECT_EQ(g_calls, std::vector<std::string>{"b:16385"});
  EXPECT_EQ(registry.remove(&b), 0);  // last entry: key leaves the table
  EXPECT_EQ(registry.remove(&b), -1);
  LogCapture log(LOG_ERROR);
  // With the last entry gone the code is unknown again, and find reports the missing callback as
  // an error.
  EXPECT_EQ(registry.match(m.get()), -1);
  EXPECT_EQ(registry.find(&b), nullptr);
  EXPECT_NE(log.Take().find("Error: find:"), std::string::npos);
}

TEST_F(Registry, OneRemoveCallPerRegistration) {
  Recorder r("r");
  registry.add(0x5001, 0x3FFFFFFF, &r);
  registry.add(0x5002, 0x3FFFFFFF, &r);
  EXPECT_EQ(registry.find(&r), &r);
  EXPECT_EQ(registry.remove(&r), 0);
  // Two registrations need two removes: after the first, the second still finds r.
  EXPECT_EQ(registry.find(&r), &r);
  EXPECT_EQ(registry.remove(&r), 0);
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(registry.find(&r), nullptr);
}

TEST(CommandWordMasks, RotateIntoCodeForm) {
  EXPECT_EQ(CommandWordToCodeForm(0xFFFFFFFF), 0xFFFFFFFFu);
  // The results fit a right rotation by two: 0xFFFFFC03 shifted right gives 0x3FFFFF00 and its low
  // bits 11 land in bits 31 and 30, which the 0x3FFFFFFF mask drops.
  EXPECT_EQ(CommandWordToCodeForm(0xFFFFFC03) & 0x3FFFFFFF, 0x3FFFFF00u);
  EXPECT_EQ(CommandWordToCodeForm(0xFFFFFF03) & 0x3FFFFFFF, 0x3FFFFFC0u);
  EXPECT_EQ(CommandWordToCodeForm(0x1015u << 2), 0x1015u);
}

class Slots : public DISPATCHER_CALLBACK {
 public:
  Slots(uint32_t n, uint32_t words) : DISPATCHER_CALLBACK(n, words) {}
  int callback(DispatcherMessage*) override { return 0; }
};

TEST(DispatcherCallback, CapturesIntoLowestFreeSlotUntilFull) {
  // 64 slots of 64 words; the 65th capture must fail and freeing one slot must make exactly that
  // slot the next one handed out.
  Slots s(64, 64);
  Msg m(0x1234, 6);
  MsgSetPayloadWord(m.get(), 0, 0xCAFEBABE);
  std::vector<DispatcherSlot*> taken;
  for (int i = 0; i < 64; ++i) {
    DispatcherSlot* slot = s.CaptureDispatcherMessage(m.get());
    ASSERT_NE(slot, nullptr);
    taken.push_back(slot);
  }
  EXPECT_EQ(DISPATCHER_CALLBACK::GetMessageCmd(taken[5]), 0x1234u);
  EXPECT_EQ(DISPATCHER_CALLBACK::GetMessageLength(taken[5]), 6u);
  EXPECT_EQ(DISPATCHER_CALLBACK::GetMessageWord(taken[5], 0), 0xCAFEBABEu);
  {
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(s.CaptureDispatcherMessage(m.get()), nullptr);
    // The refusal names slots in use and slot count, then the message's command and its length.
    EXPECT_EQ(log.Take(),
              "DISPATCHER_CALLBACK::CaptureDispatcherMessage buff err 64 64\n\t\tCmd 0x00001234, Len    6\n");
  }
  s.ReleaseDispatcherMessage(taken[10]);
  EXPECT_EQ(s.CaptureDispatcherMessage(m.get()), taken[10]);
}

TEST(DispatcherCallback, SlotGrowsForLongMessageAndKeepsItsSize) {
  // A 100-word message is longer than the 64-word slots, so the slot is enlarged to 100 and keeps
  // that capacity after release and reuse by a small message.
  Slots s(2, 64);
  std::vector<uint32_t> raw(100, 0);
  auto* m = reinterpret_cast<DispatcherMessage*>(raw.data());
  MsgSetHeader(m, 100, DEST_LOCAL, 0x99);
  MsgSetPayloadWord(m, 95, 0x5A5A5A5A);
  DispatcherSlot* slot = s.CaptureDispatcherMessage(m);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->capacity, 100u);
  EXPECT_EQ(DISPATCHER_CALLBACK::GetMessageWord(slot, 95), 0x5A5A5A5Au);
  s.ReleaseDispatcherMessage(slot);
  Msg small(0x98);
  EXPECT_EQ(s.CaptureDispatcherMessage(small.get()), slot);
  EXPECT_EQ(slot->capacity, 100u);
}

TEST(DispatcherCallback, OverlongMessageRefusedWithoutTakingASlot) {
  Slots s(2, 64);
  Msg m(0x99);
  // 8192 words is refused before a slot is taken, so no slot is left in use.
  MsgSetLength(m.get(), 8192);
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(s.CaptureDispatcherMessage(m.get()), nullptr);
  EXPECT_EQ(log.Take(), "DISPATCHER_CALLBACK::CaptureDispatcherMessage len err 8192\n");
  EXPECT_EQ(s.SlotsInUse(), 0u);
}

TEST(DispatcherCallback, SlotRefusedByFullQueueIsGivenBack) {
  Slots s(8, 16);
  // Three places hold two entries, as in the queue tests; the third capture's slot is released
  // when the put fails.
  QUEUE q(sizeof(DispatcherSlot*), 3, 0);  // holds 2
  Msg m(0x42);
  EXPECT_EQ(s.CaptureAndQueue(m.get(), &q), 0);
  EXPECT_EQ(s.CaptureAndQueue(m.get(), &q), 0);
  EXPECT_EQ(s.CaptureAndQueue(m.get(), &q), -1);
  EXPECT_EQ(s.SlotsInUse(), 2u) << "the refused message's slot is free again";
}

}  // namespace
