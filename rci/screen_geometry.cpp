/*
 * Sets a script state's screen-layout globals by running one Lua chunk per assignment. The fixed
 * sizes run first, since Y_LEN and every position expression read them. Then come X0_POS to
 * X40_POS, Y0_POS to Y17_POS and nine anchor bit values.
 */
#include <cstdio>

#include "rci/rci_registry.h"

int SetScreenGeometryGlobals(lua_State* L) {
  static const char* const kFixed[] = {
      "MAX_XPIX = 320", "MAX_YPIX = 240", "MAX_X = 40", "MAX_Y = 17", "X_LEN = 8", "Y_LEN = MAX_YPIX/MAX_Y",
  };
  for (const char* chunk : kFixed) RunLuaChunk(L, chunk);
  char chunk[64];
  for (int i = 0; i <= 40; ++i) {
    std::snprintf(chunk, sizeof chunk, "X%d_POS = X_LEN*%d", i, i);
    RunLuaChunk(L, chunk);
  }
  for (int i = 0; i <= 17; ++i) {
    std::snprintf(chunk, sizeof chunk, "Y%d_POS = Y_LEN*%d", i, i);
    RunLuaChunk(L, chunk);
  }
  static const char* const kAnchors[] = {
      "NW = 1", "NORTH = 2", "NE = 4", "WEST = 8", "CENTER = 16", "EAST = 32", "SW = 64", "SOUTH = 128", "SE = 256",
  };
  for (const char* anchor : kAnchors) RunLuaChunk(L, anchor);
  return 0;
}
