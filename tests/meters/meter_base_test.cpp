// The rules every meter shares: limits, alarms, averaging, the peer's
// settings record, the auto-range step and the averaged query.
#include "meters/meter_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "meter_fixture.h"
#include "tests/framework/log_capture.h"

namespace {

using metertest::MeterTest;
using metertest::SettingsPayload;
using metertest::TestMeter;

// Reads the current record and stores it back as record 0 with the two limits replaced, so a case
// can start from any pair without going through SetLowLimit or SetHighLimit; callers use meters
// whose current record is record 0.
void SetLimits(TestMeter& m, float low, float high) {
  METER_DISPLAY d = m.CurrentRecord();
  d.low_limit = low;
  d.high_limit = high;
  m.SetRecord(0, d);
}

// One setter call: the limits it starts from, whether SetHighLimit or SetLowLimit runs with
// `value`, and the pair expected afterwards.
struct LimitCase {
  const char* what;
  float low, high;  // before
  bool setHigh;
  float value;
  float wantLow, wantHigh;
};

TEST_F(MeterTest, LimitsNeverCross) {
  // In the clamped cases BasicConfig's bounds of -200 and 200 come first: a low of 500 becomes
  // 200, which lies above the high of 10, so the high is moved up to 200 as well.
  const LimitCase cases[] = {
      {"low inside", -10, 10, false, 5, 5, 10},
      {"low above high moves both", -10, 10, false, 50, 50, 50},
      {"high inside", -10, 10, true, -5, -10, -5},
      {"high below low moves both", -10, 10, true, -50, -50, -50},
      {"low equal to high", -10, 10, false, 10, 10, 10},
      {"low clamped to the bounds, then moves high", -10, 10, false, 500, 200, 200},
      {"high clamped to the bounds, then moves low", -10, 10, true, -500, -200, -200},
  };
  for (const LimitCase& c : cases) {
    TestMeter m;
    SetLimits(m, c.low, c.high);
    if (c.setHigh) {
      m.SetHighLimit(c.value);
    } else {
      m.SetLowLimit(c.value);
    }
    // TakeRecord expects exactly one display record in the queue, so each setter call sends the
    // record once.
    METER_DISPLAY sent = TakeRecord();
    EXPECT_EQ(sent.low_limit, c.wantLow) << c.what;
    EXPECT_EQ(sent.high_limit, c.wantHigh) << c.what;
    EXPECT_EQ(m.CurrentRecord().low_limit, c.wantLow) << c.what;
  }
}

TEST_F(MeterTest, AlarmStatesAreClampedOrAnyNonZeroIsOne) {
  struct Case {
    bool anyNonZero;
    int32_t value;
    int32_t want;
  };
  // With alarmAnyNonZero off a value is clamped into 0..1, so 5 gives 1 and -3 gives 0; with it on
  // every non-zero value, -3 included, gives 1 and only 0 stays 0.
  const Case cases[] = {{false, 5, 1}, {false, -3, 0}, {false, 1, 1}, {true, 5, 1}, {true, -3, 1}, {true, 0, 0}};
  for (const Case& c : cases) {
    MeterConfig config = metertest::BasicConfig();
    config.alarmAnyNonZero = c.anyNonZero;
    TestMeter m(config);
    m.SetHighAlarm(c.value);
    EXPECT_EQ(TakeRecord().high_alarm, c.want) << c.anyNonZero << " " << c.value;
    m.SetLowAlarm(c.value);
    EXPECT_EQ(TakeRecord().low_alarm, c.want) << c.anyNonZero << " " << c.value;
    // The settings record follows the same rule.
    std::vector<uint8_t> p = SettingsPayload(0, 0, c.value, c.value, 1, 0, 0);
    // Both alarm words of the payload carry c.value, and the settings path must map it the way the
    // setters do.
    ASSERT_EQ(m.ApplySettings(p.data(), kMeterDisplayWords), 0);
    EXPECT_EQ(m.CurrentRecord().high_alarm, c.want);
    EXPECT_EQ(m.CurrentRecord().low_alarm, c.want);
  }
}

TEST_F(MeterTest, AveragingIsClampedAndRestartsTheWindows) {
  MeterConfig config = metertest::BasicConfig();
  config.windowCount = 2;
  TestMeter m(config);
  // One reading in each window before SetAverage, which must then empty both.
  m.AddReading(3.0f, 0);
  m.AddReading(-7.0f, 1);
  // 150 lies above the averaging range and is stored as 99, and the window length follows it.
  m.SetAverage(150);
  EXPECT_EQ(TakeRecord().average, 99);
  EXPECT_EQ(m.WindowLength(), 99);
  // After the restart the mean reads 0 and the extremes sit at their empty values, the maximum at
  // -FLT_MAX and the minimum at FLT_MAX.
  EXPECT_EQ(m.Mean(0), 0.0f);
  EXPECT_EQ(m.Maximum(0), -FLT_MAX);
  EXPECT_EQ(m.Minimum(1), FLT_MAX);
  m.SetAverage(0);
  EXPECT_EQ(TakeRecord().average, 1);
  m.SetAverage(5);
  EXPECT_EQ(TakeRecord().average, 5);
  // Seven readings 0..6 into a window of 5: the mean covers the last five, 2..6, giving 4, while
  // the minimum still holds the 0.
  for (int i = 0; i < 7; ++i) m.AddReading(static_cast<float>(i));
  MeterBase::WindowFigures f = m.Figures(0);
  EXPECT_EQ(f.mean, (2 + 3 + 4 + 5 + 6) / 5.0f) << "window of 5";
  EXPECT_EQ(f.maximum, 6.0f);
  EXPECT_EQ(f.minimum, 0.0f) << "the extremes cover every reading since the restart";
  EXPECT_EQ(f.count, 5);
}

TEST_F(MeterTest, AveragingIntoAllRecordsOrOnlyTheCurrentOne) {
  MeterConfig config = metertest::BasicConfig();
  config.recordCount = 4;
  TestMeter current(config);
  // By default only the selected record 2 takes the averaging; record 1 keeps its 1.
  current.SelectRecord(2);
  current.SetAverage(7);
  TakeAll();
  EXPECT_EQ(current.Record(2).average, 7);
  EXPECT_EQ(current.Record(1).average, 1);

  // With averageInAllRecords the same call writes 7 into all four records.
  config.averageInAllRecords = true;
  TestMeter all(config);
  all.SelectRecord(2);
  all.SetAverage(7);
  TakeAll();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all.Record(i).average, 7) << i;
}

