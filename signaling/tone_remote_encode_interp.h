// tone_remote_encode_interp: the bus service of the tone remote encoder (run
// gate 84). Creates TONE_REMOTE_ENCODE (g_ToneRemoteEncode) and applies the
// tone remote codes of the signaling block with the quiet setters.
#pragma once

#include "signaling/sequence_encoder_interp.h"
#include "signaling/tone_remote_encode.h"

constexpr int GATE_TONE_REMOTE_ENCODE_INTERP = 84;

class tone_remote_encode_interp : public SequenceEncoderInterp<tone_remote_encode_interp, TONE_REMOTE_ENCODE> {
 public:
  tone_remote_encode_interp();
  // Stops the command thread; the base then deletes the worker (ending a running sequence).
  ~tone_remote_encode_interp() override;

 protected:
  void HandleOther(TONE_REMOTE_ENCODE& w, const SignalingPayload& p, uint32_t code) override;
};

extern tone_remote_encode_interp* g_ToneRemoteEncodeInterp;
