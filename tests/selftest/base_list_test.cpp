// The self-test skeleton: settling, evaluation against the limits, stop and
// the refusal of a second concurrent run.
#include "selftest/base_list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sleeper.h"
#include "selftest/wait_helpers.h"

namespace {

// A test whose set-up feeds a fixed list of readings.
class FedTest : public BASE_LIST {
 public:
  // The record starts with the code 0x2000FF and no owner; nothing else is set until a run begins.
  FedTest() : BASE_LIST(nullptr, 0x2000FF, 0) {}
  int Run() override { return RunCommon("Fed Test", tolerance, low, high, max); }
  // StopCommon(true) is what wakes a run blocked in its wait for a reading, as the threaded test
  // below relies on.
  int Stop() override {
    StopCommon(true);
    return 0;
  }
  // Readings go through PutReading, which drops them unless the record is running and keeps at
  // most four, so a longer list loses what does not fit.
  void SetUp() override {
    for (float v : readings) PutReading(v);
  }
  std::vector<float> readings;
  float tolerance = 0.1f, low = 0.0f, high = 100.0f;
  int max = 10;
};

using Settling = NoSleep;

// Settling needs three readings in a row, each strictly closer than the tolerance to the one
// before: 10, 10.05, 10.02 differ by 0.05 and 0.03 and settle on the third, leaving 99 queued.
TEST_F(Settling, TableOfReadings) {
  struct Case {
    std::vector<float> readings;
    float tolerance;
    int max;
    int result;
    float value;      // value the run ends on
    size_t consumed;  // readings taken from the queue
  };
  const Case cases[] = {
      {{10.0f, 10.05f, 10.02f, 99.0f}, 0.1f, 10, 1, 10.02f, 3},
      {{10.0f, 10.2f, 10.25f, 10.28f}, 0.1f, 10, 1, 10.28f, 4},
      // Differences equal to the tolerance are not small enough.
      {{10.0f, 10.5f, 10.0f, 10.5f}, 0.5f, 4, 5, 10.5f, 4},
      {{1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 4, 5, 1.0f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readings.size());
    FedTest t;
    // Must come before the readings are queued, or PutReading drops them.
    t.record.SetStatus(TEST_RUNNING);
    for (float v : c.readings) t.PutReading(v);
    // InitRecord resets the comparison values but keeps the running status set above.
    BASE_LIST::InitRecord(t.record, c.tolerance, 0.0f, 100.0f, 7);
    EXPECT_EQ(t.GetMeterReading(t.record, c.max), c.result);
    EXPECT_FLOAT_EQ(t.record.value, c.value);
    // InitRecord set stable_count to 7; a settled run leaves 1 and an unsettled one 0.
    EXPECT_EQ(t.record.stable_count, c.result == 1 ? 1u : 0u);
    EXPECT_EQ(t.queue.Count(), c.readings.size() - c.consumed);
  }
}

// The sentinels are millions apart, so the first comparisons never look settled, and the start
// value lies outside any small limits.
TEST_F(Settling, InitRecordSentinelsFailRealisticLimits) {
  TEST_RECORD r{};
  r.pass_count = 3;
  r.SetStatus(TEST_PASS);
  BASE_LIST::InitRecord(r, 0.5f, -10.0f, 10.0f, 5);
  EXPECT_FLOAT_EQ(r.older, 12345679.0f);
  EXPECT_FLOAT_EQ(r.previous, -12345678.0f);
  EXPECT_FLOAT_EQ(r.value, 12345678.0f);
  EXPECT_EQ(r.stable_count, 5u);
  EXPECT_EQ(r.pass_count, 3u);
  EXPECT_EQ(r.Status(), TEST_PASS);
  r.SetStatus(TEST_RUNNING);
  FedTest t;
  t.Evaluate(r);
  EXPECT_EQ(r.Status(), TEST_FAIL);
}

// A tolerance of 0 can never be beaten, since equal readings differ by 0, which is not less than
// 0; after max = 4 readings the run times out and counts one failure.
TEST_F(Settling, ToleranceZeroTimesOutAndCountsOneFailure) {
  FedTest t;
  t.readings = {5.0f, 5.0f, 5.0f, 5.0f};
  t.tolerance = 0.0f;
  t.max = 4;
  t.Start();
  EXPECT_EQ(t.record.Status(), TEST_TIMEOUT);
  EXPECT_EQ(t.record.fail_count, 1u);
  EXPECT_EQ(t.record.pass_count, 0u);
}

TEST_F(Settling, NoReadingEndsTheWaitAsTimeout) {
  FedTest t;
  t.SetReadingTimeout(1000);
  t.Start();
  EXPECT_EQ(t.record.Status(), TEST_TIMEOUT);
  EXPECT_EQ(t.record.fail_count, 1u);
}

// With the default tolerance of 0.1, three equal readings settle, so each case is judged exactly
// once.
TEST_F(Settling, LimitsAreInclusive) {
  struct Case {
    float value;
    int32_t status;
  };
  const Case cases[] = {{-1.0f, TEST_PASS}, {1.0f, TEST_PASS}, {0.0f, TEST_PASS},
                        {1.0001f, TEST_FAIL}, {-1.0001f, TEST_FAIL}};
  for (const Case& c : cases) {
    FedTest t;
    t.readings = {c.value, c.value, c.value};
    t.low = -1.0f;
    t.high = 1.0f;
    t.Start();
    EXPECT_EQ(t.record.Status(), c.status) << c.value;
    EXPECT_EQ(t.record.pass_count + t.record.fail_count, 1u);
  }
}

// Evaluate counts TEST_INVALID as a pass, counts a timeout as a failure, and never changes the
// status.
TEST_F(Settling, EvaluateCountsByStatusAndAStopCountsNothing) {
  FedTest t;
  const int32_t statuses[] = {TEST_INVALID, TEST_STOPPED, TEST_FAIL, TEST_PASS, TEST_TIMEOUT};
  const uint32_t pass[] = {1, 0, 0, 1, 0};
  const uint32_t fail[] = {0, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) {
    TEST_RECORD r{};
    r.SetStatus(statuses[i]);
    t.Evaluate(r);
    EXPECT_EQ(r.pass_count, pass[i]) << statuses[i];
    EXPECT_EQ(r.fail_count, fail[i]) << statuses[i];
    EXPECT_EQ(r.Status(), statuses[i]);
  }
}

TEST_F(Settling, ReadingsOutsideARunAreDroppedAndAFullQueueDrops) {
  FedTest t;
  t.PutReading(1.0f);
  EXPECT_EQ(t.queue.Count(), 0u);
  t.record.SetStatus(TEST_RUNNING);
  for (int i = 0; i < 6; ++i) t.PutReading(static_cast<float>(i));
  EXPECT_EQ(t.queue.Count(), 4u);
  // ResetCommon empties the queue and returns the record to TEST_INVALID.
  t.ResetCommon(true);
  EXPECT_EQ(t.queue.Count(), 0u);
  EXPECT_EQ(t.record.Status(), TEST_INVALID);
}

// A test that blocks in its wait until stopped from another thread.
TEST_F(Settling, StopDuringTheWaitEndsTheRunAsStoppedAndASecondStartIsRefused) {
  FedTest t;
  std::thread runner([&] { t.Start(); });
  while (t.RunState() != 1 || t.record.Status() != TEST_RUNNING) std::this_thread::yield();
  // A Start while a run is waiting returns -1 and leaves that run alone.
  EXPECT_EQ(t.Start(), -1);
  t.Stop();
  runner.join();
  EXPECT_EQ(t.record.Status(), TEST_STOPPED);
  EXPECT_EQ(t.record.pass_count, 0u);
  EXPECT_EQ(t.record.fail_count, 0u);
  EXPECT_FALSE(t.Busy());
}

}  // namespace
