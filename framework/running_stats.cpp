#include "framework/running_stats.h"

#include <sys/time.h>

namespace {
int32_t ClampLength(int32_t length) {
  // The ring holds 150 readings; a longer average would write past it.
  if (length > RunningStats::kMaxLength) return RunningStats::kMaxLength;
  if (length < 1) return 1;
  return length;
}

ElapsedTimer::Reading Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return {static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}
}  // namespace

RunningStats::RunningStats(int32_t n) : length(ClampLength(n)) {}

void RunningStats::Reset(int32_t n) {
  writeIndex = 0;
  count = 0;
  mean = 0.0f;
  length = ClampLength(n);
}

void RunningStats::Add(float v) {
  if (max < v) max = v;
  if (v < min) min = v;
  readings[writeIndex] = v;
  if (writeIndex + 1 > count) count = writeIndex + 1;
  writeIndex = (writeIndex >= length - 1) ? 0 : writeIndex + 1;
}

float RunningStats::Mean() {
  mean = 0.0f;
  for (int32_t i = 0; i < count; ++i) mean += readings[i];
  if (count != 0) mean /= static_cast<float>(count);
  return mean;
}

float RunningStats::FillPercent() {
  if (length != 0) fill = static_cast<float>(count) / static_cast<float>(length) * 100.0f;
  return fill;
}

ElapsedTimer::ElapsedTimer() {
  start = Now();
  stop = Now();
}

void ElapsedTimer::Start() {
  start = Now();
  running = true;
}

void ElapsedTimer::Stop() {
  stop = Now();
  running = false;
}

double ElapsedTimer::Difference(const Reading& earlier, const Reading& later) {
  return static_cast<double>(later.seconds - earlier.seconds) +
         static_cast<double>(later.micros - earlier.micros) * 1e-6;
}

double ElapsedTimer::Elapsed() const { return Difference(start, running ? Now() : stop); }
