#include "rci/completion.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <mutex>

std::atomic<bool> g_NeedSemArmed{false};
std::atomic<uint32_t> g_NeedSemId{0};

namespace {

// The counting semaphore of the hand-off. A mutex and a condition variable on
// the steady clock: a timed wait must not follow changes of the wall clock.
// The mutex also orders the arming, the posting and the give-up after a
// timeout, so that a late completion cannot leave a stale post behind.
std::mutex g_lock;
std::condition_variable g_posted;
int g_count = 0;
bool g_abandoned = false;  // shutting down: no wait blocks any more
std::atomic<int> g_timeoutMs{kDefaultNeedSemTimeoutMs};

}  // namespace

void needSem(uint32_t code) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_NeedSemArmed.load()) {
    std::printf("needSem already TRUE\n");
    std::fflush(stdout);
    return;
  }
  g_NeedSemId.store(code);
  g_NeedSemArmed.store(true);
}

void postSem(uint32_t code) {
  std::lock_guard<std::mutex> hold(g_lock);
  uint32_t awaited = g_NeedSemId.load();
  if (awaited == 0 || code != awaited) return;
  g_NeedSemId.store(0);
  ++g_count;
  g_posted.notify_all();
}

void InitNeedSemSem() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_count = 0;
}

int WaitNeedSem() {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_NeedSemArmed.load()) return 0;
  int timeoutMs = g_timeoutMs.load();
  bool completed;
  if (timeoutMs <= 0) {
    g_posted.wait(hold, [] { return g_count > 0 || g_abandoned; });
    completed = g_count > 0;
  } else {
    completed = g_posted.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [] { return g_count > 0 || g_abandoned; });
  }
  g_NeedSemArmed.store(false);
  if (completed) {
    --g_count;
    return 0;
  }
  // Given up: the awaited code is forgotten, so its late completion is ignored.
  std::printf("RCI: no completion of command 0x%X within %d ms; going on without it\n",
              static_cast<unsigned>(g_NeedSemId.load()), timeoutMs);
  std::fflush(stdout);
  g_NeedSemId.store(0);
  return -1;
}

void AbandonNeedSemWaits() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_abandoned = true;
  g_posted.notify_all();
}

bool NeedSemWaitsAbandoned() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_abandoned;
}

int WaitPeerAnswer(sem_t* sem) {
  if (NeedSemWaitsAbandoned()) return -1;
  int timeoutMs = NeedSemTimeoutMs();
  int result;
  if (timeoutMs <= 0) {
    do result = sem_wait(sem);
    while (result != 0 && errno == EINTR);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    do result = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
    while (result != 0 && errno == EINTR);
  }
  return result == 0 ? 0 : -1;
}

void SetNeedSemTimeoutMs(int ms) { g_timeoutMs.store(ms); }
int NeedSemTimeoutMs() { return g_timeoutMs.load(); }
