// The ":scope:" and ":alm:" commands. Every handler calls the digitizer worker
// directly on the remote command thread.
#include <cstdio>

#include "audio/digitizer.h"
#include "audio/digitizer_interp.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/tdm_meter_blocks.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

namespace {

// Returns the global worker and logs when it does not exist; callers treat null as nothing to do.
DIGITIZER* Dig() {
  DIGITIZER* d = g_Digitizer;
  if (d == nullptr) ERR_PRINT("the digitizer service does not exist\n");
  return d;
}

// Pushes one integer and returns 1, the count of Lua results, so a handler can return its value
// directly.
int PushInt(lua_State* L, int64_t v) {
  lua_pushinteger(L, static_cast<lua_Integer>(v));
  return 1;
}
// A value printed with the meter record's format.
int PushFormatted(lua_State* L, DIGITIZER* d, float v) {
  // The record's own format string is applied to the value; with "%3.1f", for example, 12.345 is
  // pushed as "12.3". Text longer than 63 characters is cut.
  const METER_DISPLAY r = d->Alm().CurrentRecord();
  char text[64];
  std::snprintf(text, sizeof text, r.format, static_cast<double>(v));
  lua_pushstring(L, text);
  return 1;
}
// Argument n as an int32 and as a float; both default to the first argument.
int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }
float Num(lua_State* L, int n = 1) { return static_cast<float>(RciNumberArg(L, n)); }

// SET builds a handler that runs body only when a worker exists and returns no Lua results; GET
// builds one that returns push's result count, or 0 with no worker.
#define SET(name, body)            \
  int name(lua_State* L) {         \
    if (DIGITIZER* d = Dig()) body; \
    (void)L;                       \
    return 0;                      \
  }
#define GET(name, push)         \
  int name(lua_State* L) {      \
    DIGITIZER* d = Dig();       \
    return d != nullptr ? push : 0; \
  }

// Returns a copy of the current source's entry, so each query below reads a snapshot.
ScopeSource Cur(DIGITIZER* d) { return d->GetSourceEntry(d->GetCurrentSource()); }

