// Fuzz harness: bytes as a stored playback file, read into a packet volume.
// Whatever was kept must play back, and writing it out and reading that back
// must give the same packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "digital/rx/packet_fifo.h"

namespace {

std::vector<std::string> Packets(PacketFifo* f) {
  std::vector<std::string> out;
  std::vector<uint8_t> buffer(f->getMaxPacketSize() + 1);
  f->rewind();
  for (unsigned i = 0; i < f->getNumPackets(); ++i) {
    unsigned n = f->getPacket(buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n > f->getMaxPacketSize()) std::abort();
    out.emplace_back(reinterpret_cast<const char*>(buffer.data()), n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PacketFifo fifo;
  std::string error;
  fifo.load(std::string(reinterpret_cast<const char*>(data), size), &error);
  std::vector<std::string> first = Packets(&fifo);
  if (fifo.getNumPackets() > 0 && fifo.getRemaining() != 0) std::abort();

  std::string saved;
  fifo.save(&saved);
  PacketFifo again;
  again.load(saved, &error);
  if (!error.empty()) std::abort();  // its own file is read whole
  if (Packets(&again) != first) std::abort();
  return 0;
}
