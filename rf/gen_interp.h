// GEN_INTERP: the generator service.
//
// It creates the one GENERATOR (g_Generator), takes the generator's messages
// (0x2000..0x203F, the modulation type, the board temperature, the RF version
// and status words) on its command thread (run gate 26) and installs the
// worker's level reading as the A/D polls' level sink.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rf/generator.h"

constexpr int GATE_GEN_INTERP = 26;

class GEN_INTERP : public Service<GEN_INTERP> {
 public:
  GEN_INTERP();
  ~GEN_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern GEN_INTERP* g_GenInterp;
