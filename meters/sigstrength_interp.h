// SIGSTRENGTH_INTERP: the service of the burst signal strength meter.
//
// Owns the SIGSTRENGTH worker (g_SigStrength); takes the capture hand-over
// 0x12001 and the demodulation type messages 0x80005 and 0x80006 on its
// command thread (run gate 72) and provides the ":sigstr:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_SIGSTRENGTH_INTERP = 72;

class SIGSTRENGTH_INTERP : public Service<SIGSTRENGTH_INTERP> {
 public:
  SIGSTRENGTH_INTERP();
  ~SIGSTRENGTH_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern SIGSTRENGTH_INTERP* g_SigStrengthInterp;

// The ":sigstr:" command table (11 rows).
extern const RciTableEntry* const g_SigstrRciTable;
int RegisterSigstrRci(lua_State* L);
