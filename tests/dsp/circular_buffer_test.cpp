/*
 * Tests a ring of fixed-size elements, built from a capacity in elements and an element size in
 * bytes. Put and Get move one element; PutMany and GetMany move a block all or nothing, returning
 * 1 when done and 0 when refused. The tests check FIFO order and that refusals leave count and
 * contents unchanged. They also check, through Storage(), how a block copy splits across the end
 * of storage, that Clear and Resize zero the storage, and that a long random run matches a
 * std::deque model.
 */
#include "dsp/circular_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

TEST(CircularBuffer, FillAndDrainSingleElements) {
  // 72 elements of 4 bytes: all 72 Puts succeed and the 73rd is refused, so the full capacity is
  // usable and no slot is held back to tell full from empty.
  CIRCULAR_BUFFER ring(72, 4);
  for (int32_t i = 0; i < 72; ++i) ASSERT_EQ(ring.Put(&i), 1);
  const int32_t extra = 999;
  EXPECT_EQ(ring.Put(&extra), 0);
  for (int32_t i = 0; i < 72; ++i) {
    int32_t v = -1;
    ASSERT_EQ(ring.Get(&v), 1);
    EXPECT_EQ(v, i);
  }
  int32_t v = -1;
  EXPECT_EQ(ring.Get(&v), 0);
  EXPECT_EQ(v, -1);
}

TEST(CircularBuffer, RefusalsChangeNothing) {
  CIRCULAR_BUFFER ring(16, 4);
  const int32_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(ring.PutMany(9, in), 1);
  int32_t out[16] = {};
  // With 9 held, a request for 10 is refused outright rather than returning the 9 there are; a
  // negative count is refused too.
  EXPECT_EQ(ring.GetMany(10, out), 0);
  EXPECT_EQ(ring.GetMany(-1, out), 0);
  // 16 slots with 9 held leaves 7 free, so a block of 8 does not fit.
  EXPECT_EQ(ring.PutMany(8, in), 0);
  EXPECT_EQ(ring.PutMany(-1, in), 0);
  EXPECT_EQ(ring.GetCount(), 9);
  ASSERT_EQ(ring.GetMany(9, out), 1);
  EXPECT_EQ(std::vector<int32_t>(out, out + 9), std::vector<int32_t>(in, in + 9));
}

TEST(CircularBuffer, BlockCopiesWrapAtTheEnd) {
  CIRCULAR_BUFFER ring(8, 4);
  int32_t scratch[8];
  const int32_t first[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ring.PutMany(5, first), 1);
  ASSERT_EQ(ring.GetMany(5, scratch), 1);  // write position now 3 before the end
  const int32_t in[5] = {10, 11, 12, 13, 14};
  ASSERT_EQ(ring.PutMany(5, in), 1);
  // Storage is read as int32 words: 10..12 land in slots 5..7 and the block continues at slot 0
  // with 13 and 14.
  const auto* words = reinterpret_cast<const int32_t*>(ring.Storage());
  EXPECT_EQ(words[5], 10);  // three at the end ...
  EXPECT_EQ(words[7], 12);
  EXPECT_EQ(words[0], 13);  // ... two at the start
  EXPECT_EQ(words[1], 14);
  int32_t out[5] = {};
  ASSERT_EQ(ring.GetMany(5, out), 1);
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), std::vector<int32_t>(in, in + 5));
}

TEST(CircularBuffer, ZeroBlockOnAFullRing) {
  CIRCULAR_BUFFER ring(4, 2);
  const uint16_t in[4] = {1, 2, 3, 4};
  ASSERT_EQ(ring.PutMany(4, in), 1);
  // The ring is full, but a block of 0 needs no free slot, so it is accepted and the count stays
  // at 4.
  EXPECT_EQ(ring.PutMany(0, in), 1);
  EXPECT_EQ(ring.GetCount(), 4);
  uint16_t v = 0;
  ASSERT_EQ(ring.Get(&v), 1);
  EXPECT_EQ(v, 1);
}

TEST(CircularBuffer, ClearAndResizeZeroTheStorage) {
  CIRCULAR_BUFFER ring(6, 4);
  const int32_t in[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ring.PutMany(6, in), 1);
  ring.Clear();
  EXPECT_EQ(ring.GetCount(), 0);
  // 6 elements of 4 bytes give the 24 bytes checked here.
  EXPECT_TRUE(std::all_of(ring.Storage(), ring.Storage() + 24, [](uint8_t b) { return b == 0; }));
  int32_t v;
  EXPECT_EQ(ring.Get(&v), 0);

  // 3 elements of 8 bytes again span 24 bytes; the storage is zeroed, and a block of 4 no longer
  // fits while 3 does.
  ring.Resize(3, 8);
  EXPECT_EQ(ring.GetCapacity(), 3u);
  EXPECT_TRUE(std::all_of(ring.Storage(), ring.Storage() + 24, [](uint8_t b) { return b == 0; }));
  const int64_t big[4] = {7, 8, 9, 10};
  EXPECT_EQ(ring.PutMany(4, big), 0);
  EXPECT_EQ(ring.PutMany(3, big), 1);
}

// Random single and block operations against std::deque.
TEST(CircularBuffer, MatchesADequeModel) {
  std::mt19937 rng(3);
  for (uint32_t capacity : {1u, 7u, 72u}) {
    CIRCULAR_BUFFER ring(capacity, 4);
    std::deque<int32_t> model;
    int32_t next = 0;
    for (int step = 0; step < 20000; ++step) {
      const int op = rng() % 4;
      // n runs from 0 to capacity + 2, so some blocks are empty and some exceed the whole ring.
      const int n = static_cast<int>(rng() % (capacity + 3));
      if (op == 0) {
        const int32_t v = next++;
        const int want = model.size() < capacity;
        ASSERT_EQ(ring.Put(&v), want);
        if (want) model.push_back(v);
      } else if (op == 1) {
        std::vector<int32_t> in(n);
        for (auto& v : in) v = next++;
        // capacity - model.size() is the free space; a block larger than that must be refused.
        const int want = static_cast<size_t>(n) <= capacity - model.size();
        ASSERT_EQ(ring.PutMany(n, in.data()), want);
        if (want) model.insert(model.end(), in.begin(), in.end());
      } else if (op == 2) {
        int32_t v = -1;
        const int want = !model.empty();
        ASSERT_EQ(ring.Get(&v), want);
        if (want) {
          ASSERT_EQ(v, model.front());
          model.pop_front();
        }
      } else {
        // One extra sentinel slot set to -7 checks that GetMany writes at most n elements, also
        // when it refuses.
        std::vector<int32_t> out(n + 1, -7);
        const int want = static_cast<size_t>(n) <= model.size();
        ASSERT_EQ(ring.GetMany(n, out.data()), want);
        if (want) {
          for (int i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], model.front());
            model.pop_front();
          }
        }
        ASSERT_EQ(out[n], -7);  // nothing written past the block
      }
      ASSERT_EQ(ring.GetCount(), static_cast<int32_t>(model.size()));
    }
  }
}

}  // namespace
