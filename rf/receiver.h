// RECEIVER: the state of the RF receive path and the operations that set it.
//
// Tuning (two synthesizers, the residual IF handed to the IF consumers), the
// RF port and its loss, the step attenuator, the IF amplifier, the RF
// pre-amplifier, the IF bandwidth, an external pad, the receiver's DC power,
// and the calibration tables that turn a frequency into a receive-level
// correction. The hardware is reached through the SPI service (messages to
// this processor) and, for the tuning words, by direct calls on the SPI worker.
//
// One object exists (g_Receiver), owned by the receiver service. Its
// operations run on the service's command thread, the RCI thread, the AGC
// threads and other services' threads. The fields that other threads read
// (tuned frequency, residual IF, port, attenuation, pre-amplifier, pad,
// active) are atomic; the calibration tables and splines are kept under a
// lock of their own, since a load rebuilds the splines while the meters read
// the level correction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "dsp/interpolation.h"
#include "framework/dispatcher_tool.h"
#include "hardware/lo_tuning.h"

struct RecCalPoint {
  float freq;    // MHz
  float offset;  // dB
};

// The receiver's port losses in dB (signed: the T/R port's -20 raises the top of scale).
struct RecdBLost {
  std::atomic<int16_t> ant{20};
  std::atomic<int16_t> tr{-20};
};

class RECEIVER : public DISPATCHERTOOL {
 public:
  static constexpr int kCalPoints = 128;
  static constexpr int kDefaultCalPoints = 12;
  enum CalTable : int { kCalAnt = 0, kCalTr = 1, kCalTrAmp = 2, kCalTables = 3 };

  RECEIVER();
  ~RECEIVER();
  RECEIVER(const RECEIVER&) = delete;
  RECEIVER& operator=(const RECEIVER&) = delete;

  // Tuning and hardware settings.
  int SetFreq(double freq, int keepIfbw);
  float GetIfFreq() const;
  void SetFreqOffset(double mhz);
  void PostFreq(double mhz);
  int SetStepAtten(int dB);
  int SetIfAmp(uint32_t dB);
  void SetRfAmp(int* on);
  void PostRfAmp(int on);
  void SetIfBw(uint32_t selection);
  void SetPort(uint32_t port);
  void SetPortProtection(int position);
  void SetExtPad(float dB);
  void PostExtPad(float dB);
  void SetDcPwr(int on);
  int InitLo();
  void SetActive(int active) { active_.store(active); }
  void SetAntLoss(int16_t dB) { RecdBLost_.ant.store(dB); }
  void SetTrLoss(int16_t dB) { RecdBLost_.tr.store(dB); }

  // Calibration and level correction.
  float GetLevelCorrection(float freq);
  void SetCalState(int state);
  void CalPointCapture(int index, float freq, float offset);
  float GetCalFreq(int index);
  float GetCalOffset(int index);
  int GetCalSize() const { return captureCount_.load(); }
  int SetCalSize(int n);
  void LoadZeroCal();
  void LoadDefaultCal();
  void LoadCals();
  void SaveCals();
  // One table from a database reply: n points (the caller passes no more
  // than the message carried).
  void DecodeCal(int code, uint32_t n, const RecCalPoint* points);
  int Respline();

  // Normalisation.
  void SetNormalizeOffsets(float trDb, float antDb);
  void SetNormalizeTr(float dB);
  void SetNormalizeAnt(float dB);
  void SaveNormalize();
  void RecallNormalize();
  void DecodeNormalizeFactory(float trDb, float antDb);
  // The stored rows {int, float, float} x 2 as payload words.
  void DecodeNormalizeCurrent(const uint32_t words[6]);

