// GENERATOR: the RF signal generator's worker.
//
// It owns the generator's share of the RF board: the LO synthesizers, the DC
// power of the generator path, the 0..61 dB output step attenuator, the level
// DAC and its detector (the servo), the output port, the calibration tables
// and splines, and the hardware status word with its protections. It reaches
// the hardware by messages to the SPI service and by direct calls on the SPI
// worker, and hands the residual IF and the digital level trim on through the
// hooks of rf/gen_hooks.h.
//
// One object exists (g_Generator), owned by the generator service. Its
// operations run on their caller's thread (the service's command thread, the
// RCI thread, other services). The setters that change tuning, level, port,
// pad, power or hold take one worker lock, so callers on different threads do
// not interleave their hardware writes; the fields the servo thread reads are
// atomic.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/interpolation.h"
#include "hardware/lo_tuning.h"

// One calibration point: frequency, level DAC code and detector reading.
struct GenCalPoint {
  float freq = 0.0f;
  uint32_t dac = 0;
  uint32_t det = 0;
};
static_assert(sizeof(GenCalPoint) == 12);

class GENERATOR {
 public:
  // Level units.
  enum Unit : int { UNIT_DBM = 0, UNIT_UV = 1, UNIT_DBUV = 2 };
  // Output ports.
  enum Port : uint32_t { PORT_TR = 0, PORT_ANT = 1, PORT_VSWR = 2 };
  // Calibration tables, one per port.
  enum Table : int { TABLE_TR = 0, TABLE_ANT = 1, TABLE_VSWR = 2, kTables = 3 };

  static constexpr double kIf = 10.5;
  static constexpr double kLoOffsetV0 = 1403.0;
  static constexpr double kLoOffsetV1 = 1399.5;
  static constexpr double kModulus = 40.0;
  static constexpr double kReference = 80.0;
  static constexpr double kRCounter = 4.0;
  static constexpr double kStartFreq = 40.0;
  static constexpr double kIfHandOffStep = 9e-07;
  static constexpr double kBit18FromMHz = 500.0;
  static constexpr float kStartLevelDbm = -70.0f;
  static constexpr float kStartAlcTarget = -120.0f;
  static constexpr int kMaxCalPoints = 128;
  static constexpr uint32_t kStatusStart = 0x40;
  static constexpr int kPadMin = -63;
  static constexpr int kPadMax = 50;
  static constexpr int kAttenMax = 61;
  static constexpr int kAttenSkipped = 31;
  static constexpr float kAlcFloorDbm = -110.0f;
  static constexpr float kHoldTrimMin = -6.0f;
  static constexpr int kTempRelease = 50;  // 0.1 degC
  static constexpr uint32_t kStatusPollMicros = 500000;
  static constexpr int GATE_GEN_SERVO = 25;
  static constexpr int kDacMax = 4095;
  static constexpr int kStartStep = 128;

  // Database tables and replies.
  static constexpr int kDbTableAnt = 1;
  static constexpr int kDbTableVswr = 2;
  static constexpr int kDbTableTr = 3;
  static constexpr int kDbTableTcxo = 4;

  // Status word bits.
  static constexpr uint32_t RX_OVRLD = 0x001;
  static constexpr uint32_t kRecLockBits = 0x006;
  static constexpr uint32_t kGenLock1 = 0x008;
  static constexpr uint32_t kGenLock2 = 0x010;
  static constexpr uint32_t kGenLockBits = 0x018;
  static constexpr uint32_t kTempNormal = 0x020;
  static constexpr uint32_t kPwrNormal = 0x040;
  static constexpr uint32_t kRxCompNormal = 0x080;
  static constexpr uint32_t kSwrTripped = 0x100;

  GENERATOR();
  ~GENERATOR();
  GENERATOR(const GENERATOR&) = delete;
  GENERATOR& operator=(const GENERATOR&) = delete;

  // --- frequency and power
  int SetFreq(double mhz);
  int SetFreqNotify(double mhz);
  double GetFreq() const { return requestedFreq_.load(); }
  double GetTunedFreq() const { return tunedFreq_.load(); }
  double GetLoFreq() const { return loFreq_.load(); }
  double GetResidualIf() const { return residualIf_.load(); }
  int SetIfOffset(double mhz);
  double GetIfOffset() const { return ifOffset_.load(); }
  void SetDcPwr(int on);
  int GetDcPwr() const { return dcPower_[0].load(); }
  int InitSynth();
  void SetRfVersion(uint32_t word);
  // Lets the next InitSynth run again (a process runs it once; tests re-arm).
  static void RearmInitSynth() { synthInitPending_.store(true); }

