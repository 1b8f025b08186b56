// The ":trackgen:" commands. Texts are built before anything is pushed.
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "spectrum/trackgen/trackgen.h"
#include "spectrum/trackgen/trackgen_interp.h"

using namespace trackgen;

namespace {

// Each command fetches the worker afresh and logs when it is gone, so a command run after the
// service is destroyed does nothing rather than use a stale pointer.
TRACKGEN* Worker() {
  TRACKGEN* t = g_Trackgen.load();
  if (t == nullptr) ERR_PRINT("the tracking generator service does not exist\n");
  return t;
}
// Every command takes its single argument from stack position 1.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
double Number(lua_State* L) { return RciNumberArg(L, 1); }
// A new sender to the peer is made for each echo; nothing is kept between commands.
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

// A setter: runs `body` on the worker, pushes nothing.
template <class Body>
int Set(lua_State* L, Body body) {
  // Returns 0 values whether or not a worker existed, so the caller sees no difference between a
  // set and a skipped one.
  if (TRACKGEN* t = Worker()) body(t, L);
  return 0;
}
// A query of one integer or number.
template <class Get>
int Integer(lua_State* L, Get get) {
  // A missing worker pushes nothing rather than a placeholder zero.
  TRACKGEN* t = Worker();
  if (t == nullptr) return 0;
  lua_pushinteger(L, static_cast<lua_Integer>(get(t)));
  return 1;
}
template <class Get>
int Num(lua_State* L, Get get) {
  TRACKGEN* t = Worker();
  if (t == nullptr) return 0;
  // Returns RciPushNumber's count of pushed values; the queries of integer settings below (peak
  // hold, mode, distance, units, points) also come back through this double form.
  return RciPushNumber(L, static_cast<double>(get(t)));
}
// Pushes with an explicit length so embedded zero bytes are kept; an empty text is still one
// value.
int Text(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int State(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_state(Int(l));
    // The echo sends Running() read after the call, not the argument, so the peer gets the state
    // the worker reached.
    Peer().SendMsg_1int(kState, t->Running());
  });
}
int StateQ(lua_State* L) { return Integer(L, [](TRACKGEN* t) { return t->Running(); }); }
int Type(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_type(Int(l));
    // Echoes Type() read back after the setter rather than the argument.
    Peer().SendMsg_1int(kType, static_cast<int32_t>(t->Type()));
  });
}
int TypeQ(lua_State* L) { return Integer(L, [](TRACKGEN* t) { return t->Type(); }); }
int Scale(lua_State* L) {
  // SetScale with echo true tells the peer itself, unlike State and Type above, which send their
  // echo here.
  return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetScale(static_cast<uint32_t>(Int(l)), true); });
}
int ScaleQ(lua_State* L) { return Integer(L, [](TRACKGEN* t) { return t->Scale(); }); }
// Takes no argument and sends no echo; the reference request goes straight to the worker.
int SetRef(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State*) { t->set_trackgen_reference(); }); }
int RefLevel(lua_State* L) {
  // The Lua number is narrowed to float before it reaches the worker.
  return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetRefLevel(static_cast<float>(Number(l)), true); });
}
int RefLevelQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->RefLevel(); }); }
int Freq(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_freq(Number(l));
    // Echoes Centre() read back after the setter, so the peer gets the value the worker kept.
    Peer().SendMsg_1dbl(kFreq, t->Centre());
  });
}
int FreqQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Centre(); }); }
int StartCmd(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_start(Number(l));
    Peer().SendMsg_1dbl(kStart, t->Start());
  });
}
int StartQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Start(); }); }
int StopCmd(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_stop(Number(l));
    Peer().SendMsg_1dbl(kStop, t->Stop());
  });
}
int StopQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Stop(); }); }
// Span is reached under the name :trackgen:user:span in the table below.
int SpanCmd(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) {
    t->set_trackgen_span(Number(l));
    Peer().SendMsg_1dbl(kSpan, t->Span());
  });
}
int SpanQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Span(); }); }
int PeakHoldCmd(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetPeakHold(Int(l), true); }); }
int PeakHoldQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->PeakHold(); }); }
int ResetPeak(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State*) { t->ResetPeak(); }); }
int ModeCmd(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetMode(Int(l), true); }); }
int ModeQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Mode(); }); }
int Velocity(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetVelocity(Number(l), true); }); }
int VelocityQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Velocity(); }); }
int Loss(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetLoss(Number(l), true); }); }
int LossQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Loss(); }); }
int Distance(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetDistance(Int(l), true); }); }
int DistanceQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Distance(); }); }
int UnitX(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetUnitX(static_cast<uint32_t>(Int(l)), true); });
}
int UnitXQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->UnitX(); }); }
int UnitY(lua_State* L) {
  return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetUnitY(static_cast<uint32_t>(Int(l)), true); });
}
int UnitYQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->UnitY(); }); }
// Sends kCalDtf to the peer with no argument and changes nothing in the worker, though a missing
// worker still stops the send.
int CalDtf(lua_State* L) { return Set(L, [](TRACKGEN*, lua_State*) { Peer().SendMsg(kCalDtf); }); }
// Any nonzero argument turns debug on, stored as 1.
int Debug(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->SetDebug(Int(l)); }); }
// Uses select_trackgen_points, not set_trackgen_points, and sends no echo of its own.
int Points(lua_State* L) { return Set(L, [](TRACKGEN* t, lua_State* l) { t->select_trackgen_points(Int(l)); }); }
int PointsQ(lua_State* L) { return Num(L, [](TRACKGEN* t) { return t->Points(); }); }
int TraceQ(lua_State* L) {
  TRACKGEN* t = Worker();
  if (t == nullptr) return 0;
  // Selector 0 live, 1 reference, 2 normalised, 3 max-hold; any other value yields an empty text,
  // still pushed as one value.
  return Text(L, t->TraceText(Int(L)));
}
int DtfTraceQ(lua_State* L) {
  TRACKGEN* t = Worker();
  if (t == nullptr) return 0;
  return Text(L, t->DtfText());
}

}  // namespace

