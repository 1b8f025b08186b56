// Nothing here may own a resource across a Lua call that can raise an error:
// the texts are built into a string first and pushed last.
#include "spectrum/analyzer_rci.h"

#include <algorithm>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/rci_args.h"
#include "spectrum/analyzer.h"
#include "spectrum/analyzer_interp.h"

using namespace analyzer;

namespace {

// Logs when the service is gone; every command then returns without pushing anything.
ANALYZER* Worker() {
  ANALYZER* a = g_Analyzer.load();
  if (a == nullptr) ERR_PRINT("the analyzer service does not exist\n");
  return a;
}

// Each setter takes its value from Lua argument 1.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
double Number(lua_State* L) { return RciNumberArg(L, 1); }
void Tell(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, value); }

// Setter commands push nothing and return 0 results; without a worker the body is skipped. (void)L
// covers bodies that never use L.
#define SA_SET(name, body)        \
  int name(lua_State* L) {        \
    if (ANALYZER* a = Worker()) { \
      body;                       \
    }                             \
    (void)L;                      \
    return 0;                     \
  }
// Query commands push exactly one value, or none when the worker is missing.
#define SA_INT(name, expr)                    \
  int name(lua_State* L) {                    \
    ANALYZER* a = Worker();                   \
    if (a == nullptr) return 0;               \
    lua_pushinteger(L, (expr));               \
    return 1;                                 \
  }
#define SA_NUM(name, expr)                            \
  int name(lua_State* L) {                            \
    ANALYZER* a = Worker();                           \
    if (a == nullptr) return 0;                       \
    lua_pushnumber(L, static_cast<lua_Number>(expr)); \
    return 1;                                         \
  }
// lua_pushlstring takes the explicit size, so the whole string is pushed even if it contains zero
// bytes.
#define SA_TEXT(name, expr)                  \
  int name(lua_State* L) {                   \
    ANALYZER* a = Worker();                  \
    if (a == nullptr) return 0;              \
    const std::string text = (expr);         \
    lua_pushlstring(L, text.data(), text.size()); \
    return 1;                                \
  }

// Span, Window and Freq go through the select_ helpers so the peer is told, and they ignore a.
// PeakHold, Avg, Tos and VertScale store first and then tell the peer the stored value, so the
// peer sees peak hold as 0 or 1 and the average clamped to 1..99. The remaining setters call the
// worker without telling the peer. FftPointsQ always answers an empty string, the limit queries
// answer 2 and 1000, and Test does nothing.
SA_SET(State, a->set_analyzer_state(Int(L)))
SA_INT(StateQ, a->Running() ? 1 : 0)
SA_SET(Span, (void)a; select_span(Int(L)))
SA_INT(SpanQ, a->Span())
SA_SET(Window, (void)a; select_window(Int(L)))
SA_INT(WindowQ, a->Window())
SA_SET(Freq, (void)a; select_frequency(Number(L)))
SA_NUM(FreqQ, a->CenterFreq())
SA_SET(Sleep, a->set_sleep(Int(L)))
SA_NUM(SleepQ, a->SleepMicros())
SA_SET(Psd, a->set_power_spectral_density(Int(L)))
SA_INT(PsdQ, a->Psd() ? 1 : 0)
SA_TEXT(TraceFreqQ, a->get_trace_freq())
SA_TEXT(TraceAmplitudeQ, a->get_trace_points())
SA_TEXT(FftPointsQ, std::string())
SA_SET(TraceLength, a->set_trace_length(Int(L)))
SA_INT(TraceLengthQ, a->get_trace_length())
SA_INT(TracePointsQ, a->TracePoints())
SA_SET(MarkerFreq, a->set_power_frequency(Number(L)))
SA_NUM(MarkerFreqQ, a->PowerFreq())
SA_SET(PwrbwSpan, a->set_pwrbw_span(Int(L)))
SA_INT(PwrbwSpanQ, a->PwrbwSpan())
SA_NUM(BwpwrQ, a->bandPower.load())
SA_NUM(RbweQ, a->RBWe())
SA_SET(PeakHold, a->peakHold.store(Int(L) != 0 ? 1 : 0); Tell(ANALYZER_PEAKHOLD, a->peakHold.load()))
SA_INT(PeakHoldQ, a->peakHold.load())
SA_SET(Avg, a->average.store(std::clamp(Int(L), 1, 99)); Tell(ANALYZER_AVG, a->average.load()))
SA_INT(AvgQ, a->average.load())
SA_INT(CurrentAvgQ, a->currentAverage.load())
SA_SET(Tos, a->displayTos.store(Int(L)); Tell(ANALYZER_TOS, a->displayTos.load()))
SA_INT(TosQ, a->displayTos.load())
SA_SET(VertScale, a->vertScale.store(Int(L)); Tell(ANALYZER_VERT_SCALE, a->vertScale.load()))
SA_INT(VertScaleQ, a->vertScale.load())
SA_NUM(LowerLimitQ, a->LowerLimit())
SA_NUM(UpperLimitQ, a->UpperLimit())
SA_SET(DebugMode, a->set_debug_mode(Int(L)))
SA_SET(InFreq, a->set_in_frequency(static_cast<float>(Number(L))))
SA_SET(RawFreq, a->set_raw_freq(static_cast<float>(Number(L))))
SA_SET(SetDebug, a->set_analyzer_debug_state(Int(L)))
SA_SET(StopInput, a->disable_adc_input(Int(L)))
SA_SET(SetGain, a->set_gain(Int(L)))
SA_SET(SetMixer, a->set_mixer_state(Int(L)))
int Test(lua_State*) { return 0; }
// The OBW setters echo the stored value to the peer, percent as a float. ObwPowerQ and ObwBwQ
// return the values last received in ANALYZER_OBW_POWER and ANALYZER_OBW_BW messages. ObwModeQ
// pushes a Lua number, not an integer.
SA_SET(ObwState, a->obwState.store(Int(L)); Tell(ANALYZER_OBW_STATE, a->obwState.load()))
SA_INT(ObwStateQ, a->obwState.load())
SA_SET(ObwPercent, a->obwPercent.store(static_cast<float>(Number(L)));
       DISPATCHERTOOL(DEST_PEER).SendMsg_1float(ANALYZER_OBW_PERCENT, a->obwPercent.load()))
