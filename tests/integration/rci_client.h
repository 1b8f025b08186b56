// A TCP client of the RCI server, as a user's program talks to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class RciClient {
 public:
  explicit RciClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RciClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }

  // Reads until the prompt; what came before it (with the prompt), or "" on time-out/close.
  std::string ReadReply(int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The buffer is checked before any read, so a reply already buffered by an earlier read is
    // returned without touching the socket.
    while (buffer_.find("\n# ") == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      // A poll time-out or error only loops back; the recomputed deadline ends the wait.
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      // End of stream or a read error gives "" but keeps whatever was buffered.
      if (n <= 0) {
        closed_ = true;
        return "";
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    // Example: buffer "7\n\n# rest" finds "\n# " at index 2, so end is 5; the reply is "7\n\n# "
    // and "rest" stays for the next call.
    size_t end = buffer_.find("\n# ") + 3;
    std::string reply = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return reply;
  }

  // One write call; a partial write counts as failure.
  bool Send(const std::string& chunk) { return write(fd_, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()); }
  std::string Query(const std::string& chunk, int timeoutMs = 10000) {
    // A failed send gives "", the same as a time-out.
    return Send(chunk) ? ReadReply(timeoutMs) : "";
  }
  // True once the server closed the connection.
  bool WaitClosed(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    // Only a zero-byte read means closed; data still arriving or a read error gives false.
    return read(fd_, &c, 1) == 0;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};
