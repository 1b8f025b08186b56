/*
 * Builds the bus service of the two-tone sequential decoder by handing DecoderInterp its names,
 * its gate and a route table of command codes, then starting the service.
 */
#include "signaling/two_tone_seq_decode_interp.h"

#include "signaling/decoder_codes.h"

two_tone_seq_decode_interp* g_TwoToneSeqDecodeInterp = nullptr;

namespace {

// Maps each source-select code to a decoder source index (0 or 1), next to the state and select
// codes.
DecoderRoutes TwoToneRoutes() {
  DecoderRoutes r{};
  r.state = cmd::SIGNALING_TWOTONESEQ_DECODE_STATE;
  r.sources[0] = {cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_52, 0};
  r.sources[1] = {cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, 1};
  r.select = cmd::SIGNALING_TWOTONESEQ_DECODE_SELECT;
  return r;
}

}  // namespace

two_tone_seq_decode_interp::two_tone_seq_decode_interp()
    : DecoderInterp(ServiceConfig{"two_tone_seq_decode_interp", "two_tone_seq_decode_interp:callback",
                                  GATE_TWO_TONE_SEQ_DECODE_INTERP},
                    TwoToneRoutes()) {
  StartService();
}
