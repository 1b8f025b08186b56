/*
 * Each reader fetches its argument through PushRciArg, which runs a chunk assigning the global
 * temparg and then pushes it. Each reader pops the value it pushed, so the stack is left as it
 * was. Out-of-range or missing values fall back to a fixed result instead of raising.
 */
#include "rci/rci_args.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rci/rci_registry.h"

void PushRciArg(lua_State* L, int n) {
  char chunk[40];
  // 40 bytes hold the chunk text even for the widest int, which makes 30 characters.
  std::snprintf(chunk, sizeof chunk, "temparg = RciArgs[%d]", n);
  RunLuaChunk(L, chunk);
  lua_getglobal(L, "temparg");
}

bool RciIntArg(lua_State* L, int n, int64_t* out) {
  PushRciArg(L, n);
  bool ok = lua_isnumber(L, -1) != 0;
  lua_Number v = ok ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 1);
  // The ±9.2e18 bounds stay inside int64's range of about ±9.22e18, so the cast below is defined.
  if (!ok || !std::isfinite(v) || v < -9.2e18 || v > 9.2e18) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

int32_t RciInt32Arg(lua_State* L, int n) {
  PushRciArg(L, n);
  int32_t value = lua_isnumber(L, -1) ? TruncToInt32(lua_tonumber(L, -1)) : 0;
  lua_pop(L, 1);
  return value;
}

double RciNumberArg(lua_State* L, int n) {
  PushRciArg(L, n);
  double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
  lua_pop(L, 1);
  return std::isfinite(value) ? value : 0.0;
}

int RciPushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

uint32_t RciWordArg(lua_State* L, int n, bool* valid) {
  PushRciArg(L, n);
  uint32_t value = 0;
  bool ok = false;
  if (lua_isnumber(L, -1)) {
    // Example: -1.7 truncates to -1 and becomes 0xFFFFFFFF. 4294967296 and -2147483649 both fail,
    // giving 0 with valid false.
    lua_Number d = std::trunc(lua_tonumber(L, -1));
    if (d >= 0 && d <= 4294967295.0) {
      value = static_cast<uint32_t>(d);
      ok = true;
    } else if (d < 0 && d >= -2147483648.0) {
      value = static_cast<uint32_t>(static_cast<int32_t>(d));
      ok = true;
    }
  }
  lua_pop(L, 1);
  if (valid != nullptr) *valid = ok;
  return value;
}

void RciTextArg(lua_State* L, int n, char* out, size_t size) {
  PushRciArg(L, n);
  size_t length = 0;
  const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
  if (text == nullptr) length = 0;
  // Example: size 8 with the text "abcdefghij" stores "abcdefg". A size of 1 always gives an empty
  // text.
  if (length > size - 1) length = size - 1;
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
  lua_pop(L, 1);
}
