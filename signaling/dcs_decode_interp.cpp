#include "signaling/dcs_decode_interp.h"

#include "signaling/decoder_codes.h"

dcs_decode_interp* g_DcsDecodeInterp = nullptr;

namespace {

DecoderRoutes DcsRoutes() {
  DecoderRoutes r{};
  r.state = dcs_decode_code::kState;
  // The demodulator announces its DCS capture under kSource; kSourceAlt is taken the same way.
  r.sources[0] = {dcs_decode_code::kSource, 0};
  r.sources[1] = {dcs_decode_code::kSourceAlt, 0};
  return r;
}

}  // namespace

dcs_decode_interp::dcs_decode_interp()
    : DecoderInterp(ServiceConfig{"dcs_decode_interp", "dcs_decode_interp:callback", GATE_DCS_DECODE_INTERP},
                    DcsRoutes()) {
  StartService();
}

void dcs_decode_interp::HandleOther(const SignalingPayload& p, uint32_t code) {
  if (code == dcs_decode_code::kInvert) {
    if (p.Need(1)) GetWorker()->SetInvert(p.Int(0));
  } else if (code == dcs_decode_code::kLocalReport) {
    if (p.Need(1)) GetWorker()->SetLocalReport(p.Int(0));
  }
}
