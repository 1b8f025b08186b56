// The ":gen:" commands.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include "rf/gen_rci.h"

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/ports.h"
#include "rci/rci_args.h"
#include "rf/gen_codes.h"
#include "rf/generator.h"

using namespace gen;

namespace {

// Every command below goes through this helper; when no worker exists it logs, and the command
// neither reads its arguments nor pushes a result.
GENERATOR* G() {
  GENERATOR* g = g_Generator.load();
  if (g == nullptr) ERR_PRINT(":gen: err: the generator service does not exist\n");
  return g;
}

// Lua argument n, 1-based, read by the command table's own argument readers.
int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }

double Num(lua_State* L, int n = 1) { return RciNumberArg(L, n); }

int PushNum(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}
int PushInt(lua_State* L, int64_t v) {
  lua_pushinteger(L, static_cast<lua_Integer>(v));
  return 1;
}

// A setter: runs `f` on the worker with the arguments read first.
#define GEN_SET(name, body)             \
  int name(lua_State* L) {              \
    (void)L;                            \
    if (GENERATOR* g = G()) { body; }   \
    return 0;                           \
  }
// A query: pushes `value` of the worker (nothing without one).
#define GEN_NUM(name, value)                         \
  int name(lua_State* L) {                           \
    GENERATOR* g = G();                              \
    return g != nullptr ? PushNum(L, (value)) : 0;   \
  }
// Same as GEN_NUM, but the value is pushed as a Lua integer.
#define GEN_INT(name, value)                         \
  int name(lua_State* L) {                           \
    GENERATOR* g = G();                              \
    return g != nullptr ? PushInt(L, (value)) : 0;   \
  }

// Each GEN_SET body reads its Lua arguments only after the worker is found, so nothing is read
// when there is no worker.
GEN_SET(Freq, g->SetFreqNotify(Num(L)))
GEN_NUM(FreqQ, g->GetFreq())
int Port(lua_State* L) {
  // Read as signed and then cast, so a negative argument becomes a large unsigned value and fails
  // the port check.
  const uint32_t port = static_cast<uint32_t>(Int(L));
  if (port > GENERATOR::PORT_VSWR) {
    ERR_PRINT(":gen:port err: port %u refused\n", port);
    return 0;
  }
  // The ports module is told before the worker, which is the same order the GEN_PORTS_SET_GEN_PORT
  // message uses.
  if (g_Ports != nullptr) g_Ports->PostGenPort(port);
  if (GENERATOR* g = G()) g->SetPort(port & 0xFFFFu);
  return 0;
}
// Answers from the ports module, not from the worker, and pushes nothing when that module does not
// exist.
int PortQ(lua_State* L) { return g_Ports != nullptr ? PushNum(L, g_Ports->GenPort()) : 0; }
// The worker clamps the position to 0..2.
GEN_SET(PortProtection, g->SetPortProtection(Int(L)))
GEN_INT(SwrProtectionQ, g->GetSwrStatus() != 0 ? 1 : 0)
GEN_INT(TrProtectionQ, g->GetPwrStatus() == 0 ? 1 : 0)
GEN_INT(AntProtectionQ, g->GetRxOverload() != 0 ? 1 : 0)
GEN_SET(AntProtectionReset, g->ResetAntProtection())
GEN_SET(TrProtectionReset, g->ResetTrProtection())
GEN_SET(SwrProtectionReset, g->ResetSwrProtection())
GEN_SET(LvlDbm, g->SetRfLevelDbm(static_cast<float>(Num(L)), 1))
GEN_NUM(LvlDbmQ, g->GetLevelDbm())
GEN_SET(LvlUv, g->SetRfLevelUv(static_cast<float>(Num(L)), 1))
GEN_NUM(LvlUvQ, g->GetLevelUv())
GEN_SET(LvlDbuv, g->SetRfLevelDbuv(static_cast<float>(Num(L)), 1))
GEN_NUM(LvlDbuvQ, g->GetLevelDbuv())
GEN_SET(LvlUnit, g->SetLvlUnit(static_cast<uint32_t>(Int(L))))
GEN_SET(ExtPad, g->SetExtPadNotify(static_cast<float>(Num(L))))
GEN_NUM(ExtPadQ, g->GetExtPad())
GEN_SET(DcPwr, g->SetDcPwr(Int(L)))
GEN_INT(AttenQ, g->GetAtten())
int State(lua_State* L) {
  // Sent straight to the peer; this command does not need a worker.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(GEN_STATE, Int(L));
  return 0;
}
// Any non-zero argument turns hold mode on, and the new state is echoed to the peer.
GEN_SET(HoldState, g->SetHoldAttenNotify(Int(L) != 0))
GEN_INT(HoldStateQ, g->GetHoldAtten() ? 1 : 0)
GEN_NUM(HoldDbmQ, g->GetHeldLevel())
GEN_NUM(HoldUvQ, g->ChangeUnit(GENERATOR::UNIT_DBM, GENERATOR::UNIT_UV, g->GetHeldLevel()))
GEN_NUM(HoldDbuvQ, g->ChangeUnit(GENERATOR::UNIT_DBM, GENERATOR::UNIT_DBUV, g->GetHeldLevel()))
GEN_INT(LvlDetQ, g->GetReadingA())
GEN_SET(LvlState, g->SetLvlState(Int(L)))
GEN_INT(LvlStateQ, g->GetLvlState())
GEN_SET(LvlAlc, g->SetAlc(static_cast<uint32_t>(Int(L)) & 0xFFFFu))
GEN_INT(LvlAlcQ, g->GetServoDac())
GEN_SET(ServoMode, g->SetServoMode(static_cast<uint32_t>(Int(L))))
GEN_INT(ServoModeQ, g->GetServoMode())
GEN_SET(ServoRate, g->SetServoRate(Int(L)))
GEN_INT(ServoRateQ, g->GetServoRate())
GEN_SET(ServoType, g->SetSignalType(Int(L)))
GEN_INT(ServoTypeQ, g->GetSignalType())
GEN_SET(ServoFrate, g->SetFastRate(Int(L)))
GEN_INT(ServoFrateQ, g->GetFastRate())
GEN_SET(ServoSrate, g->SetSlowRate(Int(L)))
GEN_INT(ServoSrateQ, g->GetSlowRate())
GEN_SET(CalDef, g->CalDefault())
GEN_SET(CalZero, g->CalZero())
GEN_SET(CalSave, g->SaveCals())
GEN_SET(CalRecall, g->LoadCals())
GEN_SET(CalSize, g->SetCalArraySize(Int(L)))
GEN_INT(CalSizeQ, g->GetCalArraySize())
GEN_SET(CalCapture, g->CalPointCapture(Int(L, 1), static_cast<float>(Num(L, 2))))
GEN_NUM(CalFreqQ, g->GetCalFreq(Int(L)))
GEN_INT(CalAlcQ, g->GetCalAlc(Int(L)))
GEN_INT(CalLvlDetQ, g->GetCalLvlDet(Int(L)))
GEN_SET(Tcxo, g->SetTcxoDac(static_cast<uint32_t>(Int(L))))
GEN_SET(AvgSize, g->SetAverageSize(Int(L)))
GEN_INT(AvgSizeQ, g->GetAverageSize())
GEN_SET(InitLo, g->InitSynth())
int WarningSet(lua_State* L) {
  // The first argument is sent as the message code and the second as its value.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(static_cast<uint32_t>(Int(L, 1)), Int(L, 2));
  return 0;
}
int WarningReclock(lua_State* L) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(REC_GEN_DEBUG_WARNING_RECLOCK, Int(L));
  return 0;
}
int WarningGenlock(lua_State* L) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(GEN_DEBUG_WARNING_GENLOCK, Int(L));
  return 0;
}

}  // namespace

