/*
 * Measures burst signal strength as a peak hold. SetSpool links the spool into one capture's
 * consumer chain. The reading task takes each filled block, and AnalyseBlock turns the block's
 * largest sample into a level at the antenna and keeps the highest one. NewPeak clears that peak
 * and waits for enough samples to be counted. The peak, raw peak and count are atomics: the
 * reading task writes them, and command or Lua threads read or clear them without a lock.
 */
#include "meters/sig_strength.h"

#include <cmath>
#include <vector>

#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/receiver.h"

std::atomic<SIGSTRENGTH*> g_SigStrength{nullptr};

float SigStrengthOffset(int32_t type) {
  // Types 28, 29 and 30 have their own offsets. Every other type, 27 included, gets 92.59 dB. The
  // 93 dB default holds only until a type is first set.
  switch (type) {
    case 28: return 98.55f;
    case 29: return 96.87f;
    case 30: return 99.76f;
    default: return 92.59f;
  }
}

SIGSTRENGTH::SIGSTRENGTH() : spool_(sigstr::kBuffers, sigstr::kBlockWords, 0) {}

SIGSTRENGTH::~SIGSTRENGTH() {
  stopping_.store(true);
  if (PARAMETRIC_THREAD* handle = capture_.exchange(nullptr)) {
    if (PARAMETRIC_MASTER* pm = g_ParametricMaster) pm->SetupDelQueue(handle, &spool_);
  }
  if (threadStarted_) {
    // The task stops by itself: a block of nothing wakes it if it waits for
    // one, a closed run gate lets it through once, and its sleep sees the
    // stop within one slice.
    std::vector<uint32_t> wake(sigstr::kBlockWords, 0);
    spool_.FillBuffer(wake.data(), sigstr::kBlockWords, 0);
    // Only a task held at a closed gate needs the extra post. The drain after the join runs only
    // in that case, so the one extra token does not stay in the gate.
    const bool parked = IsThreadRunning(GATE_SIGSTRENGTH_READING) == 0;
    if (parked) sem_post(RunGateSemaphore(GATE_SIGSTRENGTH_READING));
    pthread_join(thread_, nullptr);
    if (parked) DrainRunGate(RunGateSemaphore(GATE_SIGSTRENGTH_READING));
  }
}

