// NORMALIZE: the normalisation of the receive paths.
//
// At a fixed generator level-DAC code the reference measurement ("pre")
// records the generator's level-detector reading and two RSSI averages as the
// reference record of table 23 ("current"). The normalisation run drives the
// level DAC until the detector shows the reference reading again, measures the
// two RSSI averages the same way and keeps the differences from the reference
// as the T/R and ANT offsets: in table 23, in the receiver and on the peer's
// screen. Both procedures take the instrument over and put the user's settings
// back afterwards; the settings are known from the owners' setting messages,
// which the service mirrors here.
//
// Each procedure has a thread of its own (run gates 30 and 31) that a start
// request wakes. Only one procedure runs at a time: a start of one while the
// other runs is refused. The waits for readings are bounded
// (ReadingTimeoutMs): a procedure whose readings stop coming gives up, without
// storing anything, and restores the settings.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/internal_meter.h"

constexpr int GATE_NORMALIZE_PRE = 30;
constexpr int GATE_NORMALIZE_RUN = 31;

// Level-DAC codes and limits of the procedures.
constexpr int32_t kNormalizePreDacCode = 2000;
constexpr int32_t kNormalizeRunFirstCode = 1950;
constexpr int32_t kNormalizeCodeLow = 950;
constexpr int32_t kNormalizeCodeHigh = 2950;
constexpr int32_t kNormalizeDacMax = 4095;  // the level DAC's 12 bits
constexpr int32_t kNormalizeStepDown = 1;
constexpr int32_t kNormalizeStepUp = 6;
constexpr int32_t kNormalizeStuckSpread = 3;  // the detector moved less than this: it does not follow
constexpr int kNormalizeSettleReadings = 20;
constexpr int kNormalizeAverageReadings = 5;
constexpr int32_t kNormalizeSpanHz = 50000;
constexpr int kDefaultNormalizeReadingTimeoutMs = 10000;

// The last value of each watched setting.
struct NormalizeSettings {
  int32_t genDcPwr = 0;
  uint32_t genPort = 0;
  int32_t genLvlState = 1;
  float genLevel = -50.0f;
  float genExtPad = 0.0f;
  int32_t carrierState = 0;
  int32_t modRouteEnable = 0;
  int32_t modInhibit = 0;
  uint32_t upconverterType = 2;
  int32_t demodState = 1;
  int32_t agcState = 1;
  int32_t rssiState = 1;
  int32_t demodConfig = 5;
  int32_t recRfAmp = 0;
  int32_t ampMode = 0;  // automatic pre-amplifier
  uint32_t recPort = 0;
  int32_t ptcRate = 0;
  float recExtPad = 0.0f;
  float tos = -20.0f;
  double genFreq = 40.0;
  double recFreq = 40.0;
  int32_t analyzerSpan = kNormalizeSpanHz;
};

// One record of table 23: the reference {A/D value, first average, second
// average} or the offsets {0, T/R offset, ANT offset}.
struct NormalizeRecord {
  int32_t adc = 0;
  float first = 0.0f;
  float second = 0.0f;
};

class NORMALIZE {
 public:
  // Procedure states and progress.
  static constexpr int32_t kStartRequested = 1;
  static constexpr int32_t kStopRequested = 2;

  NORMALIZE();
  ~NORMALIZE();
  NORMALIZE(const NORMALIZE&) = delete;
  NORMALIZE& operator=(const NORMALIZE&) = delete;

  // A generator level-detector reading.
  void SetAdcReading(int32_t value);
  // Non-zero requests a start, 0 a stop. 0 when taken; -1 when a start is
  // refused because the other procedure runs.
  int SetPreState(int32_t on);
  int SetRunState(int32_t on);
  // Asks the database for table 23 (the answer comes as REC_NORMALIZE_TABLE).
  void RecallNormalize();
  // The six words of REC_NORMALIZE_TABLE, in host order.
  void DecodeNormalize(const uint32_t words[6]);
  void SaveReference(int32_t adc, float avg1, float avg2);
  void SaveOffsets(float trDb, float antDb);
  // Stores the value of a watched setting message; false for other codes.
  // `words` holds `count` payload words in host order.
  bool MirrorSetting(uint32_t code, const uint32_t* words, uint32_t count);

  int32_t PreProgress() const { return preProgress_.load(); }
  int32_t RunProgress() const { return runProgress_.load(); }
  int32_t PreState() const { return preState_.load(); }
  int32_t RunState() const { return runState_.load(); }
  int32_t AdcReading() const { return adcReading_.load(); }
  int32_t RunTarget() const { return runTarget_.load(); }
  NormalizeSettings Mirrored() const;
  NormalizeRecord Reference() const;
  NormalizeRecord Offsets() const;
  INTERNAL_METER* Meter() { return meter_.get(); }

  // Limit of every wait for a detector or RSSI reading (process-wide).
  static void SetReadingTimeoutMs(int ms);
  static int ReadingTimeoutMs();

  static void* PreTask(void* self);
  static void* RunTask(void* self);

 private:
  enum Procedure : int { kNone = 0, kPre = 1, kRun = 2 };

  void TaskLoop(int gate, sem_t* request, std::atomic<int32_t>* state, Procedure which);
  void PreNormalize();
  void RunNormalize();
  void SetupForNormalize();
  void RestoreSettings();
  // The detector reading once it stopped changing; false when readings stop.
  bool SettledReading(const char* who, int32_t* reading);
  // Sum of five RSSI readings; false when readings stop.
  bool RssiSum(const char* who, float* sum);
  void SwitchReceiverPorts();

  mutable std::mutex lock_;  // mirrored settings and records
  NormalizeSettings mirrored_;
  std::unique_ptr<INTERNAL_METER> meter_;
  std::atomic<int32_t> adcReading_{0};
  std::atomic<int32_t> runTarget_{0};
  std::atomic<int32_t> preState_{0};
  std::atomic<int32_t> runState_{0};
  std::atomic<int32_t> preProgress_{-1};
  std::atomic<int32_t> runProgress_{-1};
  NormalizeRecord reference_;
  NormalizeRecord offsets_;
  NormalizeSettings saved_;  // used only by the procedure that runs
  std::atomic<int> active_{kNone};
  sem_t readingSem_;
  sem_t preSem_;
  sem_t runSem_;
  pthread_t preThread_{};
  pthread_t runThread_{};
  bool preStarted_ = false;
  bool runStarted_ = false;
};

extern NORMALIZE* g_Normalize;