  // --- level, units, ports, attenuator
  float ChangeUnit(int from, int to, float value) const;
  float LevelLimitCheck(float level) const;
  void SetRfLevel(float level, int echo);
  void SetRfLevelDbm(float level, int echo);
  void SetRfLevelUv(float level, int echo);
  void SetRfLevelDbuv(float level, int echo);
  void SetLvlUnit(uint32_t unit);
  void SetLvlUnitNotify(uint32_t unit);
  int GetLvlUnit() const { return unit_.load(); }
  float GetLevelDbm() const { return levelDbm_.load(); }
  float GetLevelUv() const { return levelUv_.load(); }
  float GetLevelDbuv() const { return levelDbuv_.load(); }
  void PostLvlUnit(uint32_t unit);
  void PostRfLevel(float level);
  void PostRfLevelAll(float level);
  void SetExtPad(float db);
  void SetExtPadNotify(float db);
  void PostExtPad();
  float GetExtPad() const { return static_cast<float>(extPad_.load()); }
  void SetAtten(uint16_t db);
  uint16_t GetAtten() const { return atten_.load(); }
  int CalcAtten(float outputDbm, int* atten) const;
  void SetAttenForLevel(float outputDbm);
  void SetAlcTarget(float db);
  float GetAlcTarget() const { return alcTarget_.load(); }
  // Selects the port; returns the new servo target, or -1 for a port outside
  // 0..2 (refused, nothing changed).
  int SetPort(uint32_t port);
  uint32_t GetPort() const { return port_.load(); }
  void SetHoldAtten(bool on);
  void SetHoldAttenNotify(bool on);
  bool GetHoldAtten() const { return holdAtten_.load(); }
  void SetPortProtection(int position);
  void ApplyPortProtection();

  // --- level reading (the servo's side)
  void SetSignalType(int type);
  int GetSignalType() const { return signalType_.load(); }
  void StartLevelRead();
  void StopLevelRead();
  int GetLvlState() const { return levelState_.load(); }
  int GetServoTarget() const { return servoTarget_.load(); }
  // The current detector spline's value at `mhz`, truncated.
  int DetectorSplineAt(double mhz);

  // --- calibration tables
  int SetCalArraySize(int n);
  int GetCalArraySize();
  void LoadCals();
  void SaveCals();
  void SavePortCal(int port);
  void LoadTcxoCal();
  void SaveTcxoCal();
  void SetTcxoDac(uint32_t code);
  int GetTcxoDac() const { return tcxoDac_.load(); }
  // One database reply: `words` holds the `available` host-order payload
  // words after the count (three per point).
  void DecodeCal(int code, uint32_t count, const uint32_t* words, uint32_t available);
  int Respline();
  int CalPointCapture(int index, float mhz);
  int StoreCalPoint(int index);
  // 0, or -1 for an empty table (nothing done).
  int RecallCalPoint(int index);
  void SetCalPointAlc(int index, uint32_t code);
  float GetCalFreq(int index);
  uint32_t GetCalAlc(int index);
  uint32_t GetCalLvlDet(int index);
  void CalDefault() {}
  void CalZero() {}
  int GetPointCount(int table);
  static int LoadErrorCount() { return loadErrorCount_.load(); }

  // --- level servo
  void SetLvlState(int state);
  void SetServoMode(uint32_t mode);
  uint32_t GetServoMode() const { return servoReadMode_.load(); }
  void SetServoRate(int selector);
  int GetServoRate() const { return servoRate_.load(); }
  void UseSlowRate() { SetServoRate(0); }
  void UseFastRate() { SetServoRate(1); }
  void SetFastRate(int micros) { fastRate_.store(micros); }
  void SetSlowRate(int micros) { slowRate_.store(micros); }
  int GetFastRate() const { return fastRate_.load(); }
  int GetSlowRate() const { return slowRate_.load(); }
  void PostLevelDet(uint16_t a, uint16_t b);
  int WaitLevelDet();
  void SetModType(int type) { modType_.store(type); }
  void SetLockNotify(uint32_t on) { lockReport_.store(on != 0 ? 1 : 0); }
  void SetAlc(uint32_t code);
  void SetAlcOffset(uint32_t code);
  int GetServoDac() const { return servoWorking_.load(); }
  int GetLevelDac() const { return levelDac_.load(); }
  int GetDacOffset() const { return dacOffset_.load(); }
  int16_t GetReadingA() const { return readingA_.load(); }
  // Readings the servo thread has finished with (for waiting on it).
  uint64_t ReadingsTaken() const { return readingsTaken_.load(); }
  void UpdateServoTarget(float mhz);
  void SetAverageSize(int n);
  void ResetAverage();
  float AverageLevel(float x);
  int GetAverageSize();
  void SetDcPwrFlag(int on) { dcPower_[0].store(on); }
  float GetHeldLevel();