void SIGSTRENGTH::SetSpool(PARAMETRIC_THREAD* handle) {
  PARAMETRIC_MASTER* pm = g_ParametricMaster;
  if (handle != nullptr) {
    // The queue is configured again on every attach, before it is linked to the capture.
    spool_.ConfigQueue(sigstr::kBuffers, sigstr::kBlockWords, 0);
    // The spool is linked into one capture's consumer chain at a time.
    PARAMETRIC_THREAD* previous = capture_.load();
    if (previous != nullptr && previous != handle && pm != nullptr) pm->SetupDelQueue(previous, &spool_);
    if (pm != nullptr) pm->SetupAddQueue(handle, &spool_);
    capture_.store(handle);
    if (state_.load() == 0) {
      analysed_.store(0);
      peak_.store(sigstr::kNoLevel);
      peakRaw_.store(sigstr::kNoRaw);
      state_.store(1);
    }
  } else {
    PARAMETRIC_THREAD* previous = capture_.exchange(nullptr);
    if (previous != nullptr && pm != nullptr) pm->SetupDelQueue(previous, &spool_);
    state_.store(0);
  }
  TRACE_PRINT("SIGSTRENGTH::SetSpool %p %x\n", static_cast<void*>(&spool_),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
}

void SIGSTRENGTH::SetDemodType(int32_t type) {
  demodType_.store(type);
  levelOffset_.store(SigStrengthOffset(type));
}

void SIGSTRENGTH::ClearPeak() {
  analysed_.store(0);
  peak_.store(sigstr::kNoLevel);
  peakRaw_.store(sigstr::kNoRaw);
}

void SIGSTRENGTH::PollPause() { platform::SleepMicros(1000); }

float SIGSTRENGTH::NewPeak() {
  ClearPeak();
  if (state_.load() == 1) {
    PollPause();
    // There is one pause first, then up to 60001 more while the count is at or below the
    // requirement. With the default of 50000 and 1860-sample blocks, the loop ends after the 27th
    // block (50220 samples).
    for (int i = 0; i < sigstr::kMaxPolls && analysed_.load() <= required_.load(); ++i) PollPause();
    TRACE_PRINT("NumSamples: %d/%d \n", static_cast<int>(analysed_.load()), static_cast<int>(required_.load()));
  }
  return peak_.load();
}

void SIGSTRENGTH::SetSampleCount(uint32_t n) {
  // The count is held to 5000..1000000: 100 gives 5000, and 2000000 gives 1000000.
  if (n > sigstr::kMaxSamples) n = sigstr::kMaxSamples;
  if (n < sigstr::kMinSamples) n = sigstr::kMinSamples;
  required_.store(n);
}

int SIGSTRENGTH::InitHardware() {
  // The task starts only once. After a failed start the flag stays false, so a later call tries
  // again.
  if (threadStarted_) return 0;
  int r = StartThread(&thread_, ReadTaskEntry, this, kPriorityService);
  if (r == 0)
    threadStarted_ = true;
  else
    ASSERT_ERR("InitHardware");
  return r;
}

void SIGSTRENGTH::AnalyseBlock(const uint32_t* words, uint32_t count) {
  // The receive chain's scale at the antenna: top of scale, pre-amplifier,
  // level correction at the tuned frequency and the external pad.
  RECEIVER* receiver = g_Receiver.load();
  AGC* agc = g_Agc.load();
  const float t = static_cast<float>((agc != nullptr ? agc->get_tos() : 0) +
                                     20 * (receiver != nullptr ? receiver->RfAmp() : 0));
  // The level is 20 log10(largest sample) minus k. Example: with no receiver and no AGC, k is the
  // offset, so a largest sample of 1000 gives 60 - 92.59 = -32.59 dBm and a raw peak of 60 - 72 =
  // -12.
  float k = levelOffset_.load() - t;
  if (receiver != nullptr) {
    k -= receiver->GetLevelCorrection(static_cast<float>(receiver->TunedFreq()));
    k -= receiver->ExtPad();
  }
  int32_t m = 0;
  for (uint32_t j = 0; j < count; ++j) {
    // Words are read as signed and m starts at 0. A block with no positive sample therefore gives
    // the no-level value, which never replaces the peak.
    const int32_t v = static_cast<int32_t>(words[j]);
    if (v > m) m = v;
  }
  // The exchange consumes the request even when trace logging is off, so one request prints at
  // most one block.
  if (dump_.exchange(0) != 0 && (g_LogLevel.load() & LOG_TRACE) != 0) {
    for (uint32_t j = 0; j < count; ++j) {
      const int32_t v = static_cast<int32_t>(words[j]);
      TRACE_PRINT("Burst Sample[%d]: %f dBm \t Raw: %d\n", static_cast<int>(j), 20.0 * std::log10(v) - k, v);
    }
  }
  const float level = m > 0 ? static_cast<float>(20.0 * std::log10(static_cast<double>(m)) - k) : sigstr::kNoLevel;
  if (level > peak_.load()) {
    peakRaw_.store(static_cast<float>(20.0 * std::log10(static_cast<double>(m)) - sigstr::kRawReference));
    peak_.store(level);
  }
  uint32_t analysed = analysed_.load() + count;
  // The count goes back to 0 once it passes 10000000; the largest requirement is 1000000.
  if (analysed > sigstr::kWrapSamples) analysed = 0;
  analysed_.store(analysed);
}

void* SIGSTRENGTH::ReadTaskEntry(void* self) {
  static_cast<SIGSTRENGTH*>(self)->ReadTask();
  return nullptr;
}

void SIGSTRENGTH::ReadTask() {
  while (WaitWhileStopped(GATE_SIGSTRENGTH_READING) && !stopping_.load()) {
    uint32_t* buffer = nullptr;
    // When a take fails, the task sleeps about a second in 100 ms slices, checking the stop flag
    // between them, and then tries again.
    if (spool_.GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
      if (stopping_.load()) break;
      ERR_PRINT("SIGSTRENGTH::ReadTask err");
      for (int slice = 0; slice < 10 && !stopping_.load(); ++slice) platform::SleepMicros(100000);
      continue;
    }
    // Sample data starts after the spool's header words. The buffer is freed whether or not it was
    // analysed.
    if (!stopping_.load() && state_.load() == 1) AnalyseBlock(buffer + spool_.HeaderWords(), spool_.BufferSize());
    spool_.FreeBuffer(buffer);
  }
}
