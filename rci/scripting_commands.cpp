#include "rci/scripting_commands.h"

#include <semaphore.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "rci/chunk_stop.h"
#include "rci/completion.h"
#include "rci/rci_args.h"
#include "rci/lua_interp.h"
#include "rci/rci_client.h"

// Nothing here may own a resource across a Lua call: a Lua error leaves by
// longjmp and runs no destructor. Texts live in fixed arrays on the stack, and
// no lock or heap object is held while the interpreter runs.

namespace {

constexpr int32_t kToPeer = 1;

// A text argument between double quotes; the text is cut so that both quotes fit.
void QuotedTextArg(lua_State* L, int n, char (&out)[kScriptingTextBytes]) {
  char text[kScriptingTextBytes - 2];
  RciTextArg(L, n, text, sizeof text);
  std::snprintf(out, sizeof out, "\"%s\"", text);
}

uint32_t TextBytes(const char* text) { return static_cast<uint32_t>(std::strlen(text) + 1); }

// The peer's answer texts. Answers come only on request, so any post left
// from an earlier exchange (an answer that came after its wait gave up) is
// dropped before a request goes out.
void DropStaleReplies(sem_t* sem) {
  while (sem_trywait(sem) == 0) {
  }
}

// Waits for the answer to the request `code` (at most NeedSemTimeoutMs) and
// copies it into `out`. False, with an empty text, when it did not come.
bool WaitReply(sem_t* sem, uint32_t code, char (&out)[kLuaReplyTextBytes]) {
  int timeoutMs = NeedSemTimeoutMs();
  if (WaitPeerAnswer(sem) != 0) {
    std::printf("RCI: no answer to command 0x%X within %d ms; going on without it\n",
                static_cast<unsigned>(code), timeoutMs);
    std::fflush(stdout);
    out[0] = '\0';
    return false;
  }
  CopyLuaReplyText(out, sizeof out);
  return true;
}

// Sends a request whose answer comes back on `sem`, after arming `code`.
template <typename SendFn>
bool Ask(uint32_t code, sem_t* sem, SendFn send, char (&answer)[kLuaReplyTextBytes]) {
  needSem(code);
  DropStaleReplies(sem);
  send(DISPATCHERTOOL(kToPeer));
  return WaitReply(sem, code, answer);
}

// ---- message commands, one shape each ----

// No payload; `Arms` says whether the hand-off waits for the code.
template <uint32_t Code, bool Arms>
int NoPayload(lua_State*) {
  if (Arms) needSem(Code);
  DISPATCHERTOOL(kToPeer).SendMsg(Code);
  return 0;
}

// int + text: argument 1, argument 2 (quoted when `Quoted`); armed.
template <uint32_t Code, bool Quoted>
int IntAndText(lua_State* L) {
  int32_t a = RciInt32Arg(L, 1);
  char text[kScriptingTextBytes];
  if (Quoted)
    QuotedTextArg(L, 2, text);
  else
    RciTextArg(L, 2, text, sizeof text);
  needSem(Code);
  DISPATCHERTOOL(kToPeer).SendMsg_2int_1string(Code, a, TextBytes(text), text);
  return 0;
}

// text: argument 1 (quoted when `Quoted`); armed.
template <uint32_t Code, bool Quoted>
int TextOnly(lua_State* L) {
  char text[kScriptingTextBytes];
  if (Quoted)
    QuotedTextArg(L, 1, text);
  else
    RciTextArg(L, 1, text, sizeof text);
  needSem(Code);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(Code, text);
  return 0;
}

// 2 ints + text: arguments 1, 2, 3; streamed without a hand-off.
template <uint32_t Code>
int DrawAt(lua_State* L) {
  int32_t x = RciInt32Arg(L, 1);
  int32_t y = RciInt32Arg(L, 2);
  char text[kScriptingTextBytes];
  RciTextArg(L, 3, text, sizeof text);
  DISPATCHERTOOL(kToPeer).SendMsg_2int_1uint_1string(Code, x, y, TextBytes(text), text);
  return 0;
}

// ints 8: arguments 1 to 5, then three zero words; armed.
template <uint32_t Code>
int FiveInts(lua_State* L) {
  int32_t a[5];
  for (int i = 0; i < 5; ++i) a[i] = RciInt32Arg(L, i + 1);
  needSem(Code);
  DISPATCHERTOOL(kToPeer).SendMsg_8int(Code, a[0], a[1], a[2], a[3], a[4], 0, 0, 0);
  return 0;
}

// The idle commands: the peer answers with a chunk, run here in the caller's state.
template <int32_t Mode>
int EventIdle(lua_State* L) {
  char answer[kLuaReplyTextBytes];
  if (Ask(cmd::GENERAL_SCRIPT_EVENT_IDLE, &g_LuaReplySemA,
          [](DISPATCHERTOOL tool) { tool.SendMsg_1int(cmd::GENERAL_SCRIPT_EVENT_IDLE, Mode); }, answer))
    RunLuaChunk(L, answer);  // a chunk that fails to load or run is ignored
  return 0;
}

// The key queries: the answer read as an integer.
template <uint32_t Code>
int KeyQuery(lua_State* L) {
  char answer[kLuaReplyTextBytes];
  Ask(Code, &g_LuaReplySemA, [](DISPATCHERTOOL tool) { tool.SendMsg(Code); }, answer);
  lua_pushnumber(L, static_cast<lua_Number>(ScriptingKeyValue(answer)));
  return 1;
}

// ---- the rows that do not fit a shape ----

int ScriptLogPrint(lua_State* L) {
  char text[kScriptingTextBytes];
  RciTextArg(L, 1, text, sizeof text);
  WriteToLastClient(text, std::strlen(text));
  return 0;
}

int RciCmd(lua_State*) {
  WriteToLastClient(kRciCmdText, std::strlen(kRciCmdText));
  return 0;
}

int RciResp(lua_State*) {
  WriteToLastClient(kRciRespText, std::strlen(kRciRespText));
  return 0;
}

int Sleep(lua_State* L) {
  int64_t us = ScriptingSleepMicroseconds(RciInt32Arg(L, 1));
  // A stopped chunk (shutdown, its client gone) does not sleep on.
  if (us > 0 && !SleepUnlessStopped(us)) return luaL_error(L, "%s", kChunkStoppedText);
  return 0;
}

int Alarm(lua_State* L) {
  int32_t a = RciInt32Arg(L, 1);
  needSem(cmd::GENERAL_SCRIPT_ALARM);
  DISPATCHERTOOL(kToPeer).SendMsg_1int(cmd::GENERAL_SCRIPT_ALARM, a);
  return 0;
}

int ScriptScreen(lua_State*) {
  TRACE_PRINT("IN SCRIPT SCREEN\n");
  needSem(cmd::GENERAL_SHOW_SCREEN);
  DISPATCHERTOOL(kToPeer).SendMsg(cmd::GENERAL_SCRIPT_SCREEN);
  return 0;
}

int Rs232Config(lua_State* L) {
  int32_t a[8];
  for (int i = 0; i < 8; ++i) a[i] = RciInt32Arg(L, i + 1);
  needSem(cmd::GENERAL_SCRIPT_RS232_CONFIG);
  DISPATCHERTOOL(kToPeer).SendMsg_8int(cmd::GENERAL_SCRIPT_RS232_CONFIG, a[0], a[1], a[2], a[3], a[4], a[5],
                                        a[6], a[7]);
  return 0;
}

int Rs232PaceWrite(lua_State* L) {
  char text[kScriptingTextBytes];
  QuotedTextArg(L, 1, text);
  int32_t pace = RciInt32Arg(L, 2);
  needSem(cmd::GENERAL_SCRIPT_RS232_PACEWRITE);
  DISPATCHERTOOL(kToPeer).SendMsg_2int_1string(cmd::GENERAL_SCRIPT_RS232_PACEWRITE, pace, TextBytes(text), text);
  return 0;
}

int Rs232ReadSize(lua_State* L) {
  char answer[kLuaReplyTextBytes];
  Ask(cmd::GENERAL_SCRIPT_RS232_READSIZE, &g_LuaReplySemB,
      [](DISPATCHERTOOL tool) { tool.SendMsg_1int(cmd::GENERAL_SCRIPT_RS232_READSIZE, 0); }, answer);
  lua_pushstring(L, answer);
  return 1;
}

int Rs232Read(lua_State* L) {
  int32_t count = RciInt32Arg(L, 1);
  char answer[kLuaReplyTextBytes];
  Ask(cmd::GENERAL_SCRIPT_RS232_READ, &g_LuaReplySemB,
      [count](DISPATCHERTOOL tool) { tool.SendMsg_1int(cmd::GENERAL_SCRIPT_RS232_READ, count); }, answer);
  lua_pushstring(L, answer);
  return 1;
}

int Rs232Wait(lua_State* L) {
  char text[kScriptingTextBytes];
  RciTextArg(L, 1, text, sizeof text);
  int32_t a2 = RciInt32Arg(L, 2);
  int32_t a3 = RciInt32Arg(L, 3);
  char answer[kLuaReplyTextBytes];
  Ask(cmd::GENERAL_SCRIPT_RS232_WAIT, &g_LuaReplySemB,
      [&](DISPATCHERTOOL tool) {
        tool.SendMsg_2int_1uint_1string(cmd::GENERAL_SCRIPT_RS232_WAIT, a2, a3, TextBytes(text), text);
      },
      answer);
  lua_pushstring(L, answer);
  return 1;
}

// Open and close bound an exchange on the serial port. Semaphore B lives for
// the whole process (created once at start): open and close only drop any
// answer left from an earlier exchange, so a query outside a span waits its
// bounded time instead of touching a semaphore that does not exist.
int Rs232Open(lua_State*) {
  needSem(cmd::GENERAL_SCRIPT_RS232_OPEN);
  DISPATCHERTOOL(kToPeer).SendMsg(cmd::GENERAL_SCRIPT_RS232_OPEN);
  DropStaleReplies(&g_LuaReplySemB);
  return 0;
}

int Rs232Close(lua_State*) {
  needSem(cmd::GENERAL_SCRIPT_RS232_CLOSE);
  DISPATCHERTOOL(kToPeer).SendMsg(cmd::GENERAL_SCRIPT_RS232_CLOSE);
  DropStaleReplies(&g_LuaReplySemB);
  return 0;
}

int EntryIdle(lua_State* L) {
  int32_t a1 = RciInt32Arg(L, 1);
  int32_t a2 = RciInt32Arg(L, 2);
  int32_t a3 = RciInt32Arg(L, 3);
  char answer[kLuaReplyTextBytes];
  Ask(cmd::GENERAL_SCRIPT_ENTRY_IDLE, &g_LuaReplySemA,
      [&](DISPATCHERTOOL tool) { tool.SendMsg_3int(cmd::GENERAL_SCRIPT_ENTRY_IDLE, a1, a2, a3); }, answer);
  lua_pushstring(L, answer);
  return 1;
}

int ImageBuffer(lua_State* L) {
  int32_t a1 = RciInt32Arg(L, 1);
  int32_t a2 = RciInt32Arg(L, 2);
  int32_t a3 = RciInt32Arg(L, 3);
  char text[kScriptingTextBytes];
  RciTextArg(L, 4, text, sizeof text);
  DISPATCHERTOOL(kToPeer).SendMsg_3int_1uint_1string(cmd::GENERAL_SCRIPT_IMAGE_BUFFER, a1, a2, a3,
                                                     TextBytes(text), text);
  return 0;
}

}  // namespace

