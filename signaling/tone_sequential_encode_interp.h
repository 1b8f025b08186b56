// tone_sequential_encode_interp: the bus service of the tone sequential
// encoder (run gate 89). Creates TONE_SEQUENTIAL_ENCODE
// (g_ToneSequentialEncode) and applies the tone sequential codes of the
// signaling block with the quiet setters.
#pragma once

#include "framework/service.h"

constexpr int GATE_TONE_SEQUENTIAL_ENCODE_INTERP = 89;

class tone_sequential_encode_interp : public Service<tone_sequential_encode_interp> {
 public:
  tone_sequential_encode_interp();
  // Stops the command thread, then deletes the worker (ending a running sequence).
  ~tone_sequential_encode_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern tone_sequential_encode_interp* g_ToneSequentialEncodeInterp;
