// The ":devmod:" command table. Every handler calls the meter directly.
// Nothing here may own a resource across a Lua call that can raise an error.
#include <iterator>

#include "audio/dev_mod.h"
#include "audio/devmod_interp.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/meter_rci.h"
#include "rci/rci_args.h"

namespace {

// A missing meter is logged, and every handler then returns no results.
DEV_MOD* Meter() {
  DEV_MOD* m = g_DevMod.load();
  if (m == nullptr) ERR_PRINT("the modulation meter does not exist\n");
  return m;
}

// Each handler reads its value from the first Lua argument.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L) { return static_cast<float>(RciNumberArg(L, 1)); }

int PushInt(lua_State* L, int64_t v) {
  lua_pushinteger(L, static_cast<lua_Integer>(v));
  return 1;
}
// A value as text in the current record's number format.
int PushFormatted(lua_State* L, DEV_MOD* m, float v) { return PushMeterValue(L, m->CurrentRecord(), v); }
int PushText(lua_State* L, const char* text) {
  lua_pushstring(L, text);
  return 1;
}
// Sends one integer to the peer under the given code.
void ToPeer(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, value); }

// Setter handlers return no Lua values whether or not the meter exists; the void cast covers
// bodies that never touch L.
#define DEVMOD_SET(name, body)    \
  int name(lua_State* L) {        \
    if (DEV_MOD* m = Meter()) body; \
    (void)L;                      \
    return 0;                     \
  }
// Getter handlers return the count their push gives, or 0 when there is no meter.
#define DEVMOD_GET(name, push)    \
  int name(lua_State* L) {        \
    DEV_MOD* m = Meter();         \
    if (m == nullptr) return 0;   \
    return push;                  \
  }

// Most commands are plain set and query pairs on the meter or its current record; the limit
// queries format their value with the record's number format.
DEVMOD_SET(Average, m->SetAverage(Int(L)))
DEVMOD_GET(AverageQ, PushInt(L, m->WindowLength()))
DEVMOD_SET(Type, m->SetType(Int(L)))
DEVMOD_GET(TypeQ, PushInt(L, m->Type()))
DEVMOD_SET(HighAlarm, m->SetHighAlarm(Int(L)))
DEVMOD_GET(HighAlarmQ, PushInt(L, m->CurrentRecord().high_alarm))
DEVMOD_SET(HighLimit, m->SetHighLimit(Num(L)))
DEVMOD_GET(HighLimitQ, PushFormatted(L, m, m->CurrentRecord().high_limit))
DEVMOD_SET(LowAlarm, m->SetLowAlarm(Int(L)))
DEVMOD_GET(LowAlarmQ, PushInt(L, m->CurrentRecord().low_alarm))
DEVMOD_SET(LowLimit, m->SetLowLimit(Num(L)))
DEVMOD_GET(LowLimitQ, PushFormatted(L, m, m->CurrentRecord().low_limit))
int ReadingType(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  int32_t r = Int(L);
  m->SetReadingType(r);
  // The new reading type is applied here and also sent to the peer under the same code the peer
  // uses to set it.
  ToPeer(devmod::kReadingType, r);
  return 0;
}
DEVMOD_GET(ReadingTypeQ, RciPushNumber(L, m->ReadingType()))
DEVMOD_SET(Clear, m->ClearReadings())
int PeakHold(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  int32_t v = Int(L);
  m->SetPeakHold(v);
  // Peak hold is mirrored to the peer in the same way.
  ToPeer(devmod::kPeakHold, v);
  return 0;
}
DEVMOD_GET(MinQ, PushFormatted(L, m, m->GetNegativePeak()))
DEVMOD_GET(MaxQ, PushFormatted(L, m, m->GetPositivePeak()))
DEVMOD_GET(HalfPpQ, PushFormatted(L, m, m->GetHalfPeakToPeak()))
DEVMOD_GET(AvgQ, PushFormatted(L, m, m->WaitAverage()))
int Relative(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  // Any nonzero argument becomes 1 before it is applied and echoed to the peer.
  int32_t on = Int(L) != 0 ? 1 : 0;
  m->SetRelative(on);
  ToPeer(devmod::kRelativeEcho, on);
  return 0;
}
DEVMOD_GET(RelativeQ, PushInt(L, m->Relative()))
DEVMOD_SET(CaptureRefs, m->CaptureReferences())
DEVMOD_SET(DebugScale, m->SetDemodScale(Num(L)))

