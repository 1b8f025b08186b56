/*
 * Runs the received-signal-strength meter as a service. The constructor creates the RSSI worker
 * behind g_Rssi and gives the demodulator and normalisation code small operation tables. The
 * command thread turns each registered code into one call on that worker. Every forwarder and the
 * command handler look g_Rssi up on each call.
 */
#include "meters/rssi_interp.h"

#include "framework/callback.h"
#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/rssi.h"
#include "rf/demod_neighbours.h"
#include "setup/normalize_neighbours.h"

RSSI_INTERP* g_RssiInterp = nullptr;

namespace {

void AttachChannel(TDM_DWN_CNVTR_DEF* channel) {
  // Each forwarder reads g_Rssi afresh, so a call made while no worker exists is dropped instead
  // of reaching a deleted object.
  if (RSSI* p = g_Rssi.load()) p->SetDownConverter(channel);
}
void Config216(int type) {
  if (RSSI* p = g_Rssi.load()) p->SetConfig216(type);
}
const demod::RssiOps kDemodOps{AttachChannel, Config216};

void SetUnits(int units) {
  if (RSSI* p = g_Rssi.load()) p->SetUnits(units);
}
void SetState(int on) {
  if (RSSI* p = g_Rssi.load()) p->SetState(on);
}
const nml::RssiOps kNormalizeOps{SetUnits, SetState};

}  // namespace

RSSI_INTERP::RSSI_INTERP()
    : Service(ServiceConfig{"RSSI_INTERP", "rssi_interp", GATE_RSSI_INTERP, 30, 64, 64}) {
  // The worker exists before any table is installed or any code is registered, so the first
  // forwarded call or command finds it.
  g_Rssi.store(new RSSI);
  demod::SetRssiOps(&kDemodOps);
  nml::SetRssiOps(&kNormalizeOps);
  Start({RegisterMasked(0x200, 0x3FFFFFE0), RegisterMasked(0x1000, 0x3FFFFFC0), RegisterMasked(0x80000, 0x3FFFFFE0),
         RegisterCode(rssi::kModReading)});
}

RSSI_INTERP::~RSSI_INTERP() {
  // The command thread stops and both tables are withdrawn before the worker is deleted, so no new
  // command or forwarded call reaches it.
  Stop();
  demod::SetRssiOps(nullptr);
  nml::SetRssiOps(nullptr);
  TRACE_PRINT("delete RssiMeter ");
  delete g_Rssi.exchange(nullptr);
}

bool RSSI_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  RSSI* p = g_Rssi.load();
  if (p == nullptr) {
    ERR_PRINT("RSSI_INTERP::CmdTask ptr err %p\n", static_cast<void*>(p));
    return true;
  }
  // These are the payload words after the message header. A length at or below the header gives 0,
  // which fails every need() check.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("RSSI_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  switch (code) {
    case rssi::kSetState:
      if (need(1)) p->SetState(i0());
      return true;
    case rssi::kClear:
      p->ClearReadings();
      return true;
    case rssi::kDisplay:
      // The record goes over with its payload word count. The meter refuses a short one itself,
      // and its result is not used here.
      p->ApplyDisplayRecord(data, count);
      return true;
    case rssi::kSendDisplay:
      p->SendDisplay();
      return true;
    case rssi::kSetUnits:
      if (need(1)) p->SetUnits(i0());
      return true;
    case rssi::kExtPad:
    case rssi::kExtPadOther:
      p->ExtPadChanged();
      return true;
    case rssi::kModReading:
      // The modulation meter's report carries the AM depth as a float in word 8, so at least 9
      // payload words are needed.
      if (need(rssi::kModReadingDepthWord + 1)) p->SetAmDepth(WordFloat(word(rssi::kModReadingDepthWord)));
      return true;
    case cmd::DEMOD_CONFIG216:
    case cmd::DEMOD_TYPE:
      if (need(1)) p->SetDemodType(i0());
      return true;
    default:
      // Other codes of the blocks (the meter's own reading report among them) are released.
      return true;
  }
}
