/*
 * Runs the DCS encoder's bus service. The constructor creates the single DCS_ENCODE worker and
 * publishes it in g_DcsEncode before subscribing to the signaling block. HandleCommand then maps
 * each DCS code onto a worker call.
 */
#include "signaling/dcs_interp.h"

#include "signaling/dcs_encode.h"
#include "signaling/signaling_service.h"

dcs_interp* g_DcsInterp = nullptr;

namespace {

ServiceConfig DcsConfig() {
  return ServiceConfig{"dcs_interp", "signaling_interp:callback", GATE_DCS_INTERP};
}

}  // namespace

dcs_interp::dcs_interp() : Service(DcsConfig()) {
  DCS_ENCODE* expected = nullptr;
  auto* worker = new DCS_ENCODE;
  // If a worker is already published, it stays and the new one is deleted.
  if (!g_DcsEncode.compare_exchange_strong(expected, worker)) {
    ASSERT_ERR("dcs_interp");
    delete worker;
  }
  Start({RegisterBlock(kSignalingBlock)});
}

dcs_interp::~dcs_interp() {
  Stop();
  // Stopping first means no handler can use the worker while it is deleted.
  delete g_DcsEncode.exchange(nullptr);
}

bool dcs_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  DCS_ENCODE* d = g_DcsEncode.load();
  if (d == nullptr) return true;
  const SignalingPayload p("dcs_interp", slot, code, data, length);
  switch (code) {
    case dcs_code::kStart:
      d->Start();
      break;
    case dcs_code::kTurnOff:
      d->TurnOff();
      break;
    case dcs_code::kDisable:
      d->Disable();
      break;
    case dcs_code::kSetCode:
      // Only the low 12 bits pass on, and SetCode then snaps them to a standard code.
      if (p.Need(1)) d->SetCode(p.Word(0) & 0xFFFu);
      break;
    case dcs_code::kSetPolarity:
      // Bus requests use the quiet setter, so no polarity echo goes back.
      if (p.Need(1)) d->SetPolarityQuiet(p.Int(0));
      break;
    case dcs_code::kBlock:
      if (p.Need(1)) d->SetDcsBlock(p.Word(0));
      break;
    case dcs_code::kHwReady:
      if (p.Need(1)) d->SetHwReady(p.Int(0));
      break;
    default:
      break;  // another signaling service's code
  }
  return true;
}
