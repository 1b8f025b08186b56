// VSWR: the cable-test worker.
//
// This part holds the measuring pieces: the three captures (coarse, fine,
// user), the phase detector's line (PD_CAL), the phase sign recovery
// (FIX_SIGN), and the one-port three-term calibration: the open, short and
// load standards on a grid of 512 frequencies, the error terms derived from
// them (directivity Edf = the load, source match Esf, reflection tracking
// Erf), their six splines and the correction of a measured reflection.
// Standards are kept in database tables 8, 9 and 10.
//
// The sweep half (vswr_sweep.cpp, vswr_dtf.cpp, vswr_settings.cpp): the
// sweep thread and its measurements (VSWR, return loss, cable loss, distance
// to fault, the self-test sweep), the trace sent to the peer, and the
// settings with their rules.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <semaphore.h>
#include <pthread.h>

#include "dsp/fft.h"
#include "dsp/interpolation.h"
#include "spectrum/vswr/capture_points.h"
#include "spectrum/vswr/fix_sign.h"
#include "spectrum/vswr/pd_cal.h"
#include "spectrum/vswr/vswr_codes.h"

class VSWR {
 public:
  using Pair = std::complex<float>;
  using CalArray = std::array<Pair, vswr::kCalPoints>;
  enum Standard : int { kOpen = 1, kShort = 2, kLoad = 3, kPeaks4 = 4, kPeaks5 = 5 };

  VSWR();
  ~VSWR();
  VSWR(const VSWR&) = delete;
  VSWR& operator=(const VSWR&) = delete;

  // Counts to volts (5 V over 4096 counts), clipped to 0..5 V.
  static float Dac2volts(float counts);

  // --- phase detector calibration -------------------------------------------------
  // 1 start collecting, 2 finish (refit, save, calibrated), else calibrated and recall.
  void SetPdCalState(int state);
  // A recall answer of table 28 or 29: payload bytes as received.
  void DecodePdRecord(uint32_t code, const uint8_t* payload, uint32_t bytes);

  // --- three-term calibration -------------------------------------------------------
  // One calibration step (1 open, 2 short, 3 load, 4 or 5 phase-detector
  // peaks), run by the sweep thread while the sweep state is running.
  void CalibrationSweep(int step);
  void StoreCals2Buffer(int step, const CAPTURE_POINTS& capture);
  void ComputeErrorTerms();
  void calculate_cal_spline(const float* frequency, int count);
  Pair CorrectReflection(float mhz, Pair measured);
  void SaveCals();
  void RecallCals();
  // A recall answer of table 8, 9 or 10 (0x800D..0x800F): payload bytes as
  // received (the entry count, then {frequency, real, imaginary} entries).
  void DecodeCal(uint32_t code, const uint8_t* payload, uint32_t bytes);

  // --- sweep ------------------------------------------------------------------------
  // Start (nonzero) or stop the sweep; waits up to 5 s for the thread to follow.
  void SetState(int on);
  void RtnLoss_Calculations(int type);
  void SelfTestSweep();
  void DtfSweep();
  // Thins (peak-keeping) and sends the trace; x and y are the trace arrays.
  void SendTrace(float* x, float* y, int count);
  void SendProgress(int step, int total);
  // Index of the coarse point nearest 90 degrees (magnitude >= 0.1), or -1.
  static int FindCorrectedSign(int count, const float* magnitude, const float* phase);
  // The widest span (MHz) that still samples each turn of the reflection.
  // From the first (up to) 64 points of the fine capture.
  float EstimateMaxSpan(const float* magnitude, const float* phase, int count);
  // A point's trace value from its corrected |reflection|: VSWR (type 0),
  // return loss (2) or cable loss (3).
  static float ReflectionValue(int type, float gamma);

  // --- distance to fault -------------------------------------------------------------
  void Compute_DTF_Coeff(float spanMHz, float* traceX);
  void DTF(float* buffer, float* traceY);
  float SetEstimatedCableLength(float feet);
  float CableLengthFromSpan(float spanMHz);
  void SetCableLength(float feet);
  void SetVelocityFactor(float vf);
  void SetCableLoss(float loss);
  float DtfCoefficient(int k) const { return dtfCoeff_[static_cast<size_t>(k) & 1023u]; }

