/*
 * Tests the dispatcher's message pool: its 600 buffers of 3750 words, the size limit, exhaustion
 * and recovery, a search that continues past the last buffer handed out, and the
 * release-after-send flag. A threaded test checks that changing an allocated buffer's flags while
 * others allocate never makes it free. The last test pins the big-endian byte layout of a message
 * header and the rule turning payload bytes into a length in words.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "framework/dispatcher_memory.h"
#include "log_capture.h"

namespace {

TEST(DispatcherMemory, BuiltWith600BuffersOf3750Words) {
  DISPATCHER_MEMORY pool;
  EXPECT_EQ(pool.BufferCount(), 600u);
  EXPECT_EQ(pool.BufferWords(), 3750u);
}

TEST(DispatcherMemory, RequestSizeLimit) {
  DISPATCHER_MEMORY pool;
  DispatcherMessage* m = nullptr;
  // Exactly 3750 words is accepted; the second argument 1 sets release-after-send besides
  // allocated.
  EXPECT_EQ(pool.Malloc(3750, 1, &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MsgFlags(m), MSG_FLAG_ALLOCATED | MSG_FLAG_RELEASE_AFTER_SEND);
  LogCapture log(LOG_ERROR);
  DispatcherMessage* big = nullptr;
  EXPECT_EQ(pool.Malloc(3751, 1, &big), -1);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(log.Take(), "DISPATCHER_MEMORY::Malloc message too big 3751\n");
}

TEST(DispatcherMemory, ExhaustionAndRecovery) {
  DISPATCHER_MEMORY pool;
  std::vector<DispatcherMessage*> held;
  std::set<DispatcherMessage*> distinct;
  for (int i = 0; i < 600; ++i) {
    DispatcherMessage* m = nullptr;
    // All 600 buffers taken, each a distinct address.
    ASSERT_EQ(pool.Malloc(10, 1, &m), 0) << i;
    held.push_back(m);
    distinct.insert(m);
  }
  EXPECT_EQ(distinct.size(), 600u);
  DispatcherMessage* m = nullptr;
  {
    LogCapture log(LOG_ERROR);
    // Exhaustion returns -2, unlike the -1 of an oversized request.
    EXPECT_EQ(pool.Malloc(10, 1, &m), -2);
    EXPECT_EQ(log.Take(),
              "DISPATCHER_MEMORY::Malloc allocation failure, buffers 600 used, words 10 , max size 3750\n");
  }
  ReleaseMessage(&pool, held[123]);
  // The only free buffer is the one just released, so it comes back.
  EXPECT_EQ(pool.Malloc(10, 1, &m), 0);
  EXPECT_EQ(m, held[123]);
  ReleaseMessage(&pool, nullptr);  // ignored
}

TEST(DispatcherMemory, RoundRobinEvenWhenTheFirstWasGivenBack) {
  DISPATCHER_MEMORY pool;
  DispatcherMessage *a = nullptr, *b = nullptr;
  ASSERT_EQ(pool.Malloc(5, 1, &a), 0);
  ReleaseMessage(&pool, a);
  ASSERT_EQ(pool.Malloc(5, 1, &b), 0);
  // After a is released the next allocation still moves on to another buffer rather than returning
  // to a.
  EXPECT_NE(a, b);
}

TEST(DispatcherMemory, BufferWithoutReleaseFlagStaysAllocated) {
  DISPATCHER_MEMORY pool;
  DispatcherMessage* m = nullptr;
  // Release argument 0: ReleaseMessage clears the queued flag but keeps the buffer allocated and
  // counted in use.
  ASSERT_EQ(pool.Malloc(5, 0, &m), 0);
  MsgSetFlags(m, MsgFlags(m) | MSG_FLAG_QUEUED);
  ReleaseMessage(&pool, m);
  EXPECT_EQ(MsgFlags(m), MSG_FLAG_ALLOCATED);
  EXPECT_EQ(pool.InUse(), 1u);
}

// The owner of an allocated buffer changes its flags (the builders' and the
// transmit thread's spare-word flag) while other threads' allocations search
// the pool and read the flags of every buffer: no allocation takes it.
TEST(DispatcherMemoryTsan, OwnersFlagsWhileOthersAllocate) {
  DISPATCHER_MEMORY pool;
  // One buffer free: every allocation's search passes the owned one.
  std::vector<DispatcherMessage*> held(pool.BufferCount());
  for (DispatcherMessage*& m : held) ASSERT_EQ(pool.Malloc(5, 1, &m), 0);
  // Freeing the last buffer leaves one free one, so every search has to pass the owned buffer.
  ReleaseMessage(&pool, held.back());
  DispatcherMessage* owned = held.front();
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    while (!stop) {
      // Sets and clears the spare-word flag without touching the allocated flag.
      MsgSetFlags(owned, static_cast<uint8_t>(MsgFlags(owned) | MSG_FLAG_SPARE_WORD));
      MsgSetFlags(owned, static_cast<uint8_t>(MsgFlags(owned) & ~MSG_FLAG_SPARE_WORD));
    }
  });
  for (int i = 0; i < 3000; ++i) {
    DispatcherMessage* m = nullptr;
    ASSERT_EQ(pool.Malloc(5, 1, &m), 0);
    ASSERT_NE(m, owned) << "an allocated buffer was handed out again";
    ReleaseMessage(&pool, m);
  }
  stop = true;
  owner.join();
  EXPECT_EQ(MsgFlags(owned) & MSG_FLAG_ALLOCATED, MSG_FLAG_ALLOCATED);
}

TEST(DispatcherMessage, HeaderIsBigEndianAndLengthRuleHolds) {
  alignas(4) uint8_t raw[64] = {};
  auto* m = reinterpret_cast<DispatcherMessage*>(raw);
  // 8 payload bytes give length 7, written big-endian as 00 07; the code word 0x01000040 is
  // 0x400010 shifted left by two, and the payload starts at byte 16 after four header words.
  MsgSetHeader(m, static_cast<uint16_t>(MsgLengthForPayloadBytes(8)), DEST_PEER, 0x400010);
  MsgSetPayloadWord(m, 0, 0x01020304);
  const uint8_t expected[] = {0x00, 0x07, 0x01, 0x00, 0x0F, 0xAD, 0x00, 0x00, 0, 0, 0, 0,
                              0x01, 0x00, 0x00, 0x40, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof expected),
            std::vector<uint8_t>(expected, expected + sizeof expected));
  EXPECT_EQ(MsgCommandCode(m), 0x400010u);
  // The asserted lengths fit four header words plus payload bytes divided by 4 rounded down plus
  // one: 0 bytes gives 5, 8 gives 4+2+1=7.
  EXPECT_EQ(MsgLengthForPayloadBytes(0), 5u);
  EXPECT_EQ(MsgLengthForPayloadBytes(8), 7u);
  EXPECT_EQ(MsgLengthForPayloadBytes(3), 5u);  // text of 3 bytes: one word
  EXPECT_EQ(MsgLengthForPayloadBytes(4), 6u);  // multiple of 4: one spare word
}

}  // namespace
