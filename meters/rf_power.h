// RFPOWER: the internal RF power meter.
//
// The power detector has a low-power and a high-power path; the SPI service
// samples both (A/D counts) every 0.3 s while the meter is on and hands them
// over as 0x400009. The reading task removes the zero offsets, converts each
// path to dBm through its linearity curve, corrects for the receiver's tuned
// frequency with the response curve, picks a path with hysteresis, adds the
// external attenuation and feeds the window (watts). Two display records
// (watts and dBm) and two range tables; reports go out as 0x40000B.
//
// The calibration behind the curves (tables 13 low, 14 high, 12 response,
// their capture, storage and recall) is in rf_power_cal.cpp.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/auto_range.h"
#include "dsp/interpolation.h"
#include "framework/queue.h"
#include "meters/meter_base.h"

constexpr int GATE_RFPOWER_READING = 42;

// Message codes of the meter.
namespace rfpow {
constexpr uint32_t kUnits = 0x400010;
constexpr uint32_t kDisplay = 0x400011;
constexpr uint32_t kReading = 0x40000B;
constexpr uint32_t kZeroDone = 0x400019;
constexpr uint32_t kLowTableAnswer = 0x400012;
constexpr uint32_t kHighTableAnswer = 0x400013;
constexpr uint32_t kResponseTableAnswer = 0x400015;
constexpr uint32_t kResponseStatus = 0x400021;
constexpr uint32_t kLinearityStatus = 0x400022;
constexpr uint32_t kLiveCounts = 0x400023;
constexpr uint32_t kLoadAnswer = 0x800031;
constexpr uint32_t kSpiAddSampling = 0x100042;
constexpr uint32_t kSpiRemoveSampling = 0x100043;
constexpr uint32_t kRecSetFreq = 0x1001;
constexpr int32_t kTableResponse = 12;
constexpr int32_t kTableLow = 13;
constexpr int32_t kTableHigh = 14;
constexpr uint32_t kSamplingPeriodMicros = 300000;
}  // namespace rfpow

struct RfPowerLinPoint {
  float power;      // dBm
  uint32_t counts;  // detector counts
};
struct RfPowerRespPoint {
  float mhz;
  float correction;  // dB
};

// One column of the meter's hardware variants.
struct RfPowerVariant {
  float wattHigh;         // watt record's high limit and range high
  float dbmHigh;          // dBm record's high limit and range high
  const char* dbmFormat;
  float window[4];        // hysteresis {low min, low max, high min, high max}
  float lowClamp[2];      // dBm low alarm limit clamp
  float highClamp[2];     // dBm high alarm limit clamp
  float indicatorDb;      // indicator threshold above the external attenuation
};
// 0: revision 9 or below; 1: above 9, RF version below 2; 2: above 9, RF version 2 or more.
extern const RfPowerVariant kRfPowerVariants[3];

// Watts from dBm and back (below 5e-8 W the number 5e-8 stands for the dBm value).
float RfPowerWatts(float dbm);
float RfPowerDbm(double watts);

class RFPOWER : public MeterBase {
 public:
  enum : int { kWattRecord = 0, kDbmRecord = 1 };
  static constexpr int kQueueEntries = 10;
  static constexpr int kZeroSamples = 5;
  static constexpr int kPeakWindow = 32;
  static constexpr float kWakeLow = 100.0f;
  static constexpr float kWakeHigh = 120.0f;

  // `mfioAbove9`: the board test (IsMfioRevAbove9) that picks the variant.
  // `startTask`: false only in tests that drive the task by hand (RunOneSample).
  explicit RFPOWER(bool mfioAbove9, bool startTask = true);
  ~RFPOWER() override;

  // --- meter control ---
  int SetState(int on);
  int State() const { return state_.load(); }
  void FillQueue(float low, float high);
  void SetUnits(int watts);
  int Units() const { return units_.load(); }
  void SendDisplay() override;
  void SetRangeSelection(int sel);
  int RangeSelection() const { return rangeSelection_.load(); }
  int DetectorPath() const { return path_.load(); }
  int SetExtAtten(float pad);
  float ExtAtten() const { return extAtten_.load(); }
  void StartZero() { zeroCountdown_.store(kZeroSamples); }
  int ZeroCountdown() const { return zeroCountdown_.load(); }
  bool SamplingActive() const { return samplingActive_.load() != 0; }
  void ClearReadings();
  void SetDebugRaw(int32_t low, int32_t high);
  int32_t DebugRawLow() const { return debugLow_.load(); }
  int32_t DebugRawHigh() const { return debugHigh_.load(); }
  void set_rf_version(const char* text);
  int RfVersion() const { return rfVersion_.load(); }
  const float* HysteresisWindow() const { return window_; }
  float Peak() const { return peak_.load(); }
  float LastPeakSent() const { return lastPeak_.load(); }

  // Statistics commands from the peer.
  void ResetMaximum();
  void ResetMinimum();
  void ResetMean();

