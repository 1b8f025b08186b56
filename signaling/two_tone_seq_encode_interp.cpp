#include "signaling/two_tone_seq_encode_interp.h"

#include "signaling/signaling_service.h"
#include "signaling/two_tone_seq_encode.h"

two_tone_seq_encode_interp* g_TwoToneSeqEncodeInterp = nullptr;

two_tone_seq_encode_interp::two_tone_seq_encode_interp()
    : Service(SequenceServiceConfig("two_tone_seq_encode_interp", "two_tone_seq_encode_interp:callback",
                                    GATE_TWO_TONE_SEQ_ENCODE_INTERP)) {
  g_TwoToneSeqEncode.store(new TWO_TONE_SEQ_ENCODE);
  Start({RegisterBlock(kSignalingBlock)});
}

two_tone_seq_encode_interp::~two_tone_seq_encode_interp() {
  Stop();
  delete g_TwoToneSeqEncode.exchange(nullptr);
}

bool two_tone_seq_encode_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data,
                                               uint32_t length) {
  using namespace two_tone_code;
  TWO_TONE_SEQ_ENCODE* w = g_TwoToneSeqEncode.load();
  if (w == nullptr) return true;
  const SignalingPayload p("two_tone_seq_encode_interp", slot, code, data, length);
  switch (code) {
    case kModAFreq:
      if (p.Need(1)) w->SetModAFreqQuiet(p.Float(0));
      break;
    case kModBFreq:
      if (p.Need(1)) w->SetModBFreqQuiet(p.Float(0));
      break;
    case kModADur:
      if (p.Need(1)) w->SetModADurQuiet(p.Int(0));
      break;
    case kModBDur:
      if (p.Need(1)) w->SetModBDurQuiet(p.Int(0));
      break;
    case kModSpace:
      if (p.Need(1)) w->SetModSpaceQuiet(p.Int(0));
      break;
    case kAfAFreq:
      if (p.Need(1)) w->SetAfAFreqQuiet(p.Float(0));
      break;
    case kAfBFreq:
      if (p.Need(1)) w->SetAfBFreqQuiet(p.Float(0));
      break;
    case kAfADur:
      if (p.Need(1)) w->SetAfADurQuiet(p.Int(0));
      break;
    case kAfBDur:
      if (p.Need(1)) w->SetAfBDurQuiet(p.Int(0));
      break;
    case kAfSpace:
      if (p.Need(1)) w->SetAfSpaceQuiet(p.Int(0));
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
