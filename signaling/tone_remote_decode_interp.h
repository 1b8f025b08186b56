// tone_remote_decode_interp: the bus service of the tone remote decoder
// (run gate 86).
#pragma once

#include "signaling/decoder_interp.h"
#include "signaling/tone_remote_decode.h"

constexpr int GATE_TONE_REMOTE_DECODE_INTERP = 86;

class tone_remote_decode_interp final : public DecoderInterp<tone_remote_decode_interp, TONE_REMOTE_DECODE> {
 public:
  tone_remote_decode_interp();
  ~tone_remote_decode_interp() override { StopService(); }
};

extern tone_remote_decode_interp* g_ToneRemoteDecodeInterp;
