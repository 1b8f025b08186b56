// dtmf_decode_interp: the bus service of the DTMF decoder (run gate 23).
#pragma once

#include "signaling/decoder_interp.h"
#include "signaling/dtmf_decode.h"

constexpr int GATE_DTMF_DECODE_INTERP = 23;

class dtmf_decode_interp final : public DecoderInterp<dtmf_decode_interp, DTMFDECODE> {
 public:
  dtmf_decode_interp();
  ~dtmf_decode_interp() override { StopService(); }
};

extern dtmf_decode_interp* g_DtmfDecodeInterp;
