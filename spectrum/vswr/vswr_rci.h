// The ":vswr:" command table.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

extern const RciTableEntry g_VswrRciTable[];

// Registers the table into RciTable.
int RegisterVswrRci(lua_State* L);
