// The ":afctr:" command table. Every handler calls the worker directly.
// Nothing here may own a resource across a Lua call that can raise an error.
#include <cstdio>
#include <iterator>

#include "audio/afcounter.h"
#include "audio/afcounter_interp.h"
#include "framework/log.h"
#include "meters/meter_rci.h"
#include "rci/rci_args.h"

namespace {

// Every handler goes through this; with no worker it logs, and the handler returns with nothing
// pushed.
AFCOUNTER* Ctr() {
  AFCOUNTER* p = g_Afcounter.load();
  if (p == nullptr) ERR_PRINT("the AF counter service does not exist\n");
  return p;
}

// Both read the first Lua argument; setters that take no argument never call them.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L) { return static_cast<float>(RciNumberArg(L, 1)); }

// Limits come back as a "%f" string, so 20000 reads "20000.000000".
int PushLimit(lua_State* L, float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
  lua_pushstring(L, text);
  return 1;
}
// Readings are formatted through the current display record, unlike the limits.
int PushFormatted(lua_State* L, AFCOUNTER* p, float v) { return PushMeterValue(L, p->CurrentRecord(), v); }

// Setters push no results, and the body runs only when Ctr() finds a worker; (void)L covers bodies
// that do not use L.
#define CTR_SET(name, body)         \
  int name(lua_State* L) {          \
    if (AFCOUNTER* p = Ctr()) body; \
    (void)L;                        \
    return 0;                       \
  }
// Getters return what push returns, or 0 results when there is no worker.
#define CTR_GET(name, push)       \
  int name(lua_State* L) {        \
    AFCOUNTER* p = Ctr();         \
    if (p == nullptr) return 0;   \
    return push;                  \
  }

CTR_SET(State, p->SetState(Int(L)))
CTR_GET(StateQ, RciPushNumber(L, p->Running()))
CTR_SET(Average, p->SetAverage(Int(L)))
CTR_GET(AverageQ, RciPushNumber(L, p->CurrentRecord().average))
CTR_SET(Filter, p->SetFilter(static_cast<uint32_t>(Int(L))))
CTR_SET(Source, p->SetSource(Int(L)))
CTR_GET(SourceQ, RciPushNumber(L, p->GetSource()))
CTR_SET(Resolution, p->SetResolution(Int(L)))
CTR_SET(HighAlarm, p->SetHighAlarm(Int(L)))
CTR_GET(HighAlarmQ, RciPushNumber(L, p->CurrentRecord().high_alarm))
CTR_SET(HighLimit, p->SetHighLimit(Num(L)))
CTR_GET(HighLimitQ, PushLimit(L, p->CurrentRecord().high_limit))
CTR_SET(LowAlarm, p->SetLowAlarm(Int(L)))
CTR_GET(LowAlarmQ, RciPushNumber(L, p->CurrentRecord().low_alarm))
CTR_SET(LowLimit, p->SetLowLimit(Num(L)))
CTR_GET(LowLimitQ, PushLimit(L, p->CurrentRecord().low_limit))
CTR_SET(Clear, p->ClearReadings())
CTR_GET(MinQ, PushFormatted(L, p, p->Minimum()))
CTR_GET(MaxQ, PushFormatted(L, p, p->Maximum()))
CTR_GET(AvgQ, PushFormatted(L, p, p->WaitAverage()))
CTR_GET(ValQ, PushFormatted(L, p, p->Mean()))
CTR_SET(DebugReport, p->Report())
CTR_SET(RangeAuto, p->Ranges().SetMode(AUTO_RANGE::MODE_AUTO))
CTR_GET(RangeModeQ, RciPushNumber(L, p->Ranges().GetMode()))
CTR_SET(RangeManual, p->Ranges().SetRange(Int(L)))
CTR_GET(RangeQ, RciPushNumber(L, p->Ranges().GetRange()))
CTR_GET(RangeInfo, PushRangeLimits(L, p->Ranges()))
CTR_SET(RangeDebug, p->Ranges().SetDebug(Int(L)))

const RciTableEntry kTable[] = {
    {":afctr:state", State},
    {":afctr:state?", StateQ},
    {":afctr:average", Average},
    {":afctr:average?", AverageQ},
    {":afctr:filter", Filter},
    {":afctr:source", Source},
    {":afctr:source?", SourceQ},
    {":afctr:resolution", Resolution},
    {":afctr:alarm:high:state", HighAlarm},
    {":afctr:alarm:high:state?", HighAlarmQ},
    {":afctr:alarm:high:limit", HighLimit},
    {":afctr:alarm:high:limit?", HighLimitQ},
    {":afctr:alarm:low:state", LowAlarm},
    {":afctr:alarm:low:state?", LowAlarmQ},
    {":afctr:alarm:low:limit", LowLimit},
    {":afctr:alarm:low:limit?", LowLimitQ},
    {":afctr:reading:clear", Clear},
    {":afctr:reading:min?", MinQ},
    {":afctr:reading:max?", MaxQ},
    {":afctr:reading:avg?", AvgQ},
    {":afctr:reading:val?", ValQ},
    {":afctr:debug:report", DebugReport},
    {":afctr:range:auto", RangeAuto},
    {":afctr:range:state?", RangeModeQ},
    {":afctr:range:manual", RangeManual},
    {":afctr:range?", RangeQ},
    {":afctr:range:debug:info", RangeInfo},
    {":afctr:range:debug:print", RangeDebug},
    {nullptr, nullptr},
};
// The 28 rows plus the null row that ends the table.
static_assert(std::size(kTable) == 29);

}  // namespace

const RciTableEntry* const g_AfctrRciTable = kTable;

int RegisterAfctrRci(lua_State* L) { return RegisterRciTable(L, g_AfctrRciTable); }
