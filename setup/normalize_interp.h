// NORMALIZE_INTERP: the normalisation service.
//
// Its command thread (run gate 29) keeps the mirrored settings of the
// generator, receiver, modulation, demodulator and digital receive blocks up
// to date, hands detector readings, the table 23 reply and the peer's start
// and stop requests to the worker NORMALIZE (g_Normalize), whose own threads
// run the procedures.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "setup/normalize.h"

constexpr int GATE_NORMALIZE_INTERP = 29;

class NORMALIZE_INTERP : public Service<NORMALIZE_INTERP> {
 public:
  NORMALIZE_INTERP();
  ~NORMALIZE_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern NORMALIZE_INTERP* g_NormalizeInterp;
