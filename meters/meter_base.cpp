/*
 * Implements the shared meter rules over a set of display records and averaging windows, all
 * guarded by one mutex that is either the meter's own or one shared between meters. Public
 * operations take the lock, do their work through the *Locked helpers and hooks, and release it.
 * Only then do they send, because SendDisplay takes the same lock itself. The averaged query
 * restarts the windows, then alternates looks under the lock with pauses outside it, so readings
 * can keep arriving during the wait.
 */
#include "meters/meter_base.h"

#include <cfloat>
#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "platform/sleeper.h"

namespace {

// count, index and mean 0; the extremes stay.
void Restart(RunningStats& s) {
  s.writeIndex = 0;
  s.count = 0;
  s.mean = 0.0f;
}

// A restart that also forgets the extremes.
void Clear(RunningStats& s) {
  Restart(s);
  // The maximum starts at the lowest float and the minimum at the highest, so any finite reading
  // lies above the one and below the other.
  s.max = -FLT_MAX;
  s.min = FLT_MAX;
}

}  // namespace

MeterBase::MeterBase(const MeterConfig& config, std::mutex* shared)
    : config_(config), mutex_(shared != nullptr ? shared : &ownMutex_) {
  // Forcing at least one record and one window keeps records_[current_] and windows_[0] valid, and
  // these are what ValidRecord and ValidWindow fall back to.
  if (config_.recordCount < 1) config_.recordCount = 1;
  if (config_.windowCount < 1) config_.windowCount = 1;
  records_.resize(static_cast<size_t>(config_.recordCount));
  windows_.resize(static_cast<size_t>(config_.windowCount));
}

METER_DISPLAY MeterBase::Record(int index) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return records_[ValidRecord(index)];
}

METER_DISPLAY MeterBase::CurrentRecord() const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return records_[current_];
}

int MeterBase::CurrentIndex() const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return current_;
}

void MeterBase::SelectRecord(int index) {
  std::lock_guard<std::mutex> lock(*mutex_);
  if (index >= 0 && index < config_.recordCount) current_ = index;
}

void MeterBase::SetRecord(int index, const METER_DISPLAY& record) {
  std::lock_guard<std::mutex> lock(*mutex_);
  records_[ValidRecord(index)] = record;
}

// --- settings ------------------------------------------------------------------

void MeterBase::AverageLocked(int32_t n) {
  // clamp takes the bounds first: with bounds 1..99, n = 150 gives 99 and n = 0 gives 1.
  n = clamp(config_.averageMin, config_.averageMax, n);
  // Without averageRestartOnChange every call restarts the windows. With it, only a length
  // different from windowLength_ restarts them, so resending the same averaging keeps the readings
  // already collected.
  if (!config_.averageRestartOnChange || n != windowLength_) {
    for (RunningStats& s : windows_) {
      Clear(s);
      s.Reset(n);
    }
  }
  windowLength_ = n;
  if (config_.averageInAllRecords) {
    for (METER_DISPLAY& r : records_) r.average = n;
  } else {
    records_[current_].average = n;
  }
  OnAverageSet(n);
}

int32_t MeterBase::AlarmValue(int32_t v) const {
  // With alarmAnyNonZero, both 5 and -3 give 1; otherwise clamping gives 1 for 5 and 0 for -3.
  if (config_.alarmAnyNonZero) return v != 0 ? 1 : 0;
  return clamp(0, 1, v);
}

float MeterBase::ClampLimit(float v, bool) const {
  return config_.clampLimits ? clamp(config_.limitMin, config_.limitMax, v) : v;
}

void MeterBase::LowLimitLocked(float v) {
  METER_DISPLAY& r = records_[current_];
  // Raising the high limit first keeps low <= high: with low 0 and high 10, a low limit of 15
  // leaves both limits at 15.
  if (v > r.high_limit) r.high_limit = v;
  float previous = r.low_limit;
  r.low_limit = v;
  OnLimitStored(false, v, previous);
}

