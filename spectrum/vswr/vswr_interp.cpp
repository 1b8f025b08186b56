/*
 * Creates the VSWR worker and feeds it the messages of the 0x8000 block. The constructor builds
 * the worker, publishes it through g_Vswr and only then starts listening. The destructor stops the
 * service before deleting the worker. HandleCommand reads payload words through the dispatcher
 * slot and checks that each setter gets enough words. Calibration and phase-detector answers are
 * passed on whole with their byte length, because their decoders check sizes themselves.
 */
#include "spectrum/vswr/vswr_interp.h"

#include <bit>

#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/vswr/vswr.h"

// Starts null and is never assigned here.
VSWR_INTERP* g_VswrInterp = nullptr;

namespace {

// The high word supplies bits 63..32 and the low word bits 31..0 of an IEEE double.
double DoubleOf(uint32_t high, uint32_t low) {
  return std::bit_cast<double>((static_cast<uint64_t>(high) << 32) | low);
}

}  // namespace

VSWR_INTERP::VSWR_INTERP()
    : Service(ServiceConfig{"VSWR_INTERP", "VSWR_INTERP_CALLBACK", vswr::kRunGateInterp, 57, 64, 64, true, -2,
                            {41, 45, 48, 57}}) {
  VSWR* worker = new VSWR;
  // Published before Start, so the first command already finds the worker.
  g_Vswr.store(worker);
  Start({RegisterMasked(0x8000, 0x3fffff80)});
}

VSWR_INTERP::~VSWR_INTERP() {
  // Stopping first means no command can run against the worker once it is deleted.
  Stop();
  delete g_Vswr.load();
}

bool VSWR_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  VSWR* v = g_Vswr.load();
  // With no worker, every message is simply consumed.
  if (v == nullptr) return true;
  // Payload words after the header. A length at or below the header size gives 0.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto f = [&](uint32_t i) { return WordFloat(word(i)); };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  auto d0 = [&] { return DoubleOf(word(0), word(1)); };
  // Logs the shortfall and skips the setter. The message still counts as handled.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("VSWR_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  switch (code) {
    case vswr::kCenter:
      if (need(2)) v->SetCenter(d0());
      break;
    case vswr::kState:
      if (need(1)) v->SetState(i0());
      break;
    case vswr::kCalDatabaseOpen:
    case vswr::kCalDatabaseShort:
    case vswr::kCalDatabaseLoad:
      // Passed as bytes. DecodeCal ignores answers that carry no whole entry.
      v->DecodeCal(code, data, 4 * count);
      break;
    case vswr::kCalStep:
      if (need(1)) v->SetCalStep(i0());
      break;
    case vswr::kRunMode:
      if (need(1)) v->SetRunMode(i0());
      break;
    case vswr::kPdVoltagesAnswer:
    case vswr::kPdFrequenciesAnswer:
      v->DecodePdRecord(code, data, 4 * count);
      break;
    case vswr::kLoadPd:
      v->PdCal().Recall();
      break;
    case vswr::kSaveCals:
      v->SaveCals();
      break;
    case vswr::kLoadCals:
      v->RecallCals();
      break;
    case vswr::kDisplayGeometry:
      if (need(8)) {
        float g[8];
        for (uint32_t i = 0; i < 8; ++i) g[i] = f(i);
        v->SetDisplayGeometry(g);
      }
      break;
    case vswr::kSpan:
      if (need(2)) v->SetSpan(d0(), true);
      break;
    case vswr::kMarkerXY:
      if (need(3)) v->SetMarkerXY(f(0), f(1), f(2));
      break;
    case vswr::kMarkerDeltaXY:
      if (need(3)) v->SetMarkerDelta(f(0), f(1), f(2));
      break;
    case vswr::kStart:
      if (need(2)) v->SetStart(d0());
      break;
    case vswr::kStop:
      if (need(2)) v->SetStop(d0());
      break;
    case vswr::kVelocity:
      if (need(1)) v->SetVelocityFactor(f(0));
      break;
    case vswr::kMeasType:
      if (need(1)) v->SetMeasType(i0());
      break;
    case vswr::kCableLoss:
      if (need(1)) v->SetCableLoss(f(0));
      break;
    case vswr::kCableLength:
      if (need(1)) v->SetCableLength(f(0));
      break;
    case vswr::kPdCalState:
      if (need(1)) v->SetPdCalState(i0());
      break;
    case vswr::kScale:
      if (need(2)) v->SetScale(f(0), f(1));
      break;
    case vswr::kDtfVswrUnits:
      if (need(1)) v->SetDtfVswrUnits(i0());
      break;
    default:
      // The rest of the block (the engine's own messages to the peer) needs nothing.
      break;
  }
  // Every code counts as handled, including those the switch ignores.
  return true;
}
