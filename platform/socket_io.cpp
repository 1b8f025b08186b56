/*
 * Loops send until every byte is out, retrying after EINTR and stopping on an error or a zero-byte
 * send; the count returned shows how far it got.
 */
#include "platform/socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

size_t SendAll(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

}  // namespace platform
