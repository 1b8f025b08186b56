// Fuzz harness: a script chunk as a client would send it, compiled by the
// patched interpreter (the RCI statement grammar inside Lua) and run in a
// state with the standard libraries and the globals the statement uses
// (RciTable, RciArgs, ScriptTable), whose main_interp only takes the command
// and clears RciArgs: what a command does is its handler's affair, not the
// grammar's, and leaving out the rest of RciInit keeps each run short. Each input runs in a fresh state with bounded
// memory and a bounded number of instructions; the state has no os, io, debug
// or module loading, and no way to load precompiled chunks, so an input can
// reach the statement code but not the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rci/lua_api.h"

namespace {

constexpr size_t kMemoryLimit = 64u << 20;
constexpr int kInstructionLimit = 50000;
constexpr int kHookEvery = 1000;

struct Budget {
  size_t used = 0;
  int instructions = 0;
};
Budget g_budget;

void* BoundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<Budget*>(ud);
  if (newSize == 0) {
    std::free(block);
    budget->used -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && budget->used + (newSize - oldSize) > kMemoryLimit) return nullptr;
  void* grown = std::realloc(block, newSize);
  if (grown != nullptr) budget->used = budget->used - oldSize + newSize;
  return grown;
}

void CountInstructions(lua_State* L, lua_Debug*) {
  g_budget.instructions += kHookEvery;
  if (g_budget.instructions > kInstructionLimit) luaL_error(L, "instruction budget spent");
}

int TakeCommand(lua_State* L) {
  (void)lua_tostring(L, 1);
  lua_getglobal(L, "RciArgs");
  if (lua_istable(L, -1))
    for (int i = 1; i <= 16; ++i) {
      lua_rawgeti(L, -1, i);
      (void)lua_tostring(L, -1);
      lua_pop(L, 1);
    }
  lua_pop(L, 1);
  lua_newtable(L);
  lua_setglobal(L, "RciArgs");
  return 0;
}

void Remove(lua_State* L, const char* table, const char* name) {
  if (table == nullptr) {
    lua_pushnil(L);
    lua_setglobal(L, name);
    return;
  }
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Precompiled chunks are not what a client's text is compiled from.
  if (size > 0 && data[0] == LUA_SIGNATURE[0]) return 0;
  g_budget = Budget{};
  lua_State* L = lua_newstate(BoundedAlloc, &g_budget);
  if (L == nullptr) return 0;
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  for (const char* table : {"RciTable", "RciArgs", "ScriptTable"}) {
    lua_newtable(L);
    lua_setglobal(L, table);
  }
  lua_gc(L, LUA_GCRESTART, 0);
  for (const char* name : {"os", "io", "debug", "package", "require", "module", "dofile", "loadfile", "load",
                           "loadstring", "print"})
    Remove(L, nullptr, name);
  Remove(L, "string", "dump");
  lua_pushcfunction(L, TakeCommand);
  lua_setglobal(L, "main_interp");
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookEvery);

  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(L, 0, 0, 0);
  lua_close(L);
  return 0;
}
