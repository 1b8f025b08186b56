// Pieces the meters' command tables share.
#pragma once

#include "dsp/auto_range.h"
#include "meters/meter_record.h"
#include "rci/lua_api.h"

// Pushes a value as text in a record's number format; 1 (one result).
int PushMeterValue(lua_State* L, const METER_DISPLAY& record, float value);
// Pushes the text of a range table's limits; 1 (one result).
int PushRangeLimits(lua_State* L, const AUTO_RANGE& table);
