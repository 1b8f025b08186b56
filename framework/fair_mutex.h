// A mutex that hands itself to waiters in the order they asked for it.
//
// A thread that works in a loop under a plain mutex (take, work, give back,
// take again at once) can keep it from a waiter for as long as it runs: the
// waiter is woken on the release but the looping thread usually takes the
// mutex again first, more so on a busy host. This one serves tickets in
// order, so a waiter gets the mutex at the looping thread's next release.
// It meets the Lockable requirements (std::lock_guard, std::unique_lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class FairMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }
  // Succeeds only when nobody holds the mutex or waits for it.
  bool try_lock() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  // The holder and the waiters: how many tickets are drawn and not yet served.
  uint64_t Queued() {
    std::lock_guard<std::mutex> hold(mutex_);
    return next_ - serving_;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket the next caller of lock() draws
  uint64_t serving_ = 0;  // the ticket that holds the mutex (or may take it)
};
