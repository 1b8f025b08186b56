#include "signaling/tone_sequence.h"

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
  stopping_.store(true);
  Stop();
  JoinFinished();
}

void TONE_SEQUENCE_ENCODER::JoinFinished() {
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

void TONE_SEQUENCE_ENCODER::Run(int path) {
  if (stopping_.load()) return;
  int mode = kAudio;
  if (path != 0) {
    UPCONVERTER* u = g_Upconverter.load();
    mode = (u != nullptr && u->GetType() != 0) ? kModulationFm : kModulationAm;
  }
  int idle = kIdle;
  if (!runMode_.compare_exchange_strong(idle, mode)) return;  // already running
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(path != 0 ? modulationRunEcho_ : audioRunEcho_, 1);
  // The previous sequence has reached idle: its thread is ending or ended.
  JoinFinished();
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (StartThread(&thread_, &TONE_SEQUENCE_ENCODER::SequenceThread, this, kPriorityService) != 0) {
    ERR_PRINT("ASSERT err, %s:%d\n", "TONE_SEQUENCE_ENCODER", __LINE__);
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
  if (sequencer_.Acquire() == 0) {
    LoadSteps(mode);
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
  if (mode == kAudio) {
    if (g_Audio != nullptr) g_Audio->fgen.State(kTone, 0);
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenState(kTone, 0);
  }
  runMode_.store(kIdle);
  sequencer_.Release();
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(modulationRunEcho_, 0);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(audioRunEcho_, 0);
}

float TONE_SEQUENCE_ENCODER::PathLevel(int runMode) const {
  if (runMode == kAudio) return audioLevel_.load();
  return runMode == kModulationFm ? fmLevel_.load() : amLevel_.load();
}

void TONE_SEQUENCE_ENCODER::ToneStep(int runMode, float hz, float level, uint32_t durationMs, uint32_t gapMs) {
  if (runMode == kAudio) {
    if (g_Audio != nullptr) {
      g_Audio->fgen.Freq(kTone, hz);
      g_Audio->fgen.Level(kTone, level);
      g_Audio->fgen.State(kTone, 1);
    }
  } else if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenFreq(kTone, hz);
    if (runMode == kModulationFm)
      u->SetFgenFmMod(kTone, level);
    else
      u->SetFgenAmMod(kTone, level);
    u->SetFgenState(kTone, 1);
  }
  sequencer_.LoadStep(durationMs, gapMs);
}
