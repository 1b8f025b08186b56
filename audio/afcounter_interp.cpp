/*
 * Owns the AF counter worker. The constructor creates the worker and publishes it in g_Afcounter
 * before registering for the counter's code block, and the destructor stops the command thread
 * before deleting it. HandleCommand checks the payload length for each code and passes the words
 * to the worker.
 */
#include "audio/afcounter_interp.h"

#include "audio/afcounter.h"
#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"

AFCOUNTER_INTERP* g_AfcounterInterp = nullptr;

namespace {

ServiceConfig AfcounterServiceConfig() {
  ServiceConfig c{"AFCOUNTER_INTERP", "AFCOUNTER_INTERP_CALLBACK", GATE_AFCOUNTER_INTERP, 30, 64, 64};
  c.assertLines = {41, 46, 49, 58};
  return c;
}

}  // namespace

AFCOUNTER_INTERP::AFCOUNTER_INTERP() : Service(AfcounterServiceConfig()) {
  g_Afcounter.store(new AFCOUNTER);
  if (g_Afcounter.load() == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "AFCOUNTER_INTERP", 45);
  // The mask leaves the low five bits free, so the codes 0x20000..0x2001F reach HandleCommand.
  Start({RegisterMasked(afctr::kState & ~0x1Fu, 0x3FFFFFE0u)});
}

AFCOUNTER_INTERP::~AFCOUNTER_INTERP() {
  // Stop comes first, so no command runs against the worker while it is deleted; exchange leaves
  // g_Afcounter null for any later load.
  Stop();
  delete g_Afcounter.exchange(nullptr);
}

bool AFCOUNTER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  AFCOUNTER* p = g_Afcounter.load();
  if (p == nullptr) {
    ERR_PRINT("AFCOUNTER_INTERP::CmdTask ptr err %p\n", static_cast<void*>(p));
    return true;
  }
  // The payload is the length minus the header, and a shorter length counts as 0. need(n) logs and
  // skips a code that has fewer than n words, yet the message is still returned as handled.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("AFCOUNTER_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  switch (code) {
    case afctr::kState:
      if (need(1)) p->SetState(static_cast<int32_t>(word(0)));
      return true;
    case afctr::kClear:
      p->ClearReadings();
      return true;
    case afctr::kDisplay:
      // The raw bytes and the word count go to ApplySettings with no length check here.
      p->ApplySettings(data, count);
      return true;
    case afctr::kSendDisplay:
      p->SendDisplay();
      return true;
    case afctr::kSource:
      if (need(1)) p->Source(static_cast<int32_t>(word(0)));
      return true;
    case afctr::kFilter:
      if (need(1)) p->SetFilter(word(0));
      return true;
    case afctr::kInput:
      if (need(2)) p->RouteInput(word(0), word(1));
      return true;
    default:
      // Other codes of the block (the counter's own reports among them) are released.
      return true;
  }
}
