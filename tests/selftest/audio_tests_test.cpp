// The audio and measurement self tests: the DTMF comparison, the AM retry,
// how step outcomes combine, the routing of reading messages, and the
// function generator test's routes on the simulated bus monitors.
#include "selftest/audio_tests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/fpga.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/hw_fixture.h"
#include "platform/sleeper.h"
#include "selftest/testing.h"
#include "selftest/testing_fixture.h"
#include "selftest/wait_helpers.h"

namespace {

// Runs `test` on a thread and hands it `feed` one at a time, each once the
// test has taken the one before.
template <class Test, class Put>
void RunFed(Test& test, const std::vector<float>& feed, Put put) {
  std::thread runner([&] { test.Run(); });
  ASSERT_TRUE(Eventually([&] { return test.record.Status() == TEST_RUNNING; }));
  for (float v : feed) {
    ASSERT_TRUE(Eventually([&] { return test.queue.Count() == 0; }));
    put(v);
  }
  runner.join();
}

using AudioTests = NoSleep;

TEST_F(AudioTests, DtmfComparesEachDecodedTextWithTheDigits) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"0123456789ABCD#*", TEST_PASS},
      // A decoder that loses the final star gives the same non-zero
      // comparison three times: settled, and outside the limits.
      {"0123456789ABCD#", TEST_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DTMF_TEST t;
    std::thread runner([&] { t.Run(); });
    ASSERT_TRUE(Eventually([&] { return t.record.Status() == TEST_RUNNING; }));
    for (int i = 0; i < 3; ++i) t.PutDecodedText(c.text);
    runner.join();
    EXPECT_EQ(t.record.Status(), c.status);
    EXPECT_EQ(t.record.value, static_cast<float>(std::strcmp(c.text, DTMF_TEST::kDigits)));
    EXPECT_EQ(t.record.fail_count, c.status == TEST_FAIL ? 1u : 0u);
  }
}

TEST_F(AudioTests, AmModulationRetriesOnceAfterAReadingAbove100) {
  struct Case {
    std::vector<float> feed;
    uint32_t pass, fail;
  } cases[] = {
      {{20.0f, 20.1f, 20.0f}, 1, 0},
      {{150.0f, 150.0f, 150.0f, 20.0f, 20.1f, 20.0f}, 1, 0},  // the retry settles inside the limits
      {{150.0f, 150.0f, 150.0f, 30.0f, 30.0f, 30.0f}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed.size());
    AM_MOD_TEST t;
    ASSERT_NO_FATAL_FAILURE(RunFed(t, c.feed, [&](float v) { t.PutModReading(v); }));
    EXPECT_EQ(t.record.pass_count, c.pass);
    EXPECT_EQ(t.record.fail_count, c.fail);
    EXPECT_EQ(t.record.Status(), TEST_STOPPED) << "the test stops itself after its report";
    EXPECT_EQ(t.RunState(), 2);
  }
}

TEST_F(AudioTests, FmModulationTakesReadingsOnlyWhileItRuns) {
  FM_MOD_TEST t;
  t.PutModReading(10.0f);
  EXPECT_EQ(t.queue.Count(), 0);
  ASSERT_NO_FATAL_FAILURE(RunFed(t, {10.0f, 10.2f, 10.1f}, [&](float v) { t.PutModReading(v); }));
  EXPECT_EQ(t.record.Status(), TEST_PASS);
}

// A step test whose steps are given as outcomes.
class ScriptedSteps : public StepTest {
 public:
  ScriptedSteps() : StepTest(0x2000FE, "Scripted") {}
  int Run() override {
    Begin();
    for (int outcome : steps) {
      if (Stopped()) break;
      if (outcome == TEST_TIMEOUT) {
        step.SetStatus(TEST_TIMEOUT);
        Evaluate(step);
        MarkTimeout();
      } else if (outcome == TEST_STOPPED) {
        Stop();
      } else {
        JudgeStep(0.0f, 1.0f, outcome == TEST_PASS ? 0.5f : 2.0f);
      }
    }
    Finish();
    return 0;
  }
  std::vector<int> steps;
};

