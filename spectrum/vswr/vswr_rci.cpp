// Nothing here may own a resource across a Lua call that can raise an error:
// the texts are built into a string first and pushed last.
#include "spectrum/vswr/vswr_rci.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/rci_args.h"
#include "spectrum/vswr/vswr.h"

namespace {

// Logs when the worker is absent. Every handler below then returns with no results.
VSWR* Worker() {
  VSWR* v = g_Vswr.load();
  if (v == nullptr) ERR_PRINT("the VSWR service does not exist\n");
  return v;
}

// Argument n of the Lua call, read as a 32-bit int, a number or a float.
int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }
double Number(lua_State* L, int n = 1) { return RciNumberArg(L, n); }
float Float(lua_State* L, int n = 1) { return static_cast<float>(RciNumberArg(L, n)); }
// Marker numbers 1..3 become indices 0..2 (any other number the nearest end;
// the subtraction is done in 64 bits, since the argument may be INT32_MIN).
int MarkerIndex(int32_t marker) { return static_cast<int>(std::clamp<int64_t>(int64_t{marker} - 1, 0, 2)); }
// Reads marker numbers from argument 1.
int MarkerArg(lua_State* L) { return MarkerIndex(Int(L)); }
// Trace indices above 255 and below 0 read entry 255.
int TraceIndex(lua_State* L) {
  const int32_t i = Int(L);
  // For example, -1 and 300 both read entry 255, while 17 reads 17.
  return i < 0 || i > 255 ? 255 : i;
}
// Sends one int to the peer.
void Tell(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, value); }

// Runs the body only when the worker exists and returns no results either way. The void casts
// cover bodies that use neither v nor L.
#define VS_SET(name, body) \
  int name(lua_State* L) { \
    if (VSWR* v = Worker()) { \
      (void)v;             \
      body;                \
    }                      \
    (void)L;               \
    return 0;              \
  }
// Pushes one integer, or nothing when there is no worker.
#define VS_INT(name, expr)      \
  int name(lua_State* L) {      \
    VSWR* v = Worker();         \
    if (v == nullptr) return 0; \
    (void)v;                    \
    lua_pushinteger(L, (expr)); \
    return 1;                   \
  }
#define VS_NUM(name, expr)                            \
  int name(lua_State* L) {                            \
    VSWR* v = Worker();                               \
    if (v == nullptr) return 0;                       \
    lua_pushnumber(L, static_cast<lua_Number>(expr)); \
    return 1;                                         \
  }

// The setters take argument 1 and the queries read the stored settings. StateQ is 1 for any sweep
// state but initial. StartSweep and StopSweep call SetState(1) and SetState(0). ValQ reads trace
// entry 128. CompleteQ reports the step counter times ten, so 100 after a sweep.
VS_SET(Freq, v->SetCenter(Number(L)))
VS_NUM(FreqQ, v->GetSettings().center)
VS_SET(Span, v->SetSpan(Number(L), true))
VS_NUM(SpanQ, v->GetSettings().span)
VS_SET(Start, v->SetStart(Number(L)))
VS_NUM(StartQ, v->GetSettings().start)
VS_SET(Stop, v->SetStop(Number(L)))
VS_NUM(StopQ, v->GetSettings().stop)
VS_SET(State, v->SetState(Int(L)))
VS_INT(StateQ, v->SweepState() != vswr::kSweepInitial ? 1 : 0)
VS_SET(PostProcess, v->SetCalStep(Int(L)))
VS_SET(RunMode, v->SetRunMode(Int(L)))
VS_SET(StartSweep, v->SetState(1))
VS_SET(StopSweep, v->SetState(0))
VS_SET(CalSave, v->SaveCals())
VS_SET(CalRecall, v->RecallCals())
VS_NUM(ValQ, v->TraceY(128))
VS_INT(SizeQ, 256)
VS_NUM(CompleteQ, v->StepCounter() * 10)

int MarkerEnable(lua_State* L) {
  VSWR* v = Worker();
  if (v == nullptr) return 0;
  // The third argument is only traced.
  const int32_t marker = Int(L, 1), enable = Int(L, 2), third = Int(L, 3);
  TRACE_PRINT("vswr_cursor_enable %d %d %d\n", marker, enable, third);
  v->MarkerEnable(MarkerIndex(marker), enable);
  return 0;
}

