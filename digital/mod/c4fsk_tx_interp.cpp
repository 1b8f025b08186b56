/*
 * Runs the peer's transmit requests against the C4FSK front end. The constructor allocates a
 * C4FSK_MOD_INTERFACE and hands it to the record/playback manager as its packet player when that
 * manager exists. It then starts the service on register block 0x80200, which holds every c4fsk_tx
 * code. HandleCommand reads the front end from g_C4fskModInterface on each call, turns the payload
 * words into int, unsigned or float arguments, and calls the setter the code selects. The
 * destructor stops the service before it detaches and deletes the front end.
 */
#include "digital/mod/c4fsk_tx_interp.h"

#include <new>
#include <string>

#include "digital/mod/c4fsk_mod_interface.h"
#include "digital/rx/record_play_manager.h"
#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"

using namespace c4fsk_tx;

C4FSK_TX_INTERP* g_C4fskTxInterp = nullptr;

namespace {

// Service settings: the service and callback names, run gate 68, three size values passed as they
// stand, the lines reported by assert messages, and LOG_TRACE as the error bits.
ServiceConfig TxServiceConfig() {
  ServiceConfig c{"C4FSK_TX_INTERP", "C4FSK_TX_INTERP_CALLBACK", GATE_C4FSK_TX_INTERP, 32, 64, 64};
  c.assertLines = {50, 63, 65, 74};
  c.errorBits = LOG_TRACE;
  return c;
}

}  // namespace

// If the allocation fails, only an assert message is logged, and the service still starts without
// giving the manager a packet player.
C4FSK_TX_INTERP::C4FSK_TX_INTERP() : Service(TxServiceConfig()) {
  C4FSK_MOD_INTERFACE* front = new (std::nothrow) C4FSK_MOD_INTERFACE;
  if (front == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "C4FSK_TX_INTERP", 53);
  if (front != nullptr && g_RecordPlayManager != nullptr) {
    TRACE_PRINT("C4FSK_TX_INTERP::C4FSK_TX_INTERP usePacketPlayer %0lx\n", reinterpret_cast<unsigned long>(front));
    g_RecordPlayManager->usePacketPlayer(front);
  }
  Start({RegisterBlock(0x80200)});
}

// Stop comes first, so HandleCommand can no longer run on the command thread while the front end
// is detached and deleted. The front end is found through g_C4fskModInterface, not kept from the
// constructor.
C4FSK_TX_INTERP::~C4FSK_TX_INTERP() {
  Stop();
  C4FSK_MOD_INTERFACE* front = g_C4fskModInterface.load();
  // The manager must not play through a front end that is gone.
  if (front != nullptr && g_RecordPlayManager != nullptr) g_RecordPlayManager->usePacketPlayer(nullptr);
  delete front;
}

