/*
 * Runs the RF frequency-error service: the constructor creates the RfError worker and publishes it
 * in g_RfError before subscribing, and the destructor stops the service before exchanging the
 * pointer for null and deleting the worker. HandleCommand loads the worker for each message,
 * checks the payload word count for the codes that read words, and hands the values on to the
 * worker.
 */
#include "meters/rferror_interp.h"

#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/rf_error.h"

RFERROR_INTERP* g_RferrorInterp = nullptr;

RFERROR_INTERP::RFERROR_INTERP()
    : Service(ServiceConfig{"RFERROR_INTERP", "RFERROR_INTERP_CALLBACK", GATE_RFERROR_INTERP, 30, 64, 64}) {
  g_RfError.store(new RfError);
  // The mask clears the low four bits, so codes 0x100 through 0x10F reach HandleCommand.
  Start({RegisterMasked(0x100, 0x3FFFFFF0)});
}

RFERROR_INTERP::~RFERROR_INTERP() {
  Stop();
  ERR_PRINT("delete RfError \n");
  delete g_RfError.exchange(nullptr);
}

bool RFERROR_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  RfError* p = g_RfError.load();
  if (p == nullptr) {
    ERR_PRINT("RFERROR_INTERP::CmdTask ptr err %p\n", static_cast<void*>(p));
    return true;
  }
  // Payload words after the header; a length at or below kMsgHeaderWords yields 0 instead of an
  // unsigned wrap-around.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("RFERROR_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  switch (code) {
    case rferr::kState:
      if (need(1)) p->SetState(i0());
      return true;
    case rferr::kClear:
      p->ClearReadings();
      return true;
    case rferr::kDisplay:
      // No need() check here: ApplySettings gets the raw bytes together with the word count, which
      // may be 0.
      p->ApplySettings(data, count);
      return true;
    case rferr::kSendDisplay:
      p->SendDisplay();
      return true;
    case rferr::kInterval:
      if (need(1)) p->SetInterval(WordFloat(word(0)));
      return true;
    case rferr::kRelative:
      if (need(1)) p->SetRelative(i0());
      return true;
    case rferr::kUnits:
      if (need(1)) p->SetUnits(i0());
      return true;
    default:
      // Other codes of the block (the meter's own reports among them) are released.
      return true;
  }
}
