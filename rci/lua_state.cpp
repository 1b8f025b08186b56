#include "rci/lua_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "framework/stop_request.h"
#include "rci/chunk_stop.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

lua_State* g_LuaState = nullptr;

namespace {

std::atomic<size_t> g_memoryLimit{kDefaultLuaMemoryLimit};

// The memory account of one state. It lives as long as the state: the state's
// first block is allocated first and freed last (by lua_close), so the account
// goes with the free that brings it back to zero.
struct MemoryAccount {
  size_t used = 0;
  size_t limit = 0;
  bool ownedByState = false;
};

void* BoundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* account = static_cast<MemoryAccount*>(ud);
  if (block == nullptr) oldSize = 0;
  if (newSize == 0) {
    std::free(block);
    account->used -= oldSize;
    if (account->used == 0 && account->ownedByState) delete account;
    return nullptr;
  }
  if (newSize > oldSize && newSize - oldSize > account->limit - account->used) return nullptr;
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  account->used = account->used - oldSize + newSize;
  return moved;
}

int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message != nullptr ? message : "?");
  return 0;
}

// os.exit([status]) of a client's chunk, a peer's line or a script: the
// engine stops the one orderly way, as on SIGTERM, and exits with the status
// asked for (default 0). The C library's exit, which the standard os.exit
// calls, would run the process's exit handlers while every service thread
// still runs on the objects they free. The chunk (and every other) ends here.
int StopEngineExit(lua_State* L) {
  const int status = lua_isnoneornil(L, 1) ? 0 : TruncToInt32(luaL_checknumber(L, 1));
  std::printf("os.exit(%d): the engine stops\n", status);
  std::fflush(stdout);
  RequestStop(status);
  StopAllChunks();
  return luaL_error(L, "%s", kChunkStoppedText);
}

}  // namespace

std::recursive_mutex& LuaLock() {
  static std::recursive_mutex lock;
  return lock;
}

void SetLuaMemoryLimit(size_t bytes) { g_memoryLimit = bytes; }
size_t LuaMemoryLimit() { return g_memoryLimit.load(); }

size_t LuaMemoryInUse(lua_State* L) {
  void* ud = nullptr;
  if (lua_getallocf(L, &ud) != BoundedAlloc) return 0;
  return static_cast<MemoryAccount*>(ud)->used;
}

lua_State* CreateLuaState() {
  auto* account = new MemoryAccount;
  account->limit = g_memoryLimit.load();
  lua_State* L = lua_newstate(BoundedAlloc, account);
  if (L == nullptr) {
    delete account;  // whatever was allocated has been freed again
    return nullptr;
  }
  account->ownedByState = true;
  lua_atpanic(L, Panic);
  InstallChunkStopHook(L);
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  lua_getglobal(L, "os");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "exit");
    const bool hasExit = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (hasExit) {
      lua_pushcfunction(L, StopEngineExit);
      lua_setfield(L, -2, "exit");
    }
  }
  lua_pop(L, 1);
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
