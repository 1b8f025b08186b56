// The ":rssi:" command table. Every handler calls the meter directly; the
// reading queries answer in dBm (the ":watt:" forms in watts) whatever the
// display units are. Nothing here may own a resource across a Lua call that
// can raise an error.
#include <iterator>

#include "framework/log.h"
#include "meters/meter_rci.h"
#include "meters/rssi.h"
#include "meters/rssi_interp.h"
#include "rci/rci_args.h"

namespace {

// Every handler goes through this lookup. Without a worker it logs, and the handler returns no Lua
// values.
RSSI* Meter() {
  RSSI* p = g_Rssi.load();
  if (p == nullptr) ERR_PRINT("the RSSI service does not exist\n");
  return p;
}

// Both read only the first Lua argument; no setter here takes a second.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L) { return static_cast<float>(RciNumberArg(L, 1)); }

int PushInt(lua_State* L, lua_Integer v) {
  lua_pushinteger(L, v);
  return 1;
}
// The current display record is handed to the shared meter formatter together with the value.
int PushFormatted(lua_State* L, RSSI* p, float v) { return PushMeterValue(L, p->CurrentRecord(), v); }
int PushLimits(lua_State* L, RSSI* p, RSSI::Table t) {
  // The buffer is sized by the range table's own limit for this text.
  char text[AUTO_RANGE::kLimitsTextSize];
  p->RangeLimitsText(t, text);
  lua_pushstring(L, text);
  return 1;
}

// Setters answer with no values. `(void)L` keeps L used when a body reads no argument.
#define RSSI_SET(name, body)    \
  int name(lua_State* L) {      \
    if (RSSI* p = Meter()) body; \
    (void)L;                    \
    return 0;                   \
  }
// Getters return whatever count the push helper returns, or no values when no worker exists.
#define RSSI_GET(name, push)    \
  int name(lua_State* L) {      \
    RSSI* p = Meter();          \
    if (p == nullptr) return 0; \
    return push;                \
  }

RSSI_SET(State, p->SetState(Int(L)))
RSSI_GET(StateQ, PushInt(L, p->State()))
RSSI_SET(Average, p->SetAverage(Int(L)))
RSSI_GET(AverageQ, PushInt(L, p->CurrentRecord().average))
RSSI_SET(HighAlarm, p->SetHighAlarm(Int(L)))
RSSI_GET(HighAlarmQ, PushInt(L, p->CurrentRecord().high_alarm))
RSSI_SET(HighLimit, p->SetHighLimit(Num(L)))
RSSI_GET(HighLimitQ, PushFormatted(L, p, p->CurrentRecord().high_limit))
RSSI_SET(LowAlarm, p->SetLowAlarm(Int(L)))
RSSI_GET(LowAlarmQ, PushInt(L, p->CurrentRecord().low_alarm))
RSSI_SET(LowLimit, p->SetLowLimit(Num(L)))
RSSI_GET(LowLimitQ, PushFormatted(L, p, p->CurrentRecord().low_limit))
RSSI_SET(Clear, p->ClearReadings())
RSSI_GET(MinQ, PushFormatted(L, p, p->GetMin(0)))
RSSI_GET(MaxQ, PushFormatted(L, p, p->GetMax(0)))
RSSI_GET(AvgQ, PushFormatted(L, p, p->GetAverageReading(0)))
RSSI_GET(ValQ, PushFormatted(L, p, p->GetReading(0)))
RSSI_SET(Units, p->SetUnitsNotify(Int(L)))
RSSI_GET(WattMinQ, PushFormatted(L, p, p->GetMin(1)))
RSSI_GET(WattMaxQ, PushFormatted(L, p, p->GetMax(1)))
RSSI_GET(WattAvgQ, PushFormatted(L, p, p->GetAverageReading(1)))
RSSI_GET(WattValQ, PushFormatted(L, p, p->GetReading(1)))
RSSI_SET(DbmAuto, p->RangeSetMode(RSSI::kDbmTable, AUTO_RANGE::MODE_AUTO))
RSSI_GET(DbmStateQ, PushInt(L, p->RangeMode(RSSI::kDbmTable)))
RSSI_SET(DbmManual, p->RangeSetRange(RSSI::kDbmTable, Int(L)))
RSSI_GET(DbmRangeQ, PushInt(L, p->RangeIndex(RSSI::kDbmTable)))
RSSI_SET(WattsAuto, p->RangeSetMode(RSSI::kWattsTable, AUTO_RANGE::MODE_AUTO))
RSSI_GET(WattsStateQ, PushInt(L, p->RangeMode(RSSI::kWattsTable)))
RSSI_SET(WattsManual, p->RangeSetRange(RSSI::kWattsTable, Int(L)))
RSSI_GET(WattsRangeQ, PushInt(L, p->RangeIndex(RSSI::kWattsTable)))
RSSI_GET(DbmInfo, PushLimits(L, p, RSSI::kDbmTable))
RSSI_GET(WattsInfo, PushLimits(L, p, RSSI::kWattsTable))
int DebugPrint(lua_State* L) {
  RSSI* p = Meter();
  if (p == nullptr) return 0;
  // One flag drives both the dBm and watts tables. The microvolt table keeps its own debug
  // setting, and no command here reaches that table.
  const int32_t on = Int(L);
  p->RangeSetDebug(RSSI::kDbmTable, on);
  p->RangeSetDebug(RSSI::kWattsTable, on);
  return 0;
}

// Each ":dbm:" reading form shares its handler with the plain form, because both answer in dBm.
const RciTableEntry kTable[] = {
    {":rssi:state", State},
    {":rssi:state?", StateQ},
    {":rssi:average", Average},
    {":rssi:average?", AverageQ},
    {":rssi:alarm:high:state", HighAlarm},
    {":rssi:alarm:high:state?", HighAlarmQ},
    {":rssi:alarm:high:limit", HighLimit},
    {":rssi:alarm:high:limit?", HighLimitQ},
    {":rssi:alarm:low:state", LowAlarm},
    {":rssi:alarm:low:state?", LowAlarmQ},
    {":rssi:alarm:low:limit", LowLimit},
    {":rssi:alarm:low:limit?", LowLimitQ},
    {":rssi:reading:clear", Clear},
    {":rssi:reading:min?", MinQ},
    {":rssi:reading:max?", MaxQ},
    {":rssi:reading:avg?", AvgQ},
    {":rssi:reading:val?", ValQ},
    {":rssi:reading:units", Units},
    {":rssi:reading:watt:min?", WattMinQ},
    {":rssi:reading:watt:max?", WattMaxQ},
    {":rssi:reading:watt:avg?", WattAvgQ},
    {":rssi:reading:watt:val?", WattValQ},
    {":rssi:reading:dbm:min?", MinQ},
    {":rssi:reading:dbm:max?", MaxQ},
    {":rssi:reading:dbm:avg?", AvgQ},
    {":rssi:reading:dbm:val?", ValQ},
    {":rssi:range:dbm:auto", DbmAuto},
    {":rssi:range:dbm:state?", DbmStateQ},
    {":rssi:range:dbm:manual", DbmManual},
    {":rssi:range:dbm:range?", DbmRangeQ},
    {":rssi:range:watts:auto", WattsAuto},
    {":rssi:range:watts:state?", WattsStateQ},
    {":rssi:range:watts:manual", WattsManual},
    {":rssi:range:watts:range?", WattsRangeQ},
    {":rssi:range:dbm:debug:info", DbmInfo},
    {":rssi:range:watts:debug:info", WattsInfo},
    {":rssi:range:debug:print", DebugPrint},
    {nullptr, nullptr},
};
// 37 commands plus the null terminator that ends the table.
static_assert(std::size(kTable) == 38);

}  // namespace

const RciTableEntry* const g_RssiRciTable = kTable;

// Registers the whole table with the Lua state through the shared RCI helper and returns that
// helper's result.
int RegisterRssiRci(lua_State* L) { return RegisterRciTable(L, g_RssiRciTable); }
