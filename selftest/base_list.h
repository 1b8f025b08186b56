// BASE_LIST: the skeleton every built-in self test shares.
//
// A test owns a small queue into which the test service drops the readings
// that belong to it, a reading record with limits and pass/fail history, the
// settling rule (three agreeing readings), the evaluation against the limits
// and the status report to the peer {status, pass count, fail count}.
//
// `Run` executes on whichever thread starts the test (the manager's test
// thread or the RCI thread); reading handlers and `Stop` run on the test
// service's command thread or the RCI thread. The queue is the hand-off; the
// status and run-state words are read and written with atomic accesses.
// `Start` is the entry every caller uses: it refuses a second run of the same
// test while one is in progress.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/queue.h"

enum TestStatus : int32_t {
  TEST_INVALID = 0,
  TEST_RUNNING = 1,
  TEST_STOPPED = 2,
  TEST_FAIL = 3,
  TEST_PASS = 4,
  TEST_TIMEOUT = 5,
};

// The reading record: ten 32-bit words in this order.
struct TEST_RECORD {
  float older;
  float previous;
  float value;
  float tolerance;
  float low;
  float high;
  int32_t status;
  uint32_t fail_count;
  uint32_t pass_count;
  uint32_t stable_count;

  int32_t Status() const { return __atomic_load_n(&status, __ATOMIC_ACQUIRE); }
  void SetStatus(int32_t s) { __atomic_store_n(&status, s, __ATOMIC_RELEASE); }
  void Clear();
};
static_assert(sizeof(TEST_RECORD) == 40, "the reading record is ten words");

class BASE_LIST {
 public:
  // How long one wait for a reading lasts before the run counts as timed out.
  static constexpr uint64_t kDefaultReadingTimeoutMicros = 10'000'000;

  BASE_LIST(BASE_LIST* next, uint32_t reportCode, uint32_t delayMicros);
  virtual ~BASE_LIST() = default;
  BASE_LIST(const BASE_LIST&) = delete;
  BASE_LIST& operator=(const BASE_LIST&) = delete;

  virtual int Run() { return 0; }
  virtual int Stop() { return 0; }
  virtual int Reset() { return 0; }

  // Runs the test unless a run of it is already in progress on another
  // thread (then prints and answers -1).
  int Start();
  bool Busy() const { return busy_.load(); }

  // Puts the sentinels and the given limits into `r`; status and counts stay.
  static void InitRecord(TEST_RECORD& r, float tolerance, float low, float high, uint32_t stableCount);
  // Waits for up to `max` readings until three agree within the tolerance.
  // 1 settled, 2 stopped, 5 timed out (no settling, or a wait that found no reading).
  int GetMeterReading(TEST_RECORD& r, int max);
  // Counts the record's outcome by its status (a stop counts neither way).
  void Evaluate(TEST_RECORD& r);
  void SetRunning(int status);
  void Report(int status, uint32_t pass, uint32_t fail);
  void ReportAs(uint32_t code, int status, uint32_t pass, uint32_t fail);

  // A reading for this test: queued only while `gate` is running.
  void PutReading(float value, const TEST_RECORD& gate);
  void PutReading(float value) { PutReading(value, record); }
  // One value from the queue, bounded by the reading timeout (false: none came).
  bool TakeReading(float* value);

  // The common body of a run: set-up, settle, tear-down, evaluate, report.
  int RunCommon(const char* title, float tolerance, float low, float high, int max);
  virtual void SetUp() {}
  virtual void TearDown() {}

  // The common stop and reset; `wakeQueue`/`flushQueue` false for the tests
  // that take no readings from their queue.
  void StopCommon(bool wakeQueue);
  void ResetCommon(bool flushQueue);

  int RunState() const { return runState_.load(); }
  void SetReadingTimeout(uint64_t micros) { readingTimeoutMicros_ = micros; }
  uint32_t ReportCode() const { return reportCode_; }
  uint32_t Delay() const { return delay_; }

  QUEUE queue;
  BASE_LIST* next;
  std::atomic<int> TestMode{0};
  TEST_RECORD record{};

 protected:
  std::atomic<int> runState_{0};

 private:
  uint32_t reportCode_;
  uint32_t delay_;
  std::atomic<uint64_t> readingTimeoutMicros_{kDefaultReadingTimeoutMicros};
  std::atomic<bool> busy_{false};
};
