// SIGSTRENGTH: the burst signal strength meter.
//
// When the demodulator is switched on with a burst type (27..30) it hands this
// meter its audio capture (0x12001). The reading task takes every block of
// 1860 samples from the capture, finds the largest sample, turns it into dBm
// with the receiver's top of scale, pre-amplifier, level correction and
// external pad, and keeps the highest level seen since the last clear (a peak
// hold). ":sigstr:meas:newpeak?" clears the peak and waits until enough samples
// have been analysed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "framework/spool_data.h"

class PARAMETRIC_THREAD;

constexpr int GATE_SIGSTRENGTH_READING = 73;

namespace sigstr {
constexpr uint32_t kSetSpool = 0x12001;  // SIGSTRENGTH_SET_SPOOL
constexpr uint32_t kBuffers = 15;
constexpr uint32_t kBlockWords = 1860;
constexpr float kNoLevel = -1000.0f;     // nothing found since the last clear
constexpr float kNoRaw = -1.0f;
constexpr float kRawReference = 72.0f;   // peak raw = 20 log10(sample) - 72
constexpr uint32_t kWrapSamples = 10000000;
constexpr uint32_t kMinSamples = 5000;
constexpr uint32_t kMaxSamples = 1000000;
constexpr uint32_t kDefaultSamples = 50000;
constexpr int kMaxPolls = 60001;         // 1 ms apart
constexpr float kDefaultOffset = 93.0f;
}  // namespace sigstr

// The level offset (dB) of a demodulation type.
float SigStrengthOffset(int32_t type);

class SIGSTRENGTH {
 public:
  SIGSTRENGTH();
  virtual ~SIGSTRENGTH();
  SIGSTRENGTH(const SIGSTRENGTH&) = delete;
  SIGSTRENGTH& operator=(const SIGSTRENGTH&) = delete;

  // Attaches the spool to a capture (null detaches it). An attach while
  // already attached keeps the peak.
  void SetSpool(PARAMETRIC_THREAD* handle);
  void SetDemodType(int32_t type);
  void ClearPeak();
  // Clears the peak, waits (while attached) until more than the required
  // number of samples has been analysed or about 60 s have passed, and
  // returns the peak.
  float NewPeak();
  void SetSampleCount(uint32_t n);
  // Starts the reading task; 0 or StartThread's code.
  int InitHardware();

  // One block of the capture (the reading task's step; tests call it).
  void AnalyseBlock(const uint32_t* words, uint32_t count);

  int32_t State() const { return state_.load(); }
  float LevelOffset() const { return levelOffset_.load(); }
  void SetLevelOffset(float dB) { levelOffset_.store(dB); }
  float Peak() const { return peak_.load(); }
  float PeakRaw() const { return peakRaw_.load(); }
  uint32_t SamplesAnalysed() const { return analysed_.load(); }
  uint32_t SamplesRequired() const { return required_.load(); }
  int32_t DemodType() const { return demodType_.load(); }
  PARAMETRIC_THREAD* Capture() const { return capture_.load(); }
  SPOOL_DATA& Spool() { return spool_; }
  void RequestDump() { dump_.store(1); }

 protected:
  // The 1 ms wait between NewPeak's looks (the sleeper; tests feed blocks here).
  virtual void PollPause();

 private:
  static void* ReadTaskEntry(void* self);
  void ReadTask();

  SPOOL_DATA spool_;
  std::atomic<PARAMETRIC_THREAD*> capture_{nullptr};
  std::atomic<int32_t> demodType_{-1};
  std::atomic<int32_t> state_{0};
  std::atomic<float> levelOffset_{sigstr::kDefaultOffset};
  std::atomic<float> peak_{sigstr::kNoLevel};
  std::atomic<float> peakRaw_{sigstr::kNoRaw};
  std::atomic<uint32_t> analysed_{0};
  std::atomic<uint32_t> required_{sigstr::kDefaultSamples};
  std::atomic<int32_t> dump_{0};

  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool threadStarted_ = false;
};

extern std::atomic<SIGSTRENGTH*> g_SigStrength;
