#include "platform/sleeper.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
std::atomic<SleepFunction> g_function{nullptr};
std::atomic<double> g_scale{1.0};

void RealSleep(uint64_t micros) {
  double scaled = static_cast<double>(micros) * g_scale.load(std::memory_order_relaxed);
  if (scaled < 1.0) {
    sched_yield();
    return;
  }
  uint64_t us = static_cast<uint64_t>(scaled);
  timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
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
  while (micros > 0 && !stop.load()) {
    const uint64_t step = micros < kSlice ? micros : kSlice;
    SleepMicros(step);
    micros -= step;
  }
}

SleepFunction SetSleepFunction(SleepFunction function) {
  return g_function.exchange(function, std::memory_order_acq_rel);
}

void SetSleepScale(double factor) { g_scale.store(factor > 0.0 ? factor : 0.0, std::memory_order_relaxed); }
double SleepScale() { return g_scale.load(std::memory_order_relaxed); }

}  // namespace platform
