// RFERROR_INTERP: the service of the RF frequency error meter.
//
// Owns the RfError worker (g_RfError), takes the meter's codes 0x100..0x10F on
// its command thread (run gate 39) and provides the ":rferr:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_RFERROR_INTERP = 39;

class RFERROR_INTERP : public Service<RFERROR_INTERP> {
 public:
  RFERROR_INTERP();
  ~RFERROR_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern RFERROR_INTERP* g_RferrorInterp;

// The ":rferr:" command table (29 rows).
extern const RciTableEntry* const g_RferrRciTable;
int RegisterRferrRci(lua_State* L);
