// The ordered list of RCI command tables: the one place that names every
// service's commands. Each new service adds its row in command_tables.cpp.
#pragma once

#include "rci/lua_api.h"

// Registers every command table in the fixed order.
void RegisterEngineCommandTables(lua_State* L);

// Installs RegisterEngineCommandTables as the list RciInit uses.
void InstallEngineCommandTables();
