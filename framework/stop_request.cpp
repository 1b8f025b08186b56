/*
 * Records a single stop request in process-wide atomics and signals it through a lazily made
 * eventfd, so waiters either test the flag or poll the descriptor. WaitStopFor mixes both,
 * checking the flag and sleeping in poll, or in 10 ms naps without a descriptor, until the
 * deadline.
 */
#include "framework/stop_request.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_exitStatus{0};

int Fd() {
  // A function-local static is created once, safely across threads, on first use; a failed eventfd
  // leaves -1 for good.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace

void RequestStop(int exitStatus) {
  // exchange lets only the first caller through, so later calls keep the first status.
  if (g_requested.exchange(true)) return;
  g_exitStatus = exitStatus;
  // Written once and never read: the descriptor stays readable.
  const int fd = Fd();
  if (fd >= 0) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

bool StopRequested() { return g_requested.load(); }

int StopExitStatus() { return g_exitStatus.load(); }

int StopRequestFd() { return Fd(); }

bool WaitStopFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (StopRequested()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // With ms of 0 or less, the flag is checked once and false is returned.
    if (left <= 0) return false;
    const int fd = Fd();
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    // The poll result is not inspected: a signal, a wake or a time-out all loop back to the flag
    // and deadline checks.
    poll(&p, 1, static_cast<int>(left));
  }
}
