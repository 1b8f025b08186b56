// tone_sequential_encode_interp: the bus service of the tone sequential
// encoder (run gate 89). Creates TONE_SEQUENTIAL_ENCODE
// (g_ToneSequentialEncode) and applies the tone sequential codes of the
// signaling block with the quiet setters.
#pragma once

#include "signaling/sequence_encoder_interp.h"
#include "signaling/tone_sequential_encode.h"

constexpr int GATE_TONE_SEQUENTIAL_ENCODE_INTERP = 89;

class tone_sequential_encode_interp
    : public SequenceEncoderInterp<tone_sequential_encode_interp, TONE_SEQUENTIAL_ENCODE> {
 public:
  tone_sequential_encode_interp();
  // Stops the command thread; the base then deletes the worker (ending a running sequence).
  ~tone_sequential_encode_interp() override;

 protected:
  void HandleOther(TONE_SEQUENTIAL_ENCODE& w, const SignalingPayload& p, uint32_t code) override;
};

extern tone_sequential_encode_interp* g_ToneSequentialEncodeInterp;
