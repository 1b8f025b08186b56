// The RF self tests that judge queued readings: the two-phase power term and
// RF error runs, the DCS run's one-by-one readings, and the servo window.
#include "selftest/rf_tests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "framework/fpga.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sleeper.h"

namespace {

// Each wait of a test calls the hook instead of sleeping; the one-second wait
// that opens every settling is where the test's next readings arrive.
std::function<void(uint64_t)> g_hook;

class RfTests : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = platform::SetSleepFunction([](uint64_t micros) {
      if (g_hook) g_hook(micros);
    });
    // The power term reads the I/O board's revision.
    platform::GetSettings().side = platform::Side::Sim;
    ASSERT_EQ(FPGA_init(), 0);
    platform::CurrentSimFpga()->Preset(0x29000010, 0);
  }
  void TearDown() override {
    FPGA_close();
    g_hook = nullptr;
    platform::SetSleepFunction(old_);
  }
  // Feeds batch k of `batches` to `put` at the k-th opening wait of a settling.
  void FeedAtEachSettling(std::vector<std::vector<float>> batches, std::function<void(float)> put) {
    batches_ = std::move(batches);
    next_ = 0;
    g_hook = [this, put](uint64_t micros) {
      if (micros != 1'000'000 || next_ >= batches_.size()) return;
      for (float v : batches_[next_]) put(v);
      ++next_;
    };
  }
  // Three pairs at the opening wait of each phase.
  void FeedPairs(PWTERM_TEST& t, std::pair<uint32_t, uint32_t> low, std::pair<uint32_t, uint32_t> high) {
    next_ = 0;
    g_hook = [this, &t, low, high](uint64_t micros) {
      if (micros != 1'000'000) return;
      auto p = next_++ == 0 ? low : high;
      for (int i = 0; i < 3; ++i) t.PutPair(p.first, p.second);
    };
  }
  std::vector<std::vector<float>> batches_;
  size_t next_ = 0;
  platform::SleepFunction old_ = nullptr;
};

TEST_F(RfTests, PowerTermJudgesTheLowThenTheHighDetector) {
  struct Case {
    uint32_t low, high;
    int status;
  };
  // Low phase 50 .. 500, high phase 5 .. 100; both values of each pair arrive
  // together, and each phase takes its own one.
  const Case cases[] = {
      {200, 50, TEST_PASS}, {50, 100, TEST_PASS}, {49, 50, TEST_FAIL}, {200, 101, TEST_FAIL}, {25, 50, TEST_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    PWTERM_TEST t;
    // The first phase sees pairs (c.low, 999) and the second (999, c.high):
    // a phase that took the wrong detector would read 999.
    FeedPairs(t, {c.low, 999}, {999, c.high});
    t.Run();
    EXPECT_EQ(t.record.Status(), c.status);
    EXPECT_FLOAT_EQ(t.record.value, static_cast<float>(c.high));
    EXPECT_EQ(t.record.pass_count + t.record.fail_count, 1u);
  }
}

TEST_F(RfTests, PowerTermTimeoutCountsNothingAndABoardAbove9WidensTheLimits) {
  PWTERM_TEST t;
  t.SetReadingTimeout(1000);
  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_TIMEOUT);
  EXPECT_EQ(t.record.pass_count + t.record.fail_count, 0u);

  platform::CurrentSimFpga()->Preset(0x29000010, 0xA0000000u);  // I/O board revision 10
  ASSERT_EQ(IsMfioRevAbove9(), 1);
  FeedPairs(t, {25, 0}, {0, 2});
  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_PASS);
  EXPECT_EQ(t.record.pass_count, 1u);
}

TEST_F(RfTests, RfErrorNeedsBothStepsInside) {
  struct Case {
    std::vector<float> first, second;
    int status;
    uint32_t pass, fail;
  };
  const Case cases[] = {
      {{0.01f, 0.02f, 0.01f}, {10.0f, 10.05f, 10.0f}, TEST_PASS, 1, 0},
      {{0.3f, 0.3f, 0.3f}, {10.0f, 10.0f, 10.0f}, TEST_FAIL, 0, 1},
      {{0.0f, 0.0f, 0.0f}, {9.7f, 9.7f, 9.7f}, TEST_FAIL, 0, 1},
      // The second step never settles: a timeout, counted as a failure.
      {{0.0f, 0.0f, 0.0f}, {9.0f, 10.0f, 11.0f}, TEST_TIMEOUT, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second[0]);
    RFERROR_TEST t;
    t.SetReadingTimeout(1000);
    FeedAtEachSettling({c.first, c.second}, [&](float v) { t.PutReading(v); });
    t.Run();
    EXPECT_EQ(t.record.Status(), c.status);
    EXPECT_EQ(t.record.pass_count, c.pass);
    EXPECT_EQ(t.record.fail_count, c.fail);
  }
}

