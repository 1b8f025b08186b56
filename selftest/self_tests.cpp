/*
 * Runs the self tests that set their own verdict instead of judging queued readings.
 * DecidingTest::Run sets the record to running, calls the subclass's Decide, turns its boolean
 * into pass or fail, then calls Evaluate and Report with the status and the pass and fail counts.
 * ReachTest follows the same sequence but never calls Decide. The button battery test sends the
 * peer a request and waits, up to a deadline, on a semaphore that PutReply posts.
 */
#include "selftest/self_tests.h"

#include <cerrno>
#include <ctime>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/spi.h"

int DecidingTest::Run() {
  SetRunning(1);
  TRACE_PRINT("%s\n", title_);
  record.SetStatus(TEST_RUNNING);
  bool pass = Decide();
  // If Decide already set a status of its own, that status is kept. Only a record still marked
  // running takes the boolean.
  if (record.Status() == TEST_RUNNING) record.SetStatus(pass ? TEST_PASS : TEST_FAIL);
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

void QueueTest::Begin() {
  SetRunning(1);
  TRACE_PRINT("%s\n", title_);
  record.SetStatus(TEST_RUNNING);
}

bool FPGA_TEST::Decide() {
  uint32_t id = FpgaRead(0x29000004);
  FpgaWrite(0x29000018, 0x5A5A);
  uint32_t back = FpgaRead(0x29000018);
  // To pass, 0x29000004 must read nonzero and the 0x5A5A written to 0x29000018 must read back
  // unchanged.
  return id != 0 && back == 0x5A5A;
}

bool SPI_TEST::Decide() {
  SPI* spi = g_Spi.load();
  // With no SPI object, ret stays 0 and the test fails.
  int ret = spi != nullptr ? spi->Self_Test(1) : 0;
  if (ret == 0) TRACE_PRINT("SPI_TEST:DoTest ret=%d\n", ret);
  return ret != 0;
}

int ReachTest::Run() {
  SetRunning(1);
  TRACE_PRINT("%s\n", Title());
  record.SetStatus(TEST_RUNNING);
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

BUTTON_BATTERY_TEST::BUTTON_BATTERY_TEST() : DecidingTest(0x200041, "Button Battery Test") {
  sem_init(&reply_, 0, 0);
}

BUTTON_BATTERY_TEST::~BUTTON_BATTERY_TEST() { sem_destroy(&reply_); }

void BUTTON_BATTERY_TEST::PutReply(int32_t value) {
  if (!waiting_.load()) {
    TRACE_PRINT("BUTTON_BATTERY_TEST reply %d with no run waiting; dropped\n", value);
    return;
  }
  reply_value_.store(value);
  sem_post(&reply_);
}

int BUTTON_BATTERY_TEST::Run() {
  SetRunning(1);
  TRACE_PRINT("%s\n", Title());
  InitRecord(record, 0.0f, 0.0f, 0.0f, record.stable_count);
  record.SetStatus(TEST_RUNNING);
  // Empties the semaphore so that a late reply from an earlier run cannot end this run's wait.
  while (sem_trywait(&reply_) == 0) {
  }
  // waiting_ is set before the request goes out, so an answer that arrives at once is not dropped
  // by PutReply.
  waiting_.store(true);
  DISPATCHERTOOL(DEST_PEER).SendMsg(0x10075);
  struct timespec deadline {};
  clock_gettime(CLOCK_REALTIME, &deadline);
  uint64_t micros = replyTimeoutMicros_.load();
  deadline.tv_sec += static_cast<time_t>(micros / 1000000u);
  deadline.tv_nsec += static_cast<long>(micros % 1000000u) * 1000;
  // This is the carry step. For example, a tv_nsec that reaches 1.2e9 becomes one more second and
  // 0.2e9 ns.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  int r;
  // The wait is retried on EINTR. Any other failure, mostly a timeout, leaves r nonzero, and the
  // record becomes TEST_TIMEOUT.
  while ((r = sem_timedwait(&reply_, &deadline)) != 0 && errno == EINTR) {
  }
  waiting_.store(false);
  // A status set elsewhere during the wait is kept. Only a record that is still running is judged
  // here.
  if (record.Status() == TEST_RUNNING) {
    if (r != 0) {
      record.SetStatus(TEST_TIMEOUT);
    } else {
      record.value = static_cast<float>(reply_value_.load());
      record.SetStatus(reply_value_.load() == 0 ? TEST_PASS : TEST_FAIL);
    }
  }
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}
