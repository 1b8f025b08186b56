// The ":rfpow:" command table. Every handler calls the worker directly.
// Nothing here may own a resource across a Lua call that can raise an error.
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/meter_rci.h"
#include "meters/rf_power.h"
#include "meters/rfpower_interp.h"
#include "rci/rci_args.h"

namespace {

// Same pattern as the ":rferr:" lookup: the pointer is loaded per command, and a null one is
// logged and turns the command into a no-op.
RFPOWER* Pow() {
  RFPOWER* p = g_Rfpower.load();
  if (p == nullptr) ERR_PRINT("the RF power service does not exist\n");
  return p;
}

// n picks the Lua argument position, so the calibration-point commands read the index from
// argument 1 and their values from 2 and 3.
int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }
float Num(lua_State* L, int n = 1) { return static_cast<float>(RciNumberArg(L, n)); }

// Pushes a Lua integer rather than a float, for counts, modes and raw values; always one result.
int PushInt(lua_State* L, int64_t v) {
  lua_pushinteger(L, static_cast<lua_Integer>(v));
  return 1;
}
// A value as text in a record's number format.
int PushFormatted(lua_State* L, RFPOWER* p, int record, float v) { return PushMeterValue(L, p->Record(record), v); }

// A setter runs its body only with a live worker and returns no results; (void)L covers bodies
// that never read L.
#define POW_SET(name, body)          \
  int name(lua_State* L) {           \
    if (RFPOWER* p = Pow()) body;    \
    (void)L;                         \
    return 0;                        \
  }
// A getter returns the push's result count, or nothing when the worker is gone.
#define POW_GET(name, push)          \
  int name(lua_State* L) {           \
    RFPOWER* p = Pow();              \
    if (p == nullptr) return 0;      \
    return push;                     \
  }

// W and D choose whose number format PushFormatted uses; the reading getters pair worker argument
// 0 with W and argument 1 with D.
constexpr int W = RFPOWER::kWattRecord;
constexpr int D = RFPOWER::kDbmRecord;