// Argument 2 minus one, computed unsigned and kept to 8 bits, so 1 becomes 0 and 0 becomes 255.
// The marker queries read x, y, dx and dy of the chosen marker. Velocity and loss also echo the
// settings, but length does not.
VS_SET(MarkerDelta, v->MarkerDeltaMode(MarkerArg(L), static_cast<uint8_t>(static_cast<uint32_t>(Int(L, 2)) - 1u)))
VS_SET(MarkerLeft, v->MarkerCommand(vswr::kMarkerLeft, MarkerArg(L)))
VS_SET(MarkerRight, v->MarkerCommand(vswr::kMarkerRight, MarkerArg(L)))
VS_SET(MarkerLpk, v->MarkerCommand(vswr::kMarkerLeftPeak, MarkerArg(L)))
VS_SET(MarkerRpk, v->MarkerCommand(vswr::kMarkerRightPeak, MarkerArg(L)))
VS_SET(MarkerLmin, v->MarkerCommand(vswr::kMarkerLeftMin, MarkerArg(L)))
VS_SET(MarkerRmin, v->MarkerCommand(vswr::kMarkerRightMin, MarkerArg(L)))
VS_SET(MarkerMin, v->MarkerCommand(vswr::kMarkerMin, MarkerArg(L)))
VS_SET(MarkerMax, v->MarkerCommand(vswr::kMarkerMax, MarkerArg(L)))
VS_NUM(MarkerXQ, v->GetMarker(MarkerArg(L)).x)
VS_NUM(MarkerYQ, v->GetMarker(MarkerArg(L)).y)
VS_NUM(MarkerDeltaXQ, v->GetMarker(MarkerArg(L)).dx)
VS_NUM(MarkerDeltaYQ, v->GetMarker(MarkerArg(L)).dy)
VS_SET(CableVelocity, v->SetVelocityFactor(Float(L)); v->EchoSettings())
VS_SET(CableLoss, v->SetCableLoss(Float(L)); v->EchoSettings())
VS_SET(CableLen, v->SetCableLength(Float(L)))

int MeasType(lua_State* L) {
  VSWR* v = Worker();
  if (v == nullptr) return 0;
  // Sets the type, echoes the settings, then tells the peer the same type.
  const int32_t type = Int(L);
  v->SetMeasType(type);
  v->EchoSettings();
  Tell(vswr::kMeasType, type);
  return 0;
}

VS_INT(MeasTypeQ, v->MeasType())
VS_SET(Scale, v->SetScale(Float(L, 1), Float(L, 2)))
VS_SET(MarkerPos, DISPATCHERTOOL(DEST_PEER).SendMsg_1float(vswr::kMarkerPos, Float(L)))

