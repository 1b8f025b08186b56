// Fuzz harness: bytes as the peer would send them on the link, read message
// by message as the bus client's receive thread reads them (header, length
// checks, payload), delivered through the subscriber registry into the slots
// of service-like subscribers, and decoded there as the services decode peer
// messages (command, length, payload words, texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/callback.h"
#include "framework/d_client.h"
#include "framework/log.h"
#include "framework/message.h"
#include "tools/fuzz/byte_stream.h"

namespace {

// Captures each message into a slot and reads it back as a service does.
class Decoder : public DISPATCHER_CALLBACK {
 public:
  Decoder() : DISPATCHER_CALLBACK(4, 64) {}
  int callback(DispatcherMessage* message) override {
    DispatcherSlot* slot = CaptureDispatcherMessage(message);
    if (slot == nullptr) return -1;
    uint32_t code = GetMessageCmd(slot);
    uint32_t length = GetMessageLength(slot);
    uint32_t payloadWords = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
    uint32_t sum = code;
    for (uint32_t i = 0; i < payloadWords; ++i) sum += GetMessageWord(slot, i);
    std::string text = MsgPeerText(GetMessageData(slot), length);
    std::string whole = MsgPeerText(GetMessageData(slot), length, 0);
    sink_ += sum + static_cast<uint32_t>(text.size() + whole.size());
    ReleaseDispatcherMessage(slot);
    return 0;
  }
  uint32_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_LogLevel = 0;  // a refused message prints; the fuzzer does not read it
  static Callback* registry = [] {
    auto* r = new Callback;
    // Blocks of codes the services take from the peer, and one exact code.
    for (uint32_t code : {0x10000u, 0x800000u, 0x20000000u, 0x100u}) r->add(code, 0x3FFFFF00u, new Decoder);
    r->add(0x10022u, 0xFFFFFFFFu, new Decoder);
    return r;
  }();
  static uint32_t* buffer = nullptr;
  static uint32_t capacity = 0;
  ByteStream stream{data, size, 0};
  for (;;) {
    PeerRead result = ReadPeerMessage(ReadFromByteStream, &stream, &buffer, &capacity);
    if (result == PeerRead::kEnded) break;
    if (result == PeerRead::kMessage) registry->match(reinterpret_cast<DispatcherMessage*>(buffer));
  }
  return 0;
}
