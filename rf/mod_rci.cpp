// The ":upconverter:" commands. Nothing here may own a resource across a Lua
// call that can raise an error.
#include <cstdio>

#include "framework/log.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "rf/mod_hooks.h"
#include "rf/mod_interp.h"
#include "rf/upconverter.h"

namespace {

using up::MicScale;

// Handlers built on this log a missing service and then return without reading their arguments or
// pushing a value.
UPCONVERTER* Up() {
  UPCONVERTER* u = g_Upconverter.load();
  if (u == nullptr) ERR_PRINT("the modulation service does not exist\n");
  return u;
}

// Argument readers, where n is the 1-based Lua argument position. Float narrows the Lua number to
// single precision, so IfFreq reads RciNumberArg directly to keep the double.
int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }
float Float(lua_State* L, int n = 1) { return static_cast<float>(RciNumberArg(L, n)); }

// Builds a setter that runs body only while the service exists and returns no Lua values. The cast
// of L covers bodies such as Report that read no argument.
#define UP_SET(name, body)       \
  int name(lua_State* L) {       \
    if (UPCONVERTER* u = Up()) { \
      body;                      \
    }                            \
    (void)L;                     \
    return 0;                    \
  }
// Builds an integer query that pushes one value when the service exists and none otherwise.
#define UP_INT(name, expr)                                   \
  int name(lua_State* L) {                                   \
    UPCONVERTER* u = Up();                                   \
    if (u == nullptr) return 0;                              \
    lua_pushinteger(L, static_cast<lua_Integer>(expr));      \
    return 1;                                                \
  }
// Same as UP_INT for floating-point results, pushed as lua_Number.
#define UP_FLOAT(name, expr)                                 \
  int name(lua_State* L) {                                   \
    UPCONVERTER* u = Up();                                   \
    if (u == nullptr) return 0;                              \
    lua_pushnumber(L, static_cast<lua_Number>(expr));        \
    return 1;                                                \
  }

// The type argument is reinterpreted as unsigned, so -1 reaches SetTypeNotify as 0xFFFFFFFF. For
// the mod group, the setter maps the type into the peer's numbering only for group 1. The type
// query applies ProtocolOfPeerModType only under the same condition.
UP_SET(Type, u->SetTypeNotify(static_cast<uint32_t>(Int(L))))
UP_INT(TypeQ, u->GetType())
UP_SET(ModInhibit, u->SetModInhibit(Int(L)))
UP_INT(ModInhibitQ, u->GetModInhibit())
UP_SET(CarrierState, u->SetCarrierState(Int(L)))
UP_INT(CarrierStateQ, u->GetCarrierState())
UP_SET(RouteEnable, u->Enable(Int(L)))
// Group 1 (digital protocols) keeps the type in the peer's numbering.
UP_SET(ModGroup, {
  const int32_t group = Int(L, 1);
  const int32_t type = Int(L, 2);
  u->SetModGroup(group, group == 1 ? up::PeerModType(type) : type);
})
UP_INT(ModGroupQ, u->ModGroup())
UP_INT(ModTypeQ, u->ModGroup() == 1 ? up::ProtocolOfPeerModType(u->ModType()) : u->ModType())

UP_SET(SdeState, u->SetSdeState(Int(L)))
UP_SET(SdeAm, u->SetSdeAm(Float(L)))
UP_SET(SdeFm, u->SetSdeFm(Float(L)))
UP_SET(SdeGain, u->SetSdeScaling(Float(L)))

UP_SET(Fgen1Freq, u->SetFgenFreqNotify(1, Float(L)))
UP_SET(Fgen1State, u->SetFgenStateNotify(1, Int(L)))
UP_SET(Fgen1Gain, u->SetFgenLevel(1, Float(L)))
UP_SET(Fgen1Am, u->SetFgenAmModNotify(1, Float(L)))
UP_SET(Fgen1Fm, u->SetFgenFmModNotify(1, Float(L)))
UP_SET(Fgen2Freq, u->SetFgenFreqNotify(2, Float(L)))
UP_SET(Fgen2State, u->SetFgenStateNotify(2, Int(L)))
UP_SET(Fgen2Gain, u->SetFgenLevel(2, Float(L)))
UP_SET(Fgen2Am, u->SetFgenAmModNotify(2, Float(L)))
UP_SET(Fgen2Fm, u->SetFgenFmModNotify(2, Float(L)))

