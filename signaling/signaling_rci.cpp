/*
 * Maps each ":signaling:" command name to a handler and hands that table to the RCI registry. Most
 * handlers are built from a few templates, each given a global worker pointer, a member pointer
 * and an argument reader or result converter. Each handler loads the worker, prints an error and
 * does nothing when it is null, reads its Lua arguments from stack position 1 on, calls the member
 * and pushes at most one result. Frequency rows turn kHz into Hz on the way in and back on the way
 * out. Tone sequential user-table rows write to both the encoder and the decoder but read back
 * only from the encoder.
 */
#include "signaling/signaling_rci.h"

#include <cstring>
#include <iterator>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "signaling/dcs_encode.h"
#include "signaling/dtmf_decode.h"
#include "signaling/dtmf_encode.h"
#include "signaling/tone_remote_decode.h"
#include "signaling/tone_remote_encode.h"
#include "signaling/tone_sequential_decode.h"
#include "signaling/tone_sequential_encode.h"
#include "signaling/two_tone_seq_decode.h"
#include "signaling/two_tone_seq_encode.h"

namespace {

// ---- the worker of a row -------------------------------------------------

template <auto& G>
auto* Worker() {
  // The global is read once, and that one pointer serves the whole call, even if the global
  // changes while the handler runs.
  auto* w = G.load();
  // A missing worker gives null, so every caller skips its member call and returns 0, leaving no
  // result on the Lua stack.
  if (w == nullptr) ERR_PRINT("signaling command: its worker does not exist\n");
  return w;
}

// ---- arguments (n from 1) ------------------------------------------------

int IntArg(lua_State* L, int n) { return RciInt32Arg(L, n); }
// FloatArg narrows the Lua number to single precision; DoubleArg keeps it whole, for the DTMF
// twist rows whose setters take a double.
float FloatArg(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)); }
double DoubleArg(lua_State* L, int n) { return RciNumberArg(L, n); }
// kHz on the command side, Hz for the worker (single precision).
float KhzArg(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)) * 1000.0f; }
// Whole seconds, as the two-tone and tone decoders' idle rows take them.
float WholeSecondsArg(lua_State* L, int n) { return static_cast<float>(RciInt32Arg(L, n)); }
// A text cut to `Chars` characters; missing is empty.
template <size_t Chars>
std::string TextArg(lua_State* L, int n) {
  // Holds Chars characters plus a terminator, and its full size is passed as the bound, so the
  // reader can cut a long text and still end it with a zero.
  char text[Chars + 1];
  RciTextArg(L, n, text, sizeof text);
  // The string runs up to the first zero byte in the buffer.
  return std::string(text);
}
// The tone of the tone sequential user-table rows, 0..15.
int UserToneArg(lua_State* L, int n) {
  const int tone = RciInt32Arg(L, n);
  // Out-of-range tones are clamped rather than refused: -3 gives 0, 20 gives 15 and 7 stays 7.
  return tone < 0 ? 0 : (tone > 15 ? 15 : tone);
}
// The user table: 1 selects table 0, anything else table 1.
int UserTableArg(lua_State* L, int n) { return RciInt32Arg(L, n) == 1 ? 0 : 1; }

// ---- results ---------------------------------------------------------------

// Ints and floats alike go out as Lua numbers.
int Push(lua_State* L, double v) { return RciPushNumber(L, v); }
// Picked over the numeric Push when the member returns std::string, such as the decoders' message
// queries.
int Push(lua_State* L, const std::string& v) {
  // The length comes from strlen, so the pushed text ends at the first zero character of the
  // string.
  lua_pushlstring(L, v.c_str(), std::strlen(v.c_str()));
  // One value was pushed, so the handler reports one result.
  return 1;
}

// An identity converter for QueryAt and UserQuery rows, which always take a Convert argument even
// when the value goes out unchanged.
template <class T>
T AsIs(T v) {
  return v;
}
// The inverse of KhzArg: a stored 1500 Hz goes out as 1.5.
float ToKhz(float hz) { return hz / 1000.0f; }

// ---- row shapes --------------------------------------------------------------

