// The run state of a stepped sweep (the tracking generator's and the
// spectrum monitor's): the running flag, the run semaphore the sweep thread
// waits on while stopped, the sweep thread, and the worker's own copy of the
// spectrum block's control word (bit 31 run, bit 30 set once at start-up).
// The analyzer writes the same register from its own copy; the last write wins.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

class SweepControl {
 public:
  explicit SweepControl(int gate);
  ~SweepControl();
  SweepControl(const SweepControl&) = delete;
  SweepControl& operator=(const SweepControl&) = delete;

  // Writes the control word and starts the sweep thread at `entry(argument)`.
  void InitHardware(void* (*entry)(void*), void* argument);
  // 0 stops, 1 starts (posts the run semaphore and pauses 100 ms), anything
  // else is refused with `who`'s text; then the run bit is written low and,
  // when running, high again. The caller holds its worker's mutex.
  void SetState(int on, const char* who);
  // The sweep thread's wait at the top of its loop: the run gate, then the
  // run semaphore while not running.
  void WaitToRun();
  // Stops and joins the sweep thread (the owner's destructor).
  void StopThread();

  int Running() const { return running_.load(); }
  uint32_t Shadow() const { return control_.load(); }

 private:
  void RunStateUpdate();

  int gate_;
  std::atomic<int> running_{0};
  std::atomic<uint32_t> control_{0};
  sem_t run_;
  pthread_t thread_{};
  bool threadStarted_ = false;
};
