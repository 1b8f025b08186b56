// The test manager: tags, modes, single and repeated passes, stop, and the
// processor load from two /proc/stat reads.
#include "selftest/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "framework/thread.h"
#include "platform/sleeper.h"
#include "selftest/testing_fixture.h"
#include "selftest/wait_helpers.h"

namespace {

class Manager : public WithTesting {
 protected:
  std::vector<int> Tags() {
    std::vector<int> tags;
    for (BASE_LIST* p = t->Head(); p != nullptr; p = p->next) tags.push_back(p->TestMode.load());
    return tags;
  }
};

TEST_F(Manager, ListOrderAndTagging) {
  EXPECT_EQ(Tags().size(), 20u);
  EXPECT_EQ(t->At(2), &t->fpga);
  EXPECT_EQ(t->At(9), &t->spi);
  EXPECT_EQ(t->At(20), nullptr);
  EXPECT_EQ(t->At(-1), nullptr);

  t->EnableTests(3, 4);  // one test gets the tag, every other 0
  std::vector<int> want(20, 0);
  want[3] = 4;
  EXPECT_EQ(Tags(), want);
  t->EnableTests(20, 3);  // no such place: unchanged
  t->EnableTests(-1, 3);
  EXPECT_EQ(Tags(), want);

  t->EnableTests(255, 1);  // the AM modulation and function generator tests
  want.assign(20, 0);
  want[1] = want[4] = 1;
  EXPECT_EQ(Tags(), want);
  t->EnableTests(7, 2);  // any other place tags them all
  EXPECT_EQ(Tags(), std::vector<int>(20, 2));
}

TEST_F(Manager, ModeRangeAndStopInModeZero) {
  EXPECT_EQ(t->Mode(), 1);
  t->SetTestMode(4);
  EXPECT_EQ(t->Mode(), 4);
  t->SetTestMode(5);
  t->SetTestMode(0xFFFFFFFFu);
  EXPECT_EQ(t->Mode(), 4);
  t->SetTestMode(0);
  t->Stop();  // mode 0: nothing happens
  EXPECT_EQ(t->RunStateValue(), 0);
  EXPECT_EQ(t->Mode(), 0);
}

TEST_F(Manager, SinglePassRunsTaggedTestsOnceThenStops) {
  t->EnableTests(9, 3);  // the SPI test; no SPI controller here, so it fails
  t->SetTestMode(3);
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->RunStateValue() == 2; }));
  EXPECT_EQ(t->Mode(), 0);
  EXPECT_EQ(t->spi.record.fail_count, 1u);
  EXPECT_EQ(t->spi.record.Status(), TEST_STOPPED);
  EXPECT_EQ(t->fpga.record.pass_count + t->fpga.record.fail_count, 0u);
}

TEST_F(Manager, RepeatingModeRunsUntilStopped) {
  t->EnableTests(9, 4);
  t->SetTestMode(4);
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->spi.record.fail_count >= 3; }));
  t->Stop();
  EXPECT_EQ(t->Mode(), 0);
  ASSERT_TRUE(Eventually([&] { return !t->spi.Busy(); }));
  EXPECT_GE(t->Counter(), 3);
  EXPECT_EQ(t->RunStateValue(), 2);
}

TEST_F(Manager, RequestedTestsRunOnTheTestThread) {
  EXPECT_TRUE(t->RunOnTestThread(&t->dispatcher));
  ASSERT_TRUE(Eventually([&] { return t->dispatcher.record.pass_count == 1; }));
  EXPECT_EQ(t->dispatcher.record.Status(), TEST_PASS);
}

}  // namespace

namespace {

// Mode 0 repeats passes over every listed test whose tag is 0, and only those.
TEST_F(Manager, ModeZeroRunsTheTestsTaggedZero) {
  for (BASE_LIST* p = t->Head(); p != nullptr; p = p->next) p->TestMode.store(3);
  // Tests that end at once here (no SPI controller, generator or receiver).
  BASE_LIST* zero[] = {&t->spi, &t->genLock, &t->recLock};
  for (BASE_LIST* p : zero) p->TestMode.store(0);
  t->SetTestMode(0);
  t->Start();
  ASSERT_TRUE(Eventually([&] {
    for (BASE_LIST* p : zero)
      if (p->record.fail_count < 2) return false;
    return true;
  }));
  // A stop does nothing in mode 0; it does in mode 1, whose passes find no
  // test tagged 1.
  t->Stop();
  EXPECT_EQ(t->RunStateValue(), 1);
  t->SetTestMode(1);
  t->Stop();
  EXPECT_EQ(t->RunStateValue(), 2);
  for (BASE_LIST* p : zero) ASSERT_TRUE(Eventually([&] { return !p->Busy(); }));
  for (BASE_LIST* p = t->Head(); p != nullptr; p = p->next) {
    const bool tagged = p == zero[0] || p == zero[1] || p == zero[2];
    if (!tagged) {
      EXPECT_EQ(p->record.pass_count + p->record.fail_count, 0u) << p->ReportCode();
    }
  }
}

}  // namespace
