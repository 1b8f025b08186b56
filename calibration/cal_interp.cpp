#include "calibration/cal_interp.h"

#include <cmath>

#include "calibration/cal_codes.h"
#include "calibration/calibration.h"
#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"

CAL_INTERP* g_CalInterp = nullptr;

CAL_INTERP::CAL_INTERP() : Service(ServiceConfig{"CAL_INTERP", "CAL_INTERP_CALLBACK", GATE_CAL_INTERP}) {
  g_Calibration.store(new CALIBRATION);
  Start({RegisterBlock(cal::kBlock), RegisterCode(cal::kGenReading), RegisterCode(cal::kRecReading)});
}

CAL_INTERP::~CAL_INTERP() {
  Stop();
  delete g_Calibration.exchange(nullptr);
}

bool CAL_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  CALIBRATION* c = g_Calibration.load();
  if (c == nullptr) {
    ERR_PRINT("CAL_INTERP::CmdTask Spi or ptr err %p\n", static_cast<void*>(slot));
    return true;
  }
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto i32 = [&](uint32_t i) { return static_cast<int32_t>(word(i)); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("CAL_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  switch (code) {
    case cal::kStart:
    case cal::kStartB:
    case cal::kStartC:
      if (need(3)) c->cal_start(i32(0), i32(1), i32(2));
      break;
    case cal::kStop:
    case cal::kStopB:
    case cal::kStopC:
      if (need(1)) c->Stop(i32(0));
      break;
    case cal::kSave:
    case cal::kSaveB:
    case cal::kSaveC:
      if (need(1)) c->Save(i32(0));
      break;
    case cal::kContinue:
      if (need(1)) c->Continue(i32(0));
      break;
    case cal::kGenReading:
    case cal::kRecReading:
      if (!need(2)) break;
      if (std::isnan(WordFloat(word(1)))) {
        ERR_PRINT("CAL_INTERP::CmdTask reading %X for step %d is not a number; dropped\n", code, i32(0));
        break;
      }
      c->PutReading(i32(0), word(1));
      break;
    default: break;  // the rest of the block is not the service's
  }
  return true;
}
