/*
 * Builds the tone remote decoder's bus service. The route table names the state code, one source
 * code for each of sources 0 and 1, and the select code. The constructor starts the service at
 * once.
 */
#include "signaling/tone_remote_decode_interp.h"

#include "signaling/decoder_codes.h"

tone_remote_decode_interp* g_ToneRemoteDecodeInterp = nullptr;

namespace {

DecoderRoutes ToneRemoteRoutes() {
  DecoderRoutes r{};
  r.state = cmd::SIGNALING_TONEREMOTE_DECODE_STATE;
  r.sources[0] = {cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_58, 0};
  r.sources[1] = {cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_5D, 1};
  r.select = cmd::SIGNALING_TONEREMOTE_DECODE_SELECT;
  return r;
}

}  // namespace

tone_remote_decode_interp::tone_remote_decode_interp()
    : DecoderInterp(ServiceConfig{"tone_remote_decode_interp", "tone_remote_decode_interp:callback",
                                  GATE_TONE_REMOTE_DECODE_INTERP},
                    ToneRemoteRoutes()) {
  StartService();
}
