// The ":rferr:" command table. Every handler calls the worker directly.
// Nothing here may own a resource across a Lua call that can raise an error.
#include <iterator>

#include "framework/log.h"
#include "meters/meter_rci.h"
#include "meters/rf_error.h"
#include "meters/rferror_interp.h"
#include "rci/rci_args.h"

namespace {

// Gate times below this are refused from the command line.
constexpr float kShortestRciInterval = 0.1f;

// Loads the worker pointer anew for every command, so once the service destructor has exchanged it
// for null, each handler logs this message and does nothing.
RfError* Err() {
  RfError* p = g_RfError.load();
  if (p == nullptr) ERR_PRINT("the RF error service does not exist\n");
  return p;
}

// Both read only Lua argument 1; Num narrows the double to float.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L) { return static_cast<float>(RciNumberArg(L, 1)); }

// A value as text in the record's number format.
int PushFormatted(lua_State* L, RfError* p, float v) { return PushMeterValue(L, p->CurrentRecord(), v); }

// A setter runs its body only while the worker exists and always returns 0 results; the (void)L
// keeps bodies that never read L, such as Clear's, from leaving the parameter unused.
#define ERR_SET(name, body)       \
  int name(lua_State* L) {        \
    if (RfError* p = Err()) body; \
    (void)L;                      \
    return 0;                     \
  }
// A getter returns whatever result count the push expression gives, or 0 results when the worker
// is missing, so the query then yields nothing rather than a Lua error.
#define ERR_GET(name, push)       \
  int name(lua_State* L) {        \
    RfError* p = Err();           \
    if (p == nullptr) return 0;   \
    return push;                  \
  }

// Limit and reading queries go through PushFormatted so they follow the current record's number
// format; state, average and alarm queries push plain numbers.
ERR_SET(State, p->SetState(Int(L)))
ERR_GET(StateQ, RciPushNumber(L, p->State()))
ERR_SET(Relative, p->SetRelative(Int(L)))
ERR_GET(RelativeQ, RciPushNumber(L, p->Relative()))
ERR_SET(Average, p->SetAverage(Int(L)))
ERR_GET(AverageQ, RciPushNumber(L, p->CurrentRecord().average))
ERR_SET(HighAlarm, p->SetHighAlarm(Int(L)))
ERR_GET(HighAlarmQ, RciPushNumber(L, p->CurrentRecord().high_alarm))
ERR_SET(HighLimit, p->SetHighLimit(Num(L)))
ERR_GET(HighLimitQ, PushFormatted(L, p, p->CurrentRecord().high_limit))
ERR_SET(LowAlarm, p->SetLowAlarm(Int(L)))
ERR_GET(LowAlarmQ, RciPushNumber(L, p->CurrentRecord().low_alarm))
ERR_SET(LowLimit, p->SetLowLimit(Num(L)))
ERR_GET(LowLimitQ, PushFormatted(L, p, p->CurrentRecord().low_limit))
ERR_SET(Clear, p->ClearReadings())
ERR_GET(MinQ, PushFormatted(L, p, p->GetMinReading()))
ERR_GET(MaxQ, PushFormatted(L, p, p->GetMaxReading()))
ERR_GET(AvgQ, PushFormatted(L, p, p->GetAverageReading()))
ERR_GET(ValQ, PushFormatted(L, p, p->GetReading()))
int Interval(lua_State* L) {
  RfError* p = Err();
  if (p == nullptr) return 0;
  float t = Num(L);
  // The refusal is silent and the command still returns no results; a NaN also fails this
  // comparison, while exactly 0.1 is accepted.
  if (t >= kShortestRciInterval) p->SetInterval(t);
  return 0;
}
ERR_GET(IntervalQ, RciPushNumber(L, p->Interval()))
// The range commands act on the kHz ranges in either units mode.
ERR_SET(RangeAuto, p->KhzRanges().SetMode(AUTO_RANGE::MODE_AUTO))
ERR_GET(RangeModeQ, RciPushNumber(L, p->KhzRanges().GetMode()))
ERR_SET(RangeManual, p->KhzRanges().SetRange(Int(L)))
ERR_GET(RangeQ, RciPushNumber(L, p->KhzRanges().GetRange()))
ERR_GET(RangeInfo, PushRangeLimits(L, p->KhzRanges()))
ERR_SET(RangeDebug, p->KhzRanges().SetDebug(Int(L)))
ERR_SET(Units, p->SetUnitsNotify(Int(L)))
ERR_GET(UnitsQ, RciPushNumber(L, p->GetUnits()))

const RciTableEntry kTable[] = {
    {":rferr:state", State},
    {":rferr:state?", StateQ},
    {":rferr:relative", Relative},
    {":rferr:relative?", RelativeQ},
    {":rferr:average", Average},
    {":rferr:average?", AverageQ},
    {":rferr:alarm:high:state", HighAlarm},
    {":rferr:alarm:high:state?", HighAlarmQ},
    {":rferr:alarm:high:limit", HighLimit},
    {":rferr:alarm:high:limit?", HighLimitQ},
    {":rferr:alarm:low:state", LowAlarm},
    {":rferr:alarm:low:state?", LowAlarmQ},
    {":rferr:alarm:low:limit", LowLimit},
    {":rferr:alarm:low:limit?", LowLimitQ},
    {":rferr:reading:clear", Clear},
    {":rferr:reading:min?", MinQ},
    {":rferr:reading:max?", MaxQ},
    {":rferr:reading:avg?", AvgQ},
    {":rferr:reading:val?", ValQ},
    {":rferr:interval", Interval},
    {":rferr:interval?", IntervalQ},
    {":rferr:range:auto", RangeAuto},
    {":rferr:range:state?", RangeModeQ},
    {":rferr:range:manual", RangeManual},
    {":rferr:range?", RangeQ},
    {":rferr:range:debug:info", RangeInfo},
    {":rferr:range:debug:print", RangeDebug},
    {":rferr:units", Units},
    {":rferr:units?", UnitsQ},
    {nullptr, nullptr},
};
// The 30 counts the 29 command rows plus the null end row; adding or removing a command means
// changing this number.
static_assert(std::size(kTable) == 30);

}  // namespace

// Only a pointer to the first row is exported, so the null end row is what marks where the table
// stops.
const RciTableEntry* const g_RferrRciTable = kTable;

int RegisterRferrRci(lua_State* L) { return RegisterRciTable(L, g_RferrRciTable); }
