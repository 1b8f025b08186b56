// The gain control's mutex: a thread that loops on it cannot keep it from a
// waiter for more than the pass it is in.
#include "framework/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

TEST(FairMutex, WaiterGetsTheMutexAtTheLoopersNextRelease) {
  FairMutex mutex;
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread looper([&] {
    while (!stop.load()) {
      std::lock_guard<FairMutex> hold(mutex);
      passes.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 200; ++round) {
    while (passes.load() == 0) std::this_thread::yield();
    const int before = passes.load();
    {
      std::lock_guard<FairMutex> hold(mutex);
      // The pass under way when we looked may finish, and one more may start
      // before we draw our ticket; none after that.
      EXPECT_LE(passes.load() - before, 2) << "round " << round;
    }
  }
  stop.store(true);
  looper.join();
}

TEST(FairMutex, TryLockFailsWhileHeldAndSucceedsWhenFree) {
  FairMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  std::atomic<int> got{-1};
  std::thread other([&] { got.store(mutex.try_lock() ? 1 : 0); });
  other.join();
  EXPECT_EQ(got.load(), 0);
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
