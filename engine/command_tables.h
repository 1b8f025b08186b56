// The ordered list of RCI command tables: the one place that names every
// service's commands. Each new service adds its row in command_tables.cpp.
#pragma once

#include <span>

#include "rci/lua_api.h"

// One command table of the list: the name it goes by (its service) and the
// function that appends its rows to RciTable.
struct EngineCommandTable {
  const char* name;
  int (*registerRows)(lua_State* L);
};

// The command tables in their fixed registration order.
std::span<const EngineCommandTable> EngineCommandTables();

// Registers every command table in the fixed order.
void RegisterEngineCommandTables(lua_State* L);

// Installs RegisterEngineCommandTables as the list RciInit uses.
void InstallEngineCommandTables();
