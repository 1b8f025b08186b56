#include "rci/rci_registry.h"

#include <string>


namespace {

// Next free index of RciTable and of ScriptTable. They belong to the process,
// not to a state: RciInit sets both back to 1 for each new state.
int g_RciTableNext = 1;
int g_ScriptTableNext = 1;

// The function that registers every command table in its fixed order.
CommandTableList g_CommandTableList = nullptr;

// "<table>[n]" followed by `rest`.
std::string Row(const char* table, int n, const std::string& rest) {
  return std::string(table) + "[" + std::to_string(n) + "]" + rest;
}

void SetTempfunc(lua_State* L, lua_CFunction handler) {
  lua_pushcclosure(L, handler, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "tempfunc");
}

}  // namespace

int RunLuaChunk(lua_State* L, const char* chunk) {
  int status = luaL_loadstring(L, chunk);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) lua_pop(L, 1);
  return status;
}

int RegisterRciTable(lua_State* L, const RciTableEntry* table) {
  if (table == nullptr) return 0;
  for (const RciTableEntry* row = table; row->command != nullptr; ++row) {
    int n = g_RciTableNext;
    RunLuaChunk(L, Row("RciTable", n, " = {}").c_str());
    RunLuaChunk(L, Row("RciTable", n, "[1] = \"" + std::string(row->command) + "\"").c_str());
    SetTempfunc(L, row->handler);
    RunLuaChunk(L, Row("RciTable", n, "[2] = tempfunc").c_str());
    ++g_RciTableNext;
  }
  return 0;
}

int RegisterScriptTable(lua_State* L, const ScriptTableEntry* table) {
  if (table == nullptr) return 0;
  for (const ScriptTableEntry* row = table; row->name != nullptr; ++row) {
    int n = g_ScriptTableNext;
    RunLuaChunk(L, Row("ScriptTable", n, " = {}").c_str());
    RunLuaChunk(L, Row("ScriptTable", n, "[1] = \"" + std::string(row->name) + "\"").c_str());
    SetTempfunc(L, row->handler);
    RunLuaChunk(L, Row("ScriptTable", n, "[2] = tempfunc").c_str());
    if (row->alias != nullptr) RunLuaChunk(L, (std::string(row->alias) + " = tempfunc").c_str());
    ++g_ScriptTableNext;
  }
  return 0;
}

void SetCommandTableList(CommandTableList list) { g_CommandTableList = list; }

int RciInit(lua_State* L) {
  g_RciTableNext = 1;
  g_ScriptTableNext = 1;
  RunLuaChunk(L, "RciTable = {}");
  RunLuaChunk(L, "RciArgs = {}");
  RunLuaChunk(L, "ScriptTable = {}");

  if (g_CommandTableList != nullptr) g_CommandTableList(L);

  SetScreenGeometryGlobals(L);
  return 0;
}
