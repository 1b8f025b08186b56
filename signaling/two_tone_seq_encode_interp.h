// two_tone_seq_encode_interp: the bus service of the two-tone sequential
// encoder (run gate 81). Creates TWO_TONE_SEQ_ENCODE (g_TwoToneSeqEncode) and
// applies the two-tone codes of the signaling block with the quiet setters.
#pragma once

#include "framework/service.h"

constexpr int GATE_TWO_TONE_SEQ_ENCODE_INTERP = 81;

class two_tone_seq_encode_interp : public Service<two_tone_seq_encode_interp> {
 public:
  two_tone_seq_encode_interp();
  // Stops the command thread, then deletes the worker (ending a running sequence).
  ~two_tone_seq_encode_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern two_tone_seq_encode_interp* g_TwoToneSeqEncodeInterp;
