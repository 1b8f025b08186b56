// REC_INTERP: the RF receiver service.
//
// Owns the receiver worker (g_Receiver) and its gain control (g_Agc), takes
// the receiver's messages (codes 0x1000..0x103F and the RF board version
// 0x10014) on its command thread (run gate 38), and provides the ":rec:" and
// ":agc:" commands (rec_rci.h).
#pragma once

#include <cstdint>

#include "framework/service.h"

constexpr int GATE_REC_INTERP = 38;

class REC_INTERP : public Service<REC_INTERP> {
 public:
  REC_INTERP();
  ~REC_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern REC_INTERP* g_RecInterp;
