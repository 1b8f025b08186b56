// Auto-ranging table: picks a meter's measurement range from its readings,
// one step up or down per reading, or holds a range chosen by hand.
#pragma once

#include <cstdint>

class AUTO_RANGE {
 public:
  // Update results.
  enum : int32_t {
    UPDATE_NO_RANGES = -1,  // empty table, or a manual choice without a range
    UPDATE_NO_CHANGE = 0,
    UPDATE_UP = 1,          // first pick or one range up
    UPDATE_DOWN = 2,
    UPDATE_MANUAL = 3,      // the range chosen by hand is handed out
  };
  // Modes.
  enum : int32_t { MODE_AUTO = 0, MODE_MANUAL_HOLD = 1, MODE_MANUAL_CHOSEN = 2 };
  // Size of the text buffer that GetLimitsText fills.
  static constexpr int kLimitsTextSize = 152;

  struct Range {
    float upper;
    float lower;
    float upThreshold;    // a reading above it moves one range up
    float downThreshold;  // a reading below it moves one range down
  };

  AUTO_RANGE();
  ~AUTO_RANGE();
  AUTO_RANGE(const AUTO_RANGE&) = delete;
  AUTO_RANGE& operator=(const AUTO_RANGE&) = delete;

  // Appends a range; note the argument order differs from the stored order.
  int32_t AddRange(float lower, float upper, float downThreshold, float upThreshold);
  int32_t SetMode(int32_t mode);
  int32_t GetMode() const { return mode; }
  int32_t GetRange() const { return currentRange; }
  int32_t GetRangeCount() const { return rangeCount; }
  const Range* GetRanges() const { return ranges; }
  void SetDebug(int32_t on) { debug = on; }
  void Reset() { currentRange = -1; }
  int32_t SetRange(int32_t index);
  // Fills a buffer of kLimitsTextSize bytes.
  void GetLimitsText(char* buffer) const;
  int32_t Update(float* lower, float* upper, float reading);

 private:
  bool Verbose() const;
  void HandOut(float* lower, float* upper) const;

  int32_t currentRange = -1;
  int32_t rangeCount = 0;
  int32_t debug = 0;
  int32_t mode = MODE_AUTO;
  Range* ranges = nullptr;
};
