// VSWR: the cable-test worker.
//
// This part holds the measuring pieces: the three captures (coarse, fine,
// user), the phase detector's line (PD_CAL), the phase sign recovery
// (FIX_SIGN), and the one-port three-term calibration: the open, short and
// load standards on a grid of 512 frequencies, the error terms derived from
// them (directivity Edf = the load, source match Esf, reflection tracking
// Erf), their six splines and the correction of a measured reflection.
// Standards are kept in database tables 8, 9 and 10.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>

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

  std::atomic<int> sweepState_{0};
  std::atomic<uint32_t> sweepCounter_{0};
  std::atomic<int> stepCounter_{10};
};

// The worker; set while one exists.
extern std::atomic<VSWR*> g_Vswr;
