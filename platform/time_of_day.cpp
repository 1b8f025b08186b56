/*
 * Returns the wall-clock time from gettimeofday unless a test has installed its own clock
 * function, which is swapped atomically and checked on every call.
 */
#include "platform/time_of_day.h"

#include <sys/time.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<TimeOfDayFunction> g_clock{nullptr};
}  // namespace

TimeOfDay NowTimeOfDay() {
  if (TimeOfDayFunction f = g_clock.load()) return f();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return TimeOfDay{static_cast<int64_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}

TimeOfDayFunction SetTimeOfDayFunction(TimeOfDayFunction function) { return g_clock.exchange(function); }

}  // namespace platform