// Lookup ends at the null row, which must stay last.
const RciTableEntry g_GenRciTable[] = {
    {":gen:freq", Freq},
    {":gen:freq?", FreqQ},
    {":gen:port", Port},
    {":gen:port?", PortQ},
    {":gen:port:protection", PortProtection},
    {":gen:swr:protection?", SwrProtectionQ},
    {":gen:tr:protection?", TrProtectionQ},
    {":gen:ant:protection?", AntProtectionQ},
    {":gen:ant:protection:reset", AntProtectionReset},
    {":gen:tr:protection:reset", TrProtectionReset},
    {":gen:swr:protection:reset", SwrProtectionReset},
    {":gen:lvl:dbm", LvlDbm},
    {":gen:lvl:dbm?", LvlDbmQ},
    {":gen:lvl:uv", LvlUv},
    {":gen:lvl:uv?", LvlUvQ},
    {":gen:lvl:dbuv", LvlDbuv},
    {":gen:lvl:dbuv?", LvlDbuvQ},
    {":gen:lvl:unit", LvlUnit},
    {":gen:extpad", ExtPad},
    {":gen:extpad?", ExtPadQ},
    {":gen:dcpwr", DcPwr},
    {":gen:atten?", AttenQ},
    {":gen:state", State},
    {":gen:holdatten:state", HoldState},
    {":gen:holdatten:state?", HoldStateQ},
    {":gen:holdatten:dbm?", HoldDbmQ},
    {":gen:holdatten:uv?", HoldUvQ},
    {":gen:holdatten:dbuv?", HoldDbuvQ},
    {":gen:debug:lvl:det?", LvlDetQ},
    {":gen:debug:lvl:state", LvlState},
    {":gen:debug:lvl:state?", LvlStateQ},
    {":gen:debug:lvl:alc", LvlAlc},
    {":gen:debug:lvl:alc?", LvlAlcQ},
    {":gen:debug:servo:mode", ServoMode},
    {":gen:debug:servo:mode?", ServoModeQ},
    {":gen:debug:servo:rate", ServoRate},
    {":gen:debug:servo:rate?", ServoRateQ},
    {":gen:debug:servo:type", ServoType},
    {":gen:debug:servo:type?", ServoTypeQ},
    {":gen:debug:servo:frate", ServoFrate},
    {":gen:debug:servo:frate?", ServoFrateQ},
    {":gen:debug:servo:srate", ServoSrate},
    {":gen:debug:servo:srate?", ServoSrateQ},
    {":gen:debug:cal:def", CalDef},
    {":gen:debug:cal:zero", CalZero},
    {":gen:debug:cal:save", CalSave},
    {":gen:debug:cal:recall", CalRecall},
    {":gen:debug:cal:size", CalSize},
    {":gen:debug:cal:size?", CalSizeQ},
    {":gen:debug:cal:capture", CalCapture},
    {":gen:debug:cal:freq?", CalFreqQ},
    {":gen:debug:cal:alc?", CalAlcQ},
    {":gen:debug:cal:lvldet?", CalLvlDetQ},
    {":gen:debug:tcxo", Tcxo},
    {":gen:debug:avgsize", AvgSize},
    {":gen:debug:avgsize?", AvgSizeQ},
    {":gen:debug:init_lo", InitLo},
    {":gen:debug:warning:set", WarningSet},
    {":gen:debug:warning:reclock", WarningReclock},
    {":gen:debug:warning:genlock", WarningGenlock},
    {nullptr, nullptr},
};

// Registers every row up to the null terminator of g_GenRciTable.
int RegisterGenRci(lua_State* L) { return RegisterRciTable(L, g_GenRciTable); }