  // --- hardware status and protection
  void PostRfStatus(uint32_t word);
  void PostTemperature(int tenthsC);
  uint32_t GetStatus() const { return status_.load(); }
  uint32_t GetRxOverload() const { return status_.load() & RX_OVRLD; }
  uint32_t GetRecLockBits() const { return status_.load() & kRecLockBits; }
  uint32_t GetGenLockBits() const { return status_.load() & kGenLockBits; }
  uint32_t GetTempStatus() const { return status_.load() & kTempNormal; }
  uint32_t GetPwrStatus() const { return status_.load() & kPwrNormal; }
  uint32_t GetRxCompStatus() const { return status_.load() & kRxCompNormal; }
  uint32_t GetSwrStatus() const { return status_.load() & kSwrTripped; }
  void ResetAntProtection() { status_.fetch_and(~RX_OVRLD); }
  void ResetTrProtection() { status_.fetch_or(kPwrNormal); }
  void ResetSwrProtection() { status_.fetch_and(~kSwrTripped); }
  void StartRfStatusPoll();
  void StopRfStatusPoll();
  int GetTemperature() const { return temperature_.load(); }
  int GetOverTemp() const { return overTemp_.load(); }

 private:
  // The setter of `unit` (0..2) without taking the lock.
  void SetLevelIn(int unit, float level, int echo);
  // Sets the stored level of the current unit again; false for a unit
  // outside 0..2.
  bool ReapplyLevel(int echo);
  void SelectSplines();
  static void* ServoThreadEntry(void* self);
  void ServoLoop();
  // Drains the reading semaphore and waits for the next post; false when the
  // object is going away.
  bool WaitReading();
  // One closed-loop correction for a reading.
  void Correct(int16_t reading);
  // The level DAC from the working value, and the DAC offset after it.
  void WriteWorking();
  void SetLevelDac(uint32_t code);
  GenCalPoint* Point(int table, int index);
  int Count(int table) const;
  void SaveTable(int table);
  static int TableOfPort(uint32_t port) {
    return port == PORT_TR ? TABLE_TR : (port == PORT_VSWR ? TABLE_VSWR : TABLE_ANT);
  }

  std::recursive_mutex lock_;
  LoTuning lo_;
  std::atomic<int> levelState_{1};
  std::atomic<int> signalType_{0};
  std::atomic<int> temperature_{0};
  int tripTemperature_ = 0;
  std::atomic<int> overTemp_{0};
  int lastReportedTemperature_ = 0;
  std::atomic<int> dcPower_[2] = {0, 0};
  sem_t servoStart_;
  sem_t levelReading_;
  std::atomic<int> unit_{UNIT_DBM};
  std::atomic<float> levelUv_{0.0f};
  std::atomic<float> levelDbm_{kStartLevelDbm};
  std::atomic<float> levelDbuv_{0.0f};
  std::atomic<float> alcTarget_{kStartAlcTarget};
  std::atomic<uint16_t> atten_{0};
  std::atomic<double> tunedFreq_{kStartFreq};
  std::atomic<double> loFreq_{kStartFreq};
  std::atomic<double> residualIf_{0.0};
  std::atomic<uint32_t> port_{PORT_TR};
  std::atomic<uint32_t> servoReadMode_{2};
  std::atomic<int> servoRate_{100000};
  INTERPOLATION detSpline_[kTables];
  INTERPOLATION dacSpline_[kTables];
  std::atomic<INTERPOLATION*> curDetSpline_{nullptr};
  std::atomic<INTERPOLATION*> curDacSpline_{nullptr};
  int capacity_ = 0;
  std::unique_ptr<GenCalPoint[]> tables_[kTables];
  uint8_t counts_[kTables] = {0, 0, 0};
  std::atomic<int16_t> servoTarget_{0};
  std::atomic<uint32_t> status_{kStatusStart};
  std::atomic<int> extPad_{0};
  int rfVersionApplied_ = 0;
  bool synthTuned_ = false;  // the synthesizer holds a tuning (under lock_)
  std::atomic<double> ifOffset_{0.0};
  std::atomic<bool> holdAtten_{false};
  float heldLevel_ = 0.0f;
  std::atomic<double> requestedFreq_{kStartFreq};

  // Level servo.
  std::atomic<int> lockReport_{0};
  std::atomic<uint16_t> levelDac_{4096};
  std::atomic<int> dacOffset_{0};
  std::atomic<int16_t> readingA_{0};
  std::atomic<int16_t> readingB_{0};
  std::atomic<int> fastRate_{4000};
  std::atomic<int> slowRate_{100000};
  std::atomic<int16_t> servoWorking_{2000};
  std::atomic<int> modType_{2};
  std::atomic<int> tcxoDac_{1805};
  // The search of the servo thread.
  int step_ = 128;
  bool up_ = true;
  int moves_ = 0;
  bool locked_ = false;
  // Bias-corrected running average.
  std::mutex averageLock_;
  int avgLength_ = 20;
  int avgCount_ = 0;
  float avgWeight_ = 1.0f / 20.0f;
  float avgMean_ = 0.0f;
  float avgCorrection_ = 1.0f;
  // Tables and splines are rebuilt on the command thread while the servo and
  // the RCI thread read them.
  std::recursive_mutex calLock_;
  pthread_t servoThread_{};
  bool servoStarted_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> readingsTaken_{0};

  static inline std::atomic<bool> synthInitPending_{true};
  static inline std::atomic<int> loadErrorCount_{0};
};

// The generator of the process; set by the generator service.
extern std::atomic<GENERATOR*> g_Generator;
