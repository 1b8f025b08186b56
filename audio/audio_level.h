// AUDIO_LEVEL: the audio level meter of the digitizer.
//
// It measures the external audio input (DVM source 0, from scope source 2's
// capture) or the DVM input (DVM source 1, from scope source 0's capture) in
// volts, millivolts, dBuV, dBm, watts or dB relative to a stored reference,
// with an RMS, peak or peak-to-peak detector, automatic or manual ranges,
// averaging and two alarm limits. Its reading task takes one block in 18 from
// the meter pool; the digitizer attaches that pool to the capture in use.
//
// The settings are single 32-bit fields read by the reading task between
// blocks; the record, the window and the 22 range tables are guarded by the
// meter's lock.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "meters/meter_base.h"

class SPOOL_DATA;

namespace alm_cmd {
constexpr uint32_t kStateEcho = 0x800001B;
constexpr uint32_t kUnits = 0x800001C;
constexpr uint32_t kDetector = 0x800001D;
constexpr uint32_t kRefImpedance = 0x800001E;
constexpr uint32_t kState = 0x800001F;
constexpr uint32_t kReading = 0x8000020;
constexpr uint32_t kRecordRequest = 0x8000021;
constexpr uint32_t kRecord = 0x8000022;
constexpr uint32_t kSetDvmSource = 0x8000028;
constexpr uint32_t kDvmSourceEcho = 0x8000029;
constexpr uint32_t kDetectorEcho = 0x8000040;
constexpr uint32_t kLoad = 0x8000043;
constexpr uint32_t kSetRelative = 0x8000054;
constexpr uint32_t kRelativeRef = 0x8000055;
}  // namespace alm_cmd

enum AlmUnits : int { ALM_VOLTS = 0, ALM_MILLIVOLTS = 1, ALM_DBUV = 2, ALM_DBM = 3, ALM_WATTS = 4, ALM_DB_REL = 5 };
enum AlmDetector : int { ALM_RMS = 0, ALM_POS_PEAK = 1, ALM_NEG_PEAK = 2, ALM_PEAK_TO_PEAK = 3 };

// What the meter reads of the digitizer it lives in.
struct AlmInputs {
  std::function<float(int load)> calGain;  // external audio input gain of a load
  std::function<int()> divBy20;            // the DVM divide-by-20 bit
  std::function<bool()> revisionTwo;       // board revision 2 or later
  std::function<bool(int dvmSource)> handlePresent;  // the capture the source reads exists
};

class AUDIO_LEVEL : public MeterBase {
 public:
  static constexpr int kTables = 22;
  static constexpr int kBlockSamples = 1023;
  static constexpr int kSkipBlocks = 16;  // one block in 18 is measured
  static constexpr float kFloor = 0.0001f;  // the detected value's floor in dBuV and dBm
  static constexpr float kExtAudioCounts = -838860.0f;
  static constexpr float kExtAudioCountsRev2 = -419430.0f;
  static constexpr float kDvmCounts = -838860.0f;
  static constexpr uint64_t kDebugWaitMicros = 2000000;

  struct PowerUnits {
    const char* text;
    float multiplier;
    float factor;
    float spare;
  };
  // The display multiplier of a watts range index in table 18's numbering.
  static PowerUnits PowerUnitsFor(int index18);

  explicit AUDIO_LEVEL(AlmInputs inputs);
  ~AUDIO_LEVEL() override;

  // Builds the record (sent) and the tables; the reading task does this when it starts.
  void Initialise();
  // Starts the reading task on `pool` (run gate 18).
  int Start(SPOOL_DATA* pool);
  void Stop();

