/*
 * Bus service that forwards the tone sequential decoder's commands to the TONE_SEQUENTIAL_DECODE
 * worker. The DecoderInterp base takes the state, source and select codes given by
 * ToneSequentialRoutes and passes any other code to HandleOther. HandleOther sets the protocol or
 * requests a clear. It also copies the encoder's user table commands into the decoder's own
 * tables, so both sides work from the same tones.
 */
#include "signaling/tone_sequential_decode_interp.h"

#include "signaling/decoder_codes.h"
#include "signaling/tone_sequential_encode.h"

tone_sequential_decode_interp* g_ToneSequentialDecodeInterp = nullptr;

namespace {

// The two source codes map to decoder sources 0 and 1, the values UserSymbol reads through
// Selector().
DecoderRoutes ToneSequentialRoutes() {
  DecoderRoutes r{};
  r.state = cmd::SIGNALING_TONESEQ_DECODE_STATE;
  r.sources[0] = {cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_52, 0};
  r.sources[1] = {cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, 1};
  r.select = cmd::SIGNALING_TONESEQ_DECODE_SELECT;
  return r;
}

enum class UserField { Frequency, Duration, Pause };

struct UserRoute {
  uint32_t code;
  int path;
  UserField field;
};

// Each user table code fixes the path and the field; the payload supplies table, tone and value,
// in that order.
constexpr UserRoute kUserRoutes[] = {
    {tone_sequential_code::kModUserFreq, TONE_SEQUENTIAL_ENCODE::kUserModulation, UserField::Frequency},
    {tone_sequential_code::kModUserDur, TONE_SEQUENTIAL_ENCODE::kUserModulation, UserField::Duration},
    {tone_sequential_code::kModUserPause, TONE_SEQUENTIAL_ENCODE::kUserModulation, UserField::Pause},
    {tone_sequential_code::kAfUserFreq, TONE_SEQUENTIAL_ENCODE::kUserAudio, UserField::Frequency},
    {tone_sequential_code::kAfUserDur, TONE_SEQUENTIAL_ENCODE::kUserAudio, UserField::Duration},
    {tone_sequential_code::kAfUserPause, TONE_SEQUENTIAL_ENCODE::kUserAudio, UserField::Pause},
};

}  // namespace

tone_sequential_decode_interp::tone_sequential_decode_interp()
    : DecoderInterp(ServiceConfig{"tone_sequential_decode_interp", "tone_sequential_decode_interp:callback",
                                  GATE_TONE_SEQUENTIAL_DECODE_INTERP},
                    ToneSequentialRoutes()) {
  StartService();
}

// The protocol needs one argument and user entries need three; shorter payloads and codes not
// listed here are dropped without any reply.
void tone_sequential_decode_interp::HandleOther(const SignalingPayload& p, uint32_t code) {
  TONE_SEQUENTIAL_DECODE* d = GetWorker();
  if (code == cmd::SIGNALING_TONESEQ_DECODE_PROTOCOL) {
    if (p.Need(1)) d->SetProtocol(p.Int(0));
    return;
  }
  if (code == cmd::SIGNALING_TONESEQ_DECODE_CLEAR) {
    d->ClearMessage();
    return;
  }
  for (const UserRoute& r : kUserRoutes) {
    if (code != r.code) continue;
    if (!p.Need(3)) return;
    switch (r.field) {
      case UserField::Frequency: d->SetUserFrequency(p.Int(0), r.path, p.Int(1), p.Float(2)); break;
      case UserField::Duration: d->SetUserDuration(p.Int(0), r.path, p.Int(1), p.Int(2)); break;
      case UserField::Pause: d->SetUserPause(p.Int(0), r.path, p.Int(1), p.Int(2)); break;
    }
    return;
  }
}
