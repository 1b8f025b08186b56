#include "signaling/tone_remote_encode_interp.h"

#include "signaling/signaling_service.h"
#include "signaling/tone_remote_encode.h"

tone_remote_encode_interp* g_ToneRemoteEncodeInterp = nullptr;

tone_remote_encode_interp::tone_remote_encode_interp()
    : Service(SequenceServiceConfig("tone_remote_encode_interp", "tone_remote_encode_interp:callback",
                                    GATE_TONE_REMOTE_ENCODE_INTERP)) {
  g_ToneRemoteEncode.store(new TONE_REMOTE_ENCODE);
  Start({RegisterBlock(kSignalingBlock)});
}

tone_remote_encode_interp::~tone_remote_encode_interp() {
  Stop();
  delete g_ToneRemoteEncode.exchange(nullptr);
}

bool tone_remote_encode_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data,
                                              uint32_t length) {
  using namespace tone_remote_code;
  TONE_REMOTE_ENCODE* w = g_ToneRemoteEncode.load();
  if (w == nullptr) return true;
  const SignalingPayload p("tone_remote_encode_interp", slot, code, data, length);
  switch (code) {
    case kModFreq:
      if (p.Need(2)) w->SetModFreqQuiet(p.Int(0), p.Float(1));
      break;
    case kModDur:
      if (p.Need(2)) w->SetModDurQuiet(p.Int(0), p.Int(1));
      break;
    case kModDb:
      if (p.Need(2)) w->SetModDbLevelQuiet(p.Int(0), p.Float(1));
      break;
    case kAfFreq:
      if (p.Need(2)) w->SetAfFreqQuiet(p.Int(0), p.Float(1));
      break;
    case kAfDur:
      if (p.Need(2)) w->SetAfDurQuiet(p.Int(0), p.Int(1));
      break;
    case kAfDb:
      if (p.Need(2)) w->SetAfDbLevelQuiet(p.Int(0), p.Float(1));
      break;
    case kAmLevel:
      if (p.Need(1)) w->SetAmLevelQuiet(p.Float(0));
      break;
    case kFmLevel:
      if (p.Need(1)) w->SetFmLevelQuiet(p.Float(0));
      break;
    case kAfLevel:
      if (p.Need(1)) w->SetAfLevelQuiet(p.Float(0));
      break;
    case kModRun:
      w->Toggle(1);
      break;
    case kAfRun:
      w->Toggle(0);
      break;
    default:
      break;  // another signaling service's code
  }
  return true;
}
