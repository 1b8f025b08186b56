// TONE_SEQUENCE_ENCODER: the run pattern shared by the encoders that let the
// FPGA tone sequencer time their steps (tone remote, two-tone sequential,
// tone sequential).
//
// Run claims the run mode (1 modulation path in FM, 2 modulation path in AM,
// 3 audio path) atomically, echoes the path's run state 1 and starts a
// sequence thread. The thread claims the tone sequencer, loads the scheme's
// steps (LoadSteps, which writes each step's tone to generator 3 of the path
// through ToneStep before loading it), starts the sequencer and polls it
// every 50 ms until it is idle; then it switches generator 3 of the path
// off, returns to idle, releases the sequencer and echoes both run states 0.
// A refused claim takes the same last step at once. A finished thread is
// joined by the next Run or by the destructor, which stops a running one first.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hardware/tone_sequencer.h"

class TONE_SEQUENCE_ENCODER {
 public:
  enum RunMode : int { kIdle = 0, kModulationFm = 1, kModulationAm = 2, kAudio = 3 };
  static constexpr int kTone = 3;
  static constexpr uint64_t kBusyPollMicros = 50000;
  static constexpr float kMaxAmPercent = 100.0f;
  static constexpr float kMaxFmKhz = 100.0f;
  static constexpr float kMaxAudioVolts = 1.57f;

  // The run-state echo codes of the modulation and audio paths.
  TONE_SEQUENCE_ENCODER(uint32_t modulationRunEcho, uint32_t audioRunEcho);
  virtual ~TONE_SEQUENCE_ENCODER();
  TONE_SEQUENCE_ENCODER(const TONE_SEQUENCE_ENCODER&) = delete;
  TONE_SEQUENCE_ENCODER& operator=(const TONE_SEQUENCE_ENCODER&) = delete;

  // path != 0: modulation path; 0: audio path. Does nothing unless idle.
  void Run(int path);
  // Stops the sequencer while running; the thread then finishes.
  void Stop();
  // The run toggle message: Stop while running, else Run(path).
  void Toggle(int path);
  int GetRunMode() const { return runMode_.load(); }

  // Levels shared by the steps: AM depth %, FM deviation kHz, audio volts.
  void SetAmLevelValue(float percent) { amLevel_.store(percent); }
  void SetFmLevelValue(float khz) { fmLevel_.store(khz); }
  void SetAudioLevelValue(float volts) { audioLevel_.store(volts); }
  float AmLevelValue() const { return amLevel_.load(); }
  float FmLevelValue() const { return fmLevel_.load(); }
  float AudioLevelValue() const { return audioLevel_.load(); }
  // The same levels stored (clamped as below) without an echo to the peer.
  void SetAmLevelQuiet(float percent) { StoreAmLevel(percent); }
  void SetFmLevelQuiet(float khz) { StoreFmLevel(khz); }
  void SetAfLevelQuiet(float volts) { StoreAudioLevel(volts); }

 protected:
  // Loads the scheme's steps in playing order for `runMode` (1..3).
  virtual void LoadSteps(int runMode) = 0;
  // Writes one step's tone (frequency, level in the path's unit, on) to
  // generator 3 of the path, then loads its duration and gap (ms).
  void ToneStep(int runMode, float hz, float level, uint32_t durationMs, uint32_t gapMs);
  // The level the path's steps share: FM kHz, AM percent or audio volts.
  float PathLevel(int runMode) const;
  // Generator `which` of the path of `runMode`: frequency (Hz), level (FM kHz
  // in run mode 1, AM percent in 2, volts in 3) and on/off.
  void GenFreq(int runMode, int which, float hz);
  void GenLevel(int runMode, int which, float level);
  void GenState(int runMode, int which, int on);
  // Generator 4 of the path silenced: level 0 (AM 0 % on the modulation path) and 0 Hz.
  void ClearGen4(int runMode);
  // Loads one step (ms); owner only.
  int LoadStep(uint32_t durationMs, uint32_t gapMs) { return sequencer_.LoadStep(durationMs, gapMs); }
  // The audio path's wait before its sequence can start.
  static constexpr uint64_t kAudioSettleMicros = 500000;
  bool Stopping() const { return stopping_.load(); }

  // Levels clamped to AM 0..100 %, FM 0..100 kHz, audio 0..1.57 V; NaN is
  // refused (printed) and keeps the stored value. Each returns the stored value.
  float StoreAmLevel(float percent);
  float StoreFmLevel(float khz);
  float StoreAudioLevel(float volts);
  // `value` limited to lo..hi; NaN gives `fallback` with a print naming `what`.
  static float Limit(float value, float lo, float hi, float fallback, const char* what);
  static int Limit(int value, int lo, int hi);
  // Ends a sequence thread that may still run (call first in a derived destructor).
  void Shutdown();

 private:
  static void* SequenceThread(void* self);
  void Sequence();
  void JoinFinished();

  const uint32_t modulationRunEcho_;
  const uint32_t audioRunEcho_;
  std::atomic<int> runMode_{kIdle};
  std::atomic<bool> stopping_{false};
  std::atomic<float> amLevel_{0.0f};
  std::atomic<float> fmLevel_{0.0f};
  std::atomic<float> audioLevel_{0.0f};
  TONE_SEQUENCER sequencer_;
  std::mutex threadMutex_;
  pthread_t thread_{};
  bool joinable_ = false;
};