TEST_F(RfTests, RfErrorStoppedAfterTheFirstStepSkipsTheRestAndCountsNothing) {
  RFERROR_TEST t;
  t.SetReadingTimeout(1000);
  FeedAtEachSettling({{0.0f, 0.0f, 0.0f}, {}}, [&](float v) { t.PutReading(v); });
  auto feed = g_hook;
  g_hook = [&](uint64_t micros) {
    if (micros == 1'000'000 && next_ == 1) t.Stop();
    feed(micros);
  };
  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_STOPPED);
  EXPECT_EQ(t.record.pass_count + t.record.fail_count, 0u);
}

TEST_F(RfTests, DcsPassesOnTheFirstExactMatchAndJudgesTheLastReadingOtherwise) {
  struct Case {
    std::vector<float> readings;
    int status;
    size_t left;  // readings still queued after the run
  };
  const Case cases[] = {
      {{0.0f, 5.0f, 5.0f}, TEST_PASS, 2},
      {{7.0f, 3.0f, 0.0f, 9.0f}, TEST_PASS, 1},
      // No exact match: the wait for the next reading times out.
      {{7.0f, 7.0f, 7.0f}, TEST_TIMEOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readings.size());
    DCS_TEST t;
    t.SetReadingTimeout(1000);
    t.SetReady(1);
    // Queued during the pause after the block got ready.
    g_hook = [&](uint64_t micros) {
      if (micros == 100'000)
        for (float v : c.readings) t.PutReading(v);
    };
    t.Run();
    EXPECT_EQ(t.record.Status(), c.status);
    EXPECT_EQ(t.queue.Count(), c.left);
  }
}

TEST_F(RfTests, DcsWithoutAnExactMatchJudgesTheFiftiethReading) {
  // The 50th reading ends the run whether or not it is inside the limits;
  // 0.05 is inside but, not being exactly 0, does not end the run early.
  for (float last : {0.05f, 3.0f}) {
    SCOPED_TRACE(last);
    DCS_TEST t;
    t.SetReadingTimeout(5'000'000);
    t.SetReady(1);
    std::atomic<bool> done{false};
    // One producer, never more than the queue holds: every reading is taken.
    std::thread feeder([&] {
      int fed = 0;
      while (!done.load()) {
        if (t.record.Status() == TEST_RUNNING && t.queue.Count() < 4) {
          ++fed;
          t.PutReading(fed == 50 ? last : fed == 20 ? 0.05f : 3.0f);
        }
        std::this_thread::yield();
      }
    });
    t.Run();
    done.store(true);
    feeder.join();
    EXPECT_EQ(t.record.Status(), last == 3.0f ? TEST_FAIL : TEST_PASS);
    EXPECT_FLOAT_EQ(t.record.value, last);
  }
}

TEST_F(RfTests, DcsWithoutTheBlockTimesOutAndAStopCountsNeitherWay) {
  DCS_TEST t;
  t.SetReadyTimeout(500'000);
  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_TIMEOUT);
  EXPECT_EQ(t.record.fail_count, 1u);

  DCS_TEST s;
  s.SetReadingTimeout(5'000'000);
  s.SetReady(1);
  g_hook = [&](uint64_t micros) {
    if (micros == 100'000) s.Stop();
  };
  s.Run();
  EXPECT_EQ(s.record.Status(), TEST_STOPPED);
  EXPECT_EQ(s.record.pass_count + s.record.fail_count, 0u);
}

TEST(GenServoWindow, StrictlyWithinFiftyCounts) {
  EXPECT_TRUE(GEN_SERVO_TEST::InWindow(1000, 1049));
  EXPECT_TRUE(GEN_SERVO_TEST::InWindow(1000, 951));
  EXPECT_FALSE(GEN_SERVO_TEST::InWindow(1000, 1050));
  EXPECT_FALSE(GEN_SERVO_TEST::InWindow(1000, 950));
}

}  // namespace