// --- oscilloscope ---
SET(Source, d->SetSource(Int(L)))
GET(SourceQ, PushInt(L, d->GetCurrentSource()))
int State(lua_State* L) {
  // After the state change, setting 24 and then the full report are sent.
  if (DIGITIZER* d = Dig()) {
    d->SetState(Int(L));
    d->ReportSetting(24);
    d->ReportAll();
  }
  return 0;
}
// Any run state other than 1 answers 0.
GET(StateQ, PushInt(L, d->GetRunState() == 1 ? 1 : 0))
SET(VertScale, d->SetVertScale(Int(L)))
GET(VertScaleQ, PushInt(L, Cur(d).vert_scale))
SET(Horiz, d->SetSweepRate(Int(L)))
GET(HorizQ, PushInt(L, Cur(d).sweep_rate))
SET(VertOffset, d->SetVertOffset(Num(L)))
GET(VertOffsetQ, RciPushNumber(L, Cur(d).vert_offset))
SET(HorizOffset, d->SetHorizOffset(Num(L)))
GET(HorizOffsetQ, RciPushNumber(L, Cur(d).horiz_offset))
SET(Coupling, d->SetCoupling(Int(L)))
GET(CouplingQ, PushInt(L, Cur(d).coupling))
int TriggerType(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    // Takes mode, edge and level as arguments 1 to 3 and sets all three in one call.
    const int mode = Int(L, 1);
    const int edge = Int(L, 2);
    const float level = Num(L, 3);
    TRACE_PRINT("digitizer_set_trigger %d %d %f\n", mode, edge, static_cast<double>(level));
    d->SetTrigger(mode, edge, level);
  }
  return 0;
}
SET(TriggerMode, d->SetTriggerMode(Int(L)))
GET(TriggerModeQ, PushInt(L, Cur(d).trigger.mode))
SET(TriggerEdge, d->SetTriggerEdge(Int(L)))
GET(TriggerEdgeQ, PushInt(L, Cur(d).trigger.rise_fall))
SET(TriggerLevel, d->SetTriggerLevel(Num(L)))
GET(TriggerLevelQ, RciPushNumber(L, Cur(d).trigger.level))
GET(TraceValQ, RciPushNumber(L, d->GetTraceValue(Int(L))))
GET(TraceLengthQ, PushInt(L, d->GetPoints()))
int HighResQ(lua_State* L) {
  DIGITIZER* d = Dig();
  // Pushes the worker's formatted high-resolution trace as a single string.
  if (d == nullptr) return 0;
  lua_pushstring(L, d->formatHighResTrace());
  return 1;
}
GET(HighResLengthQ, PushInt(L, d->GetHighResCount()))
SET(DivBy20, d->SetDivBy20(Int(L)))
GET(DivBy20Q, PushInt(L, d->GetDivBy20()))
GET(OverloadQ, PushInt(L, d->GetOverload()))
SET(DebugTrace, d->SetTraceType(Int(L)))
int SetPixX(lua_State* L) {
  if (DIGITIZER* d = Dig()) d->SetPixX(Int(L));
  // Answers 0 even when no worker exists.
  return PushInt(L, 0);
}
GET(GetPixXQ, PushInt(L, d->GetPixX()))
int SetPixY(lua_State* L) {
  // Y is stored as the trace length, and :scope:debug:getpixy? reads it back from there.
  if (DIGITIZER* d = Dig()) d->SetTraceLength(Int(L));
  return PushInt(L, 0);
}
GET(GetPixYQ, PushInt(L, d->GetTraceLength()))
SET(Multiplier, d->SetDemodScale(Num(L)))
GET(MultiplierQ, RciPushNumber(L, d->GetSourceEntry(SCOPE_DEMOD).conversion))
SET(EngineState, d->EngineDebug())
SET(UiUpdate, d->ReportAll())
SET(UpdRate, d->SetHoldOff(Int(L)))
GET(UpdRateQ, PushInt(L, Cur(d).trace.hold_off_time))
SET(DumpRaw, d->DumpRecord())
SET(DumpTrace, d->DumpTrace())
int DvmCtrlQ(lua_State* L) {
  DIGITIZER* d = Dig();
  if (d == nullptr) return 0;
  // Calls ReadControl on the DVM node when there is one; the answer pushed is always 0.
  if (TDM_DVM_DEF* n = d->DvmNode()) n->ReadControl();
  return RciPushNumber(L, 0);
}

// Each table ends with a null row.
const RciTableEntry kScopeRows[] = {
    {":scope:source", Source},
    {":scope:source?", SourceQ},
    {":scope:state", State},
    {":scope:state?", StateQ},
    {":scope:scale:vertical", VertScale},
    {":scope:scale:vertical?", VertScaleQ},
    {":scope:scale:horiz", Horiz},
    {":scope:scale:horiz?", HorizQ},
    {":scope:offset:vertical", VertOffset},
    {":scope:offset:vertical?", VertOffsetQ},
    {":scope:offset:horiz", HorizOffset},
    {":scope:offset:horiz?", HorizOffsetQ},
    {":scope:coupling", Coupling},
    {":scope:coupling?", CouplingQ},
    {":scope:trigger:type", TriggerType},
    {":scope:trigger:mode", TriggerMode},
    {":scope:trigger:mode?", TriggerModeQ},
    {":scope:trigger:edge", TriggerEdge},
    {":scope:trigger:edge?", TriggerEdgeQ},
    {":Scope:trigger:level", TriggerLevel},
    {":scope:trigger:level?", TriggerLevelQ},
    {":scope:trace:val?", TraceValQ},
    {":scope:trace:length?", TraceLengthQ},
    {":scope:trace:highres:points?", HighResQ},
    {":scope:trace:highres:length?", HighResLengthQ},
    {":scope:dvm:divby20", DivBy20},
    {":scope:dvm:divby20?", DivBy20Q},
    {":scope:dvm:overload?", OverloadQ},
    {":scope:debug:trace", DebugTrace},
    {":scope:debug:setpixx", SetPixX},
    {":scope:debug:getpixx?", GetPixXQ},
    {":scope:debug:setpixy", SetPixY},
    {":scope:debug:getpixy?", GetPixYQ},
    {":scope:debug:multiplier", Multiplier},
    {":scope:debug:multiplier?", MultiplierQ},
    {":scope:debug:engine:state", EngineState},
    {":scope:debug:ui:update", UiUpdate},
    {":scope:debug:updrate", UpdRate},
    {":scope:debug:updrate?", UpdRateQ},
    {":scope:debug:dump:raw", DumpRaw},
    {":scope:debug:dump:trace", DumpTrace},
    {":scope:debug:dvmctrl?", DvmCtrlQ},
    {nullptr, nullptr},
};

