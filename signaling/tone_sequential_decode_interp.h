// tone_sequential_decode_interp: the bus service of the tone sequential
// decoder (run gate 93). Besides the decoder routes it takes the protocol
// index, the clear request and the encoder's user table codes, which it
// writes to the decoder's copy of the tables.
#pragma once

#include "signaling/decoder_interp.h"
#include "signaling/tone_sequential_decode.h"

constexpr int GATE_TONE_SEQUENTIAL_DECODE_INTERP = 93;

class tone_sequential_decode_interp final
    : public DecoderInterp<tone_sequential_decode_interp, TONE_SEQUENTIAL_DECODE> {
 public:
  tone_sequential_decode_interp();
  ~tone_sequential_decode_interp() override { StopService(); }

 protected:
  void HandleOther(const SignalingPayload& p, uint32_t code) override;
};

extern tone_sequential_decode_interp* g_ToneSequentialDecodeInterp;
