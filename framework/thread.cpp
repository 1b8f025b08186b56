#include "framework/thread.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "framework/log.h"
#include "platform/platform.h"

namespace {

struct Gate {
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
  ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  ClearDeadFrames guard;
  return s.entry(s.argument);
}

// A thread created ahead of need: it waits for the work StartThread gives it
// (or for the end of the supply) and then runs it as a new thread would.
struct WaitingThread {
  pthread_t handle{};
  std::condition_variable wake;
  ThreadStart* start = nullptr;
  bool end = false;
};

struct Prestart {
  std::mutex mutex;
  std::condition_variable room;  // the helper waits here while enough threads wait
  std::vector<WaitingThread*> waiting;
  size_t ahead = 0;
  bool running = false;  // the helper exists
  bool ending = false;
  pthread_t helper{};
};

Prestart g_prestart;

void* WaitingThreadMain(void* argument) {
  auto* self = static_cast<WaitingThread*>(argument);
  ThreadStart* start;
  {
    std::unique_lock<std::mutex> lock(g_prestart.mutex);
    self->wake.wait(lock, [self] { return self->start != nullptr || self->end; });
    start = self->start;
  }
  // Whoever woke this thread did so under the mutex and no longer refers to it.
  delete self;
  if (start == nullptr) return nullptr;
  return ThreadTrampoline(start);
}

void* PrestartHelper(void*) {
  std::unique_lock<std::mutex> lock(g_prestart.mutex);
  while (!g_prestart.ending) {
    if (g_prestart.waiting.size() >= g_prestart.ahead) {
      g_prestart.room.wait(lock);
      continue;
    }
    lock.unlock();
    auto* thread = new (std::nothrow) WaitingThread;
    bool created = thread != nullptr && pthread_create(&thread->handle, nullptr, WaitingThreadMain, thread) == 0;
    lock.lock();
    if (!created) {
      // StartThread creates its own threads, and reports its own failures.
      delete thread;
      break;
    }
    g_prestart.waiting.push_back(thread);
  }
  std::vector<pthread_t> left;
  for (WaitingThread* thread : g_prestart.waiting) {
    left.push_back(thread->handle);
    thread->end = true;
    thread->wake.notify_one();
  }
  g_prestart.waiting.clear();
  lock.unlock();
  for (pthread_t handle : left) pthread_join(handle, nullptr);
  return nullptr;
}

// Hands `start` to a waiting thread and writes its handle; false when none waits.
bool TakeWaitingThread(ThreadStart* start, pthread_t* handle) {
  std::lock_guard<std::mutex> lock(g_prestart.mutex);
  if (g_prestart.waiting.empty()) return false;
  WaitingThread* thread = g_prestart.waiting.front();
  g_prestart.waiting.erase(g_prestart.waiting.begin());
  thread->start = start;
  *handle = thread->handle;
  thread->wake.notify_one();
  g_prestart.room.notify_one();
  return true;
}

}  // namespace

void BeginThreadPrestart(int ahead) {
  if (ahead <= 0 || platform::RealtimeInUse()) return;
  std::lock_guard<std::mutex> lock(g_prestart.mutex);
  if (g_prestart.running) return;
  g_prestart.ahead = static_cast<size_t>(ahead);
  g_prestart.ending = false;
  g_prestart.running = pthread_create(&g_prestart.helper, nullptr, PrestartHelper, nullptr) == 0;
}

void EndThreadPrestart() {
  {
    std::lock_guard<std::mutex> lock(g_prestart.mutex);
    if (!g_prestart.running) return;
    g_prestart.ending = true;
    g_prestart.room.notify_one();
  }
  pthread_join(g_prestart.helper, nullptr);
  std::lock_guard<std::mutex> lock(g_prestart.mutex);
  g_prestart.running = false;
}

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
    // A thread created ahead of need has those attributes already.
    bool normal = !platform::RealtimeInUse();
    if (normal) pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    if (start != nullptr && normal && TakeWaitingThread(start, &thread)) {
      *handle = thread;
    } else if (start == nullptr || pthread_create(&thread, &attr, ThreadTrampoline, start) != 0) {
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
  return pthread_join(*handle, nullptr);
}

int GetThreadPriority(pthread_t* handle) {
  int policy = 0;
  sched_param param{};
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

int IsThreadRunning(int gate) { return g_gates[gate].run.load(std::memory_order_relaxed); }

int WaitWhileStopped(int gate) {
  Gate& g = g_gates[gate];
  if (g.run.load(std::memory_order_acquire) == 0) sem_wait(&g.sem);
  return 1;
}

void DrainRunGate(sem_t* semaphore) {
  while (sem_trywait(semaphore) == 0) {
  }
}

GatePassForStop::GatePassForStop(int gate) : gate_(gate), parked_(IsThreadRunning(gate) == 0) {
  if (parked_) sem_post(RunGateSemaphore(gate_));
}

GatePassForStop::~GatePassForStop() {
  if (parked_) DrainRunGate(RunGateSemaphore(gate_));
}

int thread_control_state(int gate, int on) {
  if (gate < 0 || gate >= kRunGateCount) {
    TRACE_PRINT("thread_control_state err %d\n", gate);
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
