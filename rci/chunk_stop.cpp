#include "rci/chunk_stop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Instructions between two looks for a stop while nothing is stopping.
constexpr int kHookInstructions = 1000;

std::atomic<bool> g_allStopped{false};
std::mutex g_wakeLock;
std::condition_variable g_wake;

// The client whose chunks the calling thread runs (-1: none).
struct ClientWatch {
  int fd = -1;
  bool gone = false;
  int64_t lastLookMs = 0;
};
thread_local ClientWatch t_client;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A client has gone when its connection is closed or failed and nothing it
// sent is left to run. (A client that only shut down its sending side cannot
// be told apart from one that closed.)
bool ClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return true;
  if ((p.revents & (POLLHUP | POLLRDHUP)) == 0) return false;
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
}

void StopHook(lua_State* L, lua_Debug*) {
  if (!ChunkStopRequested()) {
    if (lua_gethookcount(L) != kHookInstructions) lua_sethook(L, StopHook, LUA_MASKCOUNT, kHookInstructions);
    return;
  }
  lua_sethook(L, StopHook, LUA_MASKCOUNT, 1);
  luaL_error(L, "%s", kChunkStoppedText);
}

}  // namespace

void InstallChunkStopHook(lua_State* L) { lua_sethook(L, StopHook, LUA_MASKCOUNT, kHookInstructions); }

void StopAllChunks() {
  {
    std::lock_guard<std::mutex> hold(g_wakeLock);
    g_allStopped = true;
  }
  g_wake.notify_all();
}

bool AllChunksStopped() { return g_allStopped.load(); }

bool ChunkStopRequested() {
  if (g_allStopped.load(std::memory_order_relaxed)) return true;
  ClientWatch& client = t_client;
  if (client.fd < 0) return false;
  if (client.gone) return true;
  int64_t now = NowMs();
  if (now - client.lastLookMs < kChunkStopPollMs) return false;
  client.lastLookMs = now;
  client.gone = ClientGone(client.fd);
  return client.gone;
}

ClientChunks::ClientChunks(int fd) { t_client = ClientWatch{fd, false, NowMs()}; }

ClientChunks::~ClientChunks() { t_client = ClientWatch{}; }

bool SleepUnlessStopped(int64_t us) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  std::unique_lock<std::mutex> hold(g_wakeLock);
  for (;;) {
    if (ChunkStopRequested()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                               std::chrono::milliseconds(kChunkStopPollMs));
    g_wake.wait_for(hold, slice);
  }
}
