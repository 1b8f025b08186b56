// The ":gen:" commands: they call the generator worker directly on the RCI thread.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

extern const RciTableEntry g_GenRciTable[];

// Registers the ":gen:" table (60 rows); returns 0.
int RegisterGenRci(lua_State* L);
