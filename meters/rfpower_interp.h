// RFPOWER_INTERP: the service of the internal RF power meter.
//
// Owns the RFPOWER worker (g_Rfpower), takes the receiver codes
// 0x1000..0x103F (the external pad), the meter's codes 0x400000..0x40003F and
// the RF board version 0x10014 on its command thread (run gate 41), and
// provides the ":rfpow:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_RFPOWER_INTERP = 41;

class RFPOWER_INTERP : public Service<RFPOWER_INTERP> {
 public:
  RFPOWER_INTERP();
  ~RFPOWER_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern RFPOWER_INTERP* g_RfpowerInterp;

// The ":rfpow:" command table (66 rows).
extern const RciTableEntry* const g_RfpowRciTable;
int RegisterRfpowRci(lua_State* L);