TEST_F(MeterTest, AveragingThatRestartsOnlyOnAChange) {
  MeterConfig config = metertest::BasicConfig();
  config.averageMin = 0;
  config.averageMax = 100;
  config.averageRestartOnChange = true;
  TestMeter m(config);
  m.AddReading(4.0f);
  // The averaging is already 1, so nothing changes and the window keeps its reading of 4.
  m.SetAverage(1);
  EXPECT_EQ(m.Mean(), 4.0f) << "same averaging: the window stays";
  // -5 is clamped to averageMin 0, a change, so the window restarts with length 0.
  m.SetAverage(-5);
  EXPECT_EQ(m.Mean(), 0.0f);
  EXPECT_EQ(m.WindowLength(), 0);
  TakeAll();
  // With a window of 0 the wait returns -1 and never pauses.
  EXPECT_EQ(m.WaitAverage(), -1.0f);
  EXPECT_EQ(m.pauses, 0) << "a window of 0 gives up at once";
}

TEST_F(MeterTest, SettingsRecordAppliesHighLimitBeforeLowLimit) {
  TestMeter m;
  SetLimits(m, -10, 10);
  std::vector<uint8_t> p = SettingsPayload(30.0f, 20.0f, 0, 0, 1, 0, 0);
  // High 20 is stored first beside the low of -10; the low of 30 then lies above it and moves the
  // high up to 30. Applied the other way round, the high of 20 would lie below the low of 30 and
  // pull both down to 20.
  ASSERT_EQ(m.ApplySettings(p.data(), kMeterDisplayWords), 0);
  EXPECT_EQ(m.CurrentRecord().low_limit, 30.0f);
  EXPECT_EQ(m.CurrentRecord().high_limit, 30.0f);
  EXPECT_TRUE(TakeAll().empty()) << "nothing is sent back";
}

