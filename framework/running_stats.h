// RunningStats: the mean of the last n readings of a meter (n up to 150) with
// the largest and smallest reading seen. ElapsedTimer: a stopwatch on the
// time-of-day clock.
#pragma once

#include <cfloat>
#include <cstdint>

class RunningStats {
 public:
  static constexpr int32_t kMaxLength = 150;

  RunningStats() : RunningStats(1) {}
  explicit RunningStats(int32_t length);

  // Restarts the average with a new length (clamped to 1..150); max and min stay.
  void Reset(int32_t length);
  void Add(float reading);
  float Mean();
  float FillPercent();

  int32_t writeIndex = 0;
  int32_t count = 0;
  int32_t length = 1;
  float readings[kMaxLength] = {};
  float mean = 0.0f;
  float max = -FLT_MAX;
  float min = FLT_MAX;
  float fill = 0.0f;
};

class ElapsedTimer {
 public:
  ElapsedTimer();
  void Start();
  void Stop();
  double Elapsed() const;

  struct Reading {
    int32_t seconds;
    int32_t micros;
  };
  Reading start{};
  Reading stop{};
  bool running = false;

  static double Difference(const Reading& earlier, const Reading& later);
};