// ZeroActiveQ pushes ZeroCountdown() as a number, and ExtAtten takes a float, while State and
// Range take 32-bit integers.
POW_SET(State, p->SetState(Int(L)))
POW_GET(StateQ, RciPushNumber(L, p->State()))
POW_SET(Zero, p->StartZero())
POW_GET(ZeroActiveQ, RciPushNumber(L, p->ZeroCountdown()))
POW_SET(ExtAtten, p->SetExtAtten(Num(L)))
POW_GET(ExtAttenQ, RciPushNumber(L, p->ExtAtten()))
POW_SET(Range, p->SetRangeSelection(Int(L)))
int Units(lua_State* L) {
  RFPOWER* p = Pow();
  // With no worker the command returns before reading the argument, so the peer gets no units
  // message either.
  if (p == nullptr) return 0;
  int32_t u = Int(L);
  p->SetUnits(u);
  // After the local change the same value goes to DEST_PEER as rfpow::kUnits;
  // RFPOWER_INTERP::HandleCommand applies that code with SetUnits alone, which sends nothing back.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rfpow::kUnits, u);
  return 0;
}
// Calibration and debug commands take their index from argument 1: LowCalPt and HighCalPt add a
// float at 2, RespCalPt adds two floats at 2 and 3, and DebugRaw takes two integers. The lin
// queries pass that index on, with the low commands giving false and the high ones true. DbmAuto
// and WattAuto pass mode 0 to SetMode.
POW_SET(Average, p->SetAverage(Int(L)))
POW_GET(AverageQ, RciPushNumber(L, p->CurrentRecord().average))
POW_SET(HighAlarm, p->SetHighAlarm(Int(L)))
POW_SET(LowAlarm, p->SetLowAlarm(Int(L)))
POW_GET(HighAlarmQ, RciPushNumber(L, p->CurrentRecord().high_alarm))
POW_GET(LowAlarmQ, RciPushNumber(L, p->CurrentRecord().low_alarm))
POW_SET(HighLimit, p->SetHighLimit(Num(L)))
POW_SET(LowLimit, p->SetLowLimit(Num(L)))
// The limits always go out in the watt record's format.
POW_GET(HighLimitQ, PushFormatted(L, p, W, p->CurrentRecord().high_limit))
POW_GET(LowLimitQ, PushFormatted(L, p, W, p->CurrentRecord().low_limit))
POW_SET(Clear, p->ClearReadings())
POW_GET(DbmValQ, PushFormatted(L, p, D, p->GetReading(1)))
POW_GET(DbmAvgQ, PushFormatted(L, p, D, p->GetAverageReading(1)))
POW_GET(DbmMaxQ, PushFormatted(L, p, D, p->GetMaxReading(1)))
POW_GET(DbmMinQ, PushFormatted(L, p, D, p->GetMinReading(1)))
POW_GET(WattValQ, PushFormatted(L, p, W, p->GetReading(0)))
POW_GET(WattAvgQ, PushFormatted(L, p, W, p->GetAverageReading(0)))
POW_GET(WattMaxQ, PushFormatted(L, p, W, p->GetMaxReading(0)))
POW_GET(WattMinQ, PushFormatted(L, p, W, p->GetMinReading(0)))
POW_GET(PepQ, RciPushNumber(L, p->LastPeakSent()))
POW_SET(CalSave, p->SaveCalCurves())
POW_SET(CalRecall, p->RecallCals())
POW_SET(CalRecalc, p->RecalculateCals())
POW_SET(CalState, p->SetCalState(Int(L)))
POW_GET(CalStateQ, PushInt(L, p->CalState()))
POW_SET(LowSize, p->SetLowRangeDataSize(Int(L)))
POW_SET(HighSize, p->SetHighRangeDataSize(Int(L)))
POW_SET(RespSize, p->SetResponseData(Int(L)))
POW_GET(LowSizeQ, PushInt(L, p->LowCount()))
POW_GET(HighSizeQ, PushInt(L, p->HighCount()))
POW_GET(RespSizeQ, PushInt(L, p->ResponseCount()))
POW_SET(LowCalPt, p->SetLinearityLowCal(Int(L), Num(L, 2)))
POW_SET(HighCalPt, p->SetLinearityHighCal(Int(L), Num(L, 2)))
POW_SET(RespCalPt, p->SetResponseCal(Int(L), Num(L, 2), Num(L, 3)))
POW_GET(LowDacQ, PushInt(L, p->LinCounts(false, Int(L))))
POW_GET(HighDacQ, PushInt(L, p->LinCounts(true, Int(L))))
POW_GET(LowPowQ, RciPushNumber(L, p->LinPower(false, Int(L))))
POW_GET(HighPowQ, RciPushNumber(L, p->LinPower(true, Int(L))))
POW_GET(RespCalPtQ, RciPushNumber(L, p->ResponseCorrection(Int(L))))
POW_GET(RespFreqQ, RciPushNumber(L, p->ResponseFreq(Int(L))))
POW_SET(DebugRaw, p->SetDebugRaw(Int(L), Int(L, 2)))
POW_GET(DebugRawLowQ, PushInt(L, p->DebugRawLow()))
POW_GET(DebugRawHighQ, PushInt(L, p->DebugRawHigh()))
POW_SET(DbmAuto, p->DbmRanges().SetMode(0))
POW_SET(WattAuto, p->WattRanges().SetMode(0))
POW_SET(DbmManual, p->DbmRanges().SetRange(Int(L)))
POW_SET(WattManual, p->WattRanges().SetRange(Int(L)))
POW_GET(DbmModeQ, PushInt(L, p->DbmRanges().GetMode()))
POW_GET(WattModeQ, PushInt(L, p->WattRanges().GetMode()))
POW_GET(DbmRangeQ, PushInt(L, p->DbmRanges().GetRange()))
POW_GET(WattRangeQ, PushInt(L, p->WattRanges().GetRange()))
POW_GET(DbmInfo, PushRangeLimits(L, p->DbmRanges()))
POW_GET(WattInfo, PushRangeLimits(L, p->WattRanges()))
int DebugPrint(lua_State* L) {
  RFPOWER* p = Pow();
  if (p == nullptr) return 0;
  int32_t on = Int(L);
  // The one argument is read once and set as the debug flag of both the dBm and the watt tables,
  // so the two always switch together.
  p->DbmRanges().SetDebug(on);
  p->WattRanges().SetDebug(on);
  return 0;
}

