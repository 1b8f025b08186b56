#include "signaling/dtmf_decode_interp.h"

#include "signaling/decoder_codes.h"

dtmf_decode_interp* g_DtmfDecodeInterp = nullptr;

namespace {

DecoderRoutes DtmfRoutes() {
  DecoderRoutes r{};
  r.state = dtmf_decode_code::kState;
  r.idle = dtmf_decode_code::kIdle;
  r.sources[0] = {dtmf_decode_code::kSource, 0};
  return r;
}

}  // namespace

dtmf_decode_interp::dtmf_decode_interp()
    : DecoderInterp(ServiceConfig{"dtmf_decode_interp", "dtmf_decode_interp:callback", GATE_DTMF_DECODE_INTERP},
                    DtmfRoutes()) {
  StartService();
}
