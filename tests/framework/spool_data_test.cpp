/*
 * Exercises the SPOOL_DATA buffer pool from both ends: a producer copies fixed-length blocks into
 * free buffers with FillBuffer or FillBufferSpread, and a consumer takes filled buffers with
 * GetFilledBuffer and hands them back with FreeBuffer, which clears their fill count and tag. The
 * tests check the buffer layout, the ConfigQueue count limit and its reconfiguration rules, the
 * decimation counter, the length check, the drop count on a full queue, FreeBuffer's ownership
 * checks and the results with zero buffers. Each test builds its own pool, and LogCapture collects
 * the error lines to compare.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "framework/spool_data.h"
#include "log_capture.h"

namespace {

// Fills the vector with consecutive values from `first`, so a value read back shows which position
// it came from; Block(2048, 100) holds 100 to 2147.
std::vector<uint32_t> Block(uint32_t words, uint32_t first) {
  std::vector<uint32_t> b(words);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(SpoolData, LayoutHeaderThenDataThenTwoSpare) {
  SPOOL_DATA pool(15, 2048, 1);
  EXPECT_EQ(pool.BufferCount(), 15u);
  auto block = Block(2048, 100);
  ASSERT_EQ(pool.FillBuffer(block.data(), 2048, 7), 0);
  uint32_t* got = nullptr;
  ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
  // The first fill goes into buffer 0.
  EXPECT_EQ(got, pool.Buffer(0));
  EXPECT_EQ(got[0], 0u) << "the header word is the consumer's";
  // Data starts at word 1, so the last of the 2048 data words sits at index 2048 and holds 100 +
  // 2047 = 2147.
  EXPECT_EQ(got[1], 100u);
  EXPECT_EQ(got[2048], 2147u);
  // The tag is the last argument of FillBuffer; freeing the buffer sets the fill count back to 0
  // and the tag back to -1.
  EXPECT_EQ(pool.Tag(0), 7);
  pool.FreeBuffer(got);
  EXPECT_EQ(pool.FillCount(0), 0u);
  EXPECT_EQ(pool.Tag(0), -1);
}

TEST(SpoolData, CountAbove19IsRefused) {
  SPOOL_DATA pool(15, 64, 0);
  uint32_t* first = pool.Buffer(0);
  {
    LogCapture log(LOG_ERROR);
    pool.ConfigQueue(20, 64, 0);
    EXPECT_EQ(log.Take(), "SPOOL_DATA::ConfigQueue err[20 20]\n");
  }
  // A refused configuration leaves the pool as it was: the same count and the same buffer memory.
  EXPECT_EQ(pool.BufferCount(), 15u);
  EXPECT_EQ(pool.Buffer(0), first);
  pool.ConfigQueue(19, 64, 0);
  EXPECT_EQ(pool.BufferCount(), 19u);
}

TEST(SpoolData, SameConfigurationKeepsQueuedBuffersAndCounter) {
  SPOOL_DATA pool(4, 8, 0);
  pool.decimation = 2;
  auto block = Block(8, 1);
  // With decimation 2 the first of each pair of blocks is dropped, still answering 0.
  EXPECT_EQ(pool.FillBuffer(block.data(), 8, 0), 0);  // 1st: dropped
  EXPECT_EQ(pool.FillBuffer(block.data(), 8, 0), 0);  // 2nd: stored
  // Reconfiguring with the same parameters does not reset the pool, so the queued buffer and the
  // decimation counter survive.
  pool.ConfigQueue(4, 8, 0);
  EXPECT_EQ(pool.FillBuffer(block.data(), 8, 0), 0);  // 3rd: dropped (counter kept)
  uint32_t* got = nullptr;
  ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
  // Only the second block was stored, in buffer 0; buffer 1 stayed empty because the third block
  // was dropped.
  EXPECT_EQ(pool.FillCount(0), 8u);
  EXPECT_EQ(pool.FillCount(1), 0u);
}

TEST(SpoolData, DecimationKeepsEveryTwelfthBlock) {
  SPOOL_DATA pool(15, 16, 0);
  pool.decimation = 12;
  std::vector<int> stored;
  for (int i = 1; i <= 36; ++i) {
    auto block = Block(16, static_cast<uint32_t>(i));
    // Block i starts at value i and is tagged i, so the first word of each buffer taken shows
    // which block was kept.
    ASSERT_EQ(pool.FillBuffer(block.data(), 16, i), 0);
  }
  for (int k = 0; k < 3; ++k) {
    uint32_t* got = nullptr;
    ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
    stored.push_back(static_cast<int>(got[0]));
    pool.FreeBuffer(got);
  }
  EXPECT_EQ(stored, (std::vector<int>{12, 24, 36}));
}

TEST(SpoolData, WrongLengthBlocksAreDroppedUntouched) {
  SPOOL_DATA pool(15, 16, 0);
  auto block = Block(17, 1);
  // Blocks of 15 and 17 words against a length of 16 both answer 0 and reach no buffer.
  EXPECT_EQ(pool.FillBuffer(block.data(), 15, 0), 0);
  EXPECT_EQ(pool.FillBuffer(block.data(), 17, 0), 0);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(pool.FillCount(i), 0u);
}

TEST(SpoolData, FullQueueDropsTheChunkAndFreesItsBuffer) {
  SPOOL_DATA pool(15, 16, 0);
  auto block = Block(16, 1);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(pool.FillBuffer(block.data(), 16, i), 0) << i;
  // The filled queue holds 14; the 15th chunk is lost at once (no wait) and its
  // buffer stays usable, so every later chunk is refused the same way.
  EXPECT_EQ(pool.FillBuffer(block.data(), 16, 14), -4);
  EXPECT_EQ(pool.FillBuffer(block.data(), 16, 15), -4);
  EXPECT_EQ(pool.DropCount(), 2u);
  uint32_t busy = 0;
  // Counts the buffers that still hold data; 14 means the refused chunks left no buffer
  // half-claimed.
  for (uint32_t i = 0; i < 15; ++i) busy += pool.FillCount(i) != 0;
  EXPECT_EQ(busy, 14u) << "no buffer is stranded";
  // Once the consumer takes one, fills are queued again.
  uint32_t* got = nullptr;
  ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
  pool.FreeBuffer(got);
  EXPECT_EQ(pool.FillBuffer(block.data(), 16, 16), 0);
}

TEST(SpoolData, NoFreeBufferWhileConsumerHoldsThem) {
  SPOOL_DATA pool(3, 4, 0);
  auto block = Block(4, 1);
  // The two buffers are taken and never freed, so only the third buffer stays free for the
  // producer.
  uint32_t* held[2];
  for (auto& h : held) {
    ASSERT_EQ(pool.FillBuffer(block.data(), 4, 0), 0);
    ASSERT_EQ(pool.GetFilledBuffer(&h), 0);
  }
  ASSERT_EQ(pool.FillBuffer(block.data(), 4, 0), 0);
  // The free buffer is now filled too and the other two are held by the consumer, so no buffer is
  // left.
  EXPECT_EQ(pool.FillBuffer(block.data(), 4, 0), -4);
}

TEST(SpoolData, FreeBufferChecks) {
  SPOOL_DATA a(2, 4, 0), b(2, 4, 0);
  auto block = Block(4, 1);
  ASSERT_EQ(a.FillBuffer(block.data(), 4, 3), 0);
  // The pointer belongs to pool a, so b leaves it alone and a's buffer 0 keeps its four words.
  b.FreeBuffer(a.Buffer(0));  // not b's: ignored
  EXPECT_EQ(a.FillCount(0), 4u);
  LogCapture log(LOG_ERROR);
  a.FreeBuffer(a.Buffer(1));  // a's but not full: freed after the message
  EXPECT_EQ(log.Take(), "SPOOL_DATA::FreeBuffer err[1 0 4]\n");
  // The tag is reset even though the buffer was never filled.
  EXPECT_EQ(a.Tag(1), -1);
}

TEST(SpoolData, CountZeroAnswersMinusThree) {
  SPOOL_DATA pool(0, 0, 0);
  uint32_t dummy = 0;
  EXPECT_EQ(pool.FillBuffer(&dummy, 0, 0), -3);

  // Reconfigured to no buffers while the search had moved on: still the
  // missing buffer, never "no free buffer".
  SPOOL_DATA moved(3, 4, 0);
  auto block = Block(4, 1);
  ASSERT_EQ(moved.FillBuffer(block.data(), 4, 0), 0);
  ASSERT_EQ(moved.FillBuffer(block.data(), 4, 0), 0);
  // Two buffers were filled, so the search no longer starts at buffer 0 when the count drops to
  // zero.
  moved.ConfigQueue(0, 4, 0);
  EXPECT_EQ(moved.FillBuffer(block.data(), 4, 0), -3);
  EXPECT_EQ(moved.FillBuffer(block.data(), 4, 0), -3);
}

TEST(SpoolData, SpreadFillsAcrossBuffersAndKeepsTheRest) {
  SPOOL_DATA pool(6, 4, 0);
  auto block = Block(10, 1);
  // Three words are fewer than one four-word buffer, and the call answers -1.
  EXPECT_EQ(pool.FillBufferSpread(block.data(), 3), -1);
  ASSERT_EQ(pool.FillBufferSpread(block.data(), 10), 0);
  uint32_t* got = nullptr;
  ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
  EXPECT_EQ(got[0], 1u);
  ASSERT_EQ(pool.GetFilledBuffer(&got), 0);
  // The second buffer starts at 5, so each full buffer took four of the ten words; words 9 and 10
  // are left.
  EXPECT_EQ(got[0], 5u);
  // Two words wait in a partly filled buffer for the next call.
  int partial = pool.GetFreeOrPartialBuffer();
  ASSERT_GE(partial, 0);
  EXPECT_EQ(pool.FillCount(static_cast<uint32_t>(partial)), 2u);
}

}  // namespace