SA_NUM(ObwPercentQ, a->obwPercent.load())
SA_NUM(ObwPowerQ, a->obwPower.load())
SA_NUM(ObwBwQ, a->obwBandwidth.load())
SA_SET(ObwMode, a->obwMode.store(Int(L)); Tell(ANALYZER_OBW_MODE, a->obwMode.load()))
SA_NUM(ObwModeQ, a->obwMode.load())

}  // namespace

// Names ending in "?" are queries. The null pair ends the table, because RegisterRciTable is given
// no count.
const RciTableEntry g_AnalyzerRciTable[] = {
    {":analyzer:state", State},
    {":analyzer:state?", StateQ},
    {":analyzer:span", Span},
    {":analyzer:span?", SpanQ},
    {":analyzer:window", Window},
    {":analyzer:window?", WindowQ},
    {":analyzer:freq", Freq},
    {":analyzer:freq?", FreqQ},
    {":analyzer:sleep", Sleep},
    {":analyzer:sleep?", SleepQ},
    {":analyzer:psd", Psd},
    {":analyzer:psd?", PsdQ},
    {":analyzer:trace:frequency?", TraceFreqQ},
    {":analyzer:trace:amplitude?", TraceAmplitudeQ},
    {":analyzer:debug:fft_points?", FftPointsQ},
    {":analyzer:trace:length", TraceLength},
    {":analyzer:trace:length?", TraceLengthQ},
    {":analyzer:trace:points?", TracePointsQ},
    {":analyzer:marker:freq", MarkerFreq},
    {":analyzer:marker:freq?", MarkerFreqQ},
    {":analyzer:pwrbwspan", PwrbwSpan},
    {":analyzer:pwrbwspan?", PwrbwSpanQ},
    {":analyzer:reading:bwpwr?", BwpwrQ},
    {":analyzer:reading:rbwe?", RbweQ},
    {":analyzer:peakhold", PeakHold},
    {":analyzer:peakhold?", PeakHoldQ},
    {":analyzer:avg", Avg},
    {":analyzer:avg?", AvgQ},
    {":analyzer:current:avg?", CurrentAvgQ},
    {":analyzer:tos", Tos},
    {":analyzer:tos?", TosQ},
    {":analyzer:vert_scale", VertScale},
    {":analyzer:vert_scale?", VertScaleQ},
    {":analyzer:debug:freq:ll?", LowerLimitQ},
    {":analyzer:debug:freq:ul?", UpperLimitQ},
    {":analyzer:debug:mode", DebugMode},
    {":analyzer:debug:in_freq", InFreq},
    {":analyzer:debug:raw_freq", RawFreq},
    {":analyzer:debug:set_debug", SetDebug},
    {":analyzer:debug:stop_input", StopInput},
    {":analyzer:debug:set_gain", SetGain},
    {":analyzer:debug:set_mixer", SetMixer},
    {":analyzer:debug:test", Test},
    {":analyzer:obw:state", ObwState},
    {":analyzer:obw:state?", ObwStateQ},
    {":analyzer:obw:percent", ObwPercent},
    {":analyzer:obw:percent?", ObwPercentQ},
    {":analyzer:obw:power?", ObwPowerQ},
    {":analyzer:obw:bw?", ObwBwQ},
    {":analyzer:obw:mode", ObwMode},
    {":analyzer:obw:mode?", ObwModeQ},
    {nullptr, nullptr},
};

// Registers every entry of the table in the given Lua state and passes back RegisterRciTable's
// result.
int RegisterAnalyzerRci(lua_State* L) { return RegisterRciTable(L, g_AnalyzerRciTable); }
