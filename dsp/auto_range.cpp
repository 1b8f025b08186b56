/*
 * Keeps a growable table of meter ranges and a current index. Update compares each reading with
 * the current range's thresholds and moves the index at most one step. It writes new limits to the
 * caller only when the index changes or a hand choice is handed out. The first auto Update after
 * construction or Reset takes range 0, whatever the reading. SetRange stores a hand choice that
 * the next Update hands out once before switching to hold, and SetMode(MODE_AUTO) resumes stepping
 * from the held index.
 */
#include "dsp/auto_range.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/log.h"

AUTO_RANGE::AUTO_RANGE() = default;

AUTO_RANGE::~AUTO_RANGE() {
  std::free(ranges);
  ranges = nullptr;
}

bool AUTO_RANGE::Verbose() const { return debug > 0; }

int32_t AUTO_RANGE::AddRange(float lower, float upper, float downThreshold, float upThreshold) {
  // On a failed growth the old block stays valid, so the table keeps its ranges.
  void* grown = std::realloc(ranges, (static_cast<size_t>(rangeCount) + 1) * sizeof(Range));
  if (grown == nullptr) {
    ERR_PRINT("Range memory reallocation failed!\n");
    return -1;
  }
  ranges = static_cast<Range*>(grown);
  ranges[rangeCount] = Range{upper, lower, upThreshold, downThreshold};
  ++rangeCount;
  return 0;
}

int32_t AUTO_RANGE::SetMode(int32_t newMode) {
  if (newMode != MODE_AUTO && newMode != MODE_MANUAL_HOLD && newMode != MODE_MANUAL_CHOSEN) return -1;
  mode = newMode;
  return 0;
}

int32_t AUTO_RANGE::SetRange(int32_t index) {
  if (index < 0) return -1;
  // Clamps to the last range: with 4 ranges, SetRange(9) stores 3. On an empty table the index
  // becomes -1, which Update then reports as UPDATE_NO_RANGES.
  currentRange = index < rangeCount - 1 ? index : rangeCount - 1;
  if (Verbose()) TRACE_PRINT("RANGE MANUALLY EDITED TO RANGE #%d\n", currentRange);
  mode = MODE_MANUAL_CHOSEN;
  return 0;
}

void AUTO_RANGE::GetLimitsText(char* buffer) const {
  if (currentRange < 0 || currentRange >= rangeCount) {
    static const char kNotSet[] = "ERROR.  Not set to valid range yet.";
    std::memcpy(buffer, kNotSet, sizeof kNotSet);
    return;
  }
  const Range& r = ranges[currentRange];
  std::snprintf(buffer, kLimitsTextSize, "Lower Limit: %f  Upper Limit: %f", static_cast<double>(r.lower),
                static_cast<double>(r.upper));
}

// There is no bounds check; every caller has already made currentRange a valid index.
void AUTO_RANGE::HandOut(float* lower, float* upper) const {
  *lower = ranges[currentRange].lower;
  *upper = ranges[currentRange].upper;
}

int32_t AUTO_RANGE::Update(float* lower, float* upper, float reading) {
  if (mode == MODE_MANUAL_HOLD) return UPDATE_NO_CHANGE;

  if (mode == MODE_MANUAL_CHOSEN) {
    // A choice made on an empty table (or cleared by Reset) names no range.
    if (currentRange < 0 || currentRange >= rangeCount) return UPDATE_NO_RANGES;
    HandOut(lower, upper);
    // After this, Updates return UPDATE_NO_CHANGE and leave the outputs untouched until
    // SetMode(MODE_AUTO).
    mode = MODE_MANUAL_HOLD;
    return UPDATE_MANUAL;
  }

  if (rangeCount <= 0) return UPDATE_NO_RANGES;

  if (currentRange < 0) {
    currentRange = 0;
    HandOut(lower, upper);
    if (Verbose())
      TRACE_PRINT("FIRST RANGE AUTOSET.  LOWER: %f  UPPER: %f\n", static_cast<double>(*lower),
                  static_cast<double>(*upper));
    return UPDATE_UP;
  }

  const Range& cur = ranges[currentRange];
  // The up test runs first. Example with 3 ranges, on range 1 whose up threshold is 10: a reading
  // of 12 moves to range 2, while the same reading on range 2 changes nothing.
  if (cur.upThreshold < reading) {
    if (currentRange == rangeCount - 1) return UPDATE_NO_CHANGE;
    ++currentRange;
    HandOut(lower, upper);
    if (Verbose())
      TRACE_PRINT("RANGE MOVED UP.  LOWER: %f  UPPER: %f\n", static_cast<double>(*lower),
                  static_cast<double>(*upper));
    return UPDATE_UP;
  }
  if (reading < cur.downThreshold && currentRange != 0) {
    --currentRange;
    HandOut(lower, upper);
    if (Verbose())
      TRACE_PRINT("RANGE MOVED DOWN.  LOWER: %f  UPPER: %f\n", static_cast<double>(*lower),
                  static_cast<double>(*upper));
    return UPDATE_DOWN;
  }
  return UPDATE_NO_CHANGE;
}
