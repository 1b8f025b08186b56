/*
 * Keeps the last n float readings of a meter in a fixed ring of 150, averages the ones written so
 * far and tracks the largest and smallest reading ever added. A mutex wrapper makes each of those
 * operations one locked step for several threads, and a stopwatch measures seconds between two
 * time-of-day readings. Reset and Clear differ: only Clear forgets max, min and fill.
 */
#include "framework/running_stats.h"

#include <sys/time.h>

namespace {
// Puts a requested length into 1..150, for example 0 becomes 1 and 200 becomes 150, so Add's wrap
// point always lies inside the ring.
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

// Max and min cover every reading ever added, while the ring only keeps the last `length` ones.
void RunningStats::Add(float v) {
  if (max < v) max = v;
  if (v < min) min = v;
  readings[writeIndex] = v;
  // Count grows with the write position until the first wrap and then stays at length; with length
  // 3 the writes go to 0,1,2,0 and count reads 1,2,3,3.
  if (writeIndex + 1 > count) count = writeIndex + 1;
  // Wraps at the configured length, not at the ring size, so entries past length are never
  // written.
  writeIndex = (writeIndex >= length - 1) ? 0 : writeIndex + 1;
}

float RunningStats::Mean() {
  mean = 0.0f;
  // Only the first count entries are summed, so before the ring wraps the mean covers just the
  // readings so far; with no readings it stays 0.
  for (int32_t i = 0; i < count; ++i) mean += readings[i];
  if (count != 0) mean /= static_cast<float>(count);
  return mean;
}

float RunningStats::FillPercent() {
  // For example 30 readings of a length of 150 give 20 percent.
  if (length != 0) fill = static_cast<float>(count) / static_cast<float>(length) * 100.0f;
  return fill;
}

void SharedRunningStats::Reset(int32_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  stats_.Reset(length);
}

void SharedRunningStats::Add(float reading) {
  std::lock_guard<std::mutex> hold(mutex_);
  stats_.Add(reading);
}

float SharedRunningStats::Mean() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.Mean();
}

float SharedRunningStats::FillPercent() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.FillPercent();
}

void SharedRunningStats::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  stats_.writeIndex = 0;
  stats_.count = 0;
  stats_.mean = 0.0f;
  stats_.fill = 0.0f;
  stats_.max = -FLT_MAX;
  stats_.min = FLT_MAX;
}

float SharedRunningStats::Max() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.max;
}

float SharedRunningStats::Min() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.min;
}

int32_t SharedRunningStats::Length() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.length;
}

int32_t SharedRunningStats::Count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_.count;
}

// The copy is taken under the lock, so every field comes from the same moment.
RunningStats SharedRunningStats::Snapshot() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

SharedRunningStats& SharedRunningStats::operator=(const RunningStats& state) {
  std::lock_guard<std::mutex> hold(mutex_);
  stats_ = state;
  return *this;
}

ElapsedTimer::ElapsedTimer() {
  // Both readings start at construction, so Elapsed before any Start gives about zero.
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

// Seconds and microseconds are subtracted separately; earlier {10, 900000} and later {11, 100000}
// give 1 + (-800000 * 1e-6) = 0.2.
double ElapsedTimer::Difference(const Reading& earlier, const Reading& later) {
  return static_cast<double>(later.seconds - earlier.seconds) +
         static_cast<double>(later.micros - earlier.micros) * 1e-6;
}

// While running the end point is the current time; after Stop it is the stop reading.
double ElapsedTimer::Elapsed() const { return Difference(start, running ? Now() : stop); }
