// two_tone_seq_decode_interp: the bus service of the two-tone sequential
// decoder (run gate 82).
#pragma once

#include "signaling/decoder_interp.h"
#include "signaling/two_tone_seq_decode.h"

constexpr int GATE_TWO_TONE_SEQ_DECODE_INTERP = 82;

class two_tone_seq_decode_interp final : public DecoderInterp<two_tone_seq_decode_interp, TWO_TONE_SEQ_DECODE> {
 public:
  two_tone_seq_decode_interp();
  ~two_tone_seq_decode_interp() override { StopService(); }
};

extern two_tone_seq_decode_interp* g_TwoToneSeqDecodeInterp;