TEST_F(MeterTest, SettingsRecordFieldsAndIgnoredWords) {
  TestMeter m;
  m.AddReading(5.0f);
  std::vector<uint8_t> p = SettingsPayload(-500.0f, 20.0f, 7, -1, 250, 3, 0);
  // Low -500 is clamped to -200, high alarm 7 becomes 1, low alarm -1 becomes 0, and average 250
  // becomes 99; the payload's range ends, factor, spare and name are not taken, so the record
  // keeps the TestMeter constructor's values.
  ASSERT_EQ(m.ApplySettings(p.data(), kMeterDisplayWords), 0);
  METER_DISPLAY d = m.CurrentRecord();
  EXPECT_EQ(d.low_limit, -200.0f) << "clamped";
  EXPECT_EQ(d.high_limit, 20.0f);
  EXPECT_EQ(d.high_alarm, 1);
  EXPECT_EQ(d.low_alarm, 0);
  EXPECT_EQ(d.average, 99);
  EXPECT_EQ(m.Mean(), 0.0f) << "the window restarted";
  EXPECT_EQ(d.range_low, -200.0f) << "range words ignored";
  EXPECT_EQ(d.range_high, 200.0f);
  EXPECT_EQ(d.factor, 1.0f);
  EXPECT_EQ(d.spare, 0.0f);
  EXPECT_EQ(std::string(d.name), "RF-Error") << "texts ignored";
}

TEST_F(MeterTest, SettingsRecordRangeChoice) {
  AUTO_RANGE a, b;
  for (AUTO_RANGE* t : {&a, &b}) {
    t->AddRange(0, 1, 0, 1);
    t->AddRange(0, 2, 0.9f, 2);
    t->AddRange(0, 5, 1.8f, 5);
  }
  TestMeter m;
  // The list the meter reports holds a null between the two tables; both real tables are expected
  // to follow the record.
  m.tables = {&a, nullptr, &b};
  // Range index 1 with mode 1 selects range 1 by hand on every table.
  std::vector<uint8_t> manual = SettingsPayload(0, 0, 0, 0, 1, 1, 1);
  ASSERT_EQ(m.ApplySettings(manual.data(), kMeterDisplayWords), 0);
  for (AUTO_RANGE* t : {&a, &b}) {
    EXPECT_EQ(t->GetRange(), 1);
    EXPECT_EQ(t->GetMode(), AUTO_RANGE::MODE_MANUAL_CHOSEN);
  }
  // Mode 2 switches the tables to automatic; the index word, 0 here, leaves the range at 1.
  std::vector<uint8_t> automatic = SettingsPayload(0, 0, 0, 0, 1, 2, 0);
  ASSERT_EQ(m.ApplySettings(automatic.data(), kMeterDisplayWords), 0);
  for (AUTO_RANGE* t : {&a, &b}) {
    EXPECT_EQ(t->GetRange(), 1) << "word 7 is not used in automatic mode";
    EXPECT_EQ(t->GetMode(), AUTO_RANGE::MODE_AUTO);
  }
}

TEST_F(MeterTest, ShortOrBrokenSettingsRecordsChangeNothingTheyCannotRead) {
  TestMeter m;
  SetLimits(m, -10, 10);
  std::vector<uint8_t> p = SettingsPayload(1, 2, 1, 1, 9, 0, 0);
  {
    LogCapture log(LOG_ERROR);
    // Eight words are too few: the call returns -1, logs the refusal and leaves the limits,
    // averaging and alarm as they were.
    EXPECT_EQ(m.ApplySettings(p.data(), 8), -1);
    EXPECT_NE(log.Take().find("TEST_METER::ApplySettings err: settings record of 8 words refused"),
              std::string::npos);
  }
  METER_DISPLAY d = m.CurrentRecord();
  EXPECT_EQ(d.low_limit, -10.0f);
  EXPECT_EQ(d.average, 1);
  EXPECT_EQ(d.high_alarm, 0);

  // A limit that is not a number is skipped; the rest applies.
  std::vector<uint8_t> nan = SettingsPayload(std::numeric_limits<float>::quiet_NaN(), 5.0f, 1, 0, 3, 0, 0);
  {
    LogCapture log(LOG_ERROR);
    // The NaN low limit is logged and skipped while the high limit 5 and averaging 3 still apply.
    EXPECT_EQ(m.ApplySettings(nan.data(), kMeterDisplayWords), 0);
    EXPECT_NE(log.Take().find("low limit is not a number"), std::string::npos);
  }
  d = m.CurrentRecord();
  EXPECT_EQ(d.low_limit, -10.0f);
  EXPECT_EQ(d.high_limit, 5.0f);
  EXPECT_EQ(d.average, 3);
}

// A meter whose setters clamp by its units but whose settings record does not
// clamp, and that remembers each stored limit (as the audio level and RSSI
// meters do).
class UnitsMeter : public TestMeter {
 public:
  // The last low limit [0] and high limit [1] passed to OnLimitStored.
  float remembered[2] = {0, 0};

