/*
 * Runs the modulation service. The constructor creates the UPCONVERTER worker, publishes it in
 * g_Upconverter, and installs the generator's IF and level hooks and the normalisation operations;
 * each of these forwards to the worker only while one is published. HandleCommand turns each
 * message of the registered code block into one worker call, after checking the payload word
 * count. The destructor stops message handling first, then clears the hooks, then takes the worker
 * out of g_Upconverter before deleting it.
 */
#include "rf/mod_interp.h"

#include "framework/command_codes.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/gen_hooks.h"
#include "rf/upconverter.h"
#include "setup/normalize_neighbours.h"

MOD_INTERP* g_ModInterp = nullptr;

namespace {

// Runs f only when a worker is published; with none, the call is dropped without a print, and
// every hook below relies on that.
template <class F>
void WithUpconverter(F f) {
  if (UPCONVERTER* u = g_Upconverter.load()) f(u);
}

// Reached through the generator's IF hook; here the frequency stays a double, while the message
// path carries it as a float word.
void PassIfFreq(double mhz) {
  WithUpconverter([&](UPCONVERTER* u) { u->SetIfFreq(mhz); });
}
void PassIfLevel(float db) {
  WithUpconverter([&](UPCONVERTER* u) { u->SetIfLevelOffset(db); });
}

// Aggregate order must match the fields of nml::UpconverterOps: carrier state, modulation inhibit,
// type, enable.
const nml::UpconverterOps kNormalizeOps = {
    [](int on) { WithUpconverter([&](UPCONVERTER* u) { u->SetCarrierState(on); }); },
    [](int inhibit) { WithUpconverter([&](UPCONVERTER* u) { u->SetModInhibit(inhibit); }); },
    [](uint32_t type) { WithUpconverter([&](UPCONVERTER* u) { u->SetType(type); }); },
    [](int on) { WithUpconverter([&](UPCONVERTER* u) { u->Enable(on); }); },
};

// Codes of the block without a name elsewhere.
enum : uint32_t {
  // All of these lie inside 0x40000..0x4003F, the range matched by the masked registration in the
  // constructor.
  MOD_SET_IF_FREQ = 0x40004,
  MOD_SET_IF_LEVEL_OFFSET = 0x40005,
  MOD_SET_EXT_AUD_STATE = 0x40008,
  MOD_SET_DCS_STATE = 0x40009,
  MOD_SPARE_WORD = 0x4000A,
  MOD_SET_DCS_FM = 0x4000B,
  MOD_SET_DCS_AM = 0x4000C,
  MOD_NO_EFFECT = 0x4001C,
  MOD_SET_MIC_AM = 0x4001D,
  MOD_SET_MIC_FM = 0x4001E,
  MOD_SET_SDE_STATE = 0x40021,
  MOD_SET_SDE_SCALING = 0x40022,
  MOD_SET_SDE_FM = 0x40023,
  MOD_SET_SDE_AM = 0x40024,
  MOD_SET_GROUP = 0x40030,
  MOD_SET_GROUP_TYPE = 0x40032,
  MOD_ENABLE_TWO_TONES = 0x40034,
};

}  // namespace

MOD_INTERP::MOD_INTERP()
    : Service(ServiceConfig{"MOD_INTERP", "mod_interp:callback", GATE_MOD_INTERP, 64, 64, 64, true, -2,
                            {40, 44, 47, 56}}) {
  UPCONVERTER* worker = new UPCONVERTER;
  if (worker == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "MOD_INTERP", 43);
  g_Upconverter.store(worker);
  // Hooks go in after the worker is published, so the first hook call already finds it.
  gen::SetUpconverterIfFreqHook(&PassIfFreq);
  gen::SetUpconverterIfLevelHook(&PassIfLevel);
  nml::SetUpconverterOps(&kNormalizeOps);
  // Message handling starts only after the worker, hooks and operations are in place.
  Start({RegisterMasked(0x40000, 0x3FFFFFC0)});
}

MOD_INTERP::~MOD_INTERP() {
  // Stopping first ends message handling before the hooks are cleared and the worker is taken
  // away.
  Stop();
  nml::SetUpconverterOps(nullptr);
  gen::SetUpconverterIfLevelHook(nullptr);
  gen::SetUpconverterIfFreqHook(nullptr);
  // exchange empties the global before the delete, so a later load sees null rather than the freed
  // worker.
  delete g_Upconverter.exchange(nullptr);
}

