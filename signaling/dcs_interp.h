// dcs_interp: the bus service of the DCS encoder (run gate 14).
//
// Creates the DCS_ENCODE worker (g_DcsEncode) and applies the DCS codes of the
// signaling block on its command thread. It lives until the process ends; the
// shutdown only stops it.
#pragma once

#include "framework/service.h"

constexpr int GATE_DCS_INTERP = 14;

class dcs_interp : public Service<dcs_interp> {
 public:
  dcs_interp();
  ~dcs_interp() override;
  // Stops the command thread and the subscription; the worker stays.
  void Shutdown() { Stop(); }

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern dcs_interp* g_DcsInterp;
