#include "signaling/two_tone_seq_decode_interp.h"

#include "signaling/decoder_codes.h"

two_tone_seq_decode_interp* g_TwoToneSeqDecodeInterp = nullptr;

namespace {

DecoderRoutes TwoToneRoutes() {
  DecoderRoutes r{};
  r.state = two_tone_decode_code::kState;
  r.sources[0] = {two_tone_decode_code::kSource0, 0};
  r.sources[1] = {two_tone_decode_code::kSource1, 1};
  r.select = two_tone_decode_code::kSelect;
  return r;
}

}  // namespace

two_tone_seq_decode_interp::two_tone_seq_decode_interp()
    : DecoderInterp(ServiceConfig{"two_tone_seq_decode_interp", "two_tone_seq_decode_interp:callback",
                                  GATE_TWO_TONE_SEQ_DECODE_INTERP},
                    TwoToneRoutes()) {
  StartService();
}
