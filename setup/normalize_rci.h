// The ":normalize:" RCI commands: start, stop and watch the normalisation
// procedures and recall table 23.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

extern const RciTableEntry g_NormalizeRciTable[];

// Registers the ":normalize:" table (5 rows); returns 0.
int RegisterNormalizeRci(lua_State* L);
