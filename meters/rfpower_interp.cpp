/*
 * Runs the internal RF power service: the constructor builds the RFPOWER worker with a flag from
 * IsMfioRevAbove9, publishes it in g_Rfpower, then subscribes to two 64-code blocks and the RF
 * version code. HandleCommand loads the worker per message, checks payload length where a code
 * reads words, and maps each code onto worker calls. The destructor stops the service before
 * removing and deleting the worker.
 */
#include "meters/rfpower_interp.h"

#include <cfloat>
#include <cstring>
#include <vector>

#include "framework/command_codes.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/rf_power.h"

RFPOWER_INTERP* g_RfpowerInterp = nullptr;

RFPOWER_INTERP::RFPOWER_INTERP()
    : Service(ServiceConfig{"RFPOWER_INTERP", "RFPOWER_INTERP_CALLBACK", GATE_RFPOWER_INTERP, 30, 64, 64}) {
  g_Rfpower.store(new RFPOWER(IsMfioRevAbove9() != 0));
  // 0x3FFFFFC0 clears the low six bits, so each of the first two masks admits 64 codes, e.g.
  // 0x1000 through 0x103F; the all-ones mask admits the version code alone.
  Start({RegisterMasked(0x1000, 0x3FFFFFC0), RegisterMasked(0x400000, 0x3FFFFFC0),
         RegisterMasked(cmd::SETUP_SET_RF_VERSION, 0x3FFFFFFF)});
}

RFPOWER_INTERP::~RFPOWER_INTERP() {
  Stop();
  delete g_Rfpower.exchange(nullptr);
}

bool RFPOWER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  RFPOWER* p = g_Rfpower.load();
  if (p == nullptr) return true;
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("RFPOWER_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  switch (code) {
    case 0x1010:
    case 0x1011:
      // Both codes set the external attenuation, taken from payload word 0 through WordFloat.
      if (need(1)) p->SetExtAtten(WordFloat(word(0)));
      return true;
    case cmd::SETUP_SET_RF_VERSION: {
      // Searches the count*4 payload bytes for a terminating zero, so set_rf_version receives a
      // string that ends inside the message; with count 2 the search covers 8 bytes.
      const void* end = std::memchr(data, '\0', static_cast<size_t>(count) * 4);
      if (end == nullptr) {
        ERR_PRINT("RFPOWER_INTERP::CmdTask %X: the text does not end within the message; ignored\n", code);
        return true;
      }
      p->set_rf_version(reinterpret_cast<const char*>(data));
      return true;
    }
    case 0x400001:
      if (need(1)) p->SetRangeSelection(i0());
      return true;
    case 0x400005:
      p->ResetMaximum();
      return true;
    case 0x400006:
      p->ResetMinimum();
      return true;
    case 0x400007:
      p->ResetMean();
      return true;
    case 0x400008:
      p->ResetMean();
      p->ResetMaximum();
      p->ResetMinimum();
      return true;
    case cmd::RFPOWER_FILL_QUEUE:
      // These two words are converted as integer values, so a word of 5 becomes 5.0f, unlike the
      // WordFloat reads used elsewhere.
      if (need(2)) p->FillQueue(static_cast<float>(word(0)), static_cast<float>(word(1)));
      return true;
    case cmd::RFPOWER_STATE:
      if (need(1)) p->SetState(i0());
      return true;
    case rfpow::kUnits:
      if (need(1)) p->SetUnits(i0());
      return true;
    case rfpow::kDisplay:
      p->ApplySettings(data, count);
      return true;
    case rfpow::kLowTableAnswer:
    case rfpow::kHighTableAnswer:
    case rfpow::kResponseTableAnswer: {
      if (!need(1)) return true;
      // need(1) keeps count - 1 from wrapping; word 0 goes to DecodeCal2 on its own and words 1
      // onward are copied, so a payload of 4 words gives 3 entries and a payload of 1 gives none.
      std::vector<uint32_t> entries(count - 1);
      for (uint32_t i = 0; i + 1 < count; ++i) entries[i] = word(i + 1);
      p->DecodeCal2(code, word(0), entries.data(), count - 1);
      return true;
    }
    case 0x400018:
      p->StartZero();
      return true;
    case cmd::RFPOWER_LOAD_CALS:
      p->RecallCals();
      return true;
    case 0x400024:
      if (need(1)) p->SaveCals(i0());
      return true;
    case 0x400026:
      if (need(1)) p->LinearityCalStatusMsg(i0());
      return true;
    case 0x400027:
      if (need(1)) p->ResponseCalStatusMsg(i0());
      return true;
    case 0x40002A:
      if (need(1)) p->SetCalState(i0());
      return true;
    case 0x40002B:
      if (need(2)) p->SetRangeDbm(i0(), WordFloat(word(1)));
      return true;
    case 0x40002C:
      p->DoResponseZeroCal();
      return true;
    case 0x40002D:
      if (need(2)) p->SetResponseOffset(i0(), word(1));
      return true;
    case 0x40002E:
      p->SaveOffsetResponse();
      return true;
    case 0x400031:
      p->SendDisplay();
      return true;
    default:
      // Other codes of the subscribed ranges are not for this service.
      return code >= 0x1000 && code <= 0x103F ? true : (code & ~0x3Fu) == 0x400000;
  }
}
