/*
 * Drives a sweep thread's run state: the run bit of the control register, a semaphore the thread
 * blocks on while stopped, and the start and stop of the thread. Each change of running_ is
 * followed by a register write built from the atomic shadow control_.
 */
#include "spectrum/trackgen/sweep_control.h"

#include <cerrno>

#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "platform/sleeper.h"

namespace {
constexpr uint32_t kControlRegister = 0x29300000;
constexpr uint32_t kRunBit = 0x80000000u;
constexpr uint32_t kInitBit = 0x40000000u;
constexpr uint64_t kStartPauseMicros = 100000;
}  // namespace

SweepControl::SweepControl(int gate) : gate_(gate) { sem_init(&run_, 0, 0); }

SweepControl::~SweepControl() {
  StopThread();
  sem_destroy(&run_);
}

void SweepControl::RunStateUpdate() {
  // fetch_and and fetch_or return the old word, so the new word is rebuilt by masking; a start
  // therefore always writes the bit low, then high.
  FpgaWrite(kControlRegister, control_.fetch_and(~kRunBit) & ~kRunBit);
  if (running_.load() == 1) FpgaWrite(kControlRegister, control_.fetch_or(kRunBit) | kRunBit);
}

void SweepControl::InitHardware(void* (*entry)(void*), void* argument) {
  FpgaWrite(kControlRegister, control_.fetch_or(kInitBit) | kInitBit);
  RunStateUpdate();
  // A second call rewrites the register but starts no second thread.
  if (threadStarted_) return;
  if (StartThread(&thread_, entry, argument, kPriorityService) == 0)
    threadStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "InitHardware", __LINE__);
}

void SweepControl::SetState(int on, const char* who) {
  if (on == 0) {
    running_.store(0);
  } else if (on == 1) {
    running_.store(1);
    sem_post(&run_);
    platform::SleepMicros(kStartPauseMicros);
  } else {
    TRACE_PRINT("%s %s:%d state: %d Error \n", who, "SetState", __LINE__, on);
  }
  RunStateUpdate();
}

void SweepControl::WaitToRun() {
  WaitWhileStopped(gate_);
  if (running_.load() != 1) {
    // The wait is retried when a signal interrupts it; a post from SetState(1) or StopThread ends
    // it.
    while (sem_wait(&run_) != 0 && errno == EINTR) {
    }
  }
}

void SweepControl::StopThread() {
  running_.store(0);
  if (!threadStarted_) return;
  // The post wakes a thread blocked in WaitToRun before it is stopped.
  sem_post(&run_);
  ::StopThread(&thread_);
  threadStarted_ = false;
}
