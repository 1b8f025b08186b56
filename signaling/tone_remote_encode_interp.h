// tone_remote_encode_interp: the bus service of the tone remote encoder (run
// gate 84). Creates TONE_REMOTE_ENCODE (g_ToneRemoteEncode) and applies the
// tone remote codes of the signaling block with the quiet setters.
#pragma once

#include "framework/service.h"

constexpr int GATE_TONE_REMOTE_ENCODE_INTERP = 84;

class tone_remote_encode_interp : public Service<tone_remote_encode_interp> {
 public:
  tone_remote_encode_interp();
  // Stops the command thread, then deletes the worker (ending a running sequence).
  ~tone_remote_encode_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern tone_remote_encode_interp* g_ToneRemoteEncodeInterp;
