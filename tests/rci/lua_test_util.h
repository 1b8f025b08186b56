// Small helpers for tests that drive an interpreter state directly.
#pragma once

#include <cstdio>
#include <string>

#include "rci/lua_api.h"

// Loads and runs a chunk; "" when it ran, else the error message ("?" when empty).
inline std::string RunLuaForTest(lua_State* L, const std::string& chunk) {
  int status = luaL_loadstring(L, chunk.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status == 0) return "";
  const char* message = lua_tostring(L, -1);
  std::string text = message != nullptr && *message != '\0' ? message : "?";
  lua_pop(L, 1);
  return text;
}

// The value of a global as text ("nil", "n:2", "s:abc").
inline std::string LuaGlobalText(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  std::string text;
  switch (lua_type(L, -1)) {
    case LUA_TNUMBER: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "n:%.14g", lua_tonumber(L, -1));
      text = buffer;
      break;
    }
    case LUA_TSTRING:
      text = std::string("s:") + lua_tostring(L, -1);
      break;
    default:
      text = lua_typename(L, lua_type(L, -1));
  }
  lua_pop(L, 1);
  return text;
}
