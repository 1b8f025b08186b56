/*
 * Implements the link-state exchange for both sides and the file helpers of the simulated channel.
 * On the board, BoardRequest passes a 32-bit word by address through an ioctl on eth1 using the
 * caller's socket. On the simulated side, the engine appends its states to the channel's "engine"
 * file. It reads the peer's state from the "peer" file, which the peer simulator replaces through
 * the linkchannel helpers. The channel folder comes from the settings first, then an environment
 * variable, then a path under the root folder.
 */
#include "platform/peer_link.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// The peer's fixed address on the board's internal network.
constexpr const char* kBoardPeerHost = "10.1.1.2";

// ifr_data points at the caller's word, so the driver reads or fills it in place. Copying at most
// IFNAMSIZ−1 bytes into the zeroed ifreq keeps the name terminated.
int BoardRequest(int fd, unsigned long request, uint32_t* word) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kLinkInterface, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(word);
  return ioctl(fd, request, &ifr);
}

// Uses a single write call. A short write reports false rather than being retried. Without append,
// the file is truncated first.
bool WriteWhole(const std::string& path, const std::string& text, bool append) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return false;
  ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  return n == static_cast<ssize_t>(text.size());
}

// A missing or unreadable file gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

// Precedence runs from the settings, to the environment, to <root>/var/run/peerlink. An empty
// value at either of the first two steps falls through to the next.
std::string LinkChannelPath() {
  if (!GetSettings().linkChannel.empty()) return GetSettings().linkChannel;
  const char* env = std::getenv("KOVA_LINK_CHANNEL");
  if (env != nullptr && *env != '\0') return env;
  return RootPath("/var/run/peerlink");
}

int LinkWriteOwnState(int socketFd, uint32_t state) {
  if (!IsSimulated()) return BoardRequest(socketFd, kLinkWriteStateRequest, &state);
  return linkchannel::AppendEngineState(LinkChannelPath(), state) ? 0 : -1;
}

uint32_t LinkReadWord(int socketFd) {
  if (!IsSimulated()) {
    uint32_t word = 0;
    // The request's result is not checked. If the request fails, the word is returned as it was
    // initialised, which is 0.
    BoardRequest(socketFd, kLinkReadWordRequest, &word);
    return word;
  }
  // Builds the board's layout from the peer file. The low four bits of the state move into bits
  // 4..7. For example, "3" gives 0x30 and "18" gives 0x20.
  return (linkchannel::ReadPeerState(LinkChannelPath()) & 15u) << 4;
}

// A configured host wins. Otherwise the simulated side uses loopback.
std::string PeerHost() {
  const std::string& host = GetSettings().peerHost;
  if (!host.empty()) return host;
  return IsSimulated() ? "127.0.0.1" : kBoardPeerHost;
}

int PeerPort() { return GetSettings().peerPort; }

namespace linkchannel {

bool Prepare(const std::string& folder) {
  // Create every missing parent as well (the channel lives under the root folder).
  std::string partial;
  // The loop runs one step past the end so the full path is also created. For "a/b", it makes "a"
  // and then "a/b". A leading slash leaves the prefix empty, so it is skipped. Folders that
  // already exist are accepted.
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < folder.size()) partial += folder[i];
  }
  // Starts a fresh run: an empty engine log and a peer state of "0".
  return WriteWhole(folder + "/engine", "", false) && WriteWhole(folder + "/peer", "0\n", false);
}

bool WritePeerState(const std::string& folder, uint32_t state) {
  // Write a new file and rename it over the old one, so a reader never sees a half-written state.
  std::string tmp = folder + "/peer.tmp";
  // The state is written to "peer.tmp" first, and the next line renames it over "peer".
  if (!WriteWhole(tmp, std::to_string(state) + "\n", false)) return false;
  return std::rename(tmp.c_str(), (folder + "/peer").c_str()) == 0;
}

uint32_t ReadPeerState(const std::string& folder) {
  std::string text = ReadWhole(folder + "/peer");
  // strtoul yields 0 for empty or non-numeric text. A missing peer file therefore reads as state
  // 0.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

bool AppendEngineState(const std::string& folder, uint32_t state) {
  // Appends one decimal state per line, so ReadEngineStates returns them in write order.
  return WriteWhole(folder + "/engine", std::to_string(state) + "\n", true);
}

std::string ReadEngineStates(const std::string& folder) { return ReadWhole(folder + "/engine"); }

}  // namespace linkchannel

}  // namespace platform
