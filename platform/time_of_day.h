// The time-of-day clock (wall-clock seconds and microseconds since 1970).
//
// Code that acts on whole seconds of the time of day (the packet recorders
// start and stop on them) reads the clock here, so that a test can install a
// clock of its own and step it.
#pragma once

#include <cstdint>

namespace platform {

struct TimeOfDay {
  int64_t seconds = 0;
  int32_t micros = 0;  // 0 .. 999999
};

// The current time of day, through the installed clock function.
TimeOfDay NowTimeOfDay();

using TimeOfDayFunction = TimeOfDay (*)();

// Installs the clock function; null restores the system clock. Returns the
// function installed before (null for the system clock).
TimeOfDayFunction SetTimeOfDayFunction(TimeOfDayFunction function);

}  // namespace platform
