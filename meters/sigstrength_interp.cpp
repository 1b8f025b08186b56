/*
 * Runs the burst signal-strength meter as a service and provides its ":sigstr:" commands. The
 * constructor creates the SIGSTRENGTH worker behind g_SigStrength and registers the
 * 0x12000..0x1200F and 0x80000..0x8001F blocks; it does not start the worker's reading task. The
 * command thread forwards capture hand-overs to SetSpool and demodulation types to SetDemodType.
 * Each Lua handler looks the worker up afresh.
 */
#include "meters/sigstrength_interp.h"

#include <cstdio>
#include <iterator>

#include "framework/callback.h"
#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/source_ids.h"
#include "meters/sig_strength.h"
#include "rci/rci_args.h"

SIGSTRENGTH_INTERP* g_SigStrengthInterp = nullptr;

SIGSTRENGTH_INTERP::SIGSTRENGTH_INTERP()
    : Service(ServiceConfig{"SIGSTRENGTH_INTERP", "SIGSTRENGTH_INTERP_CALLBACK", GATE_SIGSTRENGTH_INTERP, 30, 64, 64}) {
  g_SigStrength.store(new SIGSTRENGTH);
  Start({RegisterMasked(0x12000, 0x3ffffff0), RegisterMasked(0x80000, 0x3fffffe0)});
}

SIGSTRENGTH_INTERP::~SIGSTRENGTH_INTERP() {
  // The command thread stops before the worker is deleted, so no command reaches it afterwards.
  // Lua handlers then find g_SigStrength null and answer with no values.
  Stop();
  delete g_SigStrength.exchange(nullptr);
}

bool SIGSTRENGTH_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/,
                                       uint32_t length) {
  SIGSTRENGTH* p = g_SigStrength.load();
  if (p == nullptr) {
    ERR_PRINT("SIGSTRENGTH_INTERP::CmdTask ptr err %p\n", static_cast<void*>(p));
    return true;
  }
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // Only these three codes are acted on. Every other code of the two blocks is released unread.
  if (code != sigstr::kSetSpool && code != cmd::DEMOD_CONFIG216 && code != cmd::DEMOD_TYPE) return true;
  if (count < 1) {
    ERR_PRINT("SIGSTRENGTH_INTERP::CmdTask %X without its word; ignored\n", code);
    return true;
  }
  const uint32_t w0 = DISPATCHER_CALLBACK::GetMessageWord(slot, 0);
  if (code == sigstr::kSetSpool) {
    // The word names a capture; one that names none changes nothing.
    PARAMETRIC_THREAD* handle = nullptr;
    if (CaptureFromWord(w0, "SIGSTRENGTH_INTERP", &handle) == 0) p->SetSpool(handle);
  } else {
    // Both demodulator codes set the type and, with it, the table offset. This replaces any value
    // set through ":debug:sigstr:offset".
    p->SetDemodType(static_cast<int32_t>(w0));
  }
  return true;
}

// --- the ":sigstr:" commands ---------------------------------------------------------
// Nothing here may own a resource across a Lua call that can raise an error.
namespace {

SIGSTRENGTH* Sig() {
  SIGSTRENGTH* p = g_SigStrength.load();
  if (p == nullptr) ERR_PRINT("the signal strength service does not exist\n");
  return p;
}

int PushText(lua_State* L, const char* format, double a, double b = 0.0) {
  char text[64];
  // Both values are passed as doubles. A format with one conversion ignores the second, and text
  // past 63 characters is cut.
  std::snprintf(text, sizeof text, format, a, b);
  lua_pushstring(L, text);
  return 1;
}

int StateQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  if (p == nullptr) return 0;
  lua_pushinteger(L, p->State());
  return 1;
}
int Offset(lua_State* L) {
  if (SIGSTRENGTH* p = Sig()) p->SetLevelOffset(static_cast<float>(RciNumberArg(L, 1)));
  return 0;
}
int OffsetQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  return p == nullptr ? 0 : PushText(L, "%.2f", p->LevelOffset());
}
int ClearPeak(lua_State*) {
  if (SIGSTRENGTH* p = Sig()) p->ClearPeak();
  return 0;
}
int NewPeakQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  if (p == nullptr) return 0;
  // While attached, this blocks the Lua call for up to about 60 s. The raw peak is read after the
  // wait.
  const float peak = p->NewPeak();
  return PushText(L, "%.2f,%.2f", peak, p->PeakRaw());
}
int PeakQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  return p == nullptr ? 0 : PushText(L, "%.2f,%.2f", p->Peak(), p->PeakRaw());
}
int Sample(lua_State* L) {
  // The count is unsigned: -1 is the largest count and is held at the maximum.
  if (SIGSTRENGTH* p = Sig()) p->SetSampleCount(static_cast<uint32_t>(RciInt32Arg(L, 1)));
  return 0;
}
int SampleQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  if (p == nullptr) return 0;
  // This answers the held requirement, which may differ from the number that was asked for.
  lua_pushinteger(L, static_cast<lua_Integer>(p->SamplesRequired()));
  return 1;
}
int CurrSamplesQ(lua_State* L) {
  SIGSTRENGTH* p = Sig();
  if (p == nullptr) return 0;
  lua_pushinteger(L, static_cast<lua_Integer>(p->SamplesAnalysed()));
  return 1;
}
int Report(lua_State*) { return 0; }
int DumpPeak(lua_State*) {
  // Asks for the next analysed block to be printed sample by sample; it is printed only when trace
  // logging is on.
  if (SIGSTRENGTH* p = Sig()) p->RequestDump();
  return 0;
}

const RciTableEntry kTable[] = {
    {":sigstr:state?", StateQ},
    {":debug:sigstr:offset", Offset},
    {":debug:sigstr:offset?", OffsetQ},
    {":sigstr:meas:clearpeak", ClearPeak},
    {":sigstr:meas:newpeak?", NewPeakQ},
    {":sigstr:meas:peak?", PeakQ},
    {":sigstr:meas:sample", Sample},
    {":sigstr:meas:sample?", SampleQ},
    {":sigstr:meas:currsamples?", CurrSamplesQ},
    {":sigstr:debug:report", Report},
    {":sigstr:debug:peak", DumpPeak},
    {nullptr, nullptr},
};
// 11 commands plus the null terminator.
static_assert(std::size(kTable) == 12);

}  // namespace

const RciTableEntry* const g_SigstrRciTable = kTable;

// Registers the table with the Lua state through the shared RCI helper and returns that helper's
// result.
int RegisterSigstrRci(lua_State* L) { return RegisterRciTable(L, g_SigstrRciTable); }
