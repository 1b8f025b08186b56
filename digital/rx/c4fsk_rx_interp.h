// C4FSK_RX_INTERP: the service of the digital receiver.
//
// Creates the receive front end (g_C4fskInterface), hands it to the
// record/playback manager as its packet recorder, and carries out on its
// command thread (run gate 69) the settings and requests the peer sends in
// the block 0x80100-0x801FF and the receiver's AGC mode (0x1027). The
// ":c4fsk:rx:" commands reach the front end and the manager directly.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_C4FSK_RX_INTERP = 69;

namespace c4fsk {
constexpr uint32_t RX_BLOCK = 0x80100;
constexpr uint32_t REC_AGC_MODE = 0x1027;
}  // namespace c4fsk

class C4FSK_RX_INTERP : public Service<C4FSK_RX_INTERP> {
 public:
  C4FSK_RX_INTERP();
  ~C4FSK_RX_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern C4FSK_RX_INTERP* g_C4fskRxInterp;

// The ":c4fsk:rx:" command table (133 rows).
extern const RciTableEntry* const g_C4fskRxRciTable;
int RegisterC4fskRxRci(lua_State* L);
