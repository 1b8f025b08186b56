// The peer link's platform side: the link-state exchange with the peer
// processor and the peer's address.
//
// On the board the two states travel through two private requests of the
// "eth1" interface driver on the link socket: 0x89FD writes this processor's
// state, 0x89FF reads the link word whose bits 4..7 carry the peer's state.
// On the simulated instrument the same exchange goes through a small channel
// shared with the peer simulator: a folder holding "engine" (every state this
// processor wrote, one per line, appended) and "peer" (the peer's current
// state as text).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr unsigned long kLinkWriteStateRequest = 0x89FD;  // device-private base + 13
constexpr unsigned long kLinkReadWordRequest = 0x89FF;    // device-private base + 15
constexpr const char* kLinkInterface = "eth1";

// Writes this processor's link state. 0 or -1.
int LinkWriteOwnState(int socketFd, uint32_t state);
// Reads the link word; the peer's state is (word >> 4) & 15.
uint32_t LinkReadWord(int socketFd);

// The link-state channel of the simulated side (a folder). Default:
// <root>/var/run/peerlink.
std::string LinkChannelPath();

// The address to connect to: the configured host, else the side's default.
std::string PeerHost();
int PeerPort();

// Helpers for the peer simulator's side of the simulated channel.
namespace linkchannel {
bool Prepare(const std::string& folder);  // creates the folder, empties both files
bool WritePeerState(const std::string& folder, uint32_t state);
uint32_t ReadPeerState(const std::string& folder);
bool AppendEngineState(const std::string& folder, uint32_t state);
// Every state the engine wrote, in order.
std::string ReadEngineStates(const std::string& folder);
}  // namespace linkchannel

}  // namespace platform
