/*
 * Turns the peer's calibration messages into sequencer calls. The constructor creates the
 * sequencer, publishes it in g_Calibration and subscribes to the 0x800000 block and both reading
 * codes. HandleCommand reads each message's argument words and forwards them; other codes of the
 * block are accepted and ignored.
 */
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
  // Swapped to null before the delete, so a later load here or in the RCI commands sees null
  // rather than a freed sequencer.
  delete g_Calibration.exchange(nullptr);
}

bool CAL_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  CALIBRATION* c = g_Calibration.load();
  if (c == nullptr) {
    ERR_PRINT("CAL_INTERP::CmdTask Spi or ptr err %p\n", static_cast<void*>(slot));
    return true;
  }
  const CommandPayload p("CAL_INTERP", slot, code, length);
  switch (code) {
    case cal::kStart:
    case cal::kStartB:
    case cal::kStartC:
      if (p.Need(3)) c->cal_start(p.Int(0), p.Int(1), p.Int(2));
      break;
    case cal::kStop:
    case cal::kStopB:
    case cal::kStopC:
      if (p.Need(1)) c->Stop(p.Int(0));
      break;
    case cal::kSave:
    case cal::kSaveB:
    case cal::kSaveC:
      if (p.Need(1)) c->Save(p.Int(0));
      break;
    case cal::kContinue:
      if (p.Need(1)) c->Continue(p.Int(0));
      break;
    case cal::kGenReading:
    case cal::kRecReading:
      if (!p.Need(2)) break;
      // Only NaN is dropped here; an infinite value still reaches the step, whose reading check
      // rejects any value that is not finite.
      if (std::isnan(WordFloat(p.Word(1)))) {
        ERR_PRINT("CAL_INTERP::CmdTask reading %X for step %d is not a number; dropped\n", code, p.Int(0));
        break;
      }
      c->PutReading(p.Int(0), p.Word(1));
      break;
    default: break;  // the rest of the block is not the service's
  }
  return true;
}
