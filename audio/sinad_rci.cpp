// The ":sinad:" and ":distortion:" commands. Each per-meter handler is one
// instance of a template over the meter's place in the group; the handlers
// shared by the meters of one kind take the kind.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include <cstdio>
#include <mutex>

#include "audio/dist_sinad.h"
#include "audio/dist_sinad_interp.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

namespace {

// The group pointer is read atomically on every call. A missing group or an empty meter slot gives
// null after an error print, and each handler then does nothing and returns no Lua result.
DIST_SINAD* MeterAt(int which) {
  DistSinadGroup* g = g_DistSinad.load();
  DIST_SINAD* m = g != nullptr ? g->meters[which] : nullptr;
  if (m == nullptr) ERR_PRINT("the SINAD/distortion service does not exist\n");
  return m;
}
// The meter whose settings a kind's shared rows use.
DIST_SINAD* KindMeter(bool sinad) { return MeterAt(sinad ? SINAD_DEMOD : DIST_DEMOD); }

// Returns 1, the count of Lua results pushed, so handlers can return it directly.
int PushInt(lua_State* L, int64_t v) {
  lua_pushinteger(L, static_cast<lua_Integer>(v));
  return 1;
}
// A value in the meter's number format, as text.
int PushFormatted(lua_State* L, DIST_SINAD* m, float v) {
  // The format comes from the meter's current display record; output longer than 63 characters is
  // cut by snprintf.
  METER_DISPLAY r = m->CurrentRecord();
  char text[64];
  std::snprintf(text, sizeof text, r.format, static_cast<double>(v));
  lua_pushstring(L, text);
  return 1;
}

// Handlers read their argument before taking any lock, so a Lua error from a bad argument cannot
// leave the group's lock held.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L) { return static_cast<float>(RciNumberArg(L, 1)); }

// The body runs only when the meter exists, and the handler always returns no results. (void)L
// covers bodies such as Clear that read no argument.
#define METER_SET(name, body)            \
  template <int M>                       \
  int name(lua_State* L) {               \
    if (DIST_SINAD* m = MeterAt(M)) body; \
    (void)L;                             \
    return 0;                            \
  }
// Returns the push's result count, or 0 results when the meter does not exist.
#define METER_GET(name, push)      \
  template <int M>                 \
  int name(lua_State* L) {         \
    DIST_SINAD* m = MeterAt(M);    \
    return m != nullptr ? push : 0; \
  }

template <int M>
int State(lua_State*) {
  // Takes no argument: it sets state 1 and applies the meter's own present source number again.
  if (DIST_SINAD* m = MeterAt(M)) {
    m->SetState(1);
    m->SetSource(m->SourceNumber());
  }
  return 0;
}
METER_GET(StateQ, PushInt(L, m->State()))
METER_SET(HighAlarm, m->SetHighAlarm(Int(L)))
METER_GET(HighAlarmQ, PushInt(L, m->CurrentRecord().high_alarm))
METER_SET(HighLimit, m->SetHighLimit(Num(L)))
METER_GET(HighLimitQ, PushFormatted(L, m, m->CurrentRecord().high_limit))
METER_SET(LowAlarm, m->SetLowAlarm(Int(L)))
METER_GET(LowAlarmQ, PushInt(L, m->CurrentRecord().low_alarm))
METER_SET(LowLimit, m->SetLowLimit(Num(L)))
METER_GET(LowLimitQ, PushFormatted(L, m, m->CurrentRecord().low_limit))
METER_SET(Average, m->SetAverage(Int(L)))
METER_GET(AverageQ, PushInt(L, m->WindowLength()))
METER_SET(Clear, m->ClearReadings())
METER_GET(MinQ, PushFormatted(L, m, m->GetMinReading()))
METER_GET(MaxQ, PushFormatted(L, m, m->GetMaxReading()))
METER_GET(AvgQ, PushFormatted(L, m, m->WaitAverage()))
METER_GET(ValQ, PushFormatted(L, m, m->GetReading()))

// --- rows shared by a kind ---
int Filter(lua_State* L) {
  // The value is read once and set on both external-input meters, so the :sinad: and :distortion:
  // filter rows share one setting; FilterQ reports the SINAD meter's copy.
  const int32_t f = Int(L);
  for (int which : {SINAD_EXT_AUD_IN, DIST_EXT_AUD_IN})
    if (DIST_SINAD* m = MeterAt(which)) m->SetFilter(f);
  return 0;
}
int FilterQ(lua_State* L) {
  DIST_SINAD* m = MeterAt(SINAD_EXT_AUD_IN);
  return m != nullptr ? PushInt(L, m->Filter()) : 0;
}
int Notch(lua_State* L) {
  const float hz = Num(L);
  // Both kinds' notch rows set and read the SINAD demod meter.
  if (DIST_SINAD* m = MeterAt(SINAD_DEMOD)) m->SetNotchFreq(hz);
  return 0;
}
int NotchQ(lua_State* L) {
  DIST_SINAD* m = MeterAt(SINAD_DEMOD);
  return m != nullptr ? RciPushNumber(L, m->ToneFreq()) : 0;
}

// The range tables are guarded by the group's lock.
template <bool Sinad, class F>
int WithRanges(F f) {
  // The lock is held only while f runs, and f's return value becomes the handler's Lua result
  // count. With no meter, f is not called and 0 is returned.
  DIST_SINAD* m = KindMeter(Sinad);
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->Group().lock);
  return f(m->Ranges());
}
template <bool S>
int RangeAuto(lua_State*) {
  return WithRanges<S>([](AUTO_RANGE& r) { r.SetMode(AUTO_RANGE::MODE_AUTO); return 0; });
}
template <bool S>
int RangeManual(lua_State* L) {
  const int32_t index = Int(L);
  return WithRanges<S>([index](AUTO_RANGE& r) { r.SetRange(index); return 0; });
}
template <bool S>
int RangeStateQ(lua_State* L) {
  return WithRanges<S>([L](AUTO_RANGE& r) { return PushInt(L, r.GetMode()); });
}
template <bool S>
int RangeQ(lua_State* L) {
  return WithRanges<S>([L](AUTO_RANGE& r) { return PushInt(L, r.GetRange()); });
}
template <bool S>
int RangeDebugPrint(lua_State* L) {
  const int32_t on = Int(L);
  return WithRanges<S>([on](AUTO_RANGE& r) { r.SetDebug(on); return 0; });
}
template <bool S>
int RangeInfo(lua_State* L) {
  char text[AUTO_RANGE::kLimitsTextSize] = {};
  // The lambda returns 1 so that 0 can only mean the meter is absent; the text is pushed after the
  // lock is released.
  if (WithRanges<S>([&text](AUTO_RANGE& r) { r.GetLimitsText(text); return 1; }) == 0) return 0;
  lua_pushstring(L, text);
  return 1;
}

