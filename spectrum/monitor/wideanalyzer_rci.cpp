// The ":spectrummonitor:" commands.
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "spectrum/monitor/wideanalyzer.h"
#include "spectrum/monitor/wideanalyzer_interp.h"

using namespace wideanalyzer;

namespace {

// Every command looks the worker up again; with no service it prints an error and the command does
// nothing.
WIDEANALYZER* Worker() {
  WIDEANALYZER* w = g_WideAnalyzer.load();
  if (w == nullptr) ERR_PRINT("the spectrum monitor service does not exist\n");
  return w;
}
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
double Number(lua_State* L) { return RciNumberArg(L, 1); }
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

// Setters push no Lua results (return 0) and do nothing without a worker.
template <class Body>
int Set(lua_State* L, Body body) {
  if (WIDEANALYZER* w = Worker()) body(w, L);
  return 0;
}
template <class Get>
int Integer(lua_State* L, Get get) {
  WIDEANALYZER* w = Worker();
  if (w == nullptr) return 0;
  lua_pushinteger(L, static_cast<lua_Integer>(get(w)));
  return 1;
}
template <class Get>
int Num(lua_State* L, Get get) {
  WIDEANALYZER* w = Worker();
  if (w == nullptr) return 0;
  return RciPushNumber(L, static_cast<double>(get(w)));
}

int State(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) {
    w->set_wideanalyzer_state(Int(l));
    // The echo is the resulting run state, so a refused value such as 2 echoes the unchanged
    // state.
    Peer().SendMsg_1int(kState, w->Running());
  });
}
int StateQ(lua_State* L) { return Integer(L, [](WIDEANALYZER* w) { return w->Running(); }); }
int Scale(lua_State* L) {
  // A negative argument becomes a large unsigned value and is stored as scale 0; the setter echoes
  // the stored scale.
  return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->SetScale(static_cast<uint32_t>(Int(l)), true); });
}
int ScaleQ(lua_State* L) { return Integer(L, [](WIDEANALYZER* w) { return w->Scale(); }); }
int Freq(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) {
    w->set_wideanalyzer_freq(Number(l));
    // set_wideanalyzer_freq has already echoed the centre; this sends the final value once more.
    Peer().SendMsg_1dbl(kFreq, w->Centre());
  });
}
int FreqQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->Centre(); }); }
// Start and stop take whole MHz.
int StartCmd(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) {
    w->set_wideanalyzer_start(static_cast<double>(Int(l)));
    // The edge is echoed again after the setter's own echoes; stop does the same below.
    Peer().SendMsg_1dbl(kStart, w->Start());
  });
}
int StartQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->Start(); }); }
int StopCmd(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) {
    w->set_wideanalyzer_stop(static_cast<double>(Int(l)));
    Peer().SendMsg_1dbl(kStop, w->Stop());
  });
}
int StopQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->Stop(); }); }
int Span(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) {
    // A negative index becomes a large unsigned one and is refused, so the echo carries the old
    // index.
    w->set_wideanalyzer_span(static_cast<uint32_t>(Int(l)));
    Peer().SendMsg_1int(kSpan, static_cast<int32_t>(w->SpanIndex()));
  });
}
// The span index and the getters below answer as Lua numbers, not integers.
int SpanQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->SpanIndex(); }); }
// Here the echo is sent, and it carries the argument as given.
int PeakHold(lua_State* L) { return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->SetPeakHold(Int(l), true); }); }
int PeakHoldQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->PeakHold(); }); }
int ResetPeak(lua_State* L) { return Set(L, [](WIDEANALYZER* w, lua_State*) { w->ResetPeak(); }); }
int Debug(lua_State* L) { return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->SetDebug(Int(l)); }); }
// SetSleep clamps the value to 0..500000 µs.
int SleepCmd(lua_State* L) { return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->SetSleep(Int(l)); }); }
int SleepQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->Sleep(); }); }
int Points(lua_State* L) {
  // Counts outside 11..6999 are refused; a valid count is echoed by the setter.
  return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->set_wideanalyzer_display_points(Int(l)); });
}
int PointsQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->DisplayPoints(); }); }
int TraceLen(lua_State* L) {
  return Set(L, [](WIDEANALYZER* w, lua_State* l) { w->set_wideanalyzer_trace_length(Int(l)); });
}
int TraceLenQ(lua_State* L) { return Num(L, [](WIDEANALYZER* w) { return w->TraceLength(); }); }

}  // namespace

// Each pair maps a command name to its handler; the null pair ends the table.
const RciTableEntry g_SpectrumMonitorRciTable[] = {
    {":spectrummonitor:state", State},
    {":spectrummonitor:state?", StateQ},
    {":spectrummonitor:scale", Scale},
    {":spectrummonitor:scale?", ScaleQ},
    {":spectrummonitor:freq", Freq},
    {":spectrummonitor:freq?", FreqQ},
    {":spectrummonitor:start", StartCmd},
    {":spectrummonitor:start?", StartQ},
    {":spectrummonitor:stop", StopCmd},
    {":spectrummonitor:stop?", StopQ},
    {":spectrummonitor:span", Span},
    {":spectrummonitor:span?", SpanQ},
    {":spectrummonitor:peakhold", PeakHold},
    {":spectrummonitor:peakhold?", PeakHoldQ},
    {":spectrummonitor:reset:peak", ResetPeak},
    {":spectrummonitor:debug:state", Debug},
    {":spectrummonitor:debug:sleep", SleepCmd},
    {":spectrummonitor:debug:sleep?", SleepQ},
    {":spectrummonitor:debug:points", Points},
    {":spectrummonitor:debug:points?", PointsQ},
    {":spectrummonitor:debug:tracelen", TraceLen},
    {":spectrummonitor:debug:tracelen?", TraceLenQ},
    {nullptr, nullptr},
};

int RegisterSpectrumMonitorRci(lua_State* L) { return RegisterRciTable(L, g_SpectrumMonitorRciTable); }