// No argument: the worker's operation.
template <auto& G, auto M>
int Call(lua_State*) {
  // The member is called with no arguments, and nothing is pushed whether or not the worker
  // exists.
  if (auto* w = Worker<G>()) (w->*M)();
  return 0;
}
// One argument.
template <auto& G, auto M, auto Read>
int Set(lua_State* L) {
  // Stack position 1 is converted by Read before the member sees it; for example, KhzArg turns 1.2
  // into 1200.0f.
  if (auto* w = Worker<G>()) (w->*M)(Read(L, 1));
  return 0;
}
// An index, then a value.
template <auto& G, auto M, auto Read>
int SetAt(lua_State* L) {
  // Position 1 is always read as an int index and position 2 by Read; for example, a tone remote
  // freq row with 3 and 1.2 calls SetModFreq(3, 1200.0f).
  if (auto* w = Worker<G>()) (w->*M)(IntArg(L, 1), Read(L, 2));
  return 0;
}
// The worker's value, converted.
template <auto& G, auto M, auto Convert>
int Query(lua_State* L) {
  auto* w = Worker<G>();
  // Either no result (no worker) or exactly one.
  return w == nullptr ? 0 : Push(L, Convert((w->*M)()));
}
// The overload for rows that need no conversion; the Push overload is chosen by the member's
// return type, a string or a number.
template <auto& G, auto M>
int Query(lua_State* L) {
  auto* w = Worker<G>();
  return w == nullptr ? 0 : Push(L, (w->*M)());
}
// The value at an index, converted.
template <auto& G, auto M, auto Convert>
int QueryAt(lua_State* L) {
  auto* w = Worker<G>();
  // The index is read from position 1 only after the worker is found.
  return w == nullptr ? 0 : Push(L, Convert((w->*M)(IntArg(L, 1))));
}

// Tone-sequence encoders: a run starts (above 0 on the modulation path,
// else on the audio path) and never stops one; the state is 1 while running.
template <auto& G>
int Run(lua_State* L) {
  // Only values above 0 pick the modulation path: 1 and 7 give 1, while 0 and -2 give 0.
  if (auto* w = Worker<G>()) w->Run(IntArg(L, 1) > 0 ? 1 : 0);
  return 0;
}
template <auto& G>
int RunState(lua_State* L) {
  auto* w = Worker<G>();
  // Any non-zero run mode reads as 1, so the command sees only running or not.
  return w == nullptr ? 0 : Push(L, w->GetRunMode() != 0 ? 1 : 0);
}

// Decoders with two sources: the selector, then the selected slot's handle
// cleared until the owner of the capture announces it again.
template <auto& G>
int Source(lua_State* L) {
  if (auto* w = Worker<G>()) {
    // The selector is passed to SetSource as given; any value other than 0 maps to slot 1 in the
    // next step.
    const int selector = IntArg(L, 1);
    // Selecting first attaches the pool to the chosen slot's capture, if that slot has a handle.
    w->SetSource(selector);
    // Clearing the chosen slot then detaches the pool again. The decoder therefore listens only
    // once the capture's owner announces the source anew. A selector such as 5 leaves the pool
    // detached and still clears slot 1.
    w->SetSourceHandle(selector != 0 ? 1 : 0, nullptr);
  }
  return 0;
}

// Tone sequential user tables: the encoder's setter on the path, then the
// decoder's with the same table, tone and unclamped value.
template <int Path, auto EncodeSet, auto DecodeSet, auto Read>
int UserSet(lua_State* L) {
  // All three arguments are read before either worker is looked up, so both setters get the same
  // table, tone and value.
  const int table = UserTableArg(L, 1);
  const int tone = UserToneArg(L, 2);
  // The value keeps its reader's type, Hz as a float for the freq rows or an int for dur and
  // pause, and is not clamped.
  const auto value = Read(L, 3);
  // Each worker is checked on its own: a missing encoder prints an error, yet the decoder below is
  // still set.
  if (auto* e = Worker<g_ToneSequentialEncode>()) (e->*EncodeSet)(table, Path, tone, value);
  // The decoder gets the same Path constant as the encoder, so its table stays in step with the
  // encoder's for the same path.
  if (auto* d = Worker<g_ToneSequentialDecode>()) (d->*DecodeSet)(table, Path, tone, value);
  return 0;
}
template <int Path, auto Get, auto Convert>
int UserQuery(lua_State* L) {
  auto* e = Worker<g_ToneSequentialEncode>();
  // Read-back comes only from the encoder, so a missing encoder gives no result even when the
  // decoder holds the value.
  return e == nullptr ? 0 : Push(L, Convert((e->*Get)(UserTableArg(L, 1), Path, UserToneArg(L, 2))));
}

