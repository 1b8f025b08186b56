/*
 * Binds the digitizer worker to the message bus. The constructor creates the global DIGITIZER,
 * points the demodulator's scale hook at it and starts the service on three masked code ranges.
 * HandleCommand then turns each message into one worker call: payload words are first copied into
 * a fixed array, and each case checks through need() that enough words came before it reads them.
 * Scope parameter messages carry a sub-code and a value, which ScopeParam fans out to the matching
 * setter. The destructor stops the service and clears the hook before it deletes the worker.
 */
#include "audio/digitizer_interp.h"

#include "audio/digitizer.h"
#include "framework/callback.h"
#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/source_ids.h"
#include "rf/demod_neighbours.h"

DIGITIZER_INTERP* g_DigitizerInterp = nullptr;

namespace {

// Hook handed to the demodulator; it does nothing while no digitizer exists.
void DemodScale(float scale) {
  if (DIGITIZER* d = g_Digitizer) d->SetDemodScale(scale);
}

ServiceConfig DigitizerConfig() {
  ServiceConfig c{"DIGITIZER_INTERP", "DIGITIZER_INTERP_CALLBACK", GATE_DIGITIZER_INTERP};
  c.assertLines = {54, 85, 88, 95};
  return c;
}

// Payload words a handled message needs at most: 2 leading words and the engine-state packet.
constexpr uint32_t kMaxWords = 2 + kEngineStateWords;

}  // namespace

// The worker is created before the hook is set and the service started, so handlers find
// g_Digitizer set. Each mask leaves its zero bits free: 0x3FFFFF80 frees 7 bits, so 0x8000000
// covers 0x8000000..0x800007F; 0x3FFFFF00 gives the 256 codes from 0x800000, and 0x3FFFFFE0 the 32
// codes from 0x80000.
DIGITIZER_INTERP::DIGITIZER_INTERP() : Service(DigitizerConfig()) {
  g_Digitizer = new DIGITIZER;
  demod::SetDigitizerScaleHook(&DemodScale);
  Start({RegisterMasked(0x8000000, 0x3FFFFF80), RegisterMasked(0x800000, 0x3FFFFF00),
         RegisterMasked(0x80000, 0x3FFFFFE0)});
}

DIGITIZER_INTERP::~DIGITIZER_INTERP() {
  // The service is stopped and the hook cleared before the worker is deleted and the global reset.
  Stop();
  demod::SetDigitizerScaleHook(nullptr);
  delete g_Digitizer;
  g_Digitizer = nullptr;
}

void DIGITIZER_INTERP::ScopeParam(int sub, uint32_t value) {
  DIGITIZER* d = g_Digitizer;
  // The word is read as signed for integer settings, and as a float bit pattern through WordFloat
  // for levels and offsets.
  const int v = static_cast<int32_t>(value);
  switch (sub) {
    case 7:
      d->SetTriggerEdge(v);
      break;
    case 8:
      d->SetTriggerLevel(WordFloat(value));
      break;
    case 10:
      d->SetTriggerMode(v);
      break;
    case 13:
      d->SetVertOffset(WordFloat(value));
      break;
    case 15:
      d->SetHorizOffset(WordFloat(value));
      break;
    case 16:
      d->SetSweepRate(v);
      break;
    case 17:
      d->SetVertScale(v);
      break;
    case 18:
      d->SetSource(v);
      break;
    case 20:
      d->SetCoupling(v);
      break;
    case 21:
      d->SetRangeOption(v);
      break;
    // Known sub-codes that need no action here; only codes outside every listed case are traced.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
    case 9: case 12: case 14: case 19: case 26:
      break;
    default:
      TRACE_PRINT("DIGITIZER_INTERP UNKNOWN sub-command %d\n", sub);
      break;
  }
}

