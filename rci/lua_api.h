// The Lua C API (the engine's patched Lua 5.1) for the engine's C++ code.
#pragma once

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}
