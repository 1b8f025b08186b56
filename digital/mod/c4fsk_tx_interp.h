// C4FSK_TX_INTERP: the digital transmit service.
//
// Creates the transmit front end (g_C4fskModInterface), hands it to the
// record/playback manager as its packet player, and applies the peer's
// requests of the block 0x80200..0x802FF on its command thread (run gate 68).
// The ":c4fsk:tx:" command table acts on the same front end from the RCI
// server thread.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_C4FSK_TX_INTERP = 68;

namespace c4fsk_tx {
constexpr uint32_t kSetModType = 0x80201;
constexpr uint32_t kSetState = 0x80202;
constexpr uint32_t kSetCurrentState = 0x80203;
constexpr uint32_t kSetStateOther = 0x80204;
constexpr uint32_t kSetIfFreq = 0x80205;
constexpr uint32_t kSetNac = 0x80206;
constexpr uint32_t kSetIfLevel = 0x80208;
constexpr uint32_t kSetPattern = 0x80209;
constexpr uint32_t kSetColorCode = 0x8020A;
constexpr uint32_t kSetChanId = 0x8020B;
constexpr uint32_t kSetNxdnRate = 0x8020C;
constexpr uint32_t kSetNxdnRan = 0x8020D;
constexpr uint32_t kSetPtcRate = 0x8020F;
constexpr uint32_t kSetCallIdText = 0x80210;
constexpr uint32_t kSetUnitIdText = 0x80211;
constexpr uint32_t kSetCommsFormat = 0x80212;
constexpr uint32_t kSetEmergencyPriority = 0x80213;
constexpr uint32_t kSetChannelCode = 0x80214;
constexpr uint32_t kSetNxdnDestId = 0x80215;
constexpr uint32_t kSetNxdnSourceId = 0x80216;
constexpr uint32_t kSetNxdnPriority = 0x80217;
constexpr uint32_t kSetNxdnEmergency = 0x80218;
constexpr uint32_t kSetTgId = 0x8022A;
constexpr uint32_t kSetP25UnitId = 0x8022B;
constexpr uint32_t kSetP25Priority = 0x8022C;
constexpr uint32_t kSetP25Emergency = 0x8022D;
constexpr uint32_t kSetDmrEmergency = 0x80244;
constexpr uint32_t kSetDmrPriority = 0x80245;
constexpr uint32_t kSetDmrUnitId = 0x80248;
constexpr uint32_t kSetCallId = 0x8024A;
constexpr uint32_t kSetUnitId = 0x8024B;
constexpr uint32_t kSetCommsFormatOther = 0x8024C;
constexpr uint32_t kSetEmergencyPriorityOther = 0x8024D;
constexpr uint32_t kSetChannelCodeOther = 0x8024F;
}  // namespace c4fsk_tx

class C4FSK_TX_INTERP : public Service<C4FSK_TX_INTERP> {
 public:
  C4FSK_TX_INTERP();
  ~C4FSK_TX_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern C4FSK_TX_INTERP* g_C4fskTxInterp;

// The ":c4fsk:tx:" command table (122 rows).
extern const RciTableEntry* const g_C4fskTxRciTable;
int RegisterC4fskTxRci(lua_State* L);