bool DIGITIZER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  using namespace digitizer_cmd;
  DIGITIZER* d = g_Digitizer;
  // Without a worker every message is still taken.
  if (d == nullptr) return true;
  (void)length;
  const uint32_t count = MsgRequestWords(DISPATCHER_CALLBACK::GetMessage(slot));
  // At most kMaxWords words are copied and those past count stay 0; need() guards each case, so a
  // short message is logged and skipped rather than read from zeros.
  uint32_t w[kMaxWords] = {};
  for (uint32_t i = 0; i < count && i < kMaxWords; ++i) w[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("DIGITIZER_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i32 = [&](int k) { return static_cast<int32_t>(w[k]); };
  // Shared by the three source codes: it needs one word, and stores it as the handle of the given
  // source index only after CaptureFromWord accepts it.
  auto handle = [&](int index) {
    if (!need(1)) return;
    PARAMETRIC_THREAD* capture = nullptr;
    // An id that names no capture changes nothing.
    if (CaptureFromWord(w[0], "DIGITIZER_INTERP", &capture) != 0) return;
    d->SetSourceHandle(index, w[0]);
  };
  switch (code) {
    case kSetPixX:
      if (need(1)) d->SetPixX(i32(0));
      return true;
    case kSetTraceLength:
      if (need(1)) d->SetTraceLength(i32(0));
      return true;
    case kSetHoldOff:
      if (need(1)) d->SetHoldOff(i32(0));
      return true;
    case kScopeState:
      if (need(1)) {
        d->SetState(i32(0));
        DISPATCHERTOOL(1).SendMsg_1int(kScopeStateEcho, i32(0));
      }
      return true;
    case kSkipCount:
      if (need(1)) d->SetSkipCount(i32(0));
      return true;
    case kDivBy20:
      if (need(1)) d->SetDivBy20(i32(0));
      return true;
    case kSourceAudioIn:
      handle(SCOPE_EXT_AUDIO);
      return true;
    case kSourceFgen:
      handle(SCOPE_FGEN);
      return true;
    case kSourceDemod:
      handle(SCOPE_DEMOD);
      return true;
    case kEngineState:
      // The engine-state packet starts after the two leading words, so all kMaxWords words must be
      // present.
      if (need(kMaxWords)) d->RestoreEngineState(&w[2]);
      return true;
    case kScopeParam:
      if (need(2)) ScopeParam(i32(0), w[1]);
      return true;
    case kNormalize:
      d->RequestNormalize();
      return true;
    case kMeasureMode:
      if (need(1)) d->SetMeasureMode(i32(0));
      return true;
    case kCalValues:
      // The five gains are echoed back before they are applied, and kTrigResponse goes to
      // dispatcher 0 afterwards.
      if (need(5)) {
        float gains[5];
        for (int i = 0; i < 5; ++i) gains[i] = WordFloat(w[i]);
        DISPATCHERTOOL(1).SendMsg_5float(kCalValues, gains[0], gains[1], gains[2], gains[3], gains[4]);
        d->ApplyCalValues(gains);
        DISPATCHERTOOL(0).SendMsg_1int(kTrigResponse, 0);
      }
      return true;
    case kLoadCals:
      // Needs no words: asks for table kCalTable, naming kCalValues as the reply code.
      DISPATCHERTOOL(0).SendMsg_2uint(kDatabaseRecall, kCalTable, kCalValues);
      return true;
    case kInputSelect:
      if (need(1)) d->SetInputSelect(w[0]);
      return true;
    case kDemodType:
    case kDemodTypeIndex:
      if (need(1)) d->SetDemodTypeFlag(w[0]);
      return true;
    case alm_cmd::kUnits:
      if (need(1)) {
        // ALM_DB_REL switches the meter to relative and is not echoed to the peer; any other unit
        // is set and then echoed.
        if (i32(0) == ALM_DB_REL) {
          d->Alm().SetRelative();
        } else {
          d->Alm().SetUnits(i32(0));
          DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kUnits, i32(0));
        }
      }
      return true;
    case alm_cmd::kDetector:
      if (need(1)) d->Alm().SetDetector(i32(0));
      return true;
    case alm_cmd::kRefImpedance:
      if (need(1)) d->Alm().SetRefImpedance(WordFloat(w[0]));
      return true;
    case alm_cmd::kState:
      if (need(1)) {
        d->SetAlmState(i32(0));
        DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kStateEcho, i32(0));
      }
      return true;
    case alm_cmd::kRecordRequest:
      d->Alm().SendMeterRecord();
      return true;
    case alm_cmd::kRecord:
      // Passes the raw payload together with its word count; no minimum is checked here.
      d->Alm().ApplyMeterRecord(data, count);
      return true;
    case alm_cmd::kSetDvmSource:
      if (need(1)) d->SetDvmSource(i32(0));
      return true;
    case alm_cmd::kLoad:
      if (need(1)) d->SetExtAudioLoad(i32(0));
      return true;
    case alm_cmd::kSetRelative:
      d->Alm().SetRelative();
      return true;
    case kInput:
    case kPixelMode:
    case kDisplayGeometry:
      return true;
    default:
      // The general block and the other codes of the digitizer's range are taken and not acted on.
      return true;
  }
}
