/*
 * Runs the DTMF encoder's bus service. The constructor creates the worker and subscribes to the
 * signaling block. HandleCommand decodes each payload and calls the matching quiet setter, so
 * applying a command never echoes it back to the peer.
 */
#include "signaling/dtmf_encode_interp.h"

#include "signaling/dtmf_encode.h"
#include "signaling/signaling_service.h"

dtmf_encode_interp* g_DtmfEncodeInterp = nullptr;

namespace {

ServiceConfig DtmfConfig() {
  return ServiceConfig{"dtmf_encode_interp", "dtmf_encode_interp:callback", GATE_DTMF_ENCODE_INTERP};
}

}  // namespace

dtmf_encode_interp::dtmf_encode_interp() : Service(DtmfConfig()) {
  // The worker makes itself g_DtmfEncode (a second one is reported).
  auto* worker = new DTMFENCODE;
  // If another encoder already holds g_DtmfEncode, the new worker is deleted and the service
  // drives the existing one.
  if (g_DtmfEncode.load() != worker) delete worker;
  Start({RegisterBlock(kSignalingBlock)});
}

dtmf_encode_interp::~dtmf_encode_interp() {
  Stop();
  // The command thread is stopped first, so no handler uses the worker while it is deleted.
  delete g_DtmfEncode.load();
}

bool dtmf_encode_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data,
                                       uint32_t length) {
  using namespace dtmf_code;
  DTMFENCODE* d = g_DtmfEncode.load();
  // Every command is consumed without effect while no encoder is published.
  if (d == nullptr) return true;
  const SignalingPayload p("dtmf_encode_interp", slot, code, data, length);
  // Only the low byte of the first payload word is the digit character.
  auto character = [&] { return static_cast<char>(p.Word(0) & 0xFFu); };
  switch (code) {
    case kKeyDown:
      // Need(n) requires n payload words before a value is read. The double-valued twist settings
      // need two.
      if (p.Need(1)) d->KeyDown(character());
      break;
    case kKeyUp:
      d->KeyUp();
      break;
    case kQueueDigit:
      if (p.Need(1)) d->QueueDigit(character());
      break;
    case kState:
      if (p.Need(1)) d->SetStateQuiet(p.Int(0));
      break;
    case kMessage:
      d->SetMessageQuiet(p.Text());
      break;
    case kMark:
      if (p.Need(1)) d->SetMarkQuiet(p.Int(0));
      break;
    case kSpace:
      if (p.Need(1)) d->SetSpaceQuiet(p.Int(0));
      break;
    case kIdle:
      if (p.Need(1)) d->SetIdle(p.Float(0));
      break;
    case kOneShot:
      d->OneShot();
      break;
    case kFmLow:
      if (p.Need(1)) d->SetFmLowLevelQuiet(p.Float(0));
      break;
    case kAmLow:
      if (p.Need(1)) d->SetAmLowLevelQuiet(p.Float(0));
      break;
    case kFmHigh:
      if (p.Need(1)) d->SetFmHighLevelQuiet(p.Float(0));
      break;
    case kAmHigh:
      if (p.Need(1)) d->SetAmHighLevelQuiet(p.Float(0));
      break;
    case kMode:
      if (p.Need(1)) d->SetModeQuiet(p.Int(0));
      break;
    case kTwist:
      if (p.Need(2)) d->SetTwistQuiet(p.Double(0));
      break;
    case kTwistTone:
      if (p.Need(2)) d->SetTwistToneQuiet(p.Double(0));
      break;
    default:
      break;  // another signaling service's code
  }
  // Every code of the block is reported as handled, including codes that belong to other services.
  return true;
}