 protected:
  // The setters keep limits within 60..153.
  float ClampLimit(float v, bool) const override { return v < 60 ? 60 : v > 153 ? 153 : v; }
  // The settings record's limits are stored as given.
  float ClampSettingsLimit(float v, bool) const override { return v; }
  void OnLimitStored(bool high, float v, float) override { remembered[high ? 1 : 0] = v; }
};

TEST_F(MeterTest, MeterClampsAndSettingsRecordClampsApart) {
  UnitsMeter m;
  // 200 is clamped to 153, and OnLimitStored receives the clamped value.
  m.SetHighLimit(200);
  EXPECT_EQ(TakeRecord().high_limit, 153.0f);
  EXPECT_EQ(m.remembered[1], 153.0f);
  std::vector<uint8_t> p = SettingsPayload(10.0f, 300.0f, 0, 0, 1, 0, 0);
  // The settings path stores 10 and 300 unclamped and also reports the low limit to OnLimitStored.
  ASSERT_EQ(m.ApplySettings(p.data(), kMeterDisplayWords), 0);
  EXPECT_EQ(m.CurrentRecord().low_limit, 10.0f);
  EXPECT_EQ(m.CurrentRecord().high_limit, 300.0f);
  EXPECT_EQ(m.remembered[0], 10.0f);
}

class AutoRangeTest : public MeterTest {
 protected:
  // Rebuilds the three-range table shared by the range tests before each test, ranges 0..1, 0..2
  // and 0..5.
  void SetUp() override {
    MeterTest::SetUp();
    table.AddRange(0, 1, 0, 1);
    table.AddRange(0, 2, 0.9f, 2);
    table.AddRange(0, 5, 1.8f, 5);
  }
  AUTO_RANGE table;
};

TEST_F(AutoRangeTest, ChangeStoresIndexAndModeAndSendsTheRecord) {
  TestMeter m;
  // The first call on 0.5 picks range 0, returns UPDATE_UP and sends the record with index 0 and
  // ends 0..1.
  EXPECT_EQ(m.AutoRange(0, &table, 0.5f), AUTO_RANGE::UPDATE_UP) << "first pick";
  METER_DISPLAY d = TakeRecord();
  EXPECT_EQ(d.range_index, 0);
  EXPECT_EQ(d.range_low, 0.0f);
  EXPECT_EQ(d.range_high, 1.0f);
  // 0.6 stays in range 0: no change and no record sent.
  EXPECT_EQ(m.AutoRange(0, &table, 0.6f), AUTO_RANGE::UPDATE_NO_CHANGE);
  EXPECT_TRUE(TakeAll().empty()) << "no record for an unchanged range";
  // 1.5 needs range 1, 0..2, so the call returns a positive update and sends the record.
  EXPECT_GT(m.AutoRange(0, &table, 1.5f), 0);
  d = TakeRecord();
  EXPECT_EQ(d.range_index, 1);
  EXPECT_EQ(d.range_high, 2.0f);
  // With the last argument false the range index still becomes 2 for 3.0, but nothing is queued.
  EXPECT_GT(m.AutoRange(0, &table, 3.0f, false), 0);
  EXPECT_TRUE(TakeAll().empty()) << "the caller sends";
  EXPECT_EQ(m.CurrentRecord().range_index, 2);
  // Without a table the call returns UPDATE_NO_RANGES.
  EXPECT_EQ(m.AutoRange(0, nullptr, 1.0f), AUTO_RANGE::UPDATE_NO_RANGES);
}

TEST_F(AutoRangeTest, RangeOfAnotherRecordSendsTheCurrentOne) {
  MeterConfig config = metertest::BasicConfig();
  config.recordCount = 2;
  TestMeter m(config);
  METER_DISPLAY watts = MakeMeterDisplay({"RF-Power", "Watts", "%3.2f", 0.1f, 20, 0, 20, 0});
  m.SetRecord(1, watts);
  // Record 1 is selected while the call works on record 0.
  m.SelectRecord(1);
  EXPECT_GT(m.AutoRange(0, &table, 1.5f), 0);
  // The record sent is the selected one, with its Watts units; record 0 ends with the first
  // range's upper end, and record 1's range fields stay as set.
  METER_DISPLAY d = TakeRecord();
  EXPECT_EQ(std::string(d.units), "Watts");
  EXPECT_EQ(m.Record(0).range_high, 1.0f) << "first pick";
  EXPECT_EQ(m.Record(1).range_high, 20.0f);
}