bool MOD_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  UPCONVERTER* u = g_Upconverter.load();
  // Without a worker, or on a non-standard FPGA system, the message is released unprocessed.
  if (u == nullptr || GetFpgaSystemVer() != fpga_reg::kSystemStandard) return true;
  // The payload is the length beyond the header, and a length at or below the header gives 0
  // instead of an unsigned wrap. For example, kMsgHeaderWords + 2 gives 2.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // Refuses a short payload and prints the code and both counts. A two-word command that has only
  // one word is ignored entirely.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("MOD_INTERP::CmdTask %X needs %u payload words, has %u; ignored\n", code, n, count);
    return false;
  };
  // Words are read by index from the slot; i32 reinterprets the bits as signed and f32 as a float.
  auto w = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto i32 = [&](uint32_t i) { return static_cast<int32_t>(w(i)); };
  auto f32 = [&](uint32_t i) { return WordFloat(w(i)); };
  switch (code) {
    case cmd::MOD_CARRIER_STATE:
      if (need(1)) u->SetCarrierState(i32(0));
      return true;
    case cmd::MOD_SET_TYPE:
      if (need(1)) u->SetType(w(0));
      return true;
    case MOD_SET_IF_FREQ:
      // The frequency arrives as a 32-bit float and is widened to double, so it keeps only float
      // precision.
      if (need(1)) u->SetIfFreq(static_cast<double>(f32(0)));
      return true;
    case MOD_SET_IF_LEVEL_OFFSET:
      if (need(1)) u->SetIfLevelOffset(f32(0));
      return true;
    case cmd::MOD_MOD_INHIBIT:
      if (need(1)) u->SetModInhibit(i32(0));
      return true;
    case cmd::MOD_SET_MIC_STATE:
      if (need(1)) u->SetMicState(i32(0));
      return true;
    case MOD_SET_EXT_AUD_STATE:
      if (need(1)) u->SetExtAudState(i32(0));
      return true;
    case MOD_SET_DCS_STATE:
      if (need(1)) u->SetDcsState(i32(0));
      return true;
    case MOD_SPARE_WORD:
      if (need(1)) u->SetSpareWord(w(0));
      return true;
    case MOD_SET_DCS_FM:
      if (need(1)) u->SetDcsFm(f32(0));
      return true;
    case MOD_SET_DCS_AM:
      if (need(1)) u->SetDcsAm(f32(0));
      return true;
    case cmd::MOD_SET_FGEN_AM_MOD:
      if (need(2)) u->SetFgenAmMod(i32(0), f32(1));
      return true;
    case cmd::MOD_SET_FGEN_FM_MOD:
      if (need(2)) u->SetFgenFmMod(i32(0), f32(1));
      return true;
    case cmd::MOD_SET_FGEN_STATE:
      if (need(2)) u->SetFgenState(i32(0), i32(1));
      return true;
    case cmd::MOD_SET_FGEN_FREQ:
      if (need(2)) u->SetFgenFreq(i32(0), f32(1));
      return true;
    case MOD_NO_EFFECT:
      return true;
    case MOD_SET_MIC_AM:
      if (need(1)) u->SetMicAm(f32(0));
      return true;
    case MOD_SET_MIC_FM:
      if (need(1)) u->SetMicFm(f32(0));
      return true;
    case cmd::MOD_ROUTE_ENABLE:
      if (need(1)) u->Enable(i32(0));
      return true;
    case MOD_SET_SDE_STATE:
      if (need(1)) u->SetSdeState(i32(0));
      return true;
    case MOD_SET_SDE_SCALING:
      if (need(1)) u->SetSdeScaling(f32(0));
      return true;
    case MOD_SET_SDE_FM:
      if (need(1)) u->SetSdeFm(f32(0));
      return true;
    case MOD_SET_SDE_AM:
      if (need(1)) u->SetSdeAm(f32(0));
      return true;
    case MOD_SET_GROUP:
      if (need(1)) u->StoreModGroup(i32(0));
      return true;
    case MOD_SET_GROUP_TYPE:
      if (need(1)) u->StoreModType(i32(0));
      return true;
    // Takes no payload, so no word count is checked.
    case MOD_ENABLE_TWO_TONES:
      u->EnableTwoTones();
      return true;
    case up::MOD_AFGENMOD_ENABLE:
      if (need(1)) u->SetAfGenModEnable(i32(0));
      return true;
    // Unknown codes are traced and still return true, like every handled case.
    default:
      TRACE_PRINT("MOD_INTERP::CmdTask err: no such command %X \n", code);
      return true;
  }
}
