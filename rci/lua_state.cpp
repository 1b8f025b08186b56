#include "rci/lua_state.h"

#include "rci/rci_registry.h"

lua_State* g_LuaState = nullptr;

std::recursive_mutex& LuaLock() {
  static std::recursive_mutex lock;
  return lock;
}

lua_State* CreateLuaState() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  RciInit(L);
  // Keep at least 100 free stack slots.
  lua_checkstack(L, 100);
  lua_gc(L, LUA_GCRESTART, 0);
  return L;
}

int RunLuaFile(lua_State* L, const std::string& path) {
  int status = luaL_loadfile(L, path.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) lua_pop(L, 1);
  return status;
}