TEST_F(AutoRangeTest, SymmetricRangeMirrorsTheUpperEndEveryStep) {
  MeterConfig config = metertest::BasicConfig();
  config.symmetricRange = true;
  config.rangeFieldsEveryStep = true;
  TestMeter m(config);
  // The symmetric range mirrors the upper end, so range 0..1 is sent as -1..1.
  m.AutoRange(0, &table, 0.5f);
  EXPECT_EQ(TakeRecord().range_low, -1.0f);
  METER_DISPLAY d = m.CurrentRecord();
  d.range_low = 0.0f;
  m.SetRecord(0, d);
  // The range fields are spoiled in the record and the table is put on hold: even without a range
  // change, rangeFieldsEveryStep rewrites range_low to -1 and stores the table's mode.
  table.SetMode(AUTO_RANGE::MODE_MANUAL_HOLD);
  EXPECT_EQ(m.AutoRange(0, &table, 0.6f), AUTO_RANGE::UPDATE_NO_CHANGE);
  EXPECT_EQ(m.CurrentRecord().range_low, -1.0f);
  EXPECT_EQ(m.CurrentRecord().range_mode, AUTO_RANGE::MODE_MANUAL_HOLD) << "stored without a change";
}

// --- the averaged query ----------------------------------------------------------

TEST_F(MeterTest, WaitReturnsTheMeanOnceTheWindowIsFullAgain) {
  TestMeter m;
  // A window of 3, so the three readings of 2 that arrive during the pauses give a mean of 2 while
  // the 100 is ignored.
  m.SetAverage(3);
  m.AddReading(100.0f);
  m.onPause = [](TestMeter& t) { t.AddReading(2.0f); };
  EXPECT_EQ(m.WaitAverage(), 2.0f) << "readings from before the wait do not count";
  EXPECT_EQ(m.pauses, 3);
}

TEST_F(MeterTest, WaitGivesUpAfterItsPolls) {
  MeterConfig config = metertest::BasicConfig();
  config.waitPollsPerReading = 18;
  TestMeter m(config);
  // 18 polls per reading times an averaging of 5 gives the 90 pauses before the wait gives up.
  m.SetAverage(5);
  EXPECT_EQ(m.WaitAverage(), -1.0f);
  EXPECT_EQ(m.pauses, 90);
  EXPECT_FALSE(m.WaitForFullWindows());

  // The window fills during the last pause: too late.
  TestMeter late(config);
  late.SetAverage(1);
  // With a window of 1 the budget is 18 pauses; a reading added in the 18th pause is never looked
  // at, while one added in the 17th is seen before the 18th pause and answers.
  late.onPause = [](TestMeter& t) {
    if (t.pauses == 18) t.AddReading(1.0f);
  };
  EXPECT_EQ(late.WaitAverage(), -1.0f);
  // The pause counter carries over between waits, so it is reset by hand.
  late.pauses = 0;
  late.onPause = [](TestMeter& t) {
    if (t.pauses == 17) t.AddReading(1.0f);
  };
  EXPECT_EQ(late.WaitAverage(), 1.0f);
}

TEST_F(MeterTest, WaitNeedsEveryWindowFull) {
  MeterConfig config = metertest::BasicConfig();
  config.windowCount = 2;
  TestMeter m(config);
  m.SetAverage(2);
  // Window 0 fills after the second pause, but window 1 takes readings only from the fourth pause
  // on and is full after the fifth.
  m.onPause = [](TestMeter& t) {
    t.AddReading(1.0f, 0);
    if (t.pauses > 3) t.AddReading(1.0f, 1);
  };
  EXPECT_EQ(m.WaitAverage(), 1.0f);
  EXPECT_EQ(m.pauses, 5);
}

TEST_F(MeterTest, IdleBudgetCountsPollsWithoutANewReading) {
  MeterConfig config = metertest::BasicConfig();
  config.waitIdlePolls = 25;
  TestMeter m(config);
  // A reading every 20th pause gives idle gaps of 19, under the budget of 25, so the window of 4
  // fills at pause 80.
  m.SetAverage(4);
  // A reading every 20th pause: never 25 idle polls in a row.
  m.onPause = [](TestMeter& t) {
    if (t.pauses % 20 == 0) t.AddReading(8.0f);
  };
  EXPECT_EQ(m.WaitAverage(), 8.0f);
  EXPECT_EQ(m.pauses, 80);
  // Readings stop after two: 25 idle polls after the last one.
  m.pauses = 0;
  // Readings come in pauses 1 and 2 only; 25 idle pauses then end the wait at pause 27.
  m.onPause = [](TestMeter& t) {
    if (t.pauses <= 2) t.AddReading(8.0f);
  };
  EXPECT_EQ(m.WaitAverage(), -1.0f);
  EXPECT_EQ(m.pauses, 2 + 25);
}

