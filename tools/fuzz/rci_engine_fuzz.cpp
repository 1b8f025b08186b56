// Fuzz harness: a chunk as a client sends it to the command server, run by
// the whole engine (every service and command table, on the simulated
// instrument, with the peer simulator) as the server runs a client's chunk:
// one read's worth of text, in the shared interpreter state, ending once its
// client would have given up. The engine lives on from input to input, as it
// does from client to client.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rci/rci_server.h"
#include "tools/fuzz/engine_in_process.h"

namespace {
// A chunk that still runs after this long ends as if its client had gone.
constexpr int kChunkBudgetMs = 3000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartEngineInProcess()) std::abort();
  // One read of the server: at most kRciReadMax - 1 bytes, text up to a NUL.
  std::string chunk(reinterpret_cast<const char*>(data), size < kRciReadMax ? size : kRciReadMax - 1);
  chunk.resize(std::string(chunk.c_str()).size());
  RunClientChunk(chunk, kChunkBudgetMs);
  ForgetPeerMessages();
  return 0;
}
