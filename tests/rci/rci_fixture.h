// An interpreter state set up as the engine sets it up (standard libraries,
// RciInit), whose main_interp records every command it is given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"
#include "engine/command_tables.h"

// One call of main_interp: the command text and RciArgs as "n:<number>",
// "s:<string>" or "<type name>" texts.
struct RecordedCall {
  std::string text;
  std::vector<std::string> args;
  bool operator==(const RecordedCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
  out << "{\"" << call.text << "\"";
  for (const auto& a : call.args) out << ", " << a;
  return out << "}";
}

class LuaFixture : public testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    InstallEngineCommandTables();
    RciInit(L);
    lua_gc(L, LUA_GCRESTART, 0);
    calls_ = &calls;
    lua_pushcfunction(L, Record);
    lua_setglobal(L, "main_interp");
  }
  void TearDown() override {
    if (L != nullptr) lua_close(L);
    calls_ = nullptr;
  }

  // Loads and runs a chunk; "" when it ran, else the error message.
  std::string Run(const std::string& chunk) {
    int status = luaL_loadstring(L, chunk.c_str());
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status == 0) return "";
    std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return message.empty() ? "?" : message;
  }

  // The value of a Lua expression as text ("nil", "n:2", "s:abc", ...).
  std::string Eval(const std::string& expression) {
    std::string chunk = "return " + expression;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      std::string message = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + message;
    }
    std::string text = Describe(L, -1);
    lua_pop(L, 1);
    return text;
  }

  static std::string Describe(lua_State* L, int index) {
    switch (lua_type(L, index)) {
      case LUA_TNUMBER: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "n:%.14g", lua_tonumber(L, index));
        return buffer;
      }
      case LUA_TSTRING:
        return std::string("s:") + lua_tostring(L, index);
      default:
        return lua_typename(L, lua_type(L, index));
    }
  }

  // main_interp: records the command and the arguments, lets a test hook act
  // on the command, then clears RciArgs as the dispatch functions do.
  static int Record(lua_State* L) {
    RecordedCall call;
    call.text = lua_tostring(L, 1) != nullptr ? lua_tostring(L, 1) : "<none>";
    lua_getglobal(L, "RciArgs");
    if (lua_istable(L, -1)) {
      for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        bool present = !lua_isnil(L, -1);
        if (present) call.args.push_back(Describe(L, -1));
        lua_pop(L, 1);
        if (!present) break;
      }
    }
    lua_pop(L, 1);
    if (calls_ != nullptr) calls_->push_back(call);
    lua_getglobal(L, "on_command");
    if (lua_isfunction(L, -1)) {
      lua_pushstring(L, call.text.c_str());
      if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);  // no longjmp past this frame
    } else {
      lua_pop(L, 1);
    }
    lua_newtable(L);
    lua_setglobal(L, "RciArgs");
    return 0;
  }

  lua_State* L = nullptr;
  std::vector<RecordedCall> calls;
  static inline std::vector<RecordedCall>* calls_ = nullptr;
};