  // --- queries (dbm 0 gives watts) ---
  float GetReading(int dbm);
  float GetAverageReading(int dbm);
  float GetMaxReading(int dbm);
  float GetMinReading(int dbm);
  AUTO_RANGE& WattRanges() { return wattRanges_; }
  AUTO_RANGE& DbmRanges() { return dbmRanges_; }
  // Record 0 watts, 1 dBm.
  int32_t FullScaleCode(int record) const { return record == kWattRecord ? wattCode_.load() : dbmCode_.load(); }

  // --- the reading task's steps ---
  void UpdateMeter();
  // The full-scale rule for a record after a change of the attenuation.
  void ReConfigMeter(int record, float atten);
  // One sample through steps 3-14 of the reading task (the task itself and tests).
  void ProcessSample(float low, float high);
  // Takes a queued sample without waiting; false when none is queued.
  bool TakeQueuedSample(float* low, float* high);

  // --- calibration (rf_power_cal.cpp) ---
  int CalState() const { return calState_.load(); }
  void SetCalState(int s) { calState_.store(s); }
  void RecallCals();
  void SaveCals(int which);
  void SaveCalCurves();
  // An answer of the database service: `count` as announced, `entries` the
  // payload words after it (`carried` of them).
  void DecodeCal2(uint32_t code, uint32_t count, const uint32_t* entries, uint32_t carried);
  int SetRangeDbm(int index, float power);
  int SetLinearityLowCal(int index, float power);
  int SetLinearityHighCal(int index, float power);
  int SetResponseCal(int index, float mhz, float db);
  int RecalculateCals();
  int SetLowRangeDataSize(int n);
  int SetHighRangeDataSize(int n);
  int SetResponseData(int n);
  int LinearityCalStatusMsg(int index);
  int ResponseCalStatusMsg(int index);
  int SetResponseOffset(int index, uint32_t value);
  int DoResponseZeroCal();
  int SaveOffsetResponse();
  // Table queries: -1 (counts) or -1.0 for an index outside the table.
  int LowCount();
  int HighCount();
  int ResponseCount();
  int64_t LinCounts(bool high, int index);
  float LinPower(bool high, int index);
  float ResponseCorrection(int index);
  float ResponseFreq(int index);
  uint32_t PendingOffset(int index);
  // Curve points (1-based in the curve; here from 0), for tests and diagnostics.
  std::vector<float> CurveY(int which);  // 0 low, 1 high, 2 response
  std::vector<float> CurveX(int which);

  // The longest wait of the zero/offset procedures for the task to let go of the sampling (500 ms steps).
  static constexpr int kStopWaitSteps = 20;

 protected:
  float ClampLimit(float v, bool high) const override;
  void OnAverageSet(int32_t n) override;
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {&wattRanges_, &dbmRanges_}; }
  int32_t WaitPolls(int32_t n) const override { return 15 * n; }
  // Samples reach the window only while the meter is on.
  bool TakingReadings() const override { return state_.load() != 0; }
  // Waits of the procedures (the sleeper; tests count them).
  virtual void ProcedurePause(uint32_t micros);

 private:
  static void* ReadingTaskEntry(void* self);
  void ReadingTask();
  void QueueWake();
  void FillRecords(const RfPowerVariant& v);
  float Convert(float watts) const;  // display units
  // Stops the meter for a procedure; false when the task never let go.
  bool StopForProcedure(const char* who, int* previous);
  void RestartAfterProcedure(int previous);
  int BuildLinCurve(bool high);
  int SplineLinearityData();
  int ResizeLin(bool high, int n);
  // Point index of curve `which` (0 low, 1 high, 2 response) := (x, y); -1 for an index outside it.
  int SetCurvePoint(int which, int index, float x, float y, const char* who);

  std::atomic<int> state_{0};
  std::atomic<int> zeroCountdown_{0};
  std::atomic<float> reading_{0.0f};
  std::atomic<int> rangeSelection_{2};
  std::atomic<int> path_{1};
  std::atomic<float> extAtten_{0.0f};
  std::atomic<int> units_{1};
  std::atomic<int> calState_{0};
  std::atomic<int32_t> wattCode_{20};
  std::atomic<int32_t> dbmCode_{0};
  std::atomic<int> samplingActive_{0};
  std::atomic<float> rawLow_{0.0f}, rawHigh_{0.0f};
  std::atomic<float> zeroLow_{0.0f}, zeroHigh_{0.0f};
  std::atomic<float> countsLow_{0.0f}, countsHigh_{0.0f};  // zero-corrected counts
  std::atomic<int32_t> debugLow_{0}, debugHigh_{0};
  std::atomic<float> peak_{0.0f};
  std::atomic<float> lastPeak_{0.0f};
  std::atomic<int> windowCounter_{0};
  std::atomic<int> rfVersion_{0};
  const bool mfioAbove9_;
  const RfPowerVariant* variant_;
  float window_[4];

  QUEUE queue_;
  sem_t wake_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool threadStarted_ = false;

  AUTO_RANGE wattRanges_;
  AUTO_RANGE dbmRanges_;

  // Tables and curves.
  std::mutex calMutex_;
  INTERPOLATION lowCurve_, highCurve_, respCurve_;
  std::vector<RfPowerLinPoint> lowTable_, highTable_;
  std::vector<RfPowerRespPoint> respTable_;
  std::vector<uint32_t> pending_;
};

extern std::atomic<RFPOWER*> g_Rfpower;
