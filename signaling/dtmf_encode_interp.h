// dtmf_encode_interp: the bus service of the DTMF encoder (run gate 21).
//
// Creates the DTMFENCODE worker (g_DtmfEncode) and applies the DTMF codes of
// the signaling block on its command thread with the quiet setters.
#pragma once

#include "framework/service.h"

constexpr int GATE_DTMF_ENCODE_INTERP = 21;

class dtmf_encode_interp : public Service<dtmf_encode_interp> {
 public:
  dtmf_encode_interp();
  // Stops the command thread, then deletes the worker (joining its tone thread).
  ~dtmf_encode_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern dtmf_encode_interp* g_DtmfEncodeInterp;
