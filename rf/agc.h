// AGC: the receiver's gain control.
//
// Holds the mode (automatic or manual), the pre-amplifier mode (0 auto, 1 off,
// 2 on) and the on/off state; its thread (run gate 43) samples the FPGA
// input-level detector and hands each reading to the current strategy
// (g_AgcMode), which moves the receiver's attenuator, IF amplifier and
// pre-amplifier. A second thread (run gate 63) reacts to the receiver
// compression the SPI service reports. Also the receiver's top of scale and
// the detector scan of the frequency finder.
//
// One object (g_Agc), created by the receiver service right after the
// receiver. The words other threads read are atomic; the AGC mutex is held by
// the AGC thread for a reading and its strategy step, by update_mode,
// set_avg_size and set_avg_sleep, and by the compression thread for a whole
// episode in automatic mode.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <memory>

#include "framework/fair_mutex.h"

constexpr int GATE_AGC_THREAD = 43;
constexpr int GATE_AGC_COMPRESSION = 63;

// The input-level detector: writing 0 restarts it, reading gives the level since.
constexpr uint32_t kAgcInputLevelRegister = 0x290000C8u;

class AGC {
 public:
  AGC();
  ~AGC();
  AGC(const AGC&) = delete;
  AGC& operator=(const AGC&) = delete;

  int get_state() const { return state_.load() == 1 ? 1 : 0; }
  void set_state(int on);
  void set_mode(int mode, int notify);
  void set_amp_mode(int mode);
  void set_rfamp_mode(int mode);
  void update_mode();
  void restart();
  int set_tos(int tos, int notify);
  void set_manual_tos(int tos);
  // Records a top of scale that was just set elsewhere (the demodulators'
  // level control) as the stored value, without applying it again.
  void store_tos(int tos) { manualTos_.store(tos); }
  int get_tos() const;
  int get_tos_max() const;
  int get_tos_min() const;
  void clear_input_level();
  int32_t read_input_level();
  // Detector samples per reading: at most this many (1000 samples already
  // take over a minute at the slowest average pause).
  static constexpr int kMaxAvgSize = 1000;
  int set_avg_size(int n);
  void set_avg_sleep(uint32_t micros);
  void set_avg_state(int on) { trimmedMean_.store(on != 0 ? 1 : 0); }
  void set_rx_comp(int status);
  void set_rf_version(const char* text);
  void report() const;
  int scan(double* peak, double start, double stop);

  // One reading of the detector into the average (the caller holds the AGC mutex).
  void average_input_level();

  // Fields the strategies, the commands and the receiver use.
  int AutoMode() const { return autoMode_.load(); }
  int AmpMode() const { return ampMode_.load(); }
  int State() const { return state_.load(); }
  int32_t Average() const { return average_.load(); }
  int AvgSize() const { return avgSize_.load(); }
  uint32_t AvgSleep() const { return avgSleep_.load(); }
  int AvgState() const { return trimmedMean_.load(); }
  int ManualTos() const { return manualTos_.load(); }
  int PendingTos() const { return pendingTos_.load(); }
  void ClearPendingTos() { pendingTos_.store(0); }
  uint32_t CompressionPause() const { return compPause_.load(); }
  void SetCompressionPause(uint32_t micros) { compPause_.store(micros); }
  int CompressionIdle() const { return compIdle_.load(); }
  int RestartPending() const { return restart_.load(); }
  int PortWord() const { return port_.load(); }
  void SetPortWord(int port) { port_.store(port); }
  int RfVersion() const { return rfVersion_.load(); }
  FairMutex& Mutex() { return mutex_; }

  // The scan's settings (µs pauses, samples per step, MHz step).
  void SetScanTiming(uint32_t firstSettle, uint32_t stepSettle, uint32_t samplePause, uint32_t samples);

  static void* agc_thread(void* agc);
  static void* compression_thread(void* agc);

 private:
  void AgcLoop();
  // Whether the reading just taken may steer the automatic strategies: the
  // receiver's gain was on the hardware before it started and is unchanged
  // after it (AGC thread, with the AGC mutex held).
  struct GainState {
    uint16_t atten = 0;
    uint16_t ifAmp = 0;
    int rfAmp = 0;
    bool onHardware = true;
  };
  static GainState CurrentGain();
  bool ReadingUsable(const GainState& before);
  void CompressionLoop();
  void EndCompression();
  // set_avg_size with the AGC mutex held.
  int SizeSamples(int n);

  std::atomic<int> autoMode_{1};
  std::atomic<int> state_{0};
  pthread_t agcThread_{};
  pthread_t compThread_{};
  bool agcStarted_ = false;
  bool compStarted_ = false;
  std::atomic<int> avgSize_{10};
  std::atomic<uint32_t> avgSleep_{100};
  std::atomic<int> trimmedMean_{1};
  std::atomic<int> count_{0};
  std::atomic<int32_t> average_{0};
  std::atomic<int64_t> sum_{0};
  std::atomic<int> manualTos_{0};
  std::unique_ptr<int32_t[]> samples_;  // avgSize_ entries, under the AGC mutex
  sem_t wake_;
  sem_t compression_;
  std::atomic<int> pendingTos_{0};
  FairMutex mutex_;  // first come, first served: the AGC thread loops on it
  std::atomic<int> ampMode_{0};
  std::atomic<uint32_t> compPause_{30000};
  std::atomic<int> compIdle_{1};
  std::atomic<int> restart_{0};
  std::atomic<uint32_t> scanSamples_{2};
  std::atomic<float> scanStep_{1.0f};
  std::atomic<uint32_t> scanFirstSettle_{100000};
  std::atomic<uint32_t> scanStepSettle_{100};
  std::atomic<uint32_t> scanSamplePause_{100};
  std::atomic<int> port_{0};
  std::atomic<int> rfVersion_{0};
  std::atomic<bool> stopping_{false};
  // AGC thread only: since when its readings have been taken on a gain the
  // hardware did not have yet (zero: they are not).
  std::chrono::steady_clock::time_point staleSince_{};
};

extern std::atomic<AGC*> g_Agc;
