// RSSI: the received-signal-strength meter.
//
// The reading task reads the gain word of the attached down-converter channel
// (bits 0..10 mantissa m, bits 11..14 gain step g), takes the channel's gain
// G = 20 log10(2048 + m) + 6.0206 (g - 11) dB and turns it into the level at
// the input: the receiver's top of scale and pre-amplifier, the level offset
// of the down-converter configuration, the receive-path correction and the
// external pad, plus an AM correction while an AM type is demodulated. The
// readings are averaged, ranged and converted to the display units (dBm,
// watts in two prefix conventions, microvolts or dB relative to a captured
// reference); the display record goes to the peer under 0x209 and every
// reading under 0x202 to both processors (word 8: the last single reading in
// dBm, which the speaker's level squelch uses).
//
// The statistics, the record and the limits are guarded by the meter base's
// lock; a second lock guards the attached channel and the configuration index.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dsp/auto_range.h"
#include "meters/meter_base.h"

class TDM_DWN_CNVTR_DEF;

constexpr int GATE_RSSI_READING = 67;

namespace rssi {
constexpr uint32_t kSetState = 0x201;
constexpr uint32_t kReading = 0x202;
constexpr uint32_t kClear = 0x208;
constexpr uint32_t kDisplay = 0x209;
constexpr uint32_t kSendDisplay = 0x20B;
constexpr uint32_t kSetUnits = 0x20C;
constexpr uint32_t kReadingLastWord = 8;  // the last single reading, dBm
constexpr int kConfigCount = 35;
constexpr int32_t kDefaultConfig = 5;
constexpr int32_t kDefaultDemodType = 5;
constexpr uint32_t kDefaultPeriodMicros = 50000;
constexpr uint32_t kNoChannelWord = 4095;
// Units.
enum : int32_t { kDbm = 0, kWatts = 1, kWatts2 = 2, kMicrovolts = 3, kRelative = 4 };
}  // namespace rssi

class RSSI : public MeterBase {
 public:
  // `startTask`: false only in tests that take readings by hand.
  explicit RSSI(bool startTask = true);
  ~RSSI() override;

  // Non-zero starts the readings; zero stops them and publishes one report
  // with the running flag 0.
  void SetState(int32_t on);
  int32_t State() const { return state_.load(); }

  void SetUnits(int32_t units);
  // SetUnits, then 0x20C with the units to the peer.
  void SetUnitsNotify(int32_t units);
  int32_t Units() const { return units_.load(); }
  float DbReference() const;

  void SetConfig216(int32_t index);
  int32_t ConfigIndex() const;
  // Null detaches the channel and switches the receiver's gain control off.
  void SetDownConverter(TDM_DWN_CNVTR_DEF* channel);
  // The raw gain word of the attached channel; 4095 without one.
  uint32_t ReadDetector();
  void SetDemodType(int32_t type) { demodType_.store(type); }
  int32_t DemodType() const { return demodType_.load(); }
  // Clamped to 0..100 %.
  void SetAmDepth(float percent);
  float AmDepth() const { return amDepth_.load(); }
  // The external pad changed: the present units are applied again.
  void ExtPadChanged();
  // The peer's settings record (0x209); -1 for a short one.
  int ApplyDisplayRecord(const uint8_t* payload, uint32_t payloadWords) { return ApplySettings(payload, payloadWords); }
  // Alarm limits without the send (the RCI forms, SetLowLimit/SetHighLimit of the base, send the record).
  void SetLowLimitQuiet(float v) { ApplyLowLimit(v); }
  void SetHighLimitQuiet(float v) { ApplyHighLimit(v); }
  // The limits kept for a units family (0 dBm and relative, 1 watts, 3 microvolts).
  void RememberedLimits(int32_t units, float* low, float* high) const;

  // One reading and its display update (the reading task's step; tests call it).
  void TakeReading();
  void UpdateDisplay();
  float LastReading() const { return lastReading_.load(); }
  float Multiplier() const;

  // Queries in dBm, or in watts for a non-zero argument.
  float GetReading(int32_t inWatts);
  float GetMax(int32_t inWatts) const;
  float GetMin(int32_t inWatts) const;
  // Restarts the window and waits until it is full; -1.0 when it does not fill in time.
  float GetAverageReading(int32_t inWatts);

  // Range tables, each operation under the meter's lock.
  enum Table { kDbmTable = 0, kWattsTable = 1, kMicrovoltTable = 2 };
  void RangeSetMode(Table t, int32_t mode);
  void RangeSetRange(Table t, int32_t index);
  int32_t RangeMode(Table t) const;
  int32_t RangeIndex(Table t) const;
  void RangeSetDebug(Table t, int32_t on);
  void RangeLimitsText(Table t, char* buffer) const;

 protected:
  float ClampLimit(float v, bool high) const override;
  void OnLimitStored(bool high, float v, float previous) override;
  void OnRangeChanged(int record, AUTO_RANGE* table, int32_t result) override;
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {&dbmRanges_, &wattRanges_, &uvRanges_}; }
  int32_t WaitPolls(int32_t n) const override;
  // The reading task reads only in state 1.
  bool TakingReadings() const override { return state_.load() == 1; }
  // The reading task's pause between readings.
  virtual void ReadingPause(uint32_t micros);

 private:
  static void* ReadingTaskEntry(void* self);
  void ReadingTask();
  AUTO_RANGE* TableOf(int32_t units);
  AUTO_RANGE& TableRef(Table t) const;
  // Remembered-limit family of a units value: 0 dBm, 1 watts, 2 microvolts.
  static int Family(int32_t units);

  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> units_{rssi::kDbm};
  std::atomic<float> lastReading_{0.0f};
  std::atomic<uint32_t> periodMicros_{rssi::kDefaultPeriodMicros};
  std::atomic<int32_t> demodType_{rssi::kDefaultDemodType};
  std::atomic<float> amDepth_{0.0f};

  // Under the meter base's lock.
  float dbReference_ = 0.0f;
  float multiplier_ = 1.0f;
  float limits_[3][2] = {{-110.0f, 10.0f}, {0.0f, 100.0f}, {0.0f, 1.2e8f}};
  mutable AUTO_RANGE dbmRanges_;
  mutable AUTO_RANGE wattRanges_;
  mutable AUTO_RANGE uvRanges_;

  // The channel and the configuration index.
  mutable std::mutex channelMutex_;
  TDM_DWN_CNVTR_DEF* channel_ = nullptr;
  int32_t configIndex_ = rssi::kDefaultConfig;
  // Configuration loads and channel changes (under the channel mutex), and
  // the set-up the last reading was taken with (the reading task's own).
  uint64_t configChanges_ = 0;
  uint64_t lastSetUp_ = 0;

  sem_t wake_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool threadStarted_ = false;
};

extern std::atomic<RSSI*> g_Rssi;

// The data the meter is built from (tests compare against them).
namespace rssi {
extern const float kLevelOffset[kConfigCount];
extern const float kGainStep[16];
// The AM correction (dB) for a depth in percent.
double AmCorrection(double depth);
// The gain (dB) of a channel gain word.
float GainOfWord(uint32_t word);
// The level offset of a configuration index; 0 outside the table.
float LevelOffset(int32_t config);
}  // namespace rssi
