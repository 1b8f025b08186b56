// two_tone_seq_encode_interp: the bus service of the two-tone sequential
// encoder (run gate 81). Creates TWO_TONE_SEQ_ENCODE (g_TwoToneSeqEncode) and
// applies the two-tone codes of the signaling block with the quiet setters.
#pragma once

#include "signaling/sequence_encoder_interp.h"
#include "signaling/two_tone_seq_encode.h"

constexpr int GATE_TWO_TONE_SEQ_ENCODE_INTERP = 81;

class two_tone_seq_encode_interp : public SequenceEncoderInterp<two_tone_seq_encode_interp, TWO_TONE_SEQ_ENCODE> {
 public:
  two_tone_seq_encode_interp();
  // Stops the command thread; the base then deletes the worker (ending a running sequence).
  ~two_tone_seq_encode_interp() override;

 protected:
  void HandleOther(TWO_TONE_SEQ_ENCODE& w, const SignalingPayload& p, uint32_t code) override;
};

extern two_tone_seq_encode_interp* g_TwoToneSeqEncodeInterp;