const RciTableEntry ScriptingRciTable[] = {
    {":scripting:dialog:create", NoPayload<cmd::GENERAL_SCRIPT_DIALOG_CREATE, true>},
    {":scripting:dialog:close", NoPayload<cmd::GENERAL_SCRIPT_DIALOG_CLOSE, true>},
    {":scripting:softkey:label", IntAndText<cmd::GENERAL_SCRIPT_SOFTKEY_LABEL, false>},
    {":scripting:softkey:clear", NoPayload<cmd::GENERAL_SCRIPT_SOFTKEY_CLEAR, true>},
    {":scripting:event:enable", IntAndText<cmd::GENERAL_SCRIPT_EVENT_ENABLE, false>},
    {":scripting:event:idle", EventIdle<0>},
    {":scripting:event:idle:dcib", EventIdle<1>},
    {":scripting:getkey?", KeyQuery<cmd::GENERAL_SCRIPT_GETKEY>},
    {":scripting:checkkey?", KeyQuery<cmd::GENERAL_SCRIPT_CHECKKEY>},
    {":scripting:log:print", ScriptLogPrint},
    {":scripting:rci:cmd", RciCmd},
    {":scripting:rci:resp", RciResp},
    {":scripting:sleep", Sleep},
    {":scripting:alarm", Alarm},
    {":scripting:meter:clear", TextOnly<cmd::GENERAL_SCRIPT_METER_CLEAR, true>},
    {":scripting:meter:place", IntAndText<cmd::GENERAL_SCRIPT_METER_PLACE, true>},
    {":scripting:meter:enable", NoPayload<cmd::GENERAL_SCRIPT_METER_ENABLE, true>},
    {":scripting:exit", NoPayload<cmd::GENERAL_SCRIPT_EXIT, true>},
    {":scripting:screen", ScriptScreen},
    {":scripting:screen:print", DrawAt<cmd::GENERAL_SCRIPT_PRINT>},
    {":scripting:screen:print:invert", DrawAt<cmd::GENERAL_SCRIPT_PRINT_INVERT>},
    {":scripting:screen:rectangle", FiveInts<cmd::GENERAL_SCRIPT_RECTANGLE>},
    {":scripting:screen:box", FiveInts<cmd::GENERAL_SCRIPT_BOX>},
    {":scripting:rs232:config", Rs232Config},
    {":scripting:rs232:write", TextOnly<cmd::GENERAL_SCRIPT_RS232_WRITE, true>},
    {":scripting:rs232:stringwrite", TextOnly<cmd::GENERAL_SCRIPT_RS232_STRINGWRITE, false>},
    {":scripting:rs232:pacewrite", Rs232PaceWrite},
    {":scripting:rs232:readsize?", Rs232ReadSize},
    {":scripting:rs232:read?", Rs232Read},
    {":scripting:rs232:wait?", Rs232Wait},
    {":scripting:rs232:open", Rs232Open},
    {":scripting:rs232:close", Rs232Close},
    {":scripting:entry:idle", EntryIdle},
    {":scripting:screen:image", DrawAt<cmd::GENERAL_SCRIPT_IMAGE>},
    {":scripting:screen:image:noinvert", DrawAt<cmd::GENERAL_SCRIPT_IMAGE_NOINVERT>},
    {":scripting:screen:image:fast", DrawAt<cmd::GENERAL_SCRIPT_IMAGE_FAST>},
    {":scripting:screen:image:fast:noinvert", DrawAt<cmd::GENERAL_SCRIPT_IMAGE_FAST_NOINVERT>},
    {":scripting:screen:image:buffer", ImageBuffer},
    {":scripting:screen:image:prerender", NoPayload<cmd::GENERAL_SCRIPT_IMAGE_PRERENDER, false>},
    {":scripting:screen:image:render", NoPayload<cmd::GENERAL_SCRIPT_IMAGE_RENDER, false>},
    {":scripting:screen:save", TextOnly<cmd::GENERAL_SCRIPT_SCREEN_SAVE, false>},
    {nullptr, nullptr},
};

int RegisterScriptingRci(lua_State* L) { return RegisterRciTable(L, ScriptingRciTable); }

int64_t ScriptingSleepMicroseconds(int32_t ms) {
  if (ms < 0) return 0;
  if (ms <= 1000) return static_cast<int64_t>(ms) * 1000;
  if (ms <= 60000) return static_cast<int64_t>(ms / 1000) * 1000000;
  return 60 * 1000000LL;
}

int32_t ScriptingKeyValue(const char* text) {
  long value = std::strtol(text != nullptr ? text : "", nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
