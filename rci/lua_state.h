// The one interpreter state of the engine and the lock around it.
//
// The RCI server thread, the status service's thread (the peer's lines) and
// the state reset all run chunks in g_LuaState. A lua_State is not safe for
// concurrent use, so every use holds LuaLock. The lock is recursive: a command
// handler running inside a chunk may run further chunks on the same thread.
#pragma once

#include <mutex>
#include <string>

#include "rci/lua_api.h"

extern lua_State* g_LuaState;

std::recursive_mutex& LuaLock();

// A new state as the engine sets it up: collector stopped, standard
// libraries, RciInit, at least 100 free stack slots, collector restarted.
// Null when there is no memory.
lua_State* CreateLuaState();

// Runs a Lua file (the dispatch script) in the state; 0 when it ran.
int RunLuaFile(lua_State* L, const std::string& path);
