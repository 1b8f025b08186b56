// AFCOUNTER_INTERP: the service of the AF counter.
//
// Owns the AFCOUNTER worker (g_Afcounter), takes the counter's codes
// 0x20000..0x2001F on its command thread (run gate 1) and provides the
// ":afctr:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

class AFCOUNTER_INTERP : public Service<AFCOUNTER_INTERP> {
 public:
  AFCOUNTER_INTERP();
  ~AFCOUNTER_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern AFCOUNTER_INTERP* g_AfcounterInterp;

// The ":afctr:" command table (28 rows).
extern const RciTableEntry* const g_AfctrRciTable;
int RegisterAfctrRci(lua_State* L);
