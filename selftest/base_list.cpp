/*
 * Implements the run cycle that every self test shares. Start refuses a second run of the same
 * test while one is in progress. RunCommon drives set-up, the settling loop in GetMeterReading,
 * tear-down, Evaluate and the report to the peer. Meanwhile another thread feeds readings through
 * PutReading into the queue, and StopCommon and ResetCommon end a blocked wait and clear the
 * record. runState_ is 1 while running and 2 after a stop, and the record's status decides which
 * readings are accepted.
 */
#include "selftest/base_list.h"

#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "platform/sleeper.h"

// Zeroes all ten words and marks the record TEST_INVALID, which also discards the pass and fail
// history that Evaluate builds up across runs.
void TEST_RECORD::Clear() {
  older = previous = value = tolerance = low = high = 0.0f;
  SetStatus(TEST_INVALID);
  fail_count = pass_count = stable_count = 0;
}

BASE_LIST::BASE_LIST(BASE_LIST* next, uint32_t reportCode, uint32_t delayMicros)
    : queue(4, 5, 0), next(next), reportCode_(reportCode), delay_(delayMicros) {}

// busy_.exchange returns the old flag, so only a caller that finds it false goes on to execute Run
// on its own thread; the flag is cleared only after Run returns.
int BASE_LIST::Start() {
  if (busy_.exchange(true)) {
    ERR_PRINT("BASE_LIST::Start test %X already running; second start refused\n", reportCode_);
    return -1;
  }
  int r = Run();
  busy_.store(false);
  return r;
}

// The sentinels fill the window until real readings arrive. GetMeterReading puts its own on entry,
// so these matter mostly to records that are evaluated without any reading, whose value then lies
// outside ordinary limits.
void BASE_LIST::InitRecord(TEST_RECORD& r, float tolerance, float low, float high, uint32_t stableCount) {
  r.older = 12345679.0f;
  r.previous = -12345678.0f;
  r.value = 12345678.0f;
  r.tolerance = tolerance;
  r.low = low;
  r.high = high;
  r.stable_count = stableCount;
}

bool BASE_LIST::TakeReading(float* value) {
  float v = 0.0f;
  // A nonzero result from GetQueueTimed means nothing arrived within readingTimeoutMicros_ (10 s
  // unless changed); *value is then left untouched.
  if (queue.GetQueueTimed(&v, readingTimeoutMicros_.load()) != 0) return false;
  *value = v;
  return true;
}

// The newest reading settles only if it is within tolerance of both readings before it. With
// tolerance 5 and readings 100, 103, 102: 100 and 103 each fail against a sentinel, while 102 is 1
// from 103 and 2 from 100, so the call returns 1 after three readings.
int BASE_LIST::GetMeterReading(TEST_RECORD& r, int max) {
  platform::SleepMicros(1'000'000);
  r.older = 12345677.0f;
  r.previous = 12345678.0f;
  r.value = 12345679.0f;
  for (int i = 0; i < max; ++i) {
    float v = 0.0f;
    bool got = TakeReading(&v);
    // A stop wins over a reading that came with it, including the zero that StopCommon queues to
    // wake this wait.
    if (runState_.load() == 2) return 2;
    if (!got) {
      TRACE_PRINT("BASE_LIST::GetMeterReading no reading, TestMode %d\n", TestMode.load());
      return 5;
    }
    r.value = v;
    if (std::fabs(r.previous - r.value) < r.tolerance && std::fabs(r.older - r.value) < r.tolerance) {
      ++r.stable_count;
      return 1;
    }
    // Shifts the window so that the next reading is compared with the last two.
    r.older = r.previous;
    r.previous = r.value;
    r.stable_count = 0;
  }
  TRACE_PRINT("BASE_LIST::GetMeterReading timeout exit, TestMode %d\n", TestMode.load());
  // Using up all max readings without agreement counts as a timeout, unless a stop arrived
  // meanwhile.
  return runState_.load() == 2 ? 2 : 5;
}

void BASE_LIST::Evaluate(TEST_RECORD& r) {
  switch (r.Status()) {
    case TEST_RUNNING: {
      bool fail = r.value > r.high || r.value < r.low;
      if (fail) {
        r.SetStatus(TEST_FAIL);
        ++r.fail_count;
      } else {
        r.SetStatus(TEST_PASS);
        ++r.pass_count;
      }
      TRACE_PRINT("Reading: %4.6f,  LL:%4.6f  UL:%4.6f, [%s]\n", static_cast<double>(r.value),
                  static_cast<double>(r.low), static_cast<double>(r.high), fail ? "Failed!!!" : "Passed");
      break;
    }
    case TEST_FAIL:
    case TEST_TIMEOUT:
      ++r.fail_count;
      TRACE_PRINT("Reading: Timeout or Failed");
      break;
    case TEST_STOPPED:
      // A stopped run has no outcome: it counts neither as pass nor as fail.
      TRACE_PRINT("Reading: Stopped\n");
      break;
    // Any other status, such as a TEST_PASS set before the call, adds a pass without looking at
    // the limits.
    default:
      ++r.pass_count;
      TRACE_PRINT("Reading: Passed");
      break;
  }
}

// Storing 1 clears a stop left over from an earlier run; the peer is told the status with both
// counts at zero.
void BASE_LIST::SetRunning(int status) {
  runState_.store(1);
  ReportAs(reportCode_, status, 0, 0);
}

void BASE_LIST::Report(int status, uint32_t pass, uint32_t fail) { ReportAs(reportCode_, status, pass, fail); }

void BASE_LIST::ReportAs(uint32_t code, int status, uint32_t pass, uint32_t fail) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_3uint(code, static_cast<uint32_t>(status), pass, fail);
  TRACE_PRINT("Test History:  Pass=%4d, Fail=%4d\n", static_cast<int>(pass), static_cast<int>(fail));
}

void BASE_LIST::PutReading(float value, const TEST_RECORD& gate) {
  // Readings that arrive while the gate is not running, such as after a stop, are dropped instead
  // of queued.
  if (gate.Status() != TEST_RUNNING) return;
  queue.PutQueue(&value);  // a full queue drops the reading
}

// Always returns 0; the outcome travels only through the record and the report.
int BASE_LIST::RunCommon(const char* title, float tolerance, float low, float high, int max) {
  SetRunning(1);
  TRACE_PRINT("%s\n", title);
  record.SetStatus(TEST_RUNNING);
  SetUp();
  // The limits are loaded after SetUp, and the record keeps the counts from earlier runs.
  InitRecord(record, tolerance, low, high, record.stable_count);
  // Only a timeout changes the status here. A settled reading leaves TEST_RUNNING for Evaluate to
  // judge against the limits, and a stop has already set TEST_STOPPED.
  if (GetMeterReading(record, max) == 5) record.SetStatus(TEST_TIMEOUT);
  TearDown();
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

void BASE_LIST::StopCommon(bool wakeQueue) {
  record.SetStatus(TEST_STOPPED);
  // runState_ is stored before the wake-up value is queued, so the woken GetMeterReading sees the
  // stop instead of taking the zero as a reading.
  runState_.store(2);
  if (wakeQueue) {
    float zero = 0.0f;
    queue.PutQueue(&zero);
  }
}

// Flushing also removes the wake-up zero that a stop may have left in the queue.
void BASE_LIST::ResetCommon(bool flushQueue) {
  record.Clear();
  if (flushQueue) queue.Flush();
}
