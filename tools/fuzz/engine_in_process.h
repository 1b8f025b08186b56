// The whole engine, started once inside a fuzz harness's process: the
// engine's own main on a thread of its own, on the simulated instrument, in a
// temporary root, linked to an in-process peer simulator that gives the
// default answers. Every service, command table and thread runs as in the
// engine process; the harness feeds it as a client or as the peer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts the engine on first use and waits until its interpreter state and
// command server are ready and the peer link is up; false when it did not
// start (reported). The engine is stopped in order when the process exits.
bool StartEngineInProcess();

// Runs a chunk as the command server runs a client's chunk: the connection's
// silent mode first, then the chunk in the shared interpreter state. The
// chunk ends (as when its client goes away) once it has run `budgetMs`.
// The reply text, possibly empty.
std::string RunClientChunk(const std::string& chunk, int budgetMs);

// Sends bytes to the engine as the peer writes them on the link.
bool SendAsPeer(const std::vector<uint8_t>& bytes);

// Pings the engine from the peer and waits for its answer: the engine's
// receive thread has delivered everything sent before, and its status
// service has run. False when no answer came within `timeoutMs`.
bool PingFromPeer(int timeoutMs);

// The messages the peer received from the engine since the last call are
// forgotten (a long run would otherwise keep them all).
void ForgetPeerMessages();
