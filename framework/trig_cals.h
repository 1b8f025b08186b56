// TRIG_CALS: the calibration-load sequencer.
//
// Once the peer reports link state 8, a pass asks the generator, receiver,
// RF power, cable-test and digitizer services in turn to load their
// calibration tables, waits for each answer, reports the failure mask to the
// peer and ends the instrument's start-up (version request, due date, periodic
// temperature reading, load-done message, NFS server).
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

class TRIG_CALS {
 public:
  static constexpr int kDefaultAnswerTimeoutMs = 2000;

  TRIG_CALS();
  ~TRIG_CALS();
  TRIG_CALS(const TRIG_CALS&) = delete;
  TRIG_CALS& operator=(const TRIG_CALS&) = delete;

  void SetRunState(int32_t state);
  int32_t RunState() const { return runState_.load(); }
  // Passes finished, counted after the start orders that came during a pass
  // were dropped (the sequencer waits for the next order from then on).
  uint32_t PassCount() const { return passes_.load(); }
  void TrigResponse();
  // 0 answered, -1 time-out, -10 stop ordered while waiting.
  int32_t IssueCmd(uint32_t code, int timeoutMs);

  static void* RunCals(void* self);

  // The wait for each answer; 2000 ms unless the engine's test option sets it.
  static void SetAnswerTimeoutMs(int ms);
  static int AnswerTimeoutMs();

 private:
  void Loop();
  void RunPass();

  std::atomic<int32_t> runState_{0};
  std::atomic<uint32_t> passes_{0};
  sem_t* awaited_ = nullptr;
  pthread_t thread_{};
  bool threadStarted_ = false;
  sem_t runSem_;
  sem_t answerSem_;
  pthread_mutex_t mutex_;
};

extern TRIG_CALS* g_TrigCals;
