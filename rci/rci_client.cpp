#include "rci/rci_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace {
std::mutex g_lock;
int g_lastClient = -1;
}  // namespace

void ClientAccepted(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lastClient = fd;
}

void ClientClosed(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_lastClient == fd) g_lastClient = -1;
}

long WriteToLastClient(const char* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_lastClient < 0) return -1;
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(g_lastClient, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sent > 0 ? static_cast<long>(sent) : -1;
    sent += static_cast<size_t>(n);
  }
  return static_cast<long>(sent);
}
