// The gain control's mutex: a thread that gives it back and asks again at
// once does not get it ahead of a thread already waiting.
#include "framework/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

TEST(FairMutex, WaiterGetsTheMutexBeforeTheHolderTakesItAgain) {
  FairMutex mutex;
  for (int round = 0; round < 50; ++round) {
    mutex.lock();
    std::atomic<bool> waiterHadIt{false};
    std::thread waiter([&] {
      std::lock_guard<FairMutex> hold(mutex);
      waiterHadIt.store(true);
    });
    while (mutex.Queued() < 2) std::this_thread::yield();  // the waiter has drawn its ticket
    mutex.unlock();
    mutex.lock();  // as a looping thread does: straight back
    EXPECT_TRUE(waiterHadIt.load()) << "round " << round;
    mutex.unlock();
    waiter.join();
  }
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
