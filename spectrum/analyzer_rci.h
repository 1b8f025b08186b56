// The ":analyzer:" command table.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

extern const RciTableEntry g_AnalyzerRciTable[];

// Registers the table into RciTable.
int RegisterAnalyzerRci(lua_State* L);