int TraceDumpQ(lua_State* L) {
  VSWR* v = Worker();
  if (v == nullptr) return 0;
  std::string text;
  char item[48];
  // Joins 512 trace values with commas, two decimals each, into one string.
  for (int i = 0; i < 512; ++i) {
    std::snprintf(item, sizeof item, i == 0 ? "%2.2f" : ",%2.2f", static_cast<double>(v->TraceY(i)));
    text += item;
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Every trace query shares this handler. TraceCountQ reports completed sweeps. Span2CableLengthQ
// stores the derived length. CableLength2SpanQ stores the clamped length and returns a span in Hz
// without applying it. A negative sweep rate becomes 0. DumpFft prints only its header. The edf,
// esf and erf dumps pass 0, 1 and 2.
VS_NUM(TraceQ, v->TraceY(TraceIndex(L)))
VS_INT(TraceSizeQ, 256)
VS_NUM(TraceCountQ, v->SweepCounter())
VS_NUM(Span2CableLengthQ, v->CableLengthFromSpan(Float(L)))
VS_NUM(CableLength2SpanQ, v->SetEstimatedCableLength(Float(L)))
VS_SET(SweepRate, v->SetSweepRate(static_cast<uint32_t>(std::max(Int(L), 0))))
VS_SET(FftSanity, v->FftSanity())
VS_SET(DumpFft, TRACE_PRINT("VSWR::dumpFFT, Phase, Amplitude\n"))
VS_SET(DumpCal, v->dumpCal())
VS_SET(DumpTrace, v->dumpTrace())
VS_SET(DumpUser, v->DumpCapture(v->User(), "VSWR::dumpUserSpan with PD cal included (simulation)"))
VS_SET(DumpFull, v->DumpCapture(v->Coarse(), "VSWR::CaptureFullSpan with PD cal included (simulation)"))
VS_SET(DumpEdf, v->DumpSpline(0))
VS_SET(DumpEsf, v->DumpSpline(1))
VS_SET(DumpErf, v->DumpSpline(2))
VS_SET(DebugEnable, v->SetDebugMask(static_cast<uint32_t>(Int(L))))
VS_SET(PdCalState, v->SetPdCalState(Int(L)))
VS_SET(PdCurveDump, v->DoPdSplineDump(Float(L, 1), Float(L, 2), Float(L, 3)))
VS_SET(PdSave, v->PdCal().Save())
VS_SET(PdRecall, v->PdCal().Recall())

int AliasMsg(lua_State* L) {
  // Forwards the int to the peer.
  Tell(vswr::kAliasWarning, Int(L));
  return 0;
}
int SmallCircle(lua_State* L) {
  Tell(vswr::kSmallCircle, Int(L));
  return 0;
}

}  // namespace

// Command text to handler, ended by a null pair for RegisterRciTable.
const RciTableEntry g_VswrRciTable[] = {
    {":vswr:freq", Freq},
    {":vswr:freq?", FreqQ},
    {":vswr:span", Span},
    {":vswr:span?", SpanQ},
    {":vswr:start", Start},
    {":vswr:start?", StartQ},
    {":vswr:stop", Stop},
    {":vswr:stop?", StopQ},
    {":vswr:state", State},
    {":vswr:state?", StateQ},
    {":vswr:postprocess", PostProcess},
    {":vswr:runmode", RunMode},
    {":vswr:startsweep", StartSweep},
    {":vswr:stopsweep", StopSweep},
    {":vswr:cal:save", CalSave},
    {":vswr:cal:recall", CalRecall},
    {":vswr:val?", ValQ},
    {":vswr:size?", SizeQ},
    {":vswr:complete?", CompleteQ},
    {":vswr:marker:enable", MarkerEnable},
    {":vswr:marker:delta", MarkerDelta},
    {":vswr:marker:left", MarkerLeft},
    {":vswr:marker:right", MarkerRight},
    {":vswr:marker:lpk", MarkerLpk},
    {":vswr:marker:rpk", MarkerRpk},
    {":vswr:marker:lmin", MarkerLmin},
    {":vswr:marker:rmin", MarkerRmin},
    {":vswr:marker:min", MarkerMin},
    {":vswr:marker:max", MarkerMax},
    {":vswr:marker:x?", MarkerXQ},
    {":vswr:marker:y?", MarkerYQ},
    {":vswr:marker:delta:x?", MarkerDeltaXQ},
    {":vswr:marker:delta:y?", MarkerDeltaYQ},
    {":vswr:cable:velocity", CableVelocity},
    {":vswr:cable:loss", CableLoss},
    {":vswr:cable:len", CableLen},
    {":vswr:meas:type", MeasType},
    {":vswr:meas:type?", MeasTypeQ},
    {":vswr:scale", Scale},
    {":vswr:marker:pos", MarkerPos},
    {":vswr:trace:vswr_dump?", TraceDumpQ},
    {":vswr:trace:vswr?", TraceQ},
    {":vswr:trace:dtf?", TraceQ},
    {":vswr:trace:rtn_loss?", TraceQ},
    {":vswr:trace:loss?", TraceQ},
    {":vswr:trace:size?", TraceSizeQ},
    {":vswr:trace:count?", TraceCountQ},
    {":vswr:Span2CableLength?", Span2CableLengthQ},
    {":vswr:CableLength2Span?", CableLength2SpanQ},
    {":vswr:debug:sweeprate", SweepRate},
    {":vswr:debug:fft:sanity", FftSanity},
    {":vswr:debug:dump:fft", DumpFft},
    {":vswr:debug:dump:cal", DumpCal},
    {":vswr:debug:dump:trace", DumpTrace},
    {":vswr:debug:dump:user", DumpUser},
    {":vswr:debug:dump:full", DumpFull},
    {":vswr:debug:dump:edf", DumpEdf},
    {":vswr:debug:dump:esf", DumpEsf},
    {":vswr:debug:dump:erf", DumpErf},
    {":vswr:debug:enable", DebugEnable},
    {":vswr:debug:pdcal:state", PdCalState},
    {":vswr:debug:pdcal:curve_dump", PdCurveDump},
    {":vswr:debug:database:pd:save", PdSave},
    {":vswr:debug:database:pd:recall", PdRecall},
    {":vswr:debug:alias_msg", AliasMsg},
    {":vwsr:debug:smallcircle", SmallCircle},
    {nullptr, nullptr},
};

// Registers every entry of the table with the Lua state.
int RegisterVswrRci(lua_State* L) { return RegisterRciTable(L, g_VswrRciTable); }
