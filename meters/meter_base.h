// MeterBase: what every numeric meter shares.
//
// A meter keeps one or more display records (one per unit system or display
// mode; the current one is what the peer sees), one or more averaging windows
// (RunningStats) and its range tables. This base holds the records and the
// windows and carries the rules every meter follows:
//
// - limits: a low limit above the high limit raises the high limit with it, a
//   high limit below the low limit lowers the low limit; the two never cross;
// - alarm states: clamped to 0..1 (or 1 for any non-zero value);
// - averaging: clamped to the meter's bounds; every window restarts with the
//   new length (count, index and mean 0, maximum -FLT_MAX, minimum FLT_MAX);
// - the settings record from the peer: averaging, high alarm, high limit, low
//   alarm, low limit, then the range choice, in that order; nothing sent back;
// - the auto-range step: AUTO_RANGE::Update on a record's range, the record's
//   range index and mode from the table, and the record sent on a change;
// - the averaged query: restart the windows and poll until they are full
//   again, or give -1.0 after the meter's number of polls; a meter that is
//   off or has no source gives -1.0 at once, and a wait ends as soon as the
//   meter stops taking readings (the query holds the only RCI slot).
//
// A meter gives its codes, bounds, poll period and count in MeterConfig, its
// records at creation, and its own deviations through the hooks below. The
// base's lock guards the records and the windows; hooks run with it held, and
// nothing is sent while it is held. Meters that share range tables (or
// otherwise need one lock) pass one mutex to all of them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/auto_range.h"
#include "framework/running_stats.h"
#include "meters/meter_record.h"

struct MeterConfig {
  const char* name;              // class name in prints ("RFPOWER")
  uint32_t displayCode;          // METER_DISPLAY message (also the peer's settings record)
  uint32_t readingCode;          // METER_READING message
  int displayDestination = 1;    // the peer
  int readingDestination = 2;    // both processors
  int recordCount = 1;           // display records (one per unit system or mode)
  int windowCount = 1;           // averaging windows
  int32_t averageMin = 1;        // averaging bounds
  int32_t averageMax = 99;
  bool averageInAllRecords = false;  // the averaging goes into every record, not only the current one
  bool averageRestartOnChange = false;  // the windows restart only when the averaging changes
  bool alarmAnyNonZero = false;  // alarm states: 1 for any non-zero value instead of clamping to 0..1
  bool clampLimits = true;       // alarm limits clamped to limitMin..limitMax (unless ClampLimit says otherwise)
  float limitMin = 0.0f;
  float limitMax = 0.0f;
  bool symmetricRange = false;   // after every ranging step range_low := -range_high
  bool rangeFieldsEveryStep = false;  // range index and mode stored after every step, not only on a change
  uint32_t waitPollMicros = 20000;    // the averaged query's poll period
  int32_t waitPollsPerReading = 18;   // its number of polls: this times the window length
  int32_t waitIdlePolls = 0;     // > 0: give up after this many polls in a row without a new reading instead
};

class MeterBase {
 public:
  // `shared`: a lock several meters share; null gives the meter its own.
  explicit MeterBase(const MeterConfig& config, std::mutex* shared = nullptr);
  virtual ~MeterBase() = default;
  MeterBase(const MeterBase&) = delete;
  MeterBase& operator=(const MeterBase&) = delete;

  const MeterConfig& Config() const { return config_; }

  // Records. A bad index names the current record.
  METER_DISPLAY Record(int index) const;
  METER_DISPLAY CurrentRecord() const;
  int CurrentIndex() const;
  // Selects the record the meter shows; an index outside the records is ignored.
  void SelectRecord(int index);
  // Fills a record (creation, or a meter rewriting its texts); nothing is sent.
  void SetRecord(int index, const METER_DISPLAY& record);

  // Display settings; each sends the current record afterwards.
  void SetAverage(int32_t n);
  void SetHighAlarm(int32_t v);
  void SetLowAlarm(int32_t v);
  void SetLowLimit(float v);
  void SetHighLimit(float v);
  // The limit rules without the send (for meters whose plain setters do not send).
  void ApplyLowLimit(float v);
  void ApplyHighLimit(float v);
  // The settings record from the peer, from a message's payload; sends
  // nothing. `payloadWords`: the message length less its four header words.
  // 0, or -1 (with a print) for a record shorter than nine words.
  int ApplySettings(const uint8_t* payload, uint32_t payloadWords);

