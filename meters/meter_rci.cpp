#include "meters/meter_rci.h"

#include <cstdio>

int PushMeterFormatted(lua_State* L, const METER_DISPLAY& record, float v) {
  char text[64];
  std::snprintf(text, sizeof text, record.format, static_cast<double>(v));
  lua_pushstring(L, text);
  return 1;
}
