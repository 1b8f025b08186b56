/*
 * Keeps the most recently accepted client's descriptor (-1 when none) under one mutex, so a write
 * cannot overlap the clearing done on close.
 */
#include "rci/rci_client.h"

#include <mutex>

#include "platform/socket_io.h"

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
  // Clears only when the closing descriptor is the stored one, so closing an earlier client leaves
  // a newer one in place.
  if (g_lastClient == fd) g_lastClient = -1;
}

long WriteToLastClient(const char* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_lastClient < 0) return -1;
  size_t sent = platform::SendAll(g_lastClient, bytes, length);
  // Nothing sent for a nonempty buffer counts as failure; a zero-length write returns 0.
  return sent == 0 && length > 0 ? -1 : static_cast<long>(sent);
}
