// What the meters' command tables share: a value answered as text in a
// display record's number format.
#pragma once

#include "meters/meter_record.h"
#include "rci/lua_api.h"

// Pushes `v` printed with `record`'s format; returns 1 (one result).
int PushMeterFormatted(lua_State* L, const METER_DISPLAY& record, float v);