// --- audio level meter ---
SET(AlmState, d->SetAlmState(Int(L)))
GET(AlmStateQ, PushInt(L, d->GetAlmState()))
SET(AlmCoupling, d->SetInputSelect(static_cast<uint32_t>(Int(L))))
GET(AlmCouplingQ, PushInt(L, d->GetInputSelect()))
int AlmSource(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    d->SetDvmSource(Int(L));
    // The source is set first, so the echo carries the value the meter now holds; the meter record
    // is sent after it.
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kDvmSourceEcho, d->Alm().DvmSource());
    d->Alm().SendMeterRecord();
  }
  return 0;
}
GET(AlmSourceQ, PushInt(L, d->Alm().DvmSource()))
SET(AlmZero, d->RequestNormalize())
GET(AlmZeroQ, RciPushNumber(L, d->GetDcOffset()))
int AlmDetector(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    // The detector is set and then echoed to the peer with the raw argument.
    const int v = Int(L);
    d->Alm().SetDetector(v);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kDetectorEcho, v);
  }
  return 0;
}
GET(AlmDetectorQ, RciPushNumber(L, static_cast<uint32_t>(d->Alm().Detector())))
SET(AlmAverage, d->Alm().SetAverage(Int(L)))
GET(AlmAverageQ, PushInt(L, d->Alm().WindowLength()))
int AlmUnits(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    const int v = Int(L);
    d->Alm().SetUnits(v);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kUnits, v);
  }
  return 0;
}
GET(AlmUnitsQ, RciPushNumber(L, static_cast<uint32_t>(d->Alm().Units())))
SET(HighState, d->Alm().SetAlarmHighState(Int(L)))
GET(HighStateQ, PushInt(L, d->Alm().CurrentRecord().high_alarm))
SET(HighLimit, d->Alm().SetAlarmHighLimit(Num(L)))
GET(HighLimitQ, PushFormatted(L, d, d->Alm().CurrentRecord().high_limit))
SET(LowState, d->Alm().SetAlarmLowState(Int(L)))
GET(LowStateQ, PushInt(L, d->Alm().CurrentRecord().low_alarm))
SET(LowLimit, d->Alm().SetAlarmLowLimit(Num(L)))
GET(LowLimitQ, PushFormatted(L, d, d->Alm().CurrentRecord().low_limit))
SET(ReadingClear, d->Alm().ResetReadingStats())
GET(ReadingMinQ, PushFormatted(L, d, d->Alm().Minimum()))
GET(ReadingMaxQ, PushFormatted(L, d, d->Alm().Maximum()))
GET(ReadingValQ, PushFormatted(L, d, d->Alm().Mean()))
GET(ReadingAvgQ, PushFormatted(L, d, d->Alm().WaitForAverage()))
SET(SetRelative, d->Alm().SetRelative())
SET(DvmParams, d->Alm().SendMeterRecord())
SET(DebugReport, d->Route().Report())
SET(DebugReading, d->Alm().DebugReading())

// The DVM block debug family.
template <void (TDM_DVM_DEF::*Op)(uint32_t)>
int DvmSet(lua_State* L) {
  // One instance per setter: Op is the TDM_DVM_DEF member called with the first argument as
  // unsigned. Nothing happens without a worker or a DVM node.
  DIGITIZER* d = Dig();
  if (d != nullptr && d->DvmNode() != nullptr) (d->DvmNode()->*Op)(static_cast<uint32_t>(Int(L)));
  return 0;
}
template <uint32_t Shift, uint32_t Mask>
int DvmBitsQ(lua_State* L) {
  // Reads Mask-wide bits at Shift from the control shadow; for example <10, 3> gives bits 10 and
  // 11 as 0..3, and <8, 1> gives bit 8.
  DIGITIZER* d = Dig();
  if (d == nullptr || d->DvmNode() == nullptr) return 0;
  return PushInt(L, (d->DvmNode()->CodeCtrlShadow() >> Shift) & Mask);
}
template <uint16_t (TDM_DVM_DEF::*Word)()>
int DvmGainQ(lua_State* L) {
  // Pushes the 16-bit gain word read by the given member.
  DIGITIZER* d = Dig();
  if (d == nullptr || d->DvmNode() == nullptr) return 0;
  return PushInt(L, (d->DvmNode()->*Word)());
}

