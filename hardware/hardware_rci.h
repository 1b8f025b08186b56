// The RCI command tables of the hardware services and the argument reading
// their handlers share.
#pragma once

#include <cstdint>

#include "rci/lua_api.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

// The ":spi:" table (19 rows).
int RegisterSpiRci(lua_State* L);
// The ":param:" table (5 rows).
int RegisterParamRci(lua_State* L);

extern const RciTableEntry g_SpiRciTable[];
extern const RciTableEntry g_ParamRciTable[];

