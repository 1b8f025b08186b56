// A packet storage and shared checks for the modulator tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "digital/demod/core/packet_interfaces.h"
#include "digital/mod/mod_4fsk.h"
#include "digital/rx/packet_player_interface.h"
#include "hardware/tdm_duc.h"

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

// The player's identity as the transmit front end reads it; then `store` is
// handed to it and playback starts (answering 0).
inline void ExpectIdentityThenStart(PacketPlayerInterface& player, PacketStorageInterface& store, int protocol,
                                    const std::string& name, double packetSeconds) {
  EXPECT_EQ(player.getProtocol(), protocol);
  EXPECT_EQ(player.getProtocolName(), name);
  EXPECT_DOUBLE_EQ(player.getPacketDuration(), packetSeconds);
  player.usePacketStorageInterface(&store);
  EXPECT_EQ(player.startPlayback(), 0);
}

// The up-converter's 130 filter coefficients as signed values.
inline std::vector<int32_t> Coefficients(TDM_DUC_DEF& duc) {
  uint32_t c[TDM_DUC_DEF::kCicCoefficients];
  duc.CicCoefficients(c);
  std::vector<int32_t> out;
  for (uint32_t w : c) out.push_back(static_cast<int32_t>(w));
  return out;
}

// What a 2400 symbols/s clock pattern loads: the modulator's symbol rate and
// refill count, and the up-converter's scaling, symbol levels and first four
// filter coefficients.
struct DucLoad {
  int symbolRate;
  unsigned refill;
  uint16_t scaling;
  int16_t levels[4];
  int32_t firstCoefficients[4];
};
inline void ExpectDucLoad(const MOD_4FSK& m, TDM_DUC_DEF& duc, const DucLoad& want) {
  EXPECT_EQ(m.SymbolRate(), want.symbolRate);
  EXPECT_EQ(m.GetBuffs(), want.refill);
  EXPECT_EQ(duc.GetC4FSKScaling(), want.scaling);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::C4FSKFifoCtrl) & 0x1000u, 0x1000u) << "the 2400 symbols/s clock";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<int16_t>(duc.Shadow(static_cast<TDM_DUC_DEF::Reg>(TDM_DUC_DEF::C4FSKMapSymbol0 + i))),
              want.levels[i]);
  }
  const std::vector<int32_t> c = Coefficients(duc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], want.firstCoefficients[i]) << i;
}

}  // namespace modtest
