// The one interpreter state of the engine and the lock around it.
//
// The RCI server thread, the thread of the peer's lines and the state reset
// all run chunks in g_LuaState. A lua_State is not safe for concurrent use, so
// every use holds LuaLock. The lock is recursive: a command handler running
// inside a chunk may run further chunks on the same thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "rci/lua_api.h"

extern lua_State* g_LuaState;

std::recursive_mutex& LuaLock();

// A new state as the engine sets it up: collector stopped, standard
// libraries, RciInit, at least 100 free stack slots, collector restarted. Its
// memory is bounded (LuaMemoryLimit, taken when it is made): past the bound an
// allocation fails and the script gets Lua's "not enough memory" error. Its
// chunks can be stopped (rci/chunk_stop.h). Null when there is no memory.
lua_State* CreateLuaState();

// The memory bound of the states made from now on, in bytes.
constexpr size_t kDefaultLuaMemoryLimit = 256u << 20;
void SetLuaMemoryLimit(size_t bytes);
size_t LuaMemoryLimit();
// The bytes a state made by CreateLuaState holds now.
size_t LuaMemoryInUse(lua_State* L);

// Runs a Lua file (the dispatch script) in the state; 0 when it ran.
int RunLuaFile(lua_State* L, const std::string& path);
