// Whole writes on stream sockets.
#pragma once

#include <cstddef>

namespace platform {

// Sends all `length` bytes, continuing after partial sends and interrupted
// calls; never raises SIGPIPE. Returns the bytes sent (length on success).
size_t SendAll(int fd, const void* bytes, size_t length);

}  // namespace platform