// ---- rows with their own rule ------------------------------------------------

// The code as given; the peer then gets the stored code once more.
int DcsSetCode(lua_State* L) {
  if (DCS_ENCODE* w = Worker<g_DcsEncode>()) {
    // The Lua int is reinterpreted as unsigned: -1 becomes 0xFFFFFFFF before SetCode sees it.
    w->SetCode(static_cast<uint32_t>(IntArg(L, 1)));
    // What goes to the peer is the code the encoder kept after SetCode, not the argument, so any
    // change SetCode made is what the peer sees.
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(dcs_code::kCodeEcho, static_cast<int32_t>(w->StoredCode()));
  }
  return 0;
}
int DcsSetPolarity(lua_State* L) {
  // Only the low byte goes through: 0x1FF gives 0xFF and 256 gives 0.
  if (DCS_ENCODE* w = Worker<g_DcsEncode>()) w->SetPolarity(IntArg(L, 1) & 0xFF);
  return 0;
}

// The tone sequential decoder's queries announce themselves under the trace bit.
int ToneSeqDecodeStateQ(lua_State* L) {
  // The trace comes before the worker lookup, so it prints even when the decoder does not exist.
  TRACE_PRINT("##### Inside tone_sequential_decode_get_stateQ\n");
  return Query<g_ToneSequentialDecode, &TONE_SEQUENTIAL_DECODE::GetStateQ>(L);
}
int ToneSeqDecodeSourceQ(lua_State* L) {
  TRACE_PRINT("##### Inside tone_sequential_decode_get_sourceQ\n");
  return Query<g_ToneSequentialDecode, &TONE_SEQUENTIAL_DECODE::GetSourceQ>(L);
}
int ToneSeqDecodeIdleQ(lua_State* L) {
  TRACE_PRINT("##### Inside tone_sequential_decode_get_idleQ\n");
  return Query<g_ToneSequentialDecode, &TONE_SEQUENTIAL_DECODE::GetIdle>(L);
}

using DCS = DCS_ENCODE;
using DTE = DTMFENCODE;
using DTD = DTMFDECODE;
using TTE = TWO_TONE_SEQ_ENCODE;
using TTD = TWO_TONE_SEQ_DECODE;
using TRE = TONE_REMOTE_ENCODE;
using TRD = TONE_REMOTE_DECODE;
using TSE = TONE_SEQUENTIAL_ENCODE;
using TSD = TONE_SEQUENTIAL_DECODE;
// The Path template arguments of the user-table rows: kMod for the mod rows, kAf for the af rows.
constexpr int kMod = TSE::kUserModulation;
constexpr int kAf = TSE::kUserAudio;
// Bound the text readers of the DTMF message and the tone sequential code rows to the encoders'
// own lengths.
constexpr size_t kDtmfChars = DTMFENCODE::kMessageChars;
constexpr size_t kCodeChars = TONE_SEQUENTIAL_ENCODE::kCodeChars;

