/*
 * Sends script output to the peer's console. print converts each argument through the script's own
 * tostring, while io.write formats numbers itself. Both hand every piece to SendScriptText, which
 * splits long texts into GENERAL_PRINT messages.
 */
#include "rci/script_output.h"

#include <cstdio>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "rci/lua_api.h"
#include "rci/lua_hooks.h"

// Nothing here may own a resource across a Lua call: a Lua error leaves by
// longjmp and runs no destructor.

void SendScriptText(const char* text, size_t length) {
  DISPATCHERTOOL toPeer(1);
  char piece[kScriptPrintPieceMax + 1];
  do {
    // A 9000-byte text goes out as pieces of 4095, 4095 and 810 bytes. Because the loop is a
    // do-while, a length of 0 still sends one empty piece.
    size_t n = length < kScriptPrintPieceMax ? length : kScriptPrintPieceMax;
    std::memcpy(piece, text, n);
    piece[n] = '\0';
    toPeer.SendMsg_1string(cmd::GENERAL_PRINT, piece);
    text += n;
    length -= n;
  } while (length > 0);
}

extern "C" int luaRCI_print(lua_State* L) {
  int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    // tostring stays at the top of the stack and a copy is called for each argument; the result is
    // popped after sending, so the stack is back to its starting shape before the next argument.
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t length = 0;
    const char* s = lua_tolstring(L, -1, &length);
    if (s == nullptr) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    if (i > 1) SendScriptText("\t", 1);
    SendScriptText(s, length);
    lua_pop(L, 1);
  }
  SendScriptText("\n", 1);
  return 0;
}

extern "C" int luaRCI_iowrite(lua_State* L) {
  int n = lua_gettop(L);
  for (int arg = 1; arg <= n; ++arg) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
      char number[64];
      // Numbers use the interpreter's own number format.
      int length = std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, arg));
      SendScriptText(number, static_cast<size_t>(length));
    } else {
      size_t length = 0;
      const char* s = luaL_checklstring(L, arg, &length);
      SendScriptText(s, length);
    }
  }
  // io.write reports success with true after the last piece is sent.
  lua_pushboolean(L, 1);
  return 1;
}
