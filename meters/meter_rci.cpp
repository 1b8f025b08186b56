/*
 * Formats a meter value, or a range table's limits, into a stack buffer and pushes the text as one
 * Lua string.
 */
#include "meters/meter_rci.h"

#include <cstdio>

int PushMeterValue(lua_State* L, const METER_DISPLAY& record, float value) {
  char text[64];
  std::snprintf(text, sizeof text, record.format, static_cast<double>(value));
  lua_pushstring(L, text);
  return 1;
}

int PushRangeLimits(lua_State* L, const AUTO_RANGE& table) {
  char text[AUTO_RANGE::kLimitsTextSize];
  table.GetLimitsText(text);
  lua_pushstring(L, text);
  return 1;
}
