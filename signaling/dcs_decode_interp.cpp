/*
 * Connects the DCS decoder to the signaling block: DecoderInterp routes the state and both capture
 * announcements to the DCSDECODEENGINE worker, and HandleOther takes the invert and local report
 * codes.
 */
#include "signaling/dcs_decode_interp.h"

#include "signaling/decoder_codes.h"

dcs_decode_interp* g_DcsDecodeInterp = nullptr;

namespace {

DecoderRoutes DcsRoutes() {
  DecoderRoutes r{};
  r.state = cmd::SIGNALING_DCS_DECODE_STATE;
  // The demodulator announces its DCS capture under kSource; kSourceAlt is taken the same way.
  r.sources[0] = {cmd::SIGNALING_DCS_DECODE_SOURCE, 0};
  // Both codes use slot 0, so either announcement replaces the same single source.
  r.sources[1] = {cmd::SIGNALING_DCS_DECODE_SOURCE_11, 0};
  return r;
}

}  // namespace

dcs_decode_interp::dcs_decode_interp()
    : DecoderInterp(ServiceConfig{"dcs_decode_interp", "dcs_decode_interp:callback", GATE_DCS_DECODE_INTERP},
                    DcsRoutes()) {
  StartService();
}

void dcs_decode_interp::HandleOther(const SignalingPayload& p, uint32_t code) {
  if (code == cmd::SIGNALING_DCS_DECODE_INVERT) {
    if (p.Need(1)) GetWorker()->SetInvert(p.Int(0));
  } else if (code == cmd::SIGNALING_DCS_DECODE_LOCAL_REPORT) {
    if (p.Need(1)) GetWorker()->SetLocalReport(p.Int(0));
  }
}