  // Published fields.
  double TunedFreq() const { return tuned_.load(); }
  double RequestedFreq() const { return requested_.load(); }
  double LoFreq() const { return loFreq_.load(); }
  double ResidualIf() const { return residualIf_.load(); }
  double FreqOffset() const { return freqOffset_.load(); }
  uint32_t Port() const { return port_.load(); }
  uint16_t StepAtten() const { return stepAtten_.load(); }
  uint16_t IfAmp() const { return ifAmp_.load(); }
  int RfAmp() const { return rfAmp_.load(); }
  // Whether the SPI service has written the published gain (step attenuation,
  // IF amplifier, pre-amplifier) to the hardware. The setters publish first and
  // the service writes later: a detector read in between was taken with the
  // earlier gain. True without an SPI worker.
  bool GainOnHardware() const;
  // Whether a gain setting sent less than `limit` ago is still on its way to
  // the hardware: the published gain is not in the word last written. False
  // once the last setting is older than `limit` (a setting lost on its way),
  // before any setting was sent, and where the SPI worker has never written a
  // receiver gain (no service passes the settings on: nothing is on its way).
  bool GainOnItsWay(std::chrono::steady_clock::duration limit) const;
  // Changes of the receive chain (tuning, port, gain, IF bandwidth, the
  // down-converter's program): a reading taken across one mixes two set-ups.
  uint64_t ChainChanges() const { return chainChanges_.load(); }
  void NoteChainChange() { chainChanges_.fetch_add(1); }
  // Retunes posted to the receiver service and not yet made.
  bool RetunePending() const { return pendingRetunes_.load() > 0; }
  // The receiver service made a retune: one posted retune less.
  void RetuneTaken();
  float ExtPad() const { return extPad_.load(); }
  int Active() const { return active_.load(); }
  uint32_t IfBw() const { return ifBw_.load(); }
  int CalState() const { return calState_.load(); }
  int16_t AntLoss() const { return RecdBLost_.ant.load(); }
  int16_t TrLoss() const { return RecdBLost_.tr.load(); }
  // The loss of the current port: ANT for any non-zero port, else T/R.
  int PortLoss() const { return port_.load() != 0 ? AntLoss() : TrLoss(); }
  float NormalizeTr() const { return normTr_.load(); }
  float NormalizeAnt() const { return normAnt_.load(); }
  float DebugNormalizeTr() const { return debugNormTr_.load(); }
  float DebugNormalizeAnt() const { return debugNormAnt_.load(); }
  int LoadedCount(CalTable t);

  // The one-time synthesizer initialisation is pending again (tests).
  static void RearmInitLo() { initLoPending_.store(true); }
  static bool InitLoPending() { return initLoPending_.load(); }

 private:
  CalTable CurrentTable() const;
  // Notes the time of a gain setting sent (with gainLock_ held).
  void GainSent();
  void FillCal(const float offsets[kCalTables]);

  LoTuning lo_;
  std::atomic<double> tuned_{40.0};
  std::atomic<double> loFreq_{0.0};
  std::atomic<double> residualIf_{0.0};
  std::atomic<uint32_t> port_{0};
  std::atomic<uint16_t> ifAmp_{0};
  std::atomic<uint16_t> stepAtten_{0};
  // Held while a gain setter publishes its value and sends it to the SPI
  // service, so the service writes the settings in the order they were
  // published and the last one written is the one published.
  std::mutex gainLock_;
  // When the last gain setting was sent (steady clock, ns; 0: none yet).
  std::atomic<int64_t> gainSentNs_{0};
  std::atomic<uint64_t> chainChanges_{0};
  std::atomic<int> pendingRetunes_{0};
  RecdBLost RecdBLost_;
  std::atomic<uint32_t> ifBw_{0};
  std::atomic<int> rfAmp_{0};
  std::atomic<float> extPad_{0.0f};
  std::atomic<float> normTr_{0.0f};
  std::atomic<float> normAnt_{0.0f};
  std::atomic<int> captureCount_{kCalPoints};
  std::atomic<int> calState_{0};
  std::atomic<float> debugNormTr_{0.0f};
  std::atomic<float> debugNormAnt_{0.0f};
  std::atomic<int> active_{0};
  std::atomic<double> freqOffset_{0.0};
  std::atomic<double> requested_{40.0};

  // Calibration tables, their splines and loaded counts.
  std::mutex calLock_;
  RecCalPoint tables_[kCalTables][kCalPoints] = {};
  INTERPOLATION splines_[kCalTables];
  int loaded_[kCalTables] = {};

  static inline std::atomic<bool> initLoPending_{true};
};

extern std::atomic<RECEIVER*> g_Receiver;
