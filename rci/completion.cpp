#include "rci/completion.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "rci/chunk_stop.h"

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool completed = false;
  bool stopped = false;
  // In short slices: the chunk may be stopped while it waits.
  for (;;) {
    completed = g_count > 0;
    stopped = g_abandoned || ChunkStopRequested();
    if (completed || stopped) break;
    auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChunkStopPollMs);
    if (timeoutMs > 0) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      slice = std::min(slice, deadline);
    }
    g_posted.wait_until(hold, slice);
  }
  g_NeedSemArmed.store(false);
  if (completed) {
    --g_count;
    return 0;
  }
  // Given up: the awaited code is forgotten, so its late completion is ignored.
  if (!stopped) {
    std::printf("RCI: no completion of command 0x%X within %d ms; going on without it\n",
                static_cast<unsigned>(g_NeedSemId.load()), timeoutMs);
    std::fflush(stdout);
  }
  g_NeedSemId.store(0);
  return stopped ? -2 : -1;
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
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
  int timeoutMs = NeedSemTimeoutMs();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // In short slices: the chunk may be stopped while it waits.
  for (;;) {
    if (NeedSemWaitsAbandoned() || ChunkStopRequested()) return -1;
    Clock::time_point now = Clock::now();
    if (timeoutMs > 0 && now >= deadline) return -1;
    Clock::time_point until = now + std::chrono::milliseconds(kChunkStopPollMs);
    if (timeoutMs > 0) until = std::min(until, deadline);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (sem_clockwait(sem, CLOCK_MONOTONIC, &at) == 0) return 0;
  }
}

void SetNeedSemTimeoutMs(int ms) { g_timeoutMs.store(ms); }
int NeedSemTimeoutMs() { return g_timeoutMs.load(); }
