// CAL_INTERP: the calibration service.
//
// Owns the calibration sequencer (g_Calibration), takes the peer's
// calibration requests (the 0x800000 block) and reference readings (0x2028,
// 0x1032) on its command thread (run gate 10) and turns them into sequencer
// operations, and provides the ":calibration:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_CAL_INTERP = 10;

class CAL_INTERP : public Service<CAL_INTERP> {
 public:
  CAL_INTERP();
  ~CAL_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern CAL_INTERP* g_CalInterp;

// The ":calibration:" command table (9 rows).
extern const RciTableEntry* const g_CalRciTable;
int RegisterCalRci(lua_State* L);