// Maps each command name to its handler; query forms end in '?', and the null pair marks the end
// of the table for RegisterRciTable.
const RciTableEntry g_TrackgenRciTable[] = {
    {":trackgen:state", State},
    {":trackgen:state?", StateQ},
    {":trackgen:type", Type},
    {":trackgen:type?", TypeQ},
    {":trackgen:scale", Scale},
    {":trackgen:scale?", ScaleQ},
    {":trackgen:setref", SetRef},
    {":trackgen:setreflvl", RefLevel},
    {":trackgen:setreflvl?", RefLevelQ},
    {":trackgen:freq", Freq},
    {":trackgen:freq?", FreqQ},
    {":trackgen:start", StartCmd},
    {":trackgen:start?", StartQ},
    {":trackgen:stop", StopCmd},
    {":trackgen:stop?", StopQ},
    {":trackgen:user:span", SpanCmd},
    {":trackgen:user:span?", SpanQ},
    {":trackgen:peakhold", PeakHoldCmd},
    {":trackgen:peakhold?", PeakHoldQ},
    {":trackgen:reset:peak", ResetPeak},
    {":trackgen:mode", ModeCmd},
    {":trackgen:mode?", ModeQ},
    {":trackgen:velocity", Velocity},
    {":trackgen:velocity?", VelocityQ},
    {":trackgen:loss", Loss},
    {":trackgen:loss?", LossQ},
    {":trackgen:distance", Distance},
    {":trackgen:distance?", DistanceQ},
    {":trackgen:unit:x", UnitX},
    {":trackgen:unit:x?", UnitXQ},
    {":trackgen:unit:y", UnitY},
    {":trackgen:unit:y?", UnitYQ},
    {":trackgen:cal:dtf", CalDtf},
    {":trackgen:debug:state", Debug},
    {":trackgen:points", Points},
    {":trackgen:points?", PointsQ},
    {":trackgen:trace?", TraceQ},
    {":trackgendtf:trace?", DtfTraceQ},
    {nullptr, nullptr},
};

// Registers the whole table in the given Lua state and returns RegisterRciTable's result.
int RegisterTrackgenRci(lua_State* L) { return RegisterRciTable(L, g_TrackgenRciTable); }
