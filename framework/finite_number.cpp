/*
 * Turns outside numbers into 32-bit integers by truncating and saturating, and refuses non-finite
 * values with an error line.
 */
#include "framework/finite_number.h"

#include <cmath>

#include "framework/log.h"

int32_t TruncToInt32(double value) {
  double d = std::trunc(value);
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  // NaN fails this self-comparison and falls through to 0.
  if (d == d) return static_cast<int32_t>(d);
  return 0;  // NaN
}

bool FiniteSetting(double value, const char* where) {
  if (std::isfinite(value)) return true;
  ERR_PRINT("%s: %f refused, not a finite number\n", where, value);
  return false;
}
