// A packet storage for the modulator tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "digital/demod/core/packet_interfaces.h"
#include "digital/rx/packet_player_interface.h"

namespace modtest {

// The words of the next `blocks` generate_pattern calls.
template <typename Mod>
std::vector<uint32_t> Words(Mod& m, int blocks) {
  std::vector<uint32_t> out;
  for (int b = 0; b < blocks; ++b) {
    m.generate_pattern();
    out.insert(out.end(), m.LastBlock(), m.LastBlock() + Mod::kBlockWords);
  }
  return out;
}

// A store handing out fixed packets; can stop playback from inside getPacket
// as the record/playback manager does at the end of a recording.
class TestStore : public PacketStorageInterface {
 public:
  void setPacketStorage(unsigned, unsigned) override {}
  int addPacket(const unsigned char*, unsigned) override { return 0; }
  unsigned getPacket(unsigned char* buffer, unsigned size) override {
    ++calls;
    if (stopOnCall == calls && player) player->stopPlayback();
    if (next >= packets.size()) return 0;
    const std::vector<uint8_t>& p = packets[next++];
    const unsigned n = std::min<unsigned>(size, static_cast<unsigned>(p.size()));
    std::copy(p.begin(), p.begin() + n, buffer);
    return n;
  }
  unsigned getMaxPacketSize() override { return 36; }
  unsigned getNumPackets() override { return static_cast<unsigned>(packets.size()); }
  void inputStreamStopped() override {}

  std::vector<std::vector<uint8_t>> packets;
  size_t next = 0;
  int calls = 0;
  int stopOnCall = -1;
  PacketPlayerInterface* player = nullptr;
};

}  // namespace modtest
