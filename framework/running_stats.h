// RunningStats: the mean of the last n readings of a meter (n up to 150) with
// the largest and smallest reading seen. SharedRunningStats: the same for
// readings that several threads add, restart and read. ElapsedTimer: a
// stopwatch on the time-of-day clock.
#pragma once

#include <cfloat>
#include <cstdint>
#include <mutex>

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

// A RunningStats that several threads use at once (a demodulator's readings:
// its processing threads add to them, the command threads restart, clear and
// read them). Every operation holds the object's own lock for its few steps
// only, so a reading never mixes two updates.
class SharedRunningStats {
 public:
  SharedRunningStats() = default;
  SharedRunningStats(const SharedRunningStats&) = delete;
  SharedRunningStats& operator=(const SharedRunningStats&) = delete;

  void Reset(int32_t length);
  void Add(float reading);
  float Mean();
  float FillPercent();
  // No readings at all, the largest and smallest back to their start values
  // (Reset keeps them); the length stays.
  void Clear();
  float Max() const;
  float Min() const;
  int32_t Length() const;
  int32_t Count() const;
  // The whole state at one moment, and back.
  RunningStats Snapshot() const;
  SharedRunningStats& operator=(const RunningStats& state);

 private:
  mutable std::mutex mutex_;
  RunningStats stats_;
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
