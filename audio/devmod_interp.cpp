/*
 * Creates the modulation meter and publishes it in g_DevMod, installs the demodulator's scale
 * hook, and registers for the masked block of codes from 0x800. HandleCommand checks each
 * command's payload length and calls the matching meter method; unknown codes, the meter's own
 * reports among them, are just accepted.
 */
#include "audio/devmod_interp.h"

#include "audio/dev_mod.h"
#include "framework/d_client.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/demod_neighbours.h"

DEV_MOD_INTERP* g_DevModInterp = nullptr;

namespace {
// Does nothing while no meter is published.
void ScaleHook(float scale) {
  if (DEV_MOD* m = g_DevMod.load()) m->SetDemodScale(scale);
}

ServiceConfig DevModServiceConfig() {
  ServiceConfig c{"DEV_MOD_INTERP", "DEV_MOD_INTERP_CALLBACK", GATE_DEV_MOD_INTERP, 30, 64, 64};
  c.assertLines = {47, 52, 55, 63};
  return c;
}
}  // namespace

DEV_MOD_INTERP::DEV_MOD_INTERP() : Service(DevModServiceConfig()) {
  DEV_MOD* meter = new DEV_MOD;
  // Published before the hook is installed, so the first scale call already finds the meter.
  g_DevMod.store(meter);
  if (meter == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DEV_MOD_INTERP", 51);
  demod::SetDevModScaleHook(&ScaleHook);
  Start({RegisterMasked(0x800, 0x3FFFFFE0)});
}

DEV_MOD_INTERP::~DEV_MOD_INTERP() {
  // The command thread stops first, then the hook is removed, and the exchange makes sure no
  // reader gets the meter once it is deleted.
  Stop();
  demod::SetDevModScaleHook(nullptr);
  delete g_DevMod.exchange(nullptr);
}

bool DEV_MOD_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  DEV_MOD* m = g_DevMod.load();
  if (m == nullptr) return true;
  // The payload is the words after the header; it is 0 for a message no longer than the header.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // When the payload is short, the command is logged and ignored.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("DEV_MOD_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto w0 = [&] { return DISPATCHER_CALLBACK::GetMessageWord(slot, 0); };
  auto i0 = [&] { return static_cast<int32_t>(w0()); };
  switch (code) {
    case devmod::kSetType:
      if (need(1)) m->SetType(i0());
      return true;
    case devmod::kDisplayUpdates:
      if (need(1)) m->SetDisplayUpdates(w0());
      return true;
    case devmod::kClear:
      m->ClearReadings();
      return true;
    case devmod::kReadingType:
      if (need(1)) m->SetReadingType(i0());
      return true;
    case devmod::kDisplay:
      // The full payload length is passed on; the meter rejects a record that is too short.
      m->ApplyDisplay(data, count);
      return true;
    case devmod::kSendDisplay:
      m->SendDisplay();
      return true;
    case devmod::kPeakHold:
      if (need(1)) m->SetPeakHold(i0());
      return true;
    case devmod::kBindInput:
      if (need(1)) m->BindInput(w0());
      return true;
    case devmod::kRelative:
      if (need(1)) m->SetRelative(i0());
      return true;
    case devmod::kCaptureReferences:
      m->CaptureReferences();
      return true;
    default:
      // Every other code of the block (the meter's own reports among them).
      return true;
  }
}
