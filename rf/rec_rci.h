// The ":rec:" and ":agc:" RCI commands: each handler calls the receiver or
// the gain control directly on the RCI thread.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

extern const RciTableEntry g_RecRciTable[];

// Registers the table (58 rows); returns 0.
int RegisterRecRci(lua_State* L);
