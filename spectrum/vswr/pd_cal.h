// PD_CAL: the phase detector's peak line.
//
// The phase detector's output at 0 degrees (about 1.9 V) falls slowly with
// frequency. PD_CAL keeps a straight line Vpeak(f) = M f + B (f in MHz)
// through measured peaks; captures scale every phase voltage by
// ref / Vpeak(f), ref being the line at 2 MHz. Peaks are collected from
// calibration sweeps over a cable whose reflection turns through 0 degrees
// (mode 1), and kept in database tables 28 (voltages) and 29 (frequencies).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class PD_CAL {
 public:
  enum Mode : int { kIdle = 0, kCollecting = 1, kCalibrated = 2 };
  enum Record : int { kVoltages = 0, kFrequencies = 1 };

  PD_CAL();

  // Fits M and B over the first n entries; -1 (line kept) when n < 1 or the
  // frequencies are all equal.
  int LeastSquaresCurveFit(uint32_t n);
  // Collects the peaks of one capture's phase voltages (mode 1 only).
  void FindPeaks(float startMHz, float stepMHz, const float* phaseVolts, uint32_t count);
  // Mode 1 only: grows the arrays to `size` when larger, found := 0, arrays cleared.
  void Reset(uint32_t size);
  // Refits over min(valid voltages, valid frequencies) entries when more than one.
  void Refit();
  // Ends a collection: the line is fitted over the peaks found (when more
  // than one) and the mode becomes calibrated, with ref at 2 MHz.
  void FinishCollection();
  // A recall answer of `count` floats (at most the capacity are used).
  void DecodeRecord(const float* values, uint32_t count, Record which);
  void Recall();
  void Save();

  // The phase scale at f MHz: 1 while collecting, else ref / (M f + B); 1
  // where the line is not positive.
  float PhaseScale(float mhz) const;

  uint32_t Capacity() const { return capacity_; }
  uint32_t Found() const { return found_; }
  float Frequency(uint32_t i) const { return i < capacity_ ? frequencies_[i] : 0.0f; }
  float Voltage(uint32_t i) const { return i < capacity_ ? voltages_[i] : 0.0f; }
  float M() const { return m_.load(); }
  float B() const { return b_.load(); }
  float Ref() const { return ref_.load(); }
  uint32_t ValidFrequencies() const { return validFrequencies_; }
  uint32_t ValidVoltages() const { return validVoltages_; }
  int Mode() const { return mode_.load(); }
  void SetMode(int mode) { mode_.store(mode); }

 private:
  void UpdateRef();

  uint32_t capacity_ = 4;
  uint32_t found_ = 4;
  std::vector<float> frequencies_;
  std::vector<float> voltages_;
  // Read by the capture on the sweep thread while a recall may refit.
  std::atomic<float> m_{0.0f};
  std::atomic<float> b_{0.0f};
  std::atomic<float> ref_{1.0f};
  uint32_t validFrequencies_ = 4;
  uint32_t validVoltages_ = 4;
  std::atomic<int> mode_{kIdle};
};
