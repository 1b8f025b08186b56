// Setting the system clock.
//
// The instrument's clock follows the peer processor's clock. On the board the
// system time is set; the simulated instrument runs on a development host or
// a test machine whose clock is never changed, so there the request is only
// reported back to the caller.
#pragma once

#include <cstdint>

namespace platform {

enum ClockResult : int {
  kClockSet = 0,         // the system time was set
  kClockSimulated = 1,   // simulated instrument: the host clock was left alone
  kClockFailed = -1,     // the system refused (no permission, bad value)
};

// Sets the system time to `secondsSince1970`.
int SetSystemClock(int64_t secondsSince1970);

}  // namespace platform
