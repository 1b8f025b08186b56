#include "rci/rci_instruction.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "rci/chunk_stop.h"
#include "rci/completion.h"
#include "rci/lua_api.h"
#include "rci/lua_hooks.h"

// Nothing here may own a resource across a Lua call: a Lua error leaves by
// longjmp and runs no destructor.

namespace {

bool IsText(lua_State* L, int index) {
  int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// The text of a string or number token, numbers as Lua writes them.
const char* TokenText(lua_State* L, int index, char* numberBuffer, size_t size) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    std::snprintf(numberBuffer, size, LUA_NUMBER_FMT, lua_tonumber(L, index));
    return numberBuffer;
  }
  return lua_tostring(L, index);
}

bool Append(char* text, size_t& length, const char* prefix, const char* piece) {
  size_t add = std::strlen(prefix) + std::strlen(piece);
  if (length + add > static_cast<size_t>(kRciCommandTextMax)) return false;
  std::memcpy(text + length, prefix, std::strlen(prefix));
  length += std::strlen(prefix);
  std::memcpy(text + length, piece, std::strlen(piece));
  length += std::strlen(piece);
  text[length] = '\0';
  return true;
}

enum class Built { Ok, TooLong, StarWithoutName };

// Joins the tokens at stack indices first .. first + count - 1 into `text`;
// a token that is neither a string nor a number ends the text.
Built BuildCommandText(lua_State* L, int first, int count, char* text) {
  size_t length = 0;
  text[0] = '\0';
  char number[64];
  char nextNumber[64];
  for (int k = 0; k < count; ++k) {
    int index = first + k;
    if (!IsText(L, index)) break;
    const char* token = TokenText(L, index, number, sizeof number);
    bool isString = lua_type(L, index) == LUA_TSTRING;
    bool ok;
    if (isString && std::strcmp(token, "?") == 0) {
      ok = Append(text, length, "", "?");
    } else if (isString && std::strcmp(token, "*") == 0) {
      // The star takes the next token with it: "*idn".
      if (k + 1 >= count || !IsText(L, index + 1)) return Built::StarWithoutName;
      ok = Append(text, length, "*", TokenText(L, index + 1, nextNumber, sizeof nextNumber));
      ++k;
    } else {
      ok = Append(text, length, ":", token);
    }
    if (!ok) return Built::TooLong;
  }
  return Built::Ok;
}

void Pause() {
  timespec left{0, static_cast<long>(kRciStatementPauseUs) * 1000};
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

extern "C" void luaRCI_execute(lua_State* L, int a, int b, int c) {
  WaitNeedSem();
  if (ChunkStopRequested()) luaL_error(L, "%s", kChunkStoppedText);

  // Register r of the running function is stack index r + 1.
  const int last = a + b + c;  // stack index of the statement's last register
  lua_settop(L, last);
  lua_checkstack(L, 40);
  const int firstToken = a + 1;
  const int firstArg = a + b + 1;

  if (b < 1 || !IsText(L, firstToken)) {
    std::printf("ERROR.  INITIAL NIL VALUE IN LUA STACK.\n");
    std::printf("We are supposed to have %d tokens and %d args.\n", b, c);
    std::fflush(stdout);
    return;
  }
  char text[kRciCommandTextMax + 1];
  switch (BuildCommandText(L, firstToken, b, text)) {
    case Built::Ok:
      break;
    case Built::TooLong:
      std::printf("ERROR.  RCI command longer than %d characters; not run.\n", kRciCommandTextMax);
      std::fflush(stdout);
      return;
    case Built::StarWithoutName:
      std::printf("ERROR.  RCI command '*' without a name; not run.\n");
      std::fflush(stdout);
      return;
  }

  // A NaN or an infinity is no setting of anything: the statement is not run,
  // and every value stays as it was. (A handler would turn it into a
  // frequency word, a count or an attenuator code.)
  for (int i = 1; i <= c; ++i) {
    const int index = firstArg + i - 1;
    if (lua_type(L, index) == LUA_TNUMBER && !std::isfinite(lua_tonumber(L, index))) {
      std::printf("ERROR.  RCI command %s: argument %d is not a finite number; not run.\n", text, i);
      std::fflush(stdout);
      lua_settop(L, last - 1);
      lua_pushnil(L);  // the statement's value
      return;
    }
  }

  if (c > 0) {
    lua_getglobal(L, "RciArgs");
    const int table = lua_gettop(L);
    for (int i = c; i >= 1; --i) {
      lua_pushinteger(L, i);
      lua_pushvalue(L, firstArg + i - 1);
      lua_settable(L, table);  // raises the usual error when RciArgs is no table
    }
  }

  lua_settop(L, a);
  // The command text travels as a string argument: no quote or backslash in it
  // can change the code that runs.
  lua_getglobal(L, "main_interp");
  lua_pushstring(L, text);
  if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);

  lua_settop(L, last - 1);
  lua_getglobal(L, "RciResult");  // into the statement's last register
  Pause();
}

extern "C" void luaRCI_growstack(int n) {
  std::printf("GROWING STACK HERE  n = %d\n", n);
  std::fflush(stdout);
}