  // Settings.
  int SetUnits(int units);
  int SetDetector(int detector);
  int SetAudioLoad(int load);
  // Refuses (-1) a value that is not positive.
  int SetRefImpedance(float ohms);
  void SetAlarmHighLimit(float v) { SetHighLimit(v); }
  void SetAlarmLowLimit(float v) { SetLowLimit(v); }
  void SetAlarmHighState(int v) { SetHighAlarm(v); }
  void SetAlarmLowState(int v) { SetLowAlarm(v); }
  int ApplyMeterRecord(const uint8_t* payload, uint32_t payloadWords) { return ApplySettings(payload, payloadWords); }
  void SendMeterRecord() { SendDisplay(); }
  void ResetReadingStats() { ClearReadings(); }
  float WaitForAverage() { return WaitAverage(); }
  // Takes the present reading as the reference, sends it and switches to dB relative.
  int SetRelative();
  // Stores the source (also an invalid one, with a print) and its record name.
  void StoreDvmSource(int source);
  // The report with 0.0 and flag 0, to the peer.
  void SendOffReport();

  int Units() const { return units_.load(); }
  int Detector() const { return detector_.load(); }
  int Load() const { return load_.load(); }
  int DvmSource() const { return dvmSource_.load(); }
  float RefImpedance() const { return refOhms_.load(); }
  float Relative() const { return relative_.load(); }
  void SetOn(bool on) { on_.store(on); }
  bool On() const { return on_.load(); }

  // Selects the table (1..22) for the units, detector, load and source; the
  // current one stays when they select none. Returns the table's number (0: none yet).
  int SelectRangeTable();
  int CurrentTable() const { return currentTable_.load(); }
  // Table n (1..22), or null.
  AUTO_RANGE* Table(int n) { return n >= 1 && n <= kTables ? tables_[n - 1].get() : nullptr; }
  // The range family's query rule (load and detector only): the table number, 0 when none applies.
  int QueryTable(int unitWord) const;  // 0 volt, 1 mv, 2 dbuv, 3 dbm, 4 watts
  // Runs `f` with the lock held (the range tables are shared with the reading task).
  template <class F>
  auto WithTables(F f) {
    std::lock_guard<std::mutex> hold(Mutex());
    return f();
  }

  // One block: s[0..1022] converted, detected, ranged, added and reported.
  void MeasureBlock(const int32_t* samples) {
    ConvertToV(samples, volts_.data());
    MeasureConverted();
  }
  // The conversion to volts of a block into `volts`.
  void ConvertToV(const int32_t* samples, float* volts);
  float Detect(const float* volts);
  // One pass of the reading procedure on the command thread: record and
  // tables rebuilt, one block measured. -1 when no block came within 2 s.
  int DebugReading();
  float LastReading() const { return reading_.load(); }

  static void* ReadingEntry(void* self);

 protected:
  float ClampLimit(float v, bool high) const override;
  float ClampSettingsLimit(float v, bool) const override { return v; }
  void OnRangeChanged(int record, AUTO_RANGE* table, int32_t result) override;
  std::vector<AUTO_RANGE*> SettingsRangeTables() override;
  // On, with the capture of its source present and units that give a value.
  bool TakingReadings() const override;

 private:
  void BuildTablesLocked();
  void Rearm();
  bool LowInput() const;
  // Table 18's index of the watts table the load or source selects; false when none.
  bool WattsIndex(int* index18);
  // Steps after the conversion, on the volt buffer.
  void MeasureConverted();
  void ReadingLoop();
  bool TakeBlock(uint32_t** buffer, uint64_t timeoutMicros);

  AlmInputs inputs_;
  std::atomic<int> units_{0};
  std::atomic<int> detector_{0};
  std::atomic<int> load_{0};
  std::atomic<int> dvmSource_{0};
  std::atomic<float> refOhms_{0.0f};
  std::atomic<float> relative_{1.0f};
  std::atomic<bool> on_{false};
  std::atomic<float> reading_{50.0f};
  float conversion_ = kExtAudioCounts;
  float multiplier_ = 1.0f;
  std::atomic<int> currentTable_{0};
  std::array<std::unique_ptr<AUTO_RANGE>, kTables> tables_;
  std::array<float, kBlockSamples> volts_{};

  SPOOL_DATA* pool_ = nullptr;
  pthread_t task_{};
  bool started_ = false;
  int skipped_ = 0;
  bool takeNext_ = false;
};
