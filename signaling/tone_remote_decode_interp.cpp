#include "signaling/tone_remote_decode_interp.h"

#include "signaling/decoder_codes.h"

tone_remote_decode_interp* g_ToneRemoteDecodeInterp = nullptr;

namespace {

DecoderRoutes ToneRemoteRoutes() {
  DecoderRoutes r{};
  r.state = tone_remote_decode_code::kState;
  r.sources[0] = {tone_remote_decode_code::kSource0, 0};
  r.sources[1] = {tone_remote_decode_code::kSource1, 1};
  r.select = tone_remote_decode_code::kSelect;
  return r;
}

}  // namespace

tone_remote_decode_interp::tone_remote_decode_interp()
    : DecoderInterp(ServiceConfig{"tone_remote_decode_interp", "tone_remote_decode_interp:callback",
                                  GATE_TONE_REMOTE_DECODE_INTERP},
                    ToneRemoteRoutes()) {
  StartService();
}
