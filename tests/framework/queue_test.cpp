/*
 * Tests QUEUE, a ring of fixed-size elements copied in and out by value: a ring of N places holds
 * N-1, order survives the wrap, Flush empties it, and each construction gets the next uid.
 * Threaded tests cover a reader blocked until a put, a timed read, deletion releasing a blocked
 * reader with -1, and four writers feeding one reader without loss. The bounded string copy and
 * append functions and clamp are tested last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/queue.h"
#include "log_capture.h"

namespace {

TEST(Queue, NPlacesHoldNMinusOne) {
  // Arguments: element bytes, places, and a third value left 0 throughout.
  QUEUE q(4, 64, 0);
  // Observed codes: EmptyState 2 when empty and 1 otherwise; FullState 4 when not full and 3 when
  // full.
  EXPECT_EQ(q.EmptyState(), 2);
  EXPECT_EQ(q.FullState(), 4);
  for (uint32_t i = 0; i < 63; ++i) ASSERT_EQ(q.PutQueue(&i), 0) << i;
  uint32_t extra = 99;
  EXPECT_EQ(q.PutQueue(&extra), -1);
  EXPECT_EQ(q.EmptyState(), 1);
  EXPECT_EQ(q.FullState(), 3);
  uint32_t out = 0;
  ASSERT_EQ(q.GetQueue(&out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(q.PutQueue(&extra), 0) << "one element taken frees one place";
  // Order is kept across the wrap of the ring.
  for (uint32_t i = 1; i < 63; ++i) {
    ASSERT_EQ(q.GetQueue(&out), 0);
    EXPECT_EQ(out, i);
  }
  ASSERT_EQ(q.GetQueue(&out), 0);
  EXPECT_EQ(out, 99u);
  EXPECT_EQ(q.EmptyState(), 2);
}

TEST(Queue, OnePlaceIsAlwaysFull) {
  QUEUE q(4, 1, 0);
  uint32_t v = 1;
  // With one place the ring counts as full at once, so every put fails.
  EXPECT_EQ(q.PutQueue(&v), -1);
  EXPECT_EQ(q.PutQueue(&v), -1);
}

TEST(Queue, RecordElementsAreCopiedByValue) {
  struct Record {
    uint32_t a[4];
  };
  QUEUE q(sizeof(Record), 4, 0);
  Record in{{1, 2, 3, 4}};
  ASSERT_EQ(q.PutQueue(&in), 0);
  // Changing the source after the put leaves the queued copy unchanged.
  in.a[0] = 42;
  Record out{};
  ASSERT_EQ(q.GetQueue(&out), 0);
  EXPECT_EQ(out.a[0], 1u);
  EXPECT_EQ(out.a[3], 4u);
}

TEST(Queue, FlushDiscardsEverything) {
  QUEUE q(4, 8, 0);
  uint32_t v = 7;
  q.PutQueue(&v);
  q.PutQueue(&v);
  q.Flush();
  EXPECT_EQ(q.EmptyState(), 2);
  EXPECT_EQ(q.Count(), 0u);
  // All seven usable places of the eight are free again.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(q.PutQueue(&v), 0);
}

TEST(Queue, UidsCountConstructions) {
  QUEUE a(4, 2, 0);
  QUEUE b(4, 2, 0);
  EXPECT_EQ(b.GetUid(), a.GetUid() + 1);
}

TEST(Queue, BlockedReaderWakesOnPut) {
  QUEUE q(4, 8, 0);
  std::atomic<uint32_t> got{0};
  std::thread reader([&] {
    uint32_t v = 0;
    if (q.GetQueue(&v) == 0) got = v;
  });
  // Gives the reader time to block first; the result is the same if the put comes earlier.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  uint32_t v = 5;
  ASSERT_EQ(q.PutQueue(&v), 0);
  reader.join();
  EXPECT_EQ(got.load(), 5u);
}

TEST(Queue, TimedReaderGivesUpOrTakesWhatArrives) {
  QUEUE q(4, 2, 0);
  uint32_t v = 9;
  const auto start = std::chrono::steady_clock::now();
  // The timeout is in microseconds: 20000 must wait at least 20 ms, return -2 and leave v
  // untouched.
  EXPECT_EQ(q.GetQueueTimed(&v, 20000), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(v, 9u);
  std::thread writer([&] {
    uint32_t w = 7;
    q.PutQueue(&w);
  });
  EXPECT_EQ(q.GetQueueTimed(&v, 10000000), 0);
  writer.join();
  EXPECT_EQ(v, 7u);
  // Already there: no wait at all.
  uint32_t w = 3;
  ASSERT_EQ(q.PutQueue(&w), 0);
  EXPECT_EQ(q.GetQueueTimed(&v, 0), 0);
  EXPECT_EQ(v, 3u);
}

TEST(Queue, DestroyingReleasesBlockedReaderWithMinusOne) {
  auto* q = new QUEUE(4, 8, 0);
  std::atomic<int> result{1};
  std::atomic<bool> entered{false};
  std::thread reader([&] {
    uint32_t v;
    entered = true;
    result = q->GetQueue(&v);
  });
  while (!entered) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  delete q;  // must not free the queue under the reader
  reader.join();
  EXPECT_EQ(result.load(), -1);
}

TEST(Queue, ManyWritersOneReaderLoseNothing) {
  QUEUE q(4, 64, 0);
  // Values w*kEach+i are unique in 0..7999, so each seen count must be exactly 1; a refused put is
  // retried, not dropped.
  constexpr int kWriters = 4, kEach = 2000;
  std::atomic<int> refused{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        uint32_t v = static_cast<uint32_t>(w * kEach + i);
        while (q.PutQueue(&v) != 0) {
          refused++;
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<int> seen(kWriters * kEach, 0);
  for (int n = 0; n < kWriters * kEach; ++n) {
    uint32_t v;
    ASSERT_EQ(q.GetQueue(&v), 0);
    seen[v]++;
  }
  for (auto& t : writers) t.join();
  for (int c : seen) ASSERT_EQ(c, 1);
}

struct StrCase {
  const char* name;
  const char* initial;
  const char* source;
  int size;
  int result;
  const char* expected;
};

TEST(BoundedStrings, CopyAndAppend) {
  const StrCase copies[] = {
      {"20 chars into 16", "", "abcdefghijklmnopqrst", 16, -2, "abcdefghijklmno"},
      {"15 chars into 16", "", "abcdefghijklmno", 16, 0, "abcdefghijklmno"},
  };
  for (const auto& c : copies) {
    char dst[32];
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(pstrncpy(dst, c.source, c.size), c.result) << c.name;
    EXPECT_STREQ(dst, c.expected) << c.name;
    std::string printed = log.Take();
    EXPECT_EQ(printed.find("pstrncpy truncated") != std::string::npos, c.result == -2) << c.name;
  }
  const StrCase appends[] = {
      {"total 6 fits in 8", "abc", "de", 8, 0, "abcde"},
      {"total 7 refused in 8", "abc", "def", 8, -2, "abc"},
  };
  for (const auto& c : appends) {
    char dst[32];
    std::strcpy(dst, c.initial);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(pstrcat(dst, c.source, c.size), c.result) << c.name;
    EXPECT_STREQ(dst, c.expected) << c.name;
    if (c.result == -2) {
      EXPECT_EQ(log.Take(), "pstrcat err, [def] Dst Max 8, Src Len 3, Total 7 <<<<<<<<<<<<<<<<\n");
    }
  }
  // A null destination returns -1 for both functions.
  EXPECT_EQ(pstrncpy(nullptr, "x", 4), -1);
  EXPECT_EQ(pstrcat(nullptr, "x", 4), -1);
}

TEST(Clamp, UpperBoundTestedFirst) {
  EXPECT_EQ(clamp(0, 1, 2), 1);
  EXPECT_EQ(clamp(0, 1, -1), 0);
  // Arguments are low, high, value; with low 5 above high 3, value 4 exceeds high first and gives
  // 3.
  EXPECT_EQ(clamp(5, 3, 4), 3);
  EXPECT_EQ(clamp(0.0f, 1.0f, 0.5f), 0.5f);
  EXPECT_EQ(clamp(0.0, 1.0, 7.0), 1.0);
  // A NaN fails both comparisons and comes back as NaN.
  EXPECT_TRUE(std::isnan(clamp(0.0f, 1.0f, NAN)));
}

}  // namespace