template <bool Fm>
int RangeAuto(lua_State*) {
  // The table is changed under the meter's lock through WithLinearTable; Fm picks the FM table,
  // and the relative tables cannot be reached from these commands.
  if (DEV_MOD* m = Meter()) m->WithLinearTable(Fm, [](AUTO_RANGE& t) { return t.SetMode(AUTO_RANGE::MODE_AUTO); });
  return 0;
}
template <bool Fm>
int RangeStateQ(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  return PushInt(L, m->WithLinearTable(Fm, [](AUTO_RANGE& t) { return t.GetMode(); }));
}
template <bool Fm>
int RangeManual(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  int32_t index = Int(L);
  // The index goes to SetRange as given.
  m->WithLinearTable(Fm, [index](AUTO_RANGE& t) { return t.SetRange(index); });
  return 0;
}
template <bool Fm>
int RangeQ(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  return PushInt(L, m->WithLinearTable(Fm, [](AUTO_RANGE& t) { return t.GetRange(); }));
}
template <bool Fm>
int RangeInfo(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  // The zeroed buffer means the text is empty when nothing was written.
  char text[AUTO_RANGE::kLimitsTextSize] = {};
  m->WithLinearTable(Fm, [&text](AUTO_RANGE& t) {
    t.GetLimitsText(text);
    return 0;
  });
  return PushText(L, text);
}
int RangeDebug(lua_State* L) {
  DEV_MOD* m = Meter();
  if (m == nullptr) return 0;
  int32_t on = Int(L);
  // Applied to the AM table, then the FM table, with a separate lock taken for each.
  for (bool fm : {false, true}) m->WithLinearTable(fm, [on](AUTO_RANGE& t) {
      t.SetDebug(on);
      return 0;
    });
  return 0;
}

// The table ends with a null row; both peak2peak? and val? answer with the half peak-to-peak.
const RciTableEntry kTable[] = {
    {":devmod:average", Average},
    {":devmod:average?", AverageQ},
    {":devmod:type", Type},
    {":devmod:type?", TypeQ},
    {":devmod:alarm:high:state", HighAlarm},
    {":devmod:alarm:high:state?", HighAlarmQ},
    {":devmod:alarm:high:limit", HighLimit},
    {":devmod:alarm:high:limit?", HighLimitQ},
    {":devmod:alarm:low:state", LowAlarm},
    {":devmod:alarm:low:state?", LowAlarmQ},
    {":devmod:alarm:low:limit", LowLimit},
    {":devmod:alarm:low:limit?", LowLimitQ},
    {":devmod:reading:type", ReadingType},
    {":devmod:reading:type?", ReadingTypeQ},
    {":devmod:reading:clear", Clear},
    {":devmod:reading:pk_state", PeakHold},
    {":devmod:reading:min?", MinQ},
    {":devmod:reading:max?", MaxQ},
    {":devmod:reading:peak2peak?", HalfPpQ},
    {":devmod:reading:avg?", AvgQ},
    {":devmod:reading:val?", HalfPpQ},
    {":devmod:dbr", Relative},
    {":devmod:dbr?", RelativeQ},
    {":devmod:dbr:relative", CaptureRefs},
    {":devmod:debug:scale", DebugScale},
    {":devmod:range:am:auto", RangeAuto<false>},
    {":devmod:range:am:state?", RangeStateQ<false>},
    {":devmod:range:am:manual", RangeManual<false>},
    {":devmod:range:am:range?", RangeQ<false>},
    {":devmod:range:fm:auto", RangeAuto<true>},
    {":devmod:range:fm:state?", RangeStateQ<true>},
    {":devmod:range:fm:manual", RangeManual<true>},
    {":devmod:range:fm:range?", RangeQ<true>},
    {":devmod:range:am:debug:info", RangeInfo<false>},
    {":devmod:range:fm:debug:info", RangeInfo<true>},
    {":devmod:range:debug:print", RangeDebug},
    {nullptr, nullptr},
};
// 36 command rows plus the terminator, matching the count given in the header.
static_assert(std::size(kTable) == 37);

}  // namespace

const RciTableEntry* const g_DevmodRciTable = kTable;

// Registers every row of the table with the Lua state.
int RegisterDevmodRci(lua_State* L) { return RegisterRciTable(L, g_DevmodRciTable); }