bool C4FSK_TX_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  C4FSK_MOD_INTERFACE* f = g_C4fskModInterface.load();
  // length also counts the header words, and the payload count stops at 0 instead of wrapping. For
  // example, kMsgHeaderWords + 2 gives 2, and any shorter length gives 0.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // Words beyond the payload read as 0, so the trace below can show i0 and i1 even for a request
  // that carries none.
  auto word = [&](uint32_t i) { return count > i ? DISPATCHER_CALLBACK::GetMessageWord(slot, i) : 0u; };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  auto i1 = [&] { return static_cast<int32_t>(word(1)); };
  TRACE_PRINT("C4FSK_TX_INTERP::CmdTask cmd %x %d %d\n", code, i0(), i1());
  // Without a front end the request is logged and still reported as handled.
  if (f == nullptr) {
    ERR_PRINT("C4FSK_TX_INTERP::CmdTask Spi or ptr err %p\n", static_cast<void*>(f));
    return true;
  }
  // Requests short of their payload are refused, not read past the message.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("C4FSK_TX_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  // The two text id codes use this. Word 0 is the protocol and the id text comes from the message
  // data. A text that NormalizeDpmrId refuses leaves the id unchanged.
  auto idText = [&](void (C4FSK_MOD_INTERFACE::*set)(int, const char*)) {
    if (!need(2)) return;
    char id[8];
    const std::string text = MsgPeerText(data, length, 4);
    if (!NormalizeDpmrId(text, id)) {
      ERR_PRINT("C4FSK_TX_INTERP::CmdTask %X: id \"%s\" refused\n", code, text.c_str());
      return;
    }
    (f->*set)(i0(), id);
  };
  switch (code) {
    case kSetModType:
      if (need(1)) f->SetModType(i0());
      break;
    case kSetState:
    case kSetStateOther:
      if (need(2)) f->SetState(i0(), i1());
      break;
    // Besides setting the current type's state, when DMR is the selected modulation the same value
    // also goes through SetStateResp for DMR.
    case kSetCurrentState:
      if (!need(1)) break;
      f->SetCurrentTypeState(i0());
      if (f->ModType.load() == C4FSK_DMR) f->SetStateResp(C4FSK_DMR, i0());
      break;
    case kSetIfFreq:
      if (need(1)) f->SetIfFreq(static_cast<double>(WordFloat(word(0))));
      break;
    case kSetNac:
      // Word 0 picks the modulator through GetTypePtr and word 1 is the value. The other
      // GetTypePtr cases below read their words the same way.
      if (need(2)) f->GetTypePtr(i0())->SetNac(i1());
      break;
    case kSetIfLevel:
      if (need(1)) f->SetIfLevel(WordFloat(word(0)));
      break;
    case kSetPattern:
      if (need(2)) f->SetPattern(i0(), i1());
      break;
    case kSetColorCode:
      if (need(1)) f->Current()->set_color_code(i0());
      break;
    case kSetChanId:
      if (need(1)) f->Current()->SetChanId(word(0));
      break;
    case kSetNxdnRate:
      if (need(1)) f->SetNxdnRate(i0());
      break;
    case kSetNxdnRan:
      if (need(1)) f->SetNxdnRan(word(0));
      break;
    case kSetPtcRate:
      if (need(1)) f->SetPtcRate(i0());
      break;
    case kSetCallIdText:
      // The cast picks the (int, const char*) overload. kSetCallId below uses the overload that
      // takes a numeric word.
      idText(static_cast<void (C4FSK_MOD_INTERFACE::*)(int, const char*)>(&C4FSK_MOD_INTERFACE::SetCallId));
      break;
    case kSetUnitIdText:
      idText(static_cast<void (C4FSK_MOD_INTERFACE::*)(int, const char*)>(&C4FSK_MOD_INTERFACE::SetUnitId));
      break;
    case kSetCommsFormat:
    case kSetCommsFormatOther:
      if (need(2)) f->SetCommsFormat(i0(), i1());
      break;
    case kSetEmergencyPriority:
    case kSetEmergencyPriorityOther:
      if (need(2)) f->SetEmergencyPriority(i0(), i1());
      break;
    case kSetChannelCode:
    case kSetChannelCodeOther:
      if (need(2)) f->SetChannelCode(i0(), i1());
      break;
    case kSetNxdnDestId:
      if (need(1)) f->SetNxdnDestId(word(0));
      break;
    case kSetNxdnSourceId:
      if (need(1)) f->SetNxdnSourceId(word(0));
      break;
    case kSetNxdnPriority:
      if (need(1)) f->SetNxdnPriority(word(0));
      break;
    case kSetNxdnEmergency:
      if (need(1)) f->SetNxdnEmergency(word(0));
      break;
    case kSetTgId:
      if (need(2)) f->GetTypePtr(i0())->SetTgId(word(1));
      break;
    case kSetP25UnitId:
      if (need(2)) f->GetTypePtr(i0())->SetP25UnitId(word(1));
      break;
    case kSetP25Priority:
      if (need(2)) f->GetTypePtr(i0())->SetP25Priority(i1());
      break;
    case kSetP25Emergency:
      if (need(2)) f->GetTypePtr(i0())->SetP25Emergency(i1());
      break;
    case kSetDmrEmergency:
      if (need(2)) f->GetTypePtr(i0())->SetDmrEmergency(i1());
      break;
    case kSetDmrPriority:
      if (need(2)) f->GetTypePtr(i0())->SetDmrPriority(i1());
      break;
    case kSetDmrUnitId:
      if (need(1)) f->SetDmrUnitIdNotify(word(0));
      break;
    case kSetCallId:
      if (need(2)) f->SetCallId(i0(), word(1));
      break;
    case kSetUnitId:
      if (need(2)) f->SetUnitId(i0(), word(1));
      break;
    default:
      // Other codes of the block are released without effect.
      break;
  }
  // Every code is reported as consumed, whether it was handled, refused or unknown.
  return true;
}
