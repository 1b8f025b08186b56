// The RCI command tables of the hardware services and the argument reading
// their handlers share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

// The ":spi:" table (19 rows).
int RegisterSpiRci(lua_State* L);
// The ":param:" table (5 rows).
int RegisterParamRci(lua_State* L);

extern const RciTableEntry g_SpiRciTable[];
extern const RciTableEntry g_ParamRciTable[];

// Reads RciArgs[n] as the handlers do ("temparg = RciArgs[n]") and converts
// it to a whole number (fractions are cut, as a C conversion does). False when
// the argument is missing or not a number; the stack is left as it was.
inline bool RciIntArg(lua_State* L, int n, int64_t* out) {
  char chunk[40];
  std::snprintf(chunk, sizeof chunk, "temparg = RciArgs[%d]", n);
  RunLuaChunk(L, chunk);
  lua_getglobal(L, "temparg");
  bool ok = lua_isnumber(L, -1) != 0;
  lua_Number v = ok ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 1);
  if (!ok || !std::isfinite(v) || v < -9.2e18 || v > 9.2e18) return false;
  *out = static_cast<int64_t>(v);
  return true;
}
