// Fuzz harness: messages as the peer sends them, into the whole engine (every
// service on the simulated instrument, linked to the peer simulator). The
// input is cut into messages as the engine's receive thread reads the link
// (header, length checks, payload; a refused length is skipped the same
// way), and each whole message goes over the real link, so the receive
// thread, the subscriber registry and the services' own decoding all run.
// After each input the peer pings and waits for the answer: everything sent
// before has been delivered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/d_client.h"
#include "framework/message.h"
#include "tools/fuzz/byte_stream.h"
#include "tools/fuzz/engine_in_process.h"

namespace {

constexpr int kAnswerTimeoutMs = 60000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartEngineInProcess()) std::abort();
  static uint32_t* buffer = nullptr;
  static uint32_t capacity = 0;
  ByteStream stream{data, size, 0};
  std::vector<uint8_t> whole;
  for (;;) {
    PeerRead result = ReadPeerMessage(ReadFromByteStream, &stream, &buffer, &capacity);
    if (result == PeerRead::kEnded) break;
    if (result != PeerRead::kMessage) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    whole.insert(whole.end(), bytes, bytes + size_t{MsgLength(reinterpret_cast<DispatcherMessage*>(buffer))} * 4);
  }
  if (!whole.empty() && !SendAsPeer(whole)) {
    std::fprintf(stderr, "peer_engine: the link to the engine is gone\n");
    std::abort();
  }
  // The engine must still answer the peer: a service stuck on an input shows here.
  if (!PingFromPeer(kAnswerTimeoutMs)) {
    std::fprintf(stderr, "peer_engine: no answer to the peer's ping\n");
    std::abort();
  }
  ForgetPeerMessages();
  return 0;
}
