/*
 * Defines the DTMF decoder's bus service. Its routes name the state code, the idle code and a
 * single source code, and the constructor starts the service only after the base is built.
 */
#include "signaling/dtmf_decode_interp.h"

#include "signaling/decoder_codes.h"

dtmf_decode_interp* g_DtmfDecodeInterp = nullptr;

namespace {

DecoderRoutes DtmfRoutes() {
  DecoderRoutes r{};
  r.state = cmd::SIGNALING_DTMF_DECODE_STATE;
  r.idle = cmd::SIGNALING_DTMF_DECODE_IDLE;
  r.sources[0] = {cmd::SIGNALING_DTMF_DECODE_SOURCE, 0};
  return r;
}

}  // namespace

dtmf_decode_interp::dtmf_decode_interp()
    : DecoderInterp(ServiceConfig{"dtmf_decode_interp", "dtmf_decode_interp:callback", GATE_DTMF_DECODE_INTERP},
                    DtmfRoutes()) {
  StartService();
}
