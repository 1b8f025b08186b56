// VSWR_INTERP: the cable-test service.
//
// Owns the VSWR worker (g_Vswr), applies the block's messages (0x8000..0x807F)
// on its command thread (run gate 56): settings, start and stop, the
// calibration answers of the database and the calibration-load requests.
// The ":vswr:" commands are in vswr_rci.h.
#pragma once

#include <cstdint>

#include "framework/service.h"

class VSWR_INTERP : public Service<VSWR_INTERP> {
 public:
  VSWR_INTERP();
  ~VSWR_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern VSWR_INTERP* g_VswrInterp;