// The unit-less reading names and the :dbm: names map to the same handlers, so
// ":rfpow:reading:val?" answers in dBm.
constexpr RciTableEntry kTable[] = {
    {":rfpow:state", State},
    {":rfpow:state?", StateQ},
    {":rfpow:zero", Zero},
    {":rfpow:zero:isactive?", ZeroActiveQ},
    {":rfpow:extatten", ExtAtten},
    {":rfpow:extatten?", ExtAttenQ},
    {":rfpow:range", Range},
    {":rfpow:units", Units},
    {":rfpow:average", Average},
    {":rfpow:average?", AverageQ},
    {":rfpow:alarm:high:state", HighAlarm},
    {":rfpow:alarm:low:state", LowAlarm},
    {":rfpow:alarm:high:state?", HighAlarmQ},
    {":rfpow:alarm:low:state?", LowAlarmQ},
    {":rfpow:alarm:high:limit", HighLimit},
    {":rfpow:alarm:low:limit", LowLimit},
    {":rfpow:alarm:high:limit?", HighLimitQ},
    {":rfpow:alarm:low:limit?", LowLimitQ},
    {":rfpow:reading:clear", Clear},
    {":rfpow:reading:val?", DbmValQ},
    {":rfpow:reading:dbm:val?", DbmValQ},
    {":rfpow:reading:avg?", DbmAvgQ},
    {":rfpow:reading:dbm:avg?", DbmAvgQ},
    {":rfpow:reading:max?", DbmMaxQ},
    {":rfpow:reading:dbm:max?", DbmMaxQ},
    {":rfpow:reading:min?", DbmMinQ},
    {":rfpow:reading:dbm:min?", DbmMinQ},
    {":rfpow:reading:watt:val?", WattValQ},
    {":rfpow:reading:watt:avg?", WattAvgQ},
    {":rfpow:reading:watt:max?", WattMaxQ},
    {":rfpow:reading:watt:min?", WattMinQ},
    {":rfpow:pep:val?", PepQ},
    {":rfpow:cal:save", CalSave},
    {":rfpow:cal:recall", CalRecall},
    {":rfpow:cal:recalc", CalRecalc},
    {":rfpow:cal:state", CalState},
    {":rfpow:cal:state?", CalStateQ},
    {":rfpow:cal:lin:low:size", LowSize},
    {":rfpow:cal:lin:high:size", HighSize},
    {":rfpow:cal:resp:size", RespSize},
    {":rfpow:cal:lin:low:size?", LowSizeQ},
    {":rfpow:cal:lin:high:size?", HighSizeQ},
    {":rfpow:cal:resp:size?", RespSizeQ},
    {":rfpow:cal:lin:low:calpt", LowCalPt},
    {":rfpow:cal:lin:high:calpt", HighCalPt},
    {":rfpow:cal:resp:calpt", RespCalPt},
    {":rfpow:cal:lin:low:dac?", LowDacQ},
    {":rfpow:cal:lin:high:dac?", HighDacQ},
    {":rfpow:cal:lin:low:pow?", LowPowQ},
    {":rfpow:cal:lin:high:pow?", HighPowQ},
    {":rfpow:cal:resp:calpt?", RespCalPtQ},
    {":rfpow:cal:freq:resp?", RespFreqQ},
    {":rfpow:debug:raw:values", DebugRaw},
    {":rfpow:debug:raw:low?", DebugRawLowQ},
    {":rfpow:debug:raw:high?", DebugRawHighQ},
    {":rfpow:range:dbm:auto", DbmAuto},
    {":rfpow:range:watt:auto", WattAuto},
    {":rfpow:range:dbm:manual", DbmManual},
    {":rfpow:range:watt:manual", WattManual},
    {":rfpow:range:dbm:state?", DbmModeQ},
    {":rfpow:range:watt:state?", WattModeQ},
    {":rfpow:range:dbm:range?", DbmRangeQ},
    {":rfpow:range:watt:range?", WattRangeQ},
    {":rfpow:range:dbm:debug:info", DbmInfo},
    {":rfpow:range:watt:debug:info", WattInfo},
    {":rfpow:range:debug:print", DebugPrint},
    {nullptr, nullptr},
};
// 66 command rows plus the null end row; this number moves with every row added or removed.
static_assert(std::size(kTable) == 67);

}  // namespace

// The exported pointer carries no length; the null end row marks where the table stops.
const RciTableEntry* const g_RfpowRciTable = kTable;

int RegisterRfpowRci(lua_State* L) { return RegisterRciTable(L, g_RfpowRciTable); }
