/*
 * Implements the shared run pattern. Run and Toggle come from the command side, and Sequence runs
 * on its own thread. runMode_ is the claim between them: Run sets it and the thread resets it.
 * threadMutex_ guards the thread handle, and the generator helpers send each setting to the audio
 * function generator or to the upconverter by run mode.
 */
#include "signaling/tone_sequence.h"

#include <cmath>

#include "audio/audio_interp.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/upconverter.h"

TONE_SEQUENCE_ENCODER::TONE_SEQUENCE_ENCODER(uint32_t modulationRunEcho, uint32_t audioRunEcho)
    : modulationRunEcho_(modulationRunEcho), audioRunEcho_(audioRunEcho) {}

TONE_SEQUENCE_ENCODER::~TONE_SEQUENCE_ENCODER() { Shutdown(); }

void TONE_SEQUENCE_ENCODER::Shutdown() {
  // stopping_ is set first, so a later Run returns at once and a running thread either skips
  // starting the sequencer or leaves its poll.
  stopping_.store(true);
  Stop();
  JoinFinished();
}

void TONE_SEQUENCE_ENCODER::JoinFinished() {
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (!joinable_) return;
  // Blocks until the thread ends. It is called with the mutex held and joinable_ is cleared
  // afterwards, so a finished thread is joined only once.
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

void TONE_SEQUENCE_ENCODER::Run(int path) {
  if (stopping_.load()) return;
  int mode = kAudio;
  if (path != 0) {
    UPCONVERTER* u = g_Upconverter.load();
    // FM when the upconverter reports a nonzero type, AM when it reports 0 or there is no
    // upconverter.
    mode = (u != nullptr && u->GetType() != 0) ? kModulationFm : kModulationAm;
  }
  int idle = kIdle;
  // Only an idle encoder can be claimed; a Run while a sequence runs returns here without an echo.
  if (!runMode_.compare_exchange_strong(idle, mode)) return;  // already running
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(path != 0 ? modulationRunEcho_ : audioRunEcho_, 1);
  // The previous sequence has reached idle: its thread is ending or ended.
  JoinFinished();
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (StartThread(&thread_, &TONE_SEQUENCE_ENCODER::SequenceThread, this, kPriorityService) != 0) {
    ERR_PRINT("ASSERT err, %s:%d\n", "TONE_SEQUENCE_ENCODER", __LINE__);
    // The claim is undone and both run states are echoed 0, the same end the thread would send.
    runMode_.store(kIdle);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(modulationRunEcho_, 0);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(audioRunEcho_, 0);
    return;
  }
  joinable_ = true;
}

void TONE_SEQUENCE_ENCODER::Stop() {
  if (runMode_.load() != kIdle) sequencer_.Stop();
}

void TONE_SEQUENCE_ENCODER::Toggle(int path) {
  if (runMode_.load() != kIdle)
    Stop();
  else
    Run(path);
}

void* TONE_SEQUENCE_ENCODER::SequenceThread(void* self) {
  static_cast<TONE_SEQUENCE_ENCODER*>(self)->Sequence();
  return nullptr;
}

void TONE_SEQUENCE_ENCODER::Sequence() {
  const int mode = runMode_.load();
  // A nonzero Acquire skips loading and running, but not the cleanup below.
  if (sequencer_.Acquire() == 0) {
    LoadSteps(mode);
    // Checked again after loading, so a shutdown during LoadSteps never starts the sequencer.
    if (!stopping_.load()) {
      sequencer_.Start();
      while (sequencer_.IsBusy() != 0) {
        if (stopping_.load()) {
          sequencer_.Stop();
          break;
        }
        platform::SleepMicros(kBusyPollMicros);
      }
    }
  }
  // Cleanup switches generator 3 off in the mode the sequence ran in, and both paths' run states
  // are echoed 0 whichever path ran.
  GenState(mode, kTone, 0);
  runMode_.store(kIdle);
  sequencer_.Release();
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(modulationRunEcho_, 0);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(audioRunEcho_, 0);
}

float TONE_SEQUENCE_ENCODER::PathLevel(int runMode) const {
  if (runMode == kAudio) return audioLevel_.load();
  return runMode == kModulationFm ? fmLevel_.load() : amLevel_.load();
}

void TONE_SEQUENCE_ENCODER::GenFreq(int runMode, int which, float hz) {
  if (runMode == kAudio) {
    if (g_Audio != nullptr) g_Audio->fgen.Freq(which, hz);
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenFreq(which, hz);
  }
}

void TONE_SEQUENCE_ENCODER::GenLevel(int runMode, int which, float level) {
  if (runMode == kAudio) {
    if (g_Audio != nullptr) g_Audio->fgen.Level(which, level);
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    if (runMode == kModulationFm)
      u->SetFgenFmMod(which, level);
    else
      u->SetFgenAmMod(which, level);
  }
}

void TONE_SEQUENCE_ENCODER::GenState(int runMode, int which, int on) {
  if (runMode == kAudio) {
    if (g_Audio != nullptr) g_Audio->fgen.State(which, on);
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenState(which, on);
  }
}

void TONE_SEQUENCE_ENCODER::ClearGen4(int runMode) {
  if (runMode == kAudio) {
    if (g_Audio != nullptr) g_Audio->fgen.Level(4, 0.0f);
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenAmMod(4, 0.0f);
  }
  GenFreq(runMode, 4, 0.0f);
}

float TONE_SEQUENCE_ENCODER::Limit(float value, float lo, float hi, float fallback, const char* what) {
  // NaN must be caught first: every comparison with NaN is false, so the clamp below would pass it
  // through unchanged.
  if (std::isnan(value)) {
    ERR_PRINT("%s: no value, %f kept\n", what, static_cast<double>(fallback));
    return fallback;
  }
  return value < lo ? lo : (value > hi ? hi : value);
}

int TONE_SEQUENCE_ENCODER::Limit(int value, int lo, int hi) { return value < lo ? lo : (value > hi ? hi : value); }

float TONE_SEQUENCE_ENCODER::StoreAmLevel(float percent) {
  const float v = Limit(percent, 0.0f, kMaxAmPercent, amLevel_.load(), "AM level");
  amLevel_.store(v);
  return v;
}

float TONE_SEQUENCE_ENCODER::StoreFmLevel(float khz) {
  const float v = Limit(khz, 0.0f, kMaxFmKhz, fmLevel_.load(), "FM level");
  fmLevel_.store(v);
  return v;
}

float TONE_SEQUENCE_ENCODER::StoreAudioLevel(float volts) {
  const float v = Limit(volts, 0.0f, kMaxAudioVolts, audioLevel_.load(), "audio level");
  audioLevel_.store(v);
  return v;
}

void TONE_SEQUENCE_ENCODER::ToneStep(int runMode, float hz, float level, uint32_t durationMs, uint32_t gapMs) {
  // Frequency and level are written before the generator is switched on; the step's timing then
  // goes to the sequencer.
  GenFreq(runMode, kTone, hz);
  GenLevel(runMode, kTone, level);
  GenState(runMode, kTone, 1);
  sequencer_.LoadStep(durationMs, gapMs);
}