TEST_F(AudioTests, StepOutcomesCombineIntoTheRun) {
  struct Case {
    std::vector<int> steps;
    int status;
    uint32_t pass, fail;
  } cases[] = {
      {{TEST_PASS, TEST_PASS}, TEST_PASS, 1, 0},
      {{TEST_PASS, TEST_FAIL, TEST_PASS}, TEST_FAIL, 0, 1},
      {{TEST_FAIL, TEST_TIMEOUT}, TEST_TIMEOUT, 0, 1},
      // A stop ends the steps and counts neither way.
      {{TEST_FAIL, TEST_STOPPED, TEST_FAIL}, TEST_STOPPED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedSteps t;
    t.steps = c.steps;
    t.Run();
    EXPECT_EQ(t.record.Status(), c.status);
    EXPECT_EQ(t.record.pass_count, c.pass);
    EXPECT_EQ(t.record.fail_count, c.fail);
  }
}

// Reading messages as the test service's command thread gets them.
class Routing : public WithTesting {
 protected:
  bool Route(uint32_t code, const std::vector<uint32_t>& words, const char* text = nullptr) {
    std::vector<uint8_t> payload(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i) StoreBe32(payload.data() + 4 * i, words[i]);
    if (text != nullptr) payload.insert(payload.end(), text, text + std::strlen(text) + 1);
    while (payload.size() % 4 != 0) payload.push_back(0);
    return RouteAudioTestReading(*t, code, payload.data(),
                                 kMsgHeaderWords + static_cast<uint32_t>(payload.size() / 4));
  }
  static uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  static float Taken(BASE_LIST& test) {
    float v = -1.0f;
    EXPECT_TRUE(test.TakeReading(&v));
    return v;
  }
};

TEST_F(Routing, ReadingsReachTheTestThatRuns) {
  // Nothing runs: every reading is dropped.
  EXPECT_TRUE(Route(0x803, {Bits(20.0f)}));
  EXPECT_EQ(t->amMod.queue.Count() + t->fmMod.queue.Count(), 0);

  t->fmMod.record.SetStatus(TEST_RUNNING);
  EXPECT_TRUE(Route(0x803, {Bits(9.5f)}));
  EXPECT_EQ(t->amMod.queue.Count(), 0) << "the AM test does not run";
  EXPECT_FLOAT_EQ(Taken(t->fmMod), 9.5f);

  t->cpld.record.SetStatus(TEST_RUNNING);
  EXPECT_TRUE(Route(0x800019, {300}));
  EXPECT_FLOAT_EQ(Taken(t->cpld), 300.0f) << "an unsigned count";

  t->dtmf.record.SetStatus(TEST_RUNNING);
  const std::string lost = "0123456789ABCD#";
  EXPECT_TRUE(Route(0x1000037, {}, lost.c_str()));
  EXPECT_FLOAT_EQ(Taken(t->dtmf), static_cast<float>(std::strcmp(lost.c_str(), DTMF_TEST::kDigits)));

  t->scope.step.SetStatus(TEST_RUNNING);
  EXPECT_TRUE(Route(0x800003D, {31}));
  EXPECT_TRUE(Route(0x800003F, {Bits(-1.0f)}));
  EXPECT_FLOAT_EQ(Taken(t->scope), 31.0f);
  EXPECT_FLOAT_EQ(Taken(t->scope), -1.0f);

  t->swr.step.SetStatus(TEST_RUNNING);
  EXPECT_TRUE(Route(0x8044, {Bits(1.0f), Bits(2.0f), Bits(3.0f)})) << "short: dropped";
  EXPECT_EQ(t->swr.queue.Count(), 0);
  EXPECT_TRUE(Route(0x8044, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)}));
  EXPECT_EQ(t->swr.queue.Count(), 4);

  EXPECT_FALSE(Route(0x102, {Bits(1.0f)})) << "not a reading of these tests";
}

// Tests that read FPGA registers.
class OnSimFpga : public hwtest::HwTest {};

TEST_F(OnSimFpga, SwrJudgesThePhasesOfTheSecondSweepOnly) {
  struct Case {
    float secondMin, secondMax;
    int status;
  } cases[] = {
      {70.0f, 80.0f, TEST_PASS},
      {70.0f, 95.0f, TEST_FAIL},
  };
  for (const Case& c : cases) {
    SWR_TEST t;
    std::thread runner([&] { t.Run(); });
    ASSERT_TRUE(Eventually([&] { return t.step.Status() == TEST_RUNNING; }));
    const float first[4] = {1.0f, 0.0f, 500.0f, 9999.0f};  // only shown
    t.PutResult(first);
    ASSERT_TRUE(Eventually([&] { return t.queue.Count() == 0; }));
    const float second[4] = {1.0f, c.secondMin, c.secondMax, 9999.0f};  // the count never fails
    t.PutResult(second);
    runner.join();
    EXPECT_EQ(t.record.Status(), c.status) << c.secondMax;
  }
}

// The function generator test's two routes: the bus monitors show the
// blocks while a route runs.
TEST_F(OnSimFpga, FgenBusMonitorsFollowTheRoutes) {
  FGEN_TEST t;
  const uint32_t idle1 = FpgaRead(FGEN_TEST::kFilterMonitor) & FGEN_TEST::kFilterBits;
  EXPECT_EQ(idle1, 0u);
  t.Route(1, 1);
  EXPECT_EQ(FpgaRead(FGEN_TEST::kFilterMonitor) & FGEN_TEST::kFilterBits, FGEN_TEST::kFilterBits)
      << "all twelve filters fed";
  EXPECT_EQ(FpgaRead(FGEN_TEST::kSumMonitor) & FGEN_TEST::kSumBits, 0u);
  t.Route(1, 0);
  EXPECT_EQ(FpgaRead(FGEN_TEST::kFilterMonitor) & FGEN_TEST::kFilterBits, 0u);
  t.Route(2, 1);
  EXPECT_EQ(FpgaRead(FGEN_TEST::kSumMonitor) & FGEN_TEST::kSumBits, FGEN_TEST::kSumBits);
  t.Route(2, 0);
  EXPECT_EQ(FpgaRead(FGEN_TEST::kSumMonitor) & FGEN_TEST::kSumBits, 0u);

  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_PASS);
  EXPECT_EQ(t.record.pass_count, 1u);

  // A monitor that never shows the filters fails the test.
  sim->Preset(FGEN_TEST::kFilterMonitor, 0);
  t.Run();
  EXPECT_EQ(t.record.Status(), TEST_FAIL);
  EXPECT_EQ(t.record.fail_count, 1u);
}

}  // namespace