UP_SET(MicState, u->SetMicStateNotify(Int(L)))
UP_SET(MicGain, u->SetMicGain(Float(L)))
UP_SET(MicAm, u->SetMicAmNotify(Float(L)))
UP_SET(MicFm, u->SetMicFmNotify(Float(L)))
UP_INT(MicSelectQ, u->GetMicSelect())
UP_SET(ExtAudState, u->SetExtAudStateNotify(Int(L)))
UP_SET(ExtAudGain, u->SetExtAudGainNotify(Float(L)))

// The DTMF encoder's tone levels.
template <void (*up::DtmfLevelOps::*Setter)(float)>
int DtmfLevel(lua_State* L) {
  // Setter points to a member of DtmfLevelOps that is itself a function pointer. ops->*Setter
  // therefore selects one slot of the table, and the call below goes through that slot.
  const up::DtmfLevelOps* ops = up::DtmfLevels();
  // A missing table and an empty slot are reported with the same message. The level argument is
  // read only once both are present.
  if (ops == nullptr || ops->*Setter == nullptr) {
    ERR_PRINT("the DTMF encoder does not exist\n");
    return 0;
  }
  (ops->*Setter)(Float(L));
  return 0;
}

UP_SET(DcsState, u->SetDcsStateNotify(Int(L)))
UP_SET(DcsAm, u->SetDcsAmNotify(Float(L)))
UP_SET(DcsFm, u->SetDcsFmNotify(Float(L)))

UP_SET(Report, u->Report())
UP_SET(FilterReset, u->ResetAfFilter())
UP_SET(IfFreq, u->SetIfFreq(RciNumberArg(L, 1)))
UP_FLOAT(IfFreqQ, u->GetIfFreq())
UP_SET(IfLevel, u->SetOutputLevel(Float(L)))
UP_FLOAT(IfLevelQ, u->GetOutputLevel())
UP_SET(DcsFilter, u->SetAfBw(static_cast<uint32_t>(Int(L))))
UP_INT(DcsFilterQ, u->AfBw())

template <MicScale Table>
int MicScaleRow(lua_State* L) {
  // The template argument picks which scale table is written, so one body serves all six mic scale
  // commands. Lua argument 1 is the row index and argument 2 is the value.
  if (UPCONVERTER* u = Up()) u->SetMicScale(Table, Int(L, 1), Float(L, 2));
  return 0;
}

// Stages, interpolation rate and output select each have a setter and a query. The coefficient
// setter takes a row index and a 32-bit word read with RciWordArg.
UP_SET(CicStages, u->SetCicNoStages(Int(L)))
UP_INT(CicStagesQ, u->GetCicNoStages())
UP_SET(CicRate, u->SetCicInterpRate(Int(L)))
UP_INT(CicRateQ, u->GetCicInterpRate())
UP_SET(CicOutsel, u->SetCicOutputSelect(Int(L)))
UP_INT(CicOutselQ, u->GetCicOutputSelect())
UP_SET(CicCoeff, u->SetCicFilterCoeff(Int(L, 1), RciWordArg(L, 2)))

int CicCoeffQ(lua_State* L) {
  UPCONVERTER* u = Up();
  if (u == nullptr) return 0;
  // Sixteen bytes hold 0x, eight hex digits and the terminator. For example, a coefficient of
  // 0x1234 is returned as the string 0x00001234 rather than as a number.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", u->GetCicFilterCoeff(Int(L)));
  lua_pushstring(L, text);
  return 1;
}

// Only units 0, 1 or 2 are accepted. The unsigned cast turns negatives into large values, so -1
// becomes 4294967295 and, like 3, is dropped without a log line.
UP_SET(AfGenModEnable, u->SetAfGenModEnable(Int(L)))
UP_SET(AfGenModUnits, {
  const int32_t units = Int(L);
  if (static_cast<uint32_t>(units) <= 2) u->SetAfGenModUnits(units);
})

}  // namespace

