/*
 * Routes fixed waits either to a function a test installs or to a real nanosleep scaled by a
 * global factor; both settings are atomics read on every wait. StoppablePause waits on a condition
 * variable in real time, so Stop wakes it at once. Through an installed function it waits in
 * slices instead, checking for a stop between them.
 */
#include "platform/sleeper.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace platform {

namespace {
std::atomic<SleepFunction> g_function{nullptr};
std::atomic<double> g_scale{1.0};

void RealSleep(uint64_t micros) {
  // A scaled wait under 1 µs becomes a yield: 500 µs at scale 0.001 gives 0.5, so the thread only
  // yields.
  double scaled = static_cast<double>(micros) * g_scale.load(std::memory_order_relaxed);
  if (scaled < 1.0) {
    sched_yield();
    return;
  }
  uint64_t us = static_cast<uint64_t>(scaled);
  timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
  // nanosleep stores the remaining time in ts, so a wait interrupted by a signal resumes with what
  // is left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
}  // namespace

void SleepMicros(uint64_t micros) {
  SleepFunction f = g_function.load(std::memory_order_acquire);
  if (f) {
    f(micros);
  } else {
    RealSleep(micros);
  }
}

void SleepMicrosUnlessStopped(uint64_t micros, const std::atomic<bool>& stop) {
  constexpr uint64_t kSlice = 100000;
  // 250000 µs sleeps 100000, 100000, then 50000; stop is seen only between slices, up to 100 ms
  // late.
  while (micros > 0 && !stop.load()) {
    const uint64_t step = micros < kSlice ? micros : kSlice;
    SleepMicros(step);
    micros -= step;
  }
}

void StoppablePause::Sleep(uint64_t micros, uint64_t sliceMicros) {
  if (g_function.load(std::memory_order_acquire) != nullptr) {
    // A zero slice means the whole wait goes to the function in one call.
    if (sliceMicros == 0) sliceMicros = micros;
    while (micros > 0 && !Stopped()) {
      const uint64_t step = micros < sliceMicros ? micros : sliceMicros;
      SleepMicros(step);
      micros -= step;
    }
    return;
  }
  const double scaled = static_cast<double>(micros) * g_scale.load(std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) return;
  if (scaled < 1.0) {
    lock.unlock();
    sched_yield();
    return;
  }
  // The predicate covers spurious wakeups and a Stop that came before the wait began.
  cv_.wait_for(lock, std::chrono::microseconds(static_cast<uint64_t>(scaled)), [this] { return stopped_; });
}

void StoppablePause::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool StoppablePause::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

SleepFunction SetSleepFunction(SleepFunction function) {
  return g_function.exchange(function, std::memory_order_acq_rel);
}

// Negative and zero factors both store 0.
void SetSleepScale(double factor) { g_scale.store(factor > 0.0 ? factor : 0.0, std::memory_order_relaxed); }
double SleepScale() { return g_scale.load(std::memory_order_relaxed); }

}  // namespace platform