// The range family: unit word 0 volt, 1 mv, 2 dbuv, 3 dbm, 4 watts.
constexpr int kFirstTable[5] = {1, 7, 13, 15, 18};
// Each unit owns the inclusive range of tables from kFirstTable[U] to kLastTable[U]: volt 1..6, mv
// 7..12, dbuv 13..14, dbm 15..17 and watts 18..21, which is 21 tables in all.
constexpr int kLastTable[5] = {6, 12, 14, 17, 21};

template <int U>
int RangeAuto(lua_State*) {
  // Every table of the unit is set to auto inside WithTables; for example, U = 3 touches tables
  // 15, 16 and 17.
  if (DIGITIZER* d = Dig()) {
    AUDIO_LEVEL& m = d->Alm();
    m.WithTables([&] {
      for (int n = kFirstTable[U]; n <= kLastTable[U]; ++n) m.Table(n)->SetMode(AUTO_RANGE::MODE_AUTO);
      return 0;
    });
  }
  return 0;
}
template <int U>
int RangeManual(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    // The same range index goes to every table of the unit; the index is not checked here.
    const int32_t index = Int(L);
    AUDIO_LEVEL& m = d->Alm();
    m.WithTables([&] {
      for (int n = kFirstTable[U]; n <= kLastTable[U]; ++n) m.Table(n)->SetRange(index);
      return 0;
    });
  }
  return 0;
}
template <int U>
int RangeStateQ(lua_State* L) {
  DIGITIZER* d = Dig();
  if (d == nullptr) return 0;
  AUDIO_LEVEL& m = d->Alm();
  // Only the table that QueryTable picks for the unit is read; -1 means no table was found.
  return PushInt(L, m.WithTables([&] {
    AUTO_RANGE* t = m.Table(m.QueryTable(U));
    return t != nullptr ? t->GetMode() : -1;
  }));
}
template <int U>
int RangeQ(lua_State* L) {
  DIGITIZER* d = Dig();
  if (d == nullptr) return 0;
  AUDIO_LEVEL& m = d->Alm();
  // Uses the same lookup as the state query, but answers the table's current range, or -1.
  return PushInt(L, m.WithTables([&] {
    AUTO_RANGE* t = m.Table(m.QueryTable(U));
    return t != nullptr ? t->GetRange() : -1;
  }));
}
template <int U>
int RangeInfo(lua_State* L) {
  DIGITIZER* d = Dig();
  if (d == nullptr) return 0;
  AUDIO_LEVEL& m = d->Alm();
  // The default text stays when QueryTable finds no table.
  char text[AUTO_RANGE::kLimitsTextSize] = "ERROR.  Not set to valid range yet.";
  m.WithTables([&] {
    if (AUTO_RANGE* t = m.Table(m.QueryTable(U))) t->GetLimitsText(text);
    return 0;
  });
  lua_pushstring(L, text);
  return 1;
}
int RangeDebugPrint(lua_State* L) {
  if (DIGITIZER* d = Dig()) {
    const int32_t on = Int(L);
    AUDIO_LEVEL& m = d->Alm();
    m.WithTables([&] {
      // Touches all 21 tables, across every unit.
      for (int n = 1; n <= 21; ++n) m.Table(n)->SetDebug(on);
      return 0;
    });
  }
  return 0;
}

// Expands to four rows for one unit; RANGE_ROWS("mv", 1), for example, gives :alm:range:mv:auto,
// :state?, :manual and :range?, bound to the U = 1 handlers.
#define RANGE_ROWS(W, U)                                                                            \
  {":alm:range:" W ":auto", RangeAuto<U>}, {":alm:range:" W ":state?", RangeStateQ<U>},             \
      {":alm:range:" W ":manual", RangeManual<U>}, {":alm:range:" W ":range?", RangeQ<U>}