// --- :sinad: only ---
int MipsQ(lua_State* L) {
  DistSinadGroup* g = g_DistSinad.load();
  if (g == nullptr) return 0;
  const uint32_t now = GetFpgaTime();
  // Pushes 0 at FPGA time 0 so there is no division by zero. Otherwise it pushes the ratio, e.g.
  // procTotal 500 at time 1000 gives 0.5.
  if (now == 0) return RciPushNumber(L, 0.0);
  return RciPushNumber(L, static_cast<float>(g->procTotal.load()) / static_cast<float>(now));
}
template <std::atomic<int32_t> DistSinadGroup::*Field>
int StoreDebug(lua_State* L) {
  const int32_t v = Int(L);
  if (DistSinadGroup* g = g_DistSinad.load()) (g->*Field).store(v);
  return 0;
}

// 17 rows per meter, each name joined at compile time from adjacent literals, e.g. ":sinad:demod"
// ":state" becomes ":sinad:demod:state".
#define METER_ROWS(P, M)                                                                             \
  {P ":state", State<M>}, {P ":state?", StateQ<M>}, {P ":alarm:high:state", HighAlarm<M>},           \
      {P ":alarm:high:state?", HighAlarmQ<M>}, {P ":alarm:high:limit", HighLimit<M>},                \
      {P ":alarm:high:limit?", HighLimitQ<M>}, {P ":alarm:low:state", LowAlarm<M>},                  \
      {P ":alarm:low:state?", LowAlarmQ<M>}, {P ":alarm:low:limit", LowLimit<M>},                    \
      {P ":alarm:low:limit?", LowLimitQ<M>}, {P ":average", Average<M>}, {P ":average?", AverageQ<M>}, \
      {P ":reading:clear", Clear<M>}, {P ":reading:min?", MinQ<M>}, {P ":reading:max?", MaxQ<M>},    \
      {P ":reading:avg?", AvgQ<M>}, {P ":reading:val?", ValQ<M>}

// S picks the meter whose range table the rows lock (SINAD_DEMOD for true, DIST_DEMOD for false);
// the notch rows use the same handlers in both kinds.
#define KIND_ROWS(P, S)                                                                              \
  {P ":range:auto", RangeAuto<S>}, {P ":range:state?", RangeStateQ<S>},                              \
      {P ":range:manual", RangeManual<S>}, {P ":range?", RangeQ<S>}, {P ":notch", Notch},            \
      {P ":notch?", NotchQ}, {P ":debug:range:info", RangeInfo<S>}, {P ":range:debug:print", RangeDebugPrint<S>}

// The null row ends the table.
const RciTableEntry kSinadRows[] = {
    METER_ROWS(":sinad:ext_aud_in", SINAD_EXT_AUD_IN),
    {":sinad:ext_aud_in:filter", Filter},
    {":sinad:ext_aud_in:filter?", FilterQ},
    METER_ROWS(":sinad:demod", SINAD_DEMOD),
    METER_ROWS(":sinad:fgen", SINAD_FGEN),
    {":sinad:debug:mips?", MipsQ},
    {":sinad:debug:shift", StoreDebug<&DistSinadGroup::debugShift>},
    {":sinad:debug:mag:ll", StoreDebug<&DistSinadGroup::debugMagLow>},
    {":sinad:debug:mag:ul", StoreDebug<&DistSinadGroup::debugMagHigh>},
    KIND_ROWS(":sinad", true),
    {nullptr, nullptr},
};

const RciTableEntry kDistortionRows[] = {
    METER_ROWS(":distortion:ext_aud_in", DIST_EXT_AUD_IN),
    {":distortion:ext_aud_in:filter", Filter},
    {":distortion:ext_aud_in:filter?", FilterQ},
    METER_ROWS(":distortion:demod", DIST_DEMOD),
    METER_ROWS(":distortion:fgen", DIST_FGEN),
    KIND_ROWS(":distortion", false),
    {nullptr, nullptr},
};

}  // namespace

int RegisterSinadRci(lua_State* L) {
  // Both tables are registered on every call, and no Lua results are returned.
  RegisterRciTable(L, kSinadRows);
  RegisterRciTable(L, kDistortionRows);
  return 0;
}
