/*
 * Sets CLOCK_REALTIME to whole seconds, with nanoseconds zero, on the board only. The simulated
 * side leaves the host clock alone.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/platform.h"

namespace platform {

int SetSystemClock(int64_t secondsSince1970) {
  if (IsSimulated()) return kClockSimulated;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secondsSince1970);
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? kClockSet : kClockFailed;
}

}  // namespace platform