// Some rows reuse scope handlers: :alm:scale is divide-by-20, and :alm:dvm:overload? is the
// scope's overload query.
const RciTableEntry kAlmRows[] = {
    {":alm:state", AlmState},
    {":alm:state?", AlmStateQ},
    {":alm:coupling", AlmCoupling},
    {":alm:coupling?", AlmCouplingQ},
    {":alm:source", AlmSource},
    {":alm:source?", AlmSourceQ},
    {":alm:scale", DivBy20},
    {":alm:scale?", DivBy20Q},
    {":alm:zero", AlmZero},
    {":alm:zero?", AlmZeroQ},
    {":alm:detector", AlmDetector},
    {":alm:detector?", AlmDetectorQ},
    {":alm:average", AlmAverage},
    {":alm:average?", AlmAverageQ},
    {":alm:units", AlmUnits},
    {":alm:units?", AlmUnitsQ},
    {":alm:alarm:high:state", HighState},
    {":alm:alarm:high:state?", HighStateQ},
    {":alm:alarm:high:limit", HighLimit},
    {":alm:alarm:high:limit?", HighLimitQ},
    {":alm:alarm:low:state", LowState},
    {":alm:alarm:low:state?", LowStateQ},
    {":alm:alarm:low:limit", LowLimit},
    {":alm:alarm:low:limit?", LowLimitQ},
    {":alm:reading:clear", ReadingClear},
    {":alm:reading:min?", ReadingMinQ},
    {":alm:reading:max?", ReadingMaxQ},
    {":alm:reading:val?", ReadingValQ},
    {":alm:reading:avg?", ReadingAvgQ},
    {":alm:dvm:overload?", OverloadQ},
    {":alm:setrelative", SetRelative},
    {":alm:debug:dvm:params", DvmParams},
    {":alm:debug:report", DebugReport},
    {":alm:debug:dvm:reading", DebugReading},
    {":alm:debug:adc", DvmSet<&TDM_DVM_DEF::SetAdc>},
    {":alm:debug:adc?", DvmBitsQ<0, 1>},
    {":alm:debug:fifo", DvmSet<&TDM_DVM_DEF::SetFifo>},
    {":alm:debug:fifo?", DvmBitsQ<1, 1>},
    {":alm:debug:interface", DvmSet<&TDM_DVM_DEF::SetInterface>},
    {":alm:debug:interface?", DvmBitsQ<2, 1>},
    {":alm:debug:int", DvmSet<&TDM_DVM_DEF::SetInt>},
    {":alm:debug:int?", DvmBitsQ<8, 1>},
    {":alm:debug:threshhold", DvmSet<&TDM_DVM_DEF::SetThreshold>},
    {":alm:debug:threshhold?", DvmBitsQ<10, 3>},
    {":alm:debug:gain:cic", DvmSet<&TDM_DVM_DEF::SetCicGain>},
    {":alm:debug:gain:cic?", DvmGainQ<&TDM_DVM_DEF::CicGainWord>},
    {":alm:debug:gain:fifo", DvmSet<&TDM_DVM_DEF::SetFifoGain>},
    {":alm:debug:gain:fifo?", DvmGainQ<&TDM_DVM_DEF::FifoGainWord>},
    {":alm:debug:gain:dwnsmpl", DvmSet<&TDM_DVM_DEF::SetDwnSmplGain>},
    {":alm:debug:gain:dwnsmpl?", DvmGainQ<&TDM_DVM_DEF::DwnSmplGainWord>},
    RANGE_ROWS("volt", 0),
    RANGE_ROWS("mv", 1),
    RANGE_ROWS("dbuv", 2),
    RANGE_ROWS("dbm", 3),
    RANGE_ROWS("watts", 4),
    {":alm:range:volt:debug:info", RangeInfo<0>},
    {":alm:range:mv:debug:info", RangeInfo<1>},
    {":alm:range:dbuv:debug:info", RangeInfo<2>},
    {":alm:range:dbm:debug:info", RangeInfo<3>},
    {":alm:range:watts:debug:info", RangeInfo<4>},
    {":alm:range:debug:print", RangeDebugPrint},
    {nullptr, nullptr},
};

}  // namespace

int RegisterDigitizerRci(lua_State* L) {
  RegisterRciTable(L, kScopeRows);
  RegisterRciTable(L, kAlmRows);
  return 0;
}