TEST_F(MeterTest, WaitEndsWhenNoReadingCanCome) {
  TestMeter m;
  m.SetAverage(50);
  // With the meter not taking readings the wait returns -1 before any pause.
  m.taking = false;
  m.onPause = [](TestMeter& t) { t.AddReading(1.0f); };
  EXPECT_EQ(m.WaitAverage(), -1.0f) << "a meter that is off";
  EXPECT_EQ(m.pauses, 0);
  EXPECT_FALSE(m.WaitForFullWindows());

  // Switched off during the wait: the next look ends it.
  m.taking = true;
  // The window of 50 never fills; the meter goes off in pause 7 and the wait ends there.
  m.onPause = [](TestMeter& t) {
    t.AddReading(1.0f);
    if (t.pauses == 7) t.taking = false;
  };
  EXPECT_EQ(m.WaitAverage(), -1.0f);
  EXPECT_EQ(m.pauses, 7);

  // A window that filled before the meter went off still answers.
  m.SetAverage(3);
  m.pauses = 0;
  m.taking = true;
  // The third pause both completes the window of 3 and switches the meter off; the wait still
  // returns 4.
  m.onPause = [](TestMeter& t) {
    t.AddReading(4.0f);
    if (t.pauses == 3) t.taking = false;
  };
  EXPECT_EQ(m.WaitAverage(), 4.0f);
}

class PollsMeter : public TestMeter {
 protected:
  // No polls at all for any averaging.
  int32_t WaitPolls(int32_t) const override { return 0; }
};

TEST_F(MeterTest, WaitWithoutPollsGivesUpAtOnce) {
  PollsMeter m;
  m.AddReading(1.0f);
  m.onPause = [](TestMeter& t) { t.AddReading(1.0f); };
  // No pause happens, so the reading onPause would add never arrives and the wait returns -1.
  EXPECT_EQ(m.WaitAverage(), -1.0f);
  EXPECT_EQ(m.pauses, 0);
}

}  // namespace

namespace {

// A reading task, a command thread and an averaged query on one meter at once.
class MeterBaseTsan : public MeterTest {};

// Three threads share one meter; the run ends by checking only that the limits have not crossed
// and the averaging lies in 1..99.
TEST_F(MeterBaseTsan, ReadingTaskCommandsAndQueryTogether) {
  MeterConfig config = metertest::BasicConfig();
  config.windowCount = 2;
  config.waitPollsPerReading = 4;
  TestMeter m(config);
  AUTO_RANGE table;
  table.AddRange(0, 1, 0, 1);
  table.AddRange(0, 10, 0.9f, 10);
  m.tables = {&table};
  std::atomic<bool> done{false};
  LogCapture quiet(0);  // the send pool may run dry while the reading thread ranges

  std::thread reading([&] {
    for (int i = 0; !done.load(); ++i) {
      // Values cycle through 0..9.5 in steps of 0.5, so the ranging switches between both ranges
      // of the table.
      float v = static_cast<float>(i % 20) * 0.5f;
      m.AddReading(v, 0);
      m.AddReading(v, 1);
      m.AutoRange(0, &table, v);
    }
  });
  std::thread query([&] {
    while (!done.load()) (void)m.WaitAverage();
  });
  // 300 rounds of commands whose low limit i%50 often lies above the high limit i%30, so the
  // setters must keep resolving crossed limits.
  for (int i = 0; i < 300; ++i) {
    m.SetAverage(i % 7);
    m.SetLowLimit(static_cast<float>(i % 50));
    m.SetHighLimit(static_cast<float>(i % 30));
    m.SetHighAlarm(i % 2);
    std::vector<uint8_t> p = SettingsPayload(5.0f, 1.0f, 1, 1, i % 9, i % 2, i % 2);
    m.ApplySettings(p.data(), kMeterDisplayWords);
    (void)m.Mean(1);
    // The queue is emptied each round while the other threads keep sending.
    TakeAll();
  }
  // Both threads stop on done and are joined before the record is checked.
  done.store(true);
  reading.join();
  query.join();
  TakeAll();
  METER_DISPLAY d = m.CurrentRecord();
  EXPECT_LE(d.low_limit, d.high_limit);
  EXPECT_GE(d.average, 1);
  EXPECT_LE(d.average, 99);
}

}  // namespace
