// DEV_MOD_INTERP: the service of the modulation meter.
//
// Creates the meter (g_DevMod), takes the codes 0x800..0x81F on its command
// thread (run gate 16): the peer's settings, the demodulator's capture
// (0x80D) and the self tests' requests; the meter's own 0x803 reports come
// back here too and are released. Installs the meter's scale hook at the
// demodulator, and provides the ":devmod:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_DEV_MOD_INTERP = 16;

class DEV_MOD_INTERP : public Service<DEV_MOD_INTERP> {
 public:
  DEV_MOD_INTERP();
  ~DEV_MOD_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern DEV_MOD_INTERP* g_DevModInterp;

// The ":devmod:" command table (36 rows).
extern const RciTableEntry* const g_DevmodRciTable;
int RegisterDevmodRci(lua_State* L);
