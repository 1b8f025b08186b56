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

namespace {

// The three chunks of one row, run as they are written.
void RegisterRowByChunks(lua_State* L, int n, const RciTableEntry& row) {
  RunLuaChunk(L, Row("RciTable", n, " = {}").c_str());
  RunLuaChunk(L, Row("RciTable", n, "[1] = \"" + std::string(row.command) + "\"").c_str());
  SetTempfunc(L, row.handler);
  RunLuaChunk(L, Row("RciTable", n, "[2] = tempfunc").c_str());
}

// Whether a command text reads the same inside a Lua string literal.
bool LiteralAsIs(const char* text) {
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == '\\' || *c == '"' || *c == '\n' || *c == '\r') return false;
  return true;
}

// The rows' chunks leave exactly this behind: RciTable[n] = {text, handler}
// and the global tempfunc holding the handler. Parsing three chunks per row
// is most of the registration's cost, so a plain RciTable gets the same
// entries directly; a row whose text a literal would change still runs its
// chunks. Runs protected (lua_cpcall): a failed allocation stops it.
int RegisterRowsDirectly(lua_State* L) {
  const auto* table = static_cast<const RciTableEntry*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_getfield(L, LUA_GLOBALSINDEX, "RciTable");
  for (const RciTableEntry* row = table; row->command != nullptr; ++row) {
    const int n = g_RciTableNext;
    if (LiteralAsIs(row->command)) {
      lua_createtable(L, 2, 0);
      lua_pushstring(L, row->command);
      lua_rawseti(L, -2, 1);
      SetTempfunc(L, row->handler);
      lua_getfield(L, LUA_GLOBALSINDEX, "tempfunc");
      lua_rawseti(L, -2, 2);
      lua_rawseti(L, -2, n);
    } else {
      RegisterRowByChunks(L, n, *row);
    }
    ++g_RciTableNext;
  }
  lua_settop(L, 0);
  return 0;
}

// RciTable is a table without a metatable, where a raw store is what the
// chunks' assignment does.
bool PlainRciTable(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "RciTable");
  bool plain = lua_istable(L, -1) != 0;
  if (plain && lua_getmetatable(L, -1) != 0) {
    plain = false;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return plain;
}

}  // namespace

int RegisterRciTable(lua_State* L, const RciTableEntry* table) {
  if (table == nullptr) return 0;
  const RciTableEntry* row = table;
  if (PlainRciTable(L)) {
    const int first = g_RciTableNext;
    if (lua_cpcall(L, RegisterRowsDirectly, const_cast<RciTableEntry*>(table)) == 0) return 0;
    lua_pop(L, 1);
    // Out of memory part way: the rest goes the slow way, each row failing on its own.
    row += g_RciTableNext - first;
  }
  for (; row->command != nullptr; ++row) {
    RegisterRowByChunks(L, g_RciTableNext, *row);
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