// Maps each command name to its handler, and names ending in ? are queries. The DTMF and mic scale
// rows each instantiate their template with a different member or table. The all-null row ends the
// table.
const RciTableEntry g_UpconverterRciTable[] = {
    {":upconverter:type", Type},
    {":upconverter:type?", TypeQ},
    {":upconverter:mod_inhibit", ModInhibit},
    {":upconverter:mod_inhibit?", ModInhibitQ},
    {":upconverter:carrier_state", CarrierState},
    {":upconverter:carrier_state?", CarrierStateQ},
    {":upconverter:route:enable", RouteEnable},
    {":upconverter:mod:group", ModGroup},
    {":upconverter:mod:group?", ModGroupQ},
    {":upconverter:mod:type?", ModTypeQ},
    {":upconverter:sde:state", SdeState},
    {":upconverter:sde:am", SdeAm},
    {":upconverter:sde:fm", SdeFm},
    {":upconverter:sde:gain", SdeGain},
    {":upconverter:fgen1:freq", Fgen1Freq},
    {":upconverter:fgen1:state", Fgen1State},
    {":upconverter:fgen1:gain", Fgen1Gain},
    {":upconverter:fgen1:am", Fgen1Am},
    {":upconverter:fgen1:fm", Fgen1Fm},
    {":upconverter:fgen2:freq", Fgen2Freq},
    {":upconverter:fgen2:state", Fgen2State},
    {":upconverter:fgen2:gain", Fgen2Gain},
    {":upconverter:fgen2:am", Fgen2Am},
    {":upconverter:fgen2:fm", Fgen2Fm},
    {":upconverter:mic:state", MicState},
    {":upconverter:mic:gain", MicGain},
    {":upconverter:mic:am", MicAm},
    {":upconverter:mic:fm", MicFm},
    {":upconverter:mic:select?", MicSelectQ},
    {":upconverter:ext_aud_in:state", ExtAudState},
    {":upconverter:ext_aud_in:gain", ExtAudGain},
    {":upconverter:dtmf:am:low", DtmfLevel<&up::DtmfLevelOps::setAmLowLevel>},
    {":upconverter:dtmf:fm:low", DtmfLevel<&up::DtmfLevelOps::setFmLowLevel>},
    {":upconverter:dtmf:am:high", DtmfLevel<&up::DtmfLevelOps::setAmHighLevel>},
    {":upconverter:dtmf:fm:high", DtmfLevel<&up::DtmfLevelOps::setFmHighLevel>},
    {":upconverter:dcs:state", DcsState},
    {":upconverter:dcs:am", DcsAm},
    {":upconverter:dcs:fm", DcsFm},
    {":upconverter:debug:report", Report},
    {":upconverter:debug:filterreset", FilterReset},
    {":upconverter:debug:iffreq", IfFreq},
    {":upconverter:debug:iffreq?", IfFreqQ},
    {":upconverter:debug:iflevel", IfLevel},
    {":upconverter:debug:iflevel?", IfLevelQ},
    {":upconverter:debug:dcs:filter", DcsFilter},
    {":upconverter:debug:dcs:filter?", DcsFilterQ},
    {":upconverter:debug:micamscalem", MicScaleRow<MicScale::AmSlope>},
    {":upconverter:debug:micamscaleb", MicScaleRow<MicScale::AmOffset>},
    {":upconverter:debug:micamscalem20", MicScaleRow<MicScale::AmSlope20>},
    {":upconverter:debug:micamscaleb20", MicScaleRow<MicScale::AmOffset20>},
    {":upconverter:debug:micfmscalem", MicScaleRow<MicScale::FmSlope>},
    {":upconverter:debug:micfmscaleb", MicScaleRow<MicScale::FmOffset>},
    {":upconverter:debug:cic:stages", CicStages},
    {":upconverter:debug:cic:stages?", CicStagesQ},
    {":upconverter:debug:cic:rate", CicRate},
    {":upconverter:debug:cic:rate?", CicRateQ},
    {":upconverter:debug:cic:outsel", CicOutsel},
    {":upconverter:debug:cic:outsel?", CicOutselQ},
    {":upconverter:debug:cic:filtercoeff", CicCoeff},
    {":upconverter:debug:cic:filtercoeff?", CicCoeffQ},
    {":upconverter:afgenmod:enable", AfGenModEnable},
    {":upconverter:afgenmod:units", AfGenModUnits},
    {nullptr, nullptr},
};

// Registers every row above and returns what RegisterRciTable returns.
int RegisterUpconverterRci(lua_State* L) { return RegisterRciTable(L, g_UpconverterRciTable); }