void MeterBase::HighLimitLocked(float v) {
  METER_DISPLAY& r = records_[current_];
  if (v < r.low_limit) r.low_limit = v;
  float previous = r.high_limit;
  r.high_limit = v;
  OnLimitStored(true, v, previous);
}

void MeterBase::SetAverage(int32_t n) {
  {
    // The inner scope releases the lock before SendDisplay locks the same std::mutex again;
    // locking a std::mutex the thread already holds is undefined and usually deadlocks.
    std::lock_guard<std::mutex> lock(*mutex_);
    AverageLocked(n);
  }
  SendDisplay();
}

void MeterBase::SetHighAlarm(int32_t v) {
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    records_[current_].high_alarm = AlarmValue(v);
  }
  SendDisplay();
}

void MeterBase::SetLowAlarm(int32_t v) {
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    records_[current_].low_alarm = AlarmValue(v);
  }
  SendDisplay();
}

void MeterBase::ApplyLowLimit(float v) {
  std::lock_guard<std::mutex> lock(*mutex_);
  LowLimitLocked(ClampLimit(v, false));
}

void MeterBase::ApplyHighLimit(float v) {
  std::lock_guard<std::mutex> lock(*mutex_);
  HighLimitLocked(ClampLimit(v, true));
}

void MeterBase::SetLowLimit(float v) {
  ApplyLowLimit(v);
  SendDisplay();
}

void MeterBase::SetHighLimit(float v) {
  ApplyHighLimit(v);
  SendDisplay();
}

int MeterBase::ApplySettings(const uint8_t* payload, uint32_t payloadWords) {
  MeterSettings s{};
  if (ReadMeterSettings(payload, payloadWords, &s) != 0) {
    ERR_PRINT("%s::ApplySettings err: settings record of %u words refused, %u needed\n", config_.name,
              static_cast<unsigned>(payloadWords), static_cast<unsigned>(kMeterSettingsWords));
    return -1;
  }
  // The whole settings record is applied under one lock, so no reader sees it half applied, and
  // the hooks it triggers run inside that lock.
  std::lock_guard<std::mutex> lock(*mutex_);
  AverageLocked(s.average);
  records_[current_].high_alarm = AlarmValue(s.high_alarm);
  // A limit that is not a number would leave the record unusable: it is skipped.
  if (std::isnan(s.high_limit)) {
    ERR_PRINT("%s::ApplySettings err: high limit is not a number\n", config_.name);
  } else {
    // The high limit is stored before the low one, so when the two cross, the low limit wins. With
    // clamping leaving the values as they are, a record at low 0 and high 10 that receives high 2
    // and low 5 ends at high 5 and low 5.
    HighLimitLocked(ClampSettingsLimit(s.high_limit, true));
  }
  records_[current_].low_alarm = AlarmValue(s.low_alarm);
  if (std::isnan(s.low_limit)) {
    ERR_PRINT("%s::ApplySettings err: low limit is not a number\n", config_.name);
  } else {
    LowLimitLocked(ClampSettingsLimit(s.low_limit, false));
  }
  for (AUTO_RANGE* table : SettingsRangeTables()) {
    if (table == nullptr) continue;
    // A non-zero range mode fixes each table at range_index; zero returns the table to auto
    // ranging.
    if (s.range_mode != 0) {
      table->SetRange(s.range_index);
    } else {
      table->SetMode(AUTO_RANGE::MODE_AUTO);
    }
  }
  return 0;
}

// --- readings ------------------------------------------------------------------

void MeterBase::AddReading(float v, int window) {
  std::lock_guard<std::mutex> lock(*mutex_);
  windows_[ValidWindow(window)].Add(v);
}

void MeterBase::ClearReadings() {
  std::lock_guard<std::mutex> lock(*mutex_);
  for (RunningStats& s : windows_) Clear(s);
}

float MeterBase::Mean(int window) {
  std::lock_guard<std::mutex> lock(*mutex_);
  return windows_[ValidWindow(window)].Mean();
}

float MeterBase::Maximum(int window) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return windows_[ValidWindow(window)].max;
}

