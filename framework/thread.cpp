/*
 * Starts engine threads through a trampoline that takes over a heap start record, and keeps 97 run
 * gates, each an atomic run flag plus a semaphore. Closing a gate drains its tokens and then
 * clears the flag; opening sets the flag and then posts one token. WaitWhileStopped parks the
 * caller only when it reads the flag as 0. GatePassForStop lends a parked thread one token for its
 * stop and takes an unused token back, and InitThreadControl resets every semaphore and flag.
 */
#include "framework/thread.h"

#include <sched.h>

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "framework/log.h"
#include "platform/platform.h"

namespace {

struct Gate {
  // Static gates are already usable before InitThreadControl runs.
  Gate() { sem_init(&sem, 0, 0); }
  std::atomic<int32_t> run{1};
  sem_t sem;
};

Gate g_gates[kRunGateCount];

struct ThreadStart {
  void* (*entry)(void*);
  void* argument;
};

// A thread stopped by StopThread ends through cancellation, which unwinds its
// frames without AddressSanitizer clearing their stack marks. The marks left
// below the entry frame are cleared here, so the thread's own exit path does
// not trip over them. Without the sanitizer this does nothing.
struct ClearDeadFrames {
  ~ClearDeadFrames() {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    char here;
    if (low != nullptr && &here > static_cast<char*>(low))
      __asan_unpoison_memory_region(low, static_cast<size_t>(&here - static_cast<char*>(low)));
#endif
  }
};

void* ThreadTrampoline(void* start) {
  // The record comes from StartThread and belongs to the new thread; it is copied out before it is
  // freed.
  ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  // Its destructor runs when entry returns and also when cancellation unwinds this frame.
  ClearDeadFrames guard;
  return s.entry(s.argument);
}

}  // namespace

int StartThread(pthread_t* handle, void* (*entry)(void*), void* argument, int priority) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    ERR_PRINT("StartThread pthread_attr_init err\n");
    return -20;
  }
  int result = 0;
  sched_param param{};
  param.sched_priority = priority;
  pthread_t thread;
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) != 0) {
    ERR_PRINT("StartThread pthread_attr_setdetachstate err\n");
    result = -30;
  } else if (pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) != 0) {
    ERR_PRINT("StartThread pthread_attr_setinheritsched err\n");
    result = -35;
  } else if (pthread_attr_setschedpolicy(&attr, SCHED_RR) != 0) {
    ERR_PRINT("init_thread_attr pthread_attr_setschedpolicy err\n");
    result = -40;
  } else if (priority < sched_get_priority_min(SCHED_RR) ||
             priority > sched_get_priority_max(SCHED_RR) ||
             pthread_attr_setschedparam(&attr, &param) != 0) {
    ERR_PRINT("init_thread_attr pthread_attr_setschedparam err!\n");
    result = -50;
  } else {
    // Without real-time scheduling the thread keeps the creator's normal policy.
    if (!platform::RealtimeInUse()) pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    // delete of a null start does nothing, so one path covers both failures.
    if (start == nullptr || pthread_create(&thread, &attr, ThreadTrampoline, start) != 0) {
      delete start;
      ERR_PRINT("StartThread pthread_create err\n");
      result = -60;
    } else {
      *handle = thread;
    }
  }
  pthread_attr_destroy(&attr);
  return result;
}

int StopThread(pthread_t* handle) {
  if (handle == nullptr) return 0;
  pthread_cancel(*handle);
  // A thread parked in sem_wait at its gate is still cancelled there, since sem_wait is a
  // cancellation point.
  return pthread_join(*handle, nullptr);
}

int GetThreadPriority(pthread_t* handle) {
  int policy = 0;
  sched_param param{};
  // Under inherited normal scheduling the reported priority is the normal policy's, which is 0 on
  // Linux.
  if (handle == nullptr || pthread_getschedparam(*handle, &policy, &param) != 0) return -1;
  return param.sched_priority;
}

void InitThreadControl() {
  for (Gate& g : g_gates) {
    sem_init(&g.sem, 0, 0);
    g.run.store(1, std::memory_order_relaxed);
  }
}

void DestroyThreadControl() {
  for (Gate& g : g_gates) sem_destroy(&g.sem);
}

// Neither this nor WaitWhileStopped checks the gate number, so callers must keep it within 0..96.
int IsThreadRunning(int gate) { return g_gates[gate].run.load(std::memory_order_relaxed); }

int WaitWhileStopped(int gate) {
  Gate& g = g_gates[gate];
  // The return is always 1, so a loop written as while (WaitWhileStopped(g)) only ends through
  // cancellation.
  if (g.run.load(std::memory_order_acquire) == 0) sem_wait(&g.sem);
  return 1;
}

void DrainRunGate(sem_t* semaphore) {
  while (sem_trywait(semaphore) == 0) {
  }
}

// Whether the thread was parked is judged once, here; the destructor uses the same answer.
GatePassForStop::GatePassForStop(int gate) : gate_(gate), parked_(IsThreadRunning(gate) == 0) {
  if (parked_) sem_post(RunGateSemaphore(gate_));
}

GatePassForStop::~GatePassForStop() {
  if (parked_) DrainRunGate(RunGateSemaphore(gate_));
}

int thread_control_state(int gate, int on) {
  if (gate < 0 || gate >= kRunGateCount) {
    TRACE_PRINT("thread_control_state err %d\n", gate);
    // The gate number also comes back when nothing changes. For example, opening an open gate 55
    // gives 55, opening a closed one gives sem_post's 0, and closing an open one gives -1 from the
    // final failed sem_trywait.
    return gate;
  }
  Gate& g = g_gates[gate];
  int running = g.run.load(std::memory_order_acquire);
  if (running == 0 && on != 0) {
    // Flag first, then the token: a thread testing after this passes freely.
    g.run.store(1, std::memory_order_release);
    return sem_post(&g.sem);
  }
  if (running != 0 && on == 0) {
    // Drain stale tokens before closing so none lets a thread through the closed gate.
    int r;
    while ((r = sem_trywait(&g.sem)) == 0) {
    }
    g.run.store(0, std::memory_order_release);
    return r;
  }
  return gate;
}

sem_t* RunGateSemaphore(int gate) { return &g_gates[gate].sem; }