// Each row pairs a command name with its handler; the {nullptr, nullptr} pair at the end marks the
// end of the table.
const RciTableEntry kTable[] = {
    // DCS encoder
    {":signaling:dcs:state?", Query<g_DcsEncode, &DCS::GetState>},
    {":signaling:dcs:setcode", DcsSetCode},
    {":signaling:dcs:getcode?", Query<g_DcsEncode, &DCS::GetCode>},
    {":signaling:dcs:setpolarity", DcsSetPolarity},
    {":signaling:dcs:getpolarity?", Query<g_DcsEncode, &DCS::GetPolarity>},
    {":signaling:dcs:start", Call<g_DcsEncode, &DCS::Start>},
    {":signaling:dcs:turnoff", Call<g_DcsEncode, &DCS::TurnOff>},
    {":signaling:dcs:disable", Call<g_DcsEncode, &DCS::Disable>},
    // DTMF encoder
    {":signaling:dtmf:encode:state", Set<g_DtmfEncode, &DTE::SetState, IntArg>},
    {":signaling:dtmf:encode:state?", Query<g_DtmfEncode, &DTE::GetState>},
    {":signaling:dtmf:encode:mark", Set<g_DtmfEncode, &DTE::SetMark, IntArg>},
    {":signaling:dtmf:encode:mark?", Query<g_DtmfEncode, &DTE::GetMark>},
    {":signaling:dtmf:encode:space", Set<g_DtmfEncode, &DTE::SetSpace, IntArg>},
    {":signaling:dtmf:encode:space?", Query<g_DtmfEncode, &DTE::GetSpace>},
    {":signaling:dtmf:encode:message", Set<g_DtmfEncode, &DTE::SetMessage, TextArg<kDtmfChars>>},
    {":signaling:dtmf:encode:message?", Query<g_DtmfEncode, &DTE::GetMessage>},
    {":signaling:dtmf:encode:oneshot", Call<g_DtmfEncode, &DTE::OneShot>},
    {":signaling:dtmf:encode:idle", Set<g_DtmfEncode, &DTE::SetIdle, FloatArg>},
    {":signaling:dtmf:encode:idle?", Query<g_DtmfEncode, &DTE::GetIdle>},
    {":signaling:dtmf:encode:mode", Set<g_DtmfEncode, &DTE::SetMode, IntArg>},
    {":signaling:dtmf:encode:mode?", Query<g_DtmfEncode, &DTE::GetMode>},
    {":signaling:dtmf:encode:twist", Set<g_DtmfEncode, &DTE::SetTwist, DoubleArg>},
    {":signaling:dtmf:encode:twist?", Query<g_DtmfEncode, &DTE::GetTwist>},
    {":signaling:dtmf:encode:twist:tone", Set<g_DtmfEncode, &DTE::SetTwistTone, DoubleArg>},
    {":signaling:dtmf:encode:twist:tone?", Query<g_DtmfEncode, &DTE::GetTwistTone>},
    // DTMF decoder
    {":signaling:dtmf:decode:state", Set<g_DtmfDecode, &DTD::SetStateEcho, IntArg>},
    {":signaling:dtmf:decode:state?", Query<g_DtmfDecode, &DTD::GetStateQ>},
    {":signaling:dtmf:decode:idle", Set<g_DtmfDecode, &DTD::SetIdle, FloatArg>},
    {":signaling:dtmf:decode:idle?", Query<g_DtmfDecode, &DTD::GetIdle>},
    {":signaling:dtmf:decode:message?", Query<g_DtmfDecode, &DTD::GetMessage>},
    {":signaling:dtmf:decode:lastmessage?", Query<g_DtmfDecode, &DTD::GetLastMessage>},
    // Two-tone sequential encoder
    {":signaling:twotoneseq:encode:mod:afreq", Set<g_TwoToneSeqEncode, &TTE::SetModAFreq, KhzArg>},
    {":signaling:twotoneseq:encode:mod:afreq?", Query<g_TwoToneSeqEncode, &TTE::ModAFreq, ToKhz>},
    {":signaling:twotoneseq:encode:mod:bfreq", Set<g_TwoToneSeqEncode, &TTE::SetModBFreq, KhzArg>},
    {":signaling:twotoneseq:encode:mod:bfreq?", Query<g_TwoToneSeqEncode, &TTE::ModBFreq, ToKhz>},
    {":signaling:twotoneseq:encode:mod:adur", Set<g_TwoToneSeqEncode, &TTE::SetModADur, IntArg>},
    {":signaling:twotoneseq:encode:mod:adur?", Query<g_TwoToneSeqEncode, &TTE::ModADur>},
    {":signaling:twotoneseq:encode:mod:bdur", Set<g_TwoToneSeqEncode, &TTE::SetModBDur, IntArg>},
    {":signaling:twotoneseq:encode:mod:bdur?", Query<g_TwoToneSeqEncode, &TTE::ModBDur>},
    {":signaling:twotoneseq:encode:mod:space", Set<g_TwoToneSeqEncode, &TTE::SetModSpace, IntArg>},
    {":signaling:twotoneseq:encode:mod:space?", Query<g_TwoToneSeqEncode, &TTE::ModSpace>},
    {":signaling:twotoneseq:encode:af:afreq", Set<g_TwoToneSeqEncode, &TTE::SetAfAFreq, KhzArg>},
    {":signaling:twotoneseq:encode:af:afreq?", Query<g_TwoToneSeqEncode, &TTE::AfAFreq, ToKhz>},
    {":signaling:twotoneseq:encode:af:bfreq", Set<g_TwoToneSeqEncode, &TTE::SetAfBFreq, KhzArg>},
    {":signaling:twotoneseq:encode:af:bfreq?", Query<g_TwoToneSeqEncode, &TTE::AfBFreq, ToKhz>},
    {":signaling:twotoneseq:encode:af:adur", Set<g_TwoToneSeqEncode, &TTE::SetAfADur, IntArg>},
    {":signaling:twotoneseq:encode:af:adur?", Query<g_TwoToneSeqEncode, &TTE::AfADur>},
    {":signaling:twotoneseq:encode:af:bdur", Set<g_TwoToneSeqEncode, &TTE::SetAfBDur, IntArg>},
    {":signaling:twotoneseq:encode:af:bdur?", Query<g_TwoToneSeqEncode, &TTE::AfBDur>},
    {":signaling:twotoneseq:encode:af:space", Set<g_TwoToneSeqEncode, &TTE::SetAfSpace, IntArg>},
    {":signaling:twotoneseq:encode:af:space?", Query<g_TwoToneSeqEncode, &TTE::AfSpace>},
    {":signaling:twotoneseq:encode:amlevel", Set<g_TwoToneSeqEncode, &TTE::SetAmLevel, FloatArg>},
    {":signaling:twotoneseq:encode:amlevel?", Query<g_TwoToneSeqEncode, &TTE::AmLevelValue>},
    {":signaling:twotoneseq:encode:fmlevel", Set<g_TwoToneSeqEncode, &TTE::SetFmLevel, FloatArg>},
    {":signaling:twotoneseq:encode:fmlevel?", Query<g_TwoToneSeqEncode, &TTE::FmLevelValue>},
    {":signaling:twotoneseq:encode:aflevel", Set<g_TwoToneSeqEncode, &TTE::SetAfLevel, FloatArg>},
    {":signaling:twotoneseq:encode:aflevel?", Query<g_TwoToneSeqEncode, &TTE::AudioLevelValue>},
    {":signaling:twotoneseq:encode:run", Run<g_TwoToneSeqEncode>},
    {":signaling:twotoneseq:encode:state?", RunState<g_TwoToneSeqEncode>},
    // Two-tone sequential decoder
    {":signaling:twotoneseq:decode:state", Set<g_TwoToneSeqDecode, &TTD::SetState, IntArg>},
    {":signaling:twotoneseq:decode:state?", Query<g_TwoToneSeqDecode, &TTD::GetStateQ>},
    {":signaling:twotoneseq:decode:source", Source<g_TwoToneSeqDecode>},
    {":signaling:twotoneseq:decode:source?", Query<g_TwoToneSeqDecode, &TTD::GetSourceQ>},
    {":signaling:twotoneseq:decode:idle", Set<g_TwoToneSeqDecode, &TTD::SetIdle, WholeSecondsArg>},
    {":signaling:twotoneseq:decode:idle?", Query<g_TwoToneSeqDecode, &TTD::GetIdle>},
    {":signaling:twotoneseq:decode:message?", Query<g_TwoToneSeqDecode, &TTD::GetMessage>},
    {":signaling:twotoneseq:decode:lastmessage?", Query<g_TwoToneSeqDecode, &TTD::GetLastMessage>},
    // Tone remote encoder
    {":signaling:toneremote:encode:mod:freq", SetAt<g_ToneRemoteEncode, &TRE::SetModFreq, KhzArg>},
    {":signaling:toneremote:encode:mod:freq?", QueryAt<g_ToneRemoteEncode, &TRE::GetModFreq, ToKhz>},
    {":signaling:toneremote:encode:mod:dur", SetAt<g_ToneRemoteEncode, &TRE::SetModDur, IntArg>},
    {":signaling:toneremote:encode:mod:dur?", QueryAt<g_ToneRemoteEncode, &TRE::GetModDur, AsIs<int>>},
    {":signaling:toneremote:encode:mod:dblevel", SetAt<g_ToneRemoteEncode, &TRE::SetModDbLevel, FloatArg>},
    {":signaling:toneremote:encode:mod:dblevel?", QueryAt<g_ToneRemoteEncode, &TRE::GetModDbLevel, AsIs<float>>},
    {":signaling:toneremote:encode:af:freq", SetAt<g_ToneRemoteEncode, &TRE::SetAfFreq, KhzArg>},
    {":signaling:toneremote:encode:af:freq?", QueryAt<g_ToneRemoteEncode, &TRE::GetAfFreq, ToKhz>},
    {":signaling:toneremote:encode:af:dur", SetAt<g_ToneRemoteEncode, &TRE::SetAfDur, IntArg>},
    {":signaling:toneremote:encode:af:dur?", QueryAt<g_ToneRemoteEncode, &TRE::GetAfDur, AsIs<int>>},
    {":signaling:toneremote:encode:af:dblevel", SetAt<g_ToneRemoteEncode, &TRE::SetAfDbLevel, FloatArg>},
    {":signaling:toneremote:encode:af:dblevel?", QueryAt<g_ToneRemoteEncode, &TRE::GetAfDbLevel, AsIs<float>>},
    {":signaling:toneremote:encode:amlevel", Set<g_ToneRemoteEncode, &TRE::SetAmLevel, FloatArg>},
    {":signaling:toneremote:encode:amlevel?", Query<g_ToneRemoteEncode, &TRE::AmLevelValue>},
    {":signaling:toneremote:encode:fmlevel", Set<g_ToneRemoteEncode, &TRE::SetFmLevel, FloatArg>},
    {":signaling:toneremote:encode:fmlevel?", Query<g_ToneRemoteEncode, &TRE::FmLevelValue>},
    {":signaling:toneremote:encode:aflevel", Set<g_ToneRemoteEncode, &TRE::SetAfLevel, FloatArg>},
    {":signaling:toneremote:encode:aflevel?", Query<g_ToneRemoteEncode, &TRE::AudioLevelValue>},
    {":signaling:toneremote:encode:run", Run<g_ToneRemoteEncode>},
    {":signaling:toneremote:encode:state?", RunState<g_ToneRemoteEncode>},
    // Tone remote decoder
    {":signaling:toneremote:decode:state", Set<g_ToneRemoteDecode, &TRD::SetState, IntArg>},
    {":signaling:toneremote:decode:state?", Query<g_ToneRemoteDecode, &TRD::GetStateQ>},
    {":signaling:toneremote:decode:source", Source<g_ToneRemoteDecode>},
    {":signaling:toneremote:decode:source?", Query<g_ToneRemoteDecode, &TRD::GetSourceQ>},
    {":signaling:toneremote:decode:idle", Set<g_ToneRemoteDecode, &TRD::SetIdle, WholeSecondsArg>},
    {":signaling:toneremote:decode:idle?", Query<g_ToneRemoteDecode, &TRD::GetIdle>},
    {":signaling:toneremote:decode:message?", Query<g_ToneRemoteDecode, &TRD::GetMessage>},
    {":signaling:toneremote:decode:lastmessage?", Query<g_ToneRemoteDecode, &TRD::GetLastMessage>},
    // Tone sequential encoder
    {":signaling:tonesequential:encode:mod:protocol", Set<g_ToneSequentialEncode, &TSE::SetModProtocol, IntArg>},
    {":signaling:tonesequential:encode:mod:protocol?", Query<g_ToneSequentialEncode, &TSE::GetModProtocol>},
    {":signaling:tonesequential:encode:mod:code", Set<g_ToneSequentialEncode, &TSE::SetModCode, TextArg<kCodeChars>>},
    {":signaling:tonesequential:encode:mod:code?", Query<g_ToneSequentialEncode, &TSE::GetModCode>},
    {":signaling:tonesequential:encode:mod:freqshift", Set<g_ToneSequentialEncode, &TSE::SetModFreqShift, FloatArg>},
    {":signaling:tonesequential:encode:mod:freqshift?", Query<g_ToneSequentialEncode, &TSE::GetModFreqShift>},
    {":signaling:tonesequential:encode:af:protocol", Set<g_ToneSequentialEncode, &TSE::SetAfProtocol, IntArg>},
    {":signaling:tonesequential:encode:af:protocol?", Query<g_ToneSequentialEncode, &TSE::GetAfProtocol>},
    {":signaling:tonesequential:encode:af:code", Set<g_ToneSequentialEncode, &TSE::SetAfCode, TextArg<kCodeChars>>},
    {":signaling:tonesequential:encode:af:code?", Query<g_ToneSequentialEncode, &TSE::GetAfCode>},
    {":signaling:tonesequential:encode:af:freqshift", Set<g_ToneSequentialEncode, &TSE::SetAfFreqShift, FloatArg>},
    {":signaling:tonesequential:encode:af:freqshift?", Query<g_ToneSequentialEncode, &TSE::GetAfFreqShift>},
    {":signaling:tonesequential:encode:amlevel", Set<g_ToneSequentialEncode, &TSE::SetAmLevel, FloatArg>},
    {":signaling:tonesequential:encode:amlevel?", Query<g_ToneSequentialEncode, &TSE::AmLevelValue>},
    {":signaling:tonesequential:encode:fmlevel", Set<g_ToneSequentialEncode, &TSE::SetFmLevel, FloatArg>},
    {":signaling:tonesequential:encode:fmlevel?", Query<g_ToneSequentialEncode, &TSE::FmLevelValue>},
    {":signaling:tonesequential:encode:aflevel", Set<g_ToneSequentialEncode, &TSE::SetAfLevel, FloatArg>},
    {":signaling:tonesequential:encode:aflevel?", Query<g_ToneSequentialEncode, &TSE::AudioLevelValue>},
    {":signaling:tonesequential:encode:mod:user:freq",
     UserSet<kMod, &TSE::SetUserFreq, &TSD::SetUserFrequency, KhzArg>},
    {":signaling:tonesequential:encode:mod:user:freq?", UserQuery<kMod, &TSE::GetUserFreq, ToKhz>},
    {":signaling:tonesequential:encode:mod:user:dur", UserSet<kMod, &TSE::SetUserDur, &TSD::SetUserDuration, IntArg>},
    {":signaling:tonesequential:encode:mod:user:dur?", UserQuery<kMod, &TSE::GetUserDur, AsIs<int>>},
    {":signaling:tonesequential:encode:mod:user:pause", UserSet<kMod, &TSE::SetUserPause, &TSD::SetUserPause, IntArg>},
    {":signaling:tonesequential:encode:mod:user:pause?", UserQuery<kMod, &TSE::GetUserPause, AsIs<int>>},
    {":signaling:tonesequential:encode:af:user:freq", UserSet<kAf, &TSE::SetUserFreq, &TSD::SetUserFrequency, KhzArg>},
    {":signaling:tonesequential:encode:af:user:freq?", UserQuery<kAf, &TSE::GetUserFreq, ToKhz>},
    {":signaling:tonesequential:encode:af:user:dur", UserSet<kAf, &TSE::SetUserDur, &TSD::SetUserDuration, IntArg>},
    {":signaling:tonesequential:encode:af:user:dur?", UserQuery<kAf, &TSE::GetUserDur, AsIs<int>>},
    {":signaling:tonesequential:encode:af:user:pause", UserSet<kAf, &TSE::SetUserPause, &TSD::SetUserPause, IntArg>},
    {":signaling:tonesequential:encode:af:user:pause?", UserQuery<kAf, &TSE::GetUserPause, AsIs<int>>},
    {":signaling:tonesequential:encode:run", Run<g_ToneSequentialEncode>},
    {":signaling:tonesequential:encode:state?", RunState<g_ToneSequentialEncode>},
    // Tone sequential decoder
    {":signaling:tonesequential:decode:state", Set<g_ToneSequentialDecode, &TSD::SetState, IntArg>},
    {":signaling:tonesequential:decode:state?", ToneSeqDecodeStateQ},
    {":signaling:tonesequential:decode:source", Source<g_ToneSequentialDecode>},
    {":signaling:tonesequential:decode:source?", ToneSeqDecodeSourceQ},
    {":signaling:tonesequential:decode:idle", Set<g_ToneSequentialDecode, &TSD::SetIdle, WholeSecondsArg>},
    {":signaling:tonesequential:decode:idle?", ToneSeqDecodeIdleQ},
    {":signaling:tonesequential:decode:message?", Query<g_ToneSequentialDecode, &TSD::GetMessage>},
    {":signaling:tonesequential:decode:lastmessage?", Query<g_ToneSequentialDecode, &TSD::GetLastMessage>},
    {nullptr, nullptr},
};
// The count includes the terminating pair, so adding or removing a command means changing this
// number too.
static_assert(std::size(kTable) == 136);

}  // namespace

// The whole table is registered in one call, and RegisterRciTable's return value is passed back
// unchanged.
int RegisterSignalingRci(lua_State* L) { return RegisterRciTable(L, kTable); }
