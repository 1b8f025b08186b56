// Shared pieces of the demodulator tests: the front end's tables and a
// demodulator built from one protocol's parameter block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "digital/demod/core/demod_params.h"
#include "digital/demod/core/digital_demod.h"

namespace demodtest {

struct FrontEndTables {
  FrontEndTables() { BuildPickPhaseTable(phase.data()); }
  DemodSharedTables Shared() { return DemodSharedTables{ideal.data(), phase.data(), nullptr, nullptr}; }
  std::array<int, kIdealLevelWords> ideal{};
  std::array<int, kPickPhaseEntries> phase{};
};

// Random bit words (most significant bit first).
inline std::vector<uint32_t> RandomWords(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> w(n);
  for (uint32_t& x : w) x = rng();
  return w;
}

inline uint32_t BitOf(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }
inline void SetBit(uint32_t* w, int i, uint32_t v) {
  const uint32_t m = 1u << (31 - (i & 31));
  w[i >> 5] = v ? (w[i >> 5] | m) : (w[i >> 5] & ~m);
}

// A packet storage that keeps what a recorder hands it.
class RecordingStore : public PacketStorageInterface {
 public:
  void setPacketStorage(unsigned n, unsigned size) override {
    sized = static_cast<int>(n);
    packet_size = static_cast<int>(size);
  }
  int addPacket(const unsigned char* data, unsigned length) override {
    packets.emplace_back(data, data + length);
    return 0;
  }
  unsigned getPacket(unsigned char*, unsigned) override { return 0; }
  unsigned getMaxPacketSize() override { return 36; }
  unsigned getNumPackets() override { return static_cast<unsigned>(packets.size()); }
  void inputStreamStopped() override { ++stopped; }
  int sized = -1;
  int packet_size = 0;
  int stopped = 0;
  std::vector<std::vector<unsigned char>> packets;
};

}  // namespace demodtest
