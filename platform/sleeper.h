// Fixed waits of the engine's hardware code.
//
// Register protocols wait fixed times for the hardware to settle (a filter
// flush, a converter start-up poll, a load-done poll). They wait through
// SleepMicros so that the simulated instrument and the tests can decide how
// that time is spent: the default sleeps the asked time (scaled, see
// SetSleepScale); a test may install its own function, for example one that
// only records what was asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Waits `micros` microseconds, through the installed sleep function.
void SleepMicros(uint64_t micros);

// Waits `micros` microseconds in slices of at most 100 ms, ending early once
// `stop` is set (a thread's pause that its owner may cut short).
void SleepMicrosUnlessStopped(uint64_t micros, const std::atomic<bool>& stop);

// A pause that its owner can end at once (a thread's wait that a destructor
// cuts short). Sleep waits like SleepMicros and returns early once Stop has
// been called. In real time it is one wait, woken by Stop; through an
// installed sleep function it goes to that function in slices of at most
// `sliceMicros`, with a look at Stop between them.
class StoppablePause {
 public:
  void Sleep(uint64_t micros, uint64_t sliceMicros);
  void Stop();
  bool Stopped();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

using SleepFunction = void (*)(uint64_t micros);

// Installs the function that spends waits; null restores the real sleep.
// Returns the function installed before (null for the real sleep).
SleepFunction SetSleepFunction(SleepFunction function);

// Factor applied to the real sleep (1.0 by default; 0 turns every wait into a
// yield). Negative factors count as 0. Has no effect on an installed function.
void SetSleepScale(double factor);
double SleepScale();

}  // namespace platform