  // --- settings ---------------------------------------------------------------------
  struct Settings {
    double span = 998.0;
    double center = 500.0;
    double start = 2.0;
    double stop = 1000.0;
    float step = 1.94921875f;
    float lengthMeters = 12.5f;
    float lengthFeet = 41.0f;
    float velocity = 0.66f;
    float loss = 3.0f;
    int measType = 0;
    float scaleUpper = 0.0f;
    float scaleLower = 0.0f;
  };
  struct Marker {
    int enable = 0;
    uint8_t delta = 0;
    float x = 0, y = 0, dx = 0, dy = 0;
  };
  Settings GetSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
  }
  Marker GetMarker(int index);
  void SetCenter(double mhz);
  void SetSpan(double mhz, bool recomputeLength);
  void SetStart(double mhz);
  void SetStop(double mhz);
  void SetMeasType(int type);
  int MeasType() {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.measType;
  }
  void SetScale(float a, float b);
  void SetDisplayGeometry(const float* g);
  void SetMarkerXY(float marker, float x, float y);
  void SetMarkerDelta(float marker, float dx, float dy);
  void MarkerCommand(uint32_t code, int index);
  void MarkerEnable(int index, int enable);
  void MarkerDeltaMode(int index, int mode);
  // Sends the settings block to the peer and restarts a running sweep.
  void EchoSettings();
  // Asks the SPI service to run EchoSettings once, half a second from now.
  void RequestDelayedEcho();
  void SetCalStep(int step) { calStep_.store(step >= 1 && step <= 5 ? step : 0); }
  int CalStep() const { return calStep_.load(); }
  void SetRunMode(int mode) { runMode_.store(mode); }
  int RunMode() const { return runMode_.load(); }
  void SetDtfVswrUnits(int on) { dtfVswrUnits_.store(on != 0 ? 1 : 0); }
  void SetDebugMask(uint32_t mask) { debugMask_.store(mask); }
  void SetSweepRate(uint32_t micros);
  // Replaces the first `count` trace entries (a trace computed elsewhere).
  void LoadTrace(const float* x, const float* y, int count);
  // Trace entry i (0..1023) under the trace lock.
  float TraceY(int i);
  float TraceX(int i);
  // The last trace message block: {1, P, rows}.
  std::array<uint32_t, 803> LastTraceMessage();

  // --- debug dumps ------------------------------------------------------------------
  void dumpTrace();
  void dumpCal();
  void DumpCapture(const CAPTURE_POINTS& capture, const char* header);
  void DumpSpline(int which);
  // False (nothing printed) for a step that would never reach the stop.
  bool DoPdSplineDump(float start, float stop, float step);
  void FftSanity();

  // --- sweep control seen by the calibration ----------------------------------------
  void SetSweepState(int state) { sweepState_.store(state); }
  int SweepState() const { return sweepState_.load(); }
  uint32_t SweepCounter() const { return sweepCounter_.load(); }
  int StepCounter() const { return stepCounter_.load(); }

  PD_CAL& PdCal() { return pdCal_; }
  FIX_SIGN& FixSign() { return fixSign_; }
  CAPTURE_POINTS& Coarse() { return *coarse_; }
  CAPTURE_POINTS& Fine() { return *fine_; }
  CAPTURE_POINTS& User() { return *user_; }
  const CalArray& Open() const { return open_; }
  const CalArray& Short() const { return short_; }
  const CalArray& Load() const { return load_; }
  const CalArray& Esf() const { return esf_; }
  const CalArray& Erf() const { return erf_; }
  int ReceivedCalMask() {
    std::lock_guard<std::mutex> lock(calMutex_);
    return calMask_;
  }

 private:
  PD_CAL pdCal_;
  FIX_SIGN fixSign_;
  std::unique_ptr<CAPTURE_POINTS> coarse_;
  std::unique_ptr<CAPTURE_POINTS> fine_;
  std::unique_ptr<CAPTURE_POINTS> user_;

  CalArray open_{};
  CalArray short_{};
  CalArray load_{};
  CalArray esf_{};
  CalArray erf_{};
  // The grid of the standards in memory (saved with them).
  std::array<float, vswr::kCalPoints> calFrequency_{};
  // The frequencies of the last recalled load record and how many it carried.
  std::array<float, vswr::kCalPoints> recalledFrequency_{};
  int recalledCount_ = 0;
  int calMask_ = 0;
  bool splinesBuilt_ = false;
  // The standards, error terms and the six error-term splines (imaginary and
  // real part of Edf, Esf, Erf). A recall rebuilds them on a command thread
  // while the sweep thread may be correcting, so one lock covers rebuilds and
  // evaluations.
  std::mutex calMutex_;
  INTERPOLATION edfPhaseSpline_, edfAmpSpline_;
  INTERPOLATION esfPhaseSpline_, esfAmpSpline_;
  INTERPOLATION erfPhaseSpline_, erfAmpSpline_;

  void ComputeErrorTermsLocked();
  void BuildSplinesLocked(const float* frequency, int count);

  // Sweep.
  static void* SweepThread(void* self);
  void SweepLoop();
  void SetStopFlags(bool stop);
  void MeasureOnce(int type);
  bool Running() const { return sweepState_.load() == vswr::kSweepRunning; }
  void EndMeasurement(int unstable);
  // The user capture over the current settings, copied when it starts.
  int CaptureUser();
  void ApplyCableSpan(double spanMHz);
  // After a change of the range: the length follows the span, the echo follows.
  void RangeChanged();
  // Frequency rule without the echo; settingsMutex_ held.
  void SpanRuleLocked(double s);
  float DeltaDistance(float spanMHz);
  float GetVelocity() {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.velocity;
  }
  void StoreLengthLocked(float feet);
  Pair CorrectedPoint(const CAPTURE_POINTS& capture, int i);
  void RecoverSigns(CAPTURE_POINTS& capture);
  void FillReflectionTrace(int type);

  std::mutex settingsMutex_;
  Settings settings_;
  std::array<Marker, 3> markers_{};
  std::array<float, 8> geometry_{};
  std::atomic<int> calStep_{0};
  std::atomic<int> runMode_{2};
  std::atomic<int> dtfVswrUnits_{0};
  std::atomic<uint32_t> debugMask_{0};

  FFT rotFft_{1024, 1, true};
  FFT dtfFft_{1024, 1, false};
  std::vector<float> twiddles_;
  std::vector<float> work_;  // 1024 complex pairs
  std::array<float, 1024> dtfCoeff_{};

  std::mutex traceMutex_;
  std::array<float, 1024> traceX_{};
  std::array<float, 1024> traceY_{};
  std::array<int, 801> column_{};
  std::array<uint32_t, 803> traceMsg_{};
  int displayPoints_ = 256;

  sem_t sweepSem_{};
  sem_t readySem_{};
  pthread_t sweepThread_{};
  bool threadStarted_ = false;
  std::atomic<bool> quit_{false};

  std::atomic<int> sweepState_{0};
  std::atomic<uint32_t> sweepCounter_{0};
  std::atomic<int> stepCounter_{10};
};

// The worker; set while one exists.
extern std::atomic<VSWR*> g_Vswr;