float MeterBase::Minimum(int window) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return windows_[ValidWindow(window)].min;
}

MeterBase::WindowFigures MeterBase::Figures(int window) {
  std::lock_guard<std::mutex> lock(*mutex_);
  RunningStats& s = windows_[ValidWindow(window)];
  return {s.Mean(), s.max, s.min, s.count};
}

int32_t MeterBase::WindowLength() const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return windowLength_;
}

int32_t MeterBase::AutoRange(int record, AUTO_RANGE* table, float value, bool send) {
  if (table == nullptr) return AUTO_RANGE::UPDATE_NO_RANGES;
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    record = ValidRecord(record);
    METER_DISPLAY& r = records_[record];
    // Update writes the record's range bounds directly; a result above 0 means the range changed.
    result = table->Update(&r.range_low, &r.range_high, value);
    if (result > 0 || config_.rangeFieldsEveryStep) {
      r.range_index = table->GetRange();
      r.range_mode = table->GetMode();
    }
    // This runs after every step, whether the range changed or not: a range_high of 2.5 gives a
    // range_low of -2.5.
    if (config_.symmetricRange) r.range_low = -r.range_high;
    if (result > 0) OnRangeChanged(record, table, result);
  }
  if (result > 0 && send) SendDisplay();
  return result;
}

bool MeterBase::WindowsFullLocked() const {
  for (const RunningStats& s : windows_)
    if (s.count < s.length) return false;
  return true;
}

int32_t MeterBase::TotalCountLocked() const {
  int32_t total = 0;
  // This is the sum of all the window counts; a change between two looks tells the idle budget
  // that a reading arrived.
  for (const RunningStats& s : windows_) total += s.count;
  return total;
}

bool MeterBase::WaitLoop(float* result) {
  int32_t polls;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    for (RunningStats& s : windows_) Restart(s);
    // With the defaults, a window of 10 gives 10 × 18 = 180 polls of 20000 µs, about 3.6 s. A
    // length of 0 gives no polls, so the loop below never runs and the wait returns false.
    polls = windowLength_ <= 0 ? 0 : config_.waitIdlePolls > 0 ? config_.waitIdlePolls : WaitPolls(windowLength_);
  }
  // A look at once and after each pause; the polls-th pause ends the wait
  // without another look. A meter that takes no readings cannot fill its
  // windows: the wait ends at the look that finds it so.
  int32_t seen = 0;
  for (int32_t run = 0; run < polls; ++run) {
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      if (WindowsFullLocked()) {
        if (result != nullptr) *result = WaitResult();
        return true;
      }
      if (config_.waitIdlePolls > 0) {
        // Idle budget: a new reading since the last look starts the count again.
        int32_t now = TotalCountLocked();
        if (now != seen) run = 0;
        seen = now;
      }
    }
    // This is called after the lock is released, because TakingReadings may ask other services.
    if (!TakingReadings()) return false;
    // Pausing without the lock lets AddReading fill the windows in the meantime.
    Pause(config_.waitPollMicros);
  }
  return false;
}

float MeterBase::WaitAverage() {
  float result = -1.0f;
  return WaitLoop(&result) ? result : -1.0f;
}

bool MeterBase::WaitForFullWindows() { return WaitLoop(nullptr); }

void MeterBase::Pause(uint32_t micros) { platform::SleepMicros(micros); }

// --- sending -------------------------------------------------------------------

void MeterBase::SendDisplay() {
  int32_t words[kMeterDisplayWords];
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    // The words are copied under the lock and sent only after it is released.
    records_[current_].WireWords(words);
  }
  DISPATCHERTOOL(config_.displayDestination).SendMsg_1intptr(config_.displayCode, kMeterDisplayWords, words);
}

void MeterBase::SendReading(const METER_READING& reading, int destination) {
  DISPATCHERTOOL(destination < 0 ? config_.readingDestination : destination)
      .SendMsg_1intptr(config_.readingCode, kMeterReadingWords, reading.WireWords());
}