  // Readings.
  void AddReading(float v, int window = 0);
  // Every window restarts; the lengths stay.
  void ClearReadings();
  float Mean(int window = 0);
  float Maximum(int window = 0) const;
  float Minimum(int window = 0) const;
  int32_t WindowLength() const;  // the averaging last set (may be 0 where a meter allows it)
  // One window's figures taken together (for a reading report).
  struct WindowFigures {
    float mean;
    float maximum;
    float minimum;
    int32_t count;
  };
  WindowFigures Figures(int window = 0);

  // The auto-range step on record `record` with `table` and a reading in the
  // record's units: AUTO_RANGE::Update on its range; when it reports a change
  // (above 0) the record takes the table's range index and mode, OnRangeChanged
  // runs, and the current record is sent unless `send` is false. Returns
  // Update's result (-1 without a table).
  int32_t AutoRange(int record, AUTO_RANGE* table, float value, bool send = true);

  // Restarts every window (count, index and mean 0; maximum, minimum and
  // length stay) and polls until all are full: WaitResult(), or -1.0 when the
  // polls run out (WaitPolls of the window length; a window length of 0 gives
  // -1.0 at once). While TakingReadings() is false no reading can come: -1.0
  // at once, or at the next look when it turns false during the wait.
  float WaitAverage();
  // The same wait for a meter that makes its own answer: true when the windows
  // filled in time.
  bool WaitForFullWindows();

  // Sends the current record under the display code.
  virtual void SendDisplay();
  // Sends a reading report under the reading code (destination -1: the configured one).
  void SendReading(const METER_READING& reading, int destination = -1);

 protected:
  // Hooks; all run with the meter's lock held, so they use the *Locked
  // accessors and never call the public operations above.
  // The alarm limit v as the meter clamps it (default: the configured bounds).
  virtual float ClampLimit(float v, bool high) const;
  // The same for a limit from the peer's settings record (default: ClampLimit).
  virtual float ClampSettingsLimit(float v, bool high) const { return ClampLimit(v, high); }
  // A limit v was stored in the current record; `previous` is what it replaced.
  virtual void OnLimitStored(bool /*high*/, float /*v*/, float /*previous*/) {}
  // The averaging became n (after the windows restarted).
  virtual void OnAverageSet(int32_t /*n*/) {}
  // A ranging step on `record` reported a change.
  virtual void OnRangeChanged(int /*record*/, AUTO_RANGE* /*table*/, int32_t /*result*/) {}
  // The tables the peer's range choice applies to (default: none).
  virtual std::vector<AUTO_RANGE*> SettingsRangeTables() { return {}; }
  // The averaged query's number of polls for a window of n readings.
  virtual int32_t WaitPolls(int32_t n) const { return n * config_.waitPollsPerReading; }
  // The averaged query's answer once the windows are full (default: the first window's mean).
  virtual float WaitResult() { return windows_[0].Mean(); }
  // Whether readings can reach the windows now (the meter is on and has a
  // source); false ends the averaged query. The one hook called without the
  // meter's lock, so it may ask other services.
  virtual bool TakingReadings() const { return true; }

  // For meters: the lock, and the records and windows while it is held.
  std::mutex& Mutex() const { return *mutex_; }
  METER_DISPLAY& RecordLocked(int index) { return records_[ValidRecord(index)]; }
  METER_DISPLAY& CurrentLocked() { return records_[current_]; }
  RunningStats& WindowLocked(int window) { return windows_[ValidWindow(window)]; }
  // Waits go through here (the sleeper).
  virtual void Pause(uint32_t micros);

 private:
  int ValidRecord(int index) const { return index >= 0 && index < config_.recordCount ? index : current_; }
  int ValidWindow(int window) const { return window >= 0 && window < config_.windowCount ? window : 0; }
  void AverageLocked(int32_t n);
  int32_t AlarmValue(int32_t v) const;
  void LowLimitLocked(float v);
  void HighLimitLocked(float v);
  bool WaitLoop(float* result);
  bool WindowsFullLocked() const;
  int32_t TotalCountLocked() const;

  MeterConfig config_;
  std::mutex ownMutex_;
  std::mutex* mutex_;
  std::vector<METER_DISPLAY> records_;
  std::vector<RunningStats> windows_;
  int current_ = 0;
  int32_t windowLength_ = 1;
};
