// The RF power meter's worker: conversion, reading steps, reports, the
// attenuation and full-scale rules, and its calibration tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/message.h"
#include "meters/meter_fixture.h"
#include "meters/rf_power.h"
#include "meters/rfpower_interp.h"
#include "framework/thread.h"
#include "rf/receiver.h"
#include "tests/bus/local_recorder.h"

namespace {

using metertest::MeterTest;
using metertest::Sent;

// Reads the i-th 32-bit word of a sent payload in big-endian order, so word i starts at byte 4 *
// i: i = 2 covers bytes 8 to 11.
uint32_t Word(const Sent& s, size_t i) { return LoadBe32(s.payload.data() + 4 * i); }
// Reads the word's bits back as a float, for the payload fields the tests compare as floats.
float FloatAt(const Sent& s, size_t i) { return WordFloat(Word(s, i)); }

// A worker without its task: the test feeds the reading steps itself. Waits are counted.
class TestRfPower : public RFPOWER {
 public:
  // With startTask left false no reading task runs, so each test drives ProcessSample, UpdateMeter
  // and the queries itself; the first argument false gives the variant whose hysteresis window
  // starts at 10, as the version test checks.
  explicit TestRfPower(bool startTask = false) : RFPOWER(false, startTask) {}
  // Counts the meter's polling waits, so a query's retries can be checked without sleeping.
  int pauses = 0;
  // Counts only the waits taken inside the zero procedures, kept apart from the polling waits.
  int procedurePauses = 0;

 protected:
  // Replacing the wait with a count lets loops that wait for readings finish at once.
  void Pause(uint32_t) override { ++pauses; }
  void ProcedurePause(uint32_t) override { ++procedurePauses; }
};

// Linearity: low path dBm = counts / 100, high path dBm = counts / 100 + 10;
// response +0.5 dB at every frequency.
std::vector<uint32_t> LinEntries(float offset, uint32_t n = 11) {
  // Entry i holds the power offset + 5 * i and the counts 500 * i. With offset 10, entry 1 is 15
  // dBm at 500 counts, which is 500 / 100 + 10.
  std::vector<uint32_t> w;
  for (uint32_t i = 0; i < n; ++i) {
    // The power goes first as float bits and the counts follow as a plain integer: two words per
    // entry.
    w.push_back(FloatWord(offset + 5.0f * static_cast<float>(i)));
    w.push_back(500 * i);
  }
  return w;
}

class RfPowerTest : public MeterTest {
 protected:
  void SetUp() override {
    MeterTest::SetUp();
    // The receiver is installed before the meter is made and its tables are loaded.
    g_Receiver.store(new RECEIVER);
    p = std::make_unique<TestRfPower>();
    // The 10 dB between the two offsets makes the same counts read 10 dB higher on the high path:
    // 1000 counts are 10 dBm low and 20 dBm high.
    std::vector<uint32_t> low = LinEntries(0.0f), high = LinEntries(10.0f);
    // The count argument is in entries and the last argument in words: 11 entries of two words
    // each are 22 words.
    p->DecodeCal2(rfpow::kLowTableAnswer, 11, low.data(), 22);
    p->DecodeCal2(rfpow::kHighTableAnswer, 11, high.data(), 22);
    std::vector<uint32_t> resp;
    // Frequencies 10, 250, 500, 750 and 1000, each with a 0.5 dB correction, so every reading
    // below comes out 0.5 dB above the linearity figure.
    for (int i = 0; i < 5; ++i) {
      resp.push_back(FloatWord(i == 0 ? 10.0f : 250.0f * static_cast<float>(i)));
      resp.push_back(FloatWord(0.5f));
    }
    p->DecodeCal2(rfpow::kResponseTableAnswer, 5, resp.data(), 10);
    // Drains what the loads sent, such as the load answers, so each test starts with no messages
    // pending.
    TakeAll();
  }
  void TearDown() override {
    // The meter goes before the receiver is deleted, undoing SetUp in reverse order.
    p.reset();
    // exchange leaves the global null rather than pointing at the deleted receiver.
    delete g_Receiver.exchange(nullptr);
    MeterTest::TearDown();
  }
  // Drains every pending message and keeps only those with the code. The rest are lost, so a later
  // call sees only messages sent after this one.
  std::vector<Sent> Of(uint32_t code) {
    std::vector<Sent> out;
    for (Sent& s : TakeAll())
      if (s.code == code) out.push_back(s);
    return out;
  }
  std::unique_ptr<TestRfPower> p;
};

TEST_F(RfPowerTest, ConversionFloorPrintsZeroInDbm) {
  // Any power at or below the floor, zero included, comes back as the floor 5e-8 and not as a
  // logarithm of zero.
  EXPECT_FLOAT_EQ(RfPowerDbm(4.9e-8), 5e-8f);
  EXPECT_FLOAT_EQ(RfPowerDbm(0.0), 5e-8f);
  // 10 W is 10000 mW, and 10 * log10(10000) = 40 dBm; the next line checks the inverse.
  EXPECT_NEAR(RfPowerDbm(10.0), 40.0f, 1e-5);
  EXPECT_NEAR(RfPowerWatts(40.0f), 10.0f, 1e-4);
  char text[16];
  // The floor printed with two decimals is "0.00", so 0 W shows as 0.00 in dBm.
  std::snprintf(text, sizeof text, "%3.2f", static_cast<double>(RfPowerDbm(1e-9)));
  EXPECT_STREQ(text, "0.00");
}

TEST_F(RfPowerTest, ClearReadingsReportsZeroMeanAndResetExtremes) {
  p->AddReading(2.0f);
  p->ClearReadings();
  // Clearing sends exactly one reading report, even though a reading was added before the clear.
  auto reports = Of(rfpow::kReading);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(FloatAt(reports[0], 0), 0.0f);
  // Maximum and minimum restart at the opposite ends of the float range, so the first new reading
  // replaces both.
  EXPECT_EQ(FloatAt(reports[0], 1), -FLT_MAX);
  EXPECT_EQ(FloatAt(reports[0], 2), FLT_MAX);
  // Units 0 make the report carry the mean in dBm, where 0 W becomes the floor.
  p->SetUnits(0);
  TakeAll();
  p->ClearReadings();
  reports = Of(rfpow::kReading);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(FloatAt(reports[0], 0), 5e-8f) << "0 W is the floor in dBm";
}

TEST_F(RfPowerTest, EveryThirtySecondReportIsSkippedAndRestartsThePeak) {
  // State 1 turns the meter on; TakeAll drops the messages that the switch sent.
  p->SetState(1);
  TakeAll();
  int reports = 0;
  // Each reading equals its index, so the running peak after step i is i.
  for (int i = 1; i <= 32; ++i) {
    p->AddReading(static_cast<float>(i));
    p->UpdateMeter();
    // Of drains the queue after each update, so each step counts only its own report.
    reports += static_cast<int>(Of(rfpow::kReading).size());
    if (i == 31) {
      EXPECT_EQ(p->Peak(), 31.0f);
    }
  }
  // 32 updates give 31 reports: the thirty-second update sends none and starts a new peak window
  // instead.
  EXPECT_EQ(reports, 31);
  EXPECT_EQ(p->Peak(), 0.0f);
  // The skipped update also resets the window maximum to -FLT_MAX.
  EXPECT_EQ(p->GetMaxReading(0), -FLT_MAX);
  p->AddReading(1.0f);
  p->UpdateMeter();
  auto next = Of(rfpow::kReading);
  ASSERT_EQ(next.size(), 1u);
  // Word 9 of the report carries the peak; after the reset it is the first new reading, 1.0.
  EXPECT_EQ(FloatAt(next[0], 9), 1.0f) << "the new window's peak";
}

TEST_F(RfPowerTest, ExternalAttenuationAndFullScale) {
  // The sign of the pad is dropped on storage: -10 is returned as success and kept as +10.
  EXPECT_EQ(p->SetExtAtten(-10.0f), 0);
  EXPECT_FLOAT_EQ(p->ExtAtten(), 10.0f);
  METER_DISPLAY w = p->Record(RFPOWER::kWattRecord);
  // The watt full-scale code scales with the pad: 20 at 0 dB and 200 at 10 dB, a factor of 10 per
  // 10 dB.
  EXPECT_EQ(p->FullScaleCode(RFPOWER::kWattRecord), 200);
  EXPECT_FLOAT_EQ(w.range_high, 200.0f);
  EXPECT_FLOAT_EQ(w.low_limit, 1.0f);
  EXPECT_FLOAT_EQ(w.high_limit, 200.0f);
  // dBm: the first change only sets the scale; later ones move the limits, clamped.
  EXPECT_EQ(p->FullScaleCode(RFPOWER::kDbmRecord), 53);
  METER_DISPLAY d = p->Record(RFPOWER::kDbmRecord);
  EXPECT_FLOAT_EQ(d.low_limit, 1.0f);
  EXPECT_FLOAT_EQ(d.high_limit, 43.0f);
  // A pad of 0.005 is stored as 0, and so is 0.01 in the table below.
  EXPECT_EQ(p->SetExtAtten(0.005f), 0);
  EXPECT_EQ(p->ExtAtten(), 0.0f);
  d = p->Record(RFPOWER::kDbmRecord);
  EXPECT_EQ(p->FullScaleCode(RFPOWER::kDbmRecord), 43);
  // Moving the pad from 10 to 0 moves the dBm limits down by 10: 1 to 43 becomes -9 to 33, and the
  // low limit is clamped to 0.
  EXPECT_FLOAT_EQ(d.low_limit, 0.0f);
  EXPECT_FLOAT_EQ(d.high_limit, 33.0f);
  EXPECT_EQ(p->FullScaleCode(RFPOWER::kWattRecord), 20);

  // pad is the value given, stored is what ExtAtten returns afterwards, and result is
  // SetExtAtten's return code.
  struct Case {
    float pad;
    float stored;
    int result;
  } cases[] = {{-0.02f, 0.02f, 0}, {-60.0f, 50.0f, -1}, {60.0f, -50.0f, -2}, {0.01f, 0.0f, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(p->SetExtAtten(c.pad), c.result) << c.pad;
    EXPECT_FLOAT_EQ(p->ExtAtten(), c.stored) << c.pad;
  }
  // Changing the pad or asking for the records sends no message; the records are only returned.
  EXPECT_TRUE(TakeAll().empty()) << "no record is sent";
}

TEST_F(RfPowerTest, PathSelectionWithHysteresis) {
  p->SetState(1);
  TakeAll();
  // When the meter is switched on, the high path is selected first.
  ASSERT_EQ(p->DetectorPath(), 1);
  // Low above low max (30.5 > 29) and high below high min (20.5 < 26): the low path wins.
  p->ProcessSample(3000.0f, 1000.0f);
  // Checks the path chosen from the sample above: 30.5 dBm on the low path against 20.5 dBm on the
  // high path.
  EXPECT_EQ(p->DetectorPath(), 0);
  // 3000 counts / 100 = 30 dBm on the low path, plus the 0.5 dB response correction.
  EXPECT_NEAR(p->GetReading(1), 30.5f, 0.01);
  // Low above low max, high inside: the high path.
  p->ProcessSample(4000.0f, 3000.0f);
  // 4000 low counts are 40.5 dBm, above the low path's maximum. 3000 high counts are 30 + 10 + 0.5
  // = 40.5 dBm, inside the high window.
  EXPECT_EQ(p->DetectorPath(), 1);
  // Inside the window on both: the path stays.
  p->ProcessSample(2000.0f, 1800.0f);
  // 2000 and 1800 counts read 20.5 and 28.5 dBm, both inside their windows, so the path chosen
  // before is kept.
  EXPECT_EQ(p->DetectorPath(), 1);
  // Fixed selections, and selections that do not exist.
  p->SetRangeSelection(0);
  // With selection 0 the low path is used even for the sample that picked the high path a few
  // lines above.
  p->ProcessSample(4000.0f, 3000.0f);
  EXPECT_EQ(p->DetectorPath(), 0);
  p->SetRangeSelection(3);
  p->SetRangeSelection(-1);
  // Selections 3 and -1 are ignored, and the selection stays at the 0 set before.
  EXPECT_EQ(p->RangeSelection(), 0);
}

TEST_F(RfPowerTest, ZeroingTakesFiveSamplesThenReports) {
  p->SetState(1);
  // The zero starts after the meter is on; TakeAll drops the messages from both calls.
  p->StartZero();
  TakeAll();
  // The done report is checked before each sample, so it must appear only after the fifth.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Of(rfpow::kZeroDone).empty());
    p->ProcessSample(100.0f, 200.0f);
  }
  auto done = Of(rfpow::kZeroDone);
  ASSERT_EQ(done.size(), 1u);
  // The first word of the done report is 0 and the countdown is back at 0.
  EXPECT_EQ(Word(done[0], 0), 0u);
  EXPECT_EQ(p->ZeroCountdown(), 0);
  // The offsets come off: 100 counts more than the zero read 1 dB (+0.5) on the low path.
  p->SetRangeSelection(0);
  // Zeroing stored 100 low counts, so 200 counts become 100 counts: 1 dBm plus the 0.5 dB
  // correction.
  p->ProcessSample(200.0f, 200.0f);
  EXPECT_NEAR(p->GetReading(1), 1.5f, 0.01);
}

TEST_F(RfPowerTest, AverageQueryGivesUpAfterFifteenPollsPerReading) {
  // With an average of 10, the query waits for ten new readings.
  p->SetAverage(10);
  EXPECT_EQ(p->GetAverageReading(1), -1.0f);
  // When the meter is off the query returns -1 at once, with no wait.
  EXPECT_EQ(p->pauses, 0) << "off: no sample becomes a reading";
  p->SetState(1);
  EXPECT_EQ(p->GetAverageReading(1), -1.0f);
  // When on but fed no samples, it polls 15 times for each of the 10 readings, 150 waits, and then
  // returns -1.
  EXPECT_EQ(p->pauses, 150);
}

TEST_F(RfPowerTest, OffQueuesAWakeSample) {
  float low = 0, high = 0;
  p->SetState(0);
  // Switching off queues one raw sample, so that a waiting reader can wake up.
  ASSERT_TRUE(p->TakeQueuedSample(&low, &high));
  EXPECT_EQ(low, 100.0f);
  EXPECT_EQ(high, 120.0f);
  // Once debug raw values are set, the queued sample carries them (7 and 0) instead of 100 and
  // 120.
  p->SetDebugRaw(7, 0);
  p->SetState(0);
  ASSERT_TRUE(p->TakeQueuedSample(&low, &high));
  EXPECT_EQ(low, 7.0f);
  EXPECT_EQ(high, 0.0f);
}

TEST_F(RfPowerTest, RfVersionSwitchesToTheThirdVariantOnNewBoardsOnly) {
  // The version is parsed from a hex string: "0x2" is 2.
  p->set_rf_version("0x2");
  EXPECT_EQ(p->RfVersion(), 2);
  EXPECT_EQ(p->HysteresisWindow()[0], 10.0f) << "a revision 9 board keeps its variant";
  // First argument true: this meter starts with a hysteresis window that begins at 14.
  RFPOWER above(true, false);
  EXPECT_EQ(above.HysteresisWindow()[0], 14.0f);
  above.set_rf_version("0x12");
  // After "0x12" the stored version reads 0.
  EXPECT_EQ(above.RfVersion(), 0);
  above.set_rf_version("0x3");
  // Version 3 on this meter switches to the window starting at 16 and to a dBm full scale of 51.
  EXPECT_EQ(above.HysteresisWindow()[0], 16.0f);
  EXPECT_FLOAT_EQ(above.Record(RFPOWER::kDbmRecord).range_high, 51.0f);
  // Neither the version change nor the record query sends a message.
  EXPECT_TRUE(TakeAll().empty());
}

// --- calibration ---

TEST_F(RfPowerTest, SaveCalsSendsOnlyTheChosenTable) {
  // Table 2 is the high table: word 2 holds 10.0, the high table's entry 0 power.
  p->SaveCals(2);
  auto sent = TakeAll();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].code, 0x20000003u);
  EXPECT_EQ(sent[1].code, 0x20000001u);
  EXPECT_EQ(Word(sent[1], 0), 14u);
  // Word 1 is the entry count, and the entries follow from word 2 with two words each.
  EXPECT_EQ(Word(sent[1], 1), 11u);
  EXPECT_EQ(FloatAt(sent[1], 2), 10.0f);
  // Entry 1 fills words 4 and 5, and its counts are 500 * 1.
  EXPECT_EQ(Word(sent[1], 5), 500u) << "entry 1's counts";
  EXPECT_EQ(sent[2].code, 0x20000004u);
  // Every message of the save goes to the local destination.
  for (const Sent& s : sent) EXPECT_EQ(s.destination, DEST_LOCAL);
}

TEST_F(RfPowerTest, AnswersGrowTablesKeepTheRestAndTakeOnlyWhatTheyCarry) {
  std::vector<uint32_t> eight = LinEntries(50.0f, 8);
  // An 8-entry answer overwrites entries 0 to 7 without shrinking an 11-entry table.
  p->DecodeCal2(rfpow::kLowTableAnswer, 8, eight.data(), 16);
  EXPECT_EQ(p->LowCount(), 11);
  // Entry 7 now holds 50 + 5 * 7 = 85.
  EXPECT_EQ(p->LinPower(false, 7), 85.0f);
  // Entry 8 keeps the SetUp value of 5 * 8 = 40.
  EXPECT_EQ(p->LinPower(false, 8), 40.0f) << "entries 8-10 stay";
  std::vector<uint32_t> fifteen = LinEntries(0.0f, 15);
  // A longer answer grows the table: the high table now has 15 entries.
  p->DecodeCal2(rfpow::kHighTableAnswer, 15, fifteen.data(), 30);
  EXPECT_EQ(p->HighCount(), 15);
  // Entry 14's counts are 500 * 14.
  EXPECT_EQ(p->LinCounts(true, 14), 7000);
  // A count word beyond the entries carried: only the carried ones load.
  std::vector<uint32_t> three = LinEntries(-3.0f, 3);
  // The count word far exceeds the 6 words given, so only 3 entries load and the table size is
  // unchanged.
  p->DecodeCal2(rfpow::kLowTableAnswer, 0xFFFFFFF0u, three.data(), 6);
  EXPECT_EQ(p->LowCount(), 11);
  // Entry 2 is -3 + 10 = 7; entry 3 keeps the 65 loaded by the 8-entry answer.
  EXPECT_EQ(p->LinPower(false, 2), 7.0f);
  EXPECT_EQ(p->LinPower(false, 3), 65.0f);
  // Index queries outside the table, negative ones included.
  EXPECT_EQ(p->LinCounts(false, 11), -1);
  // Negative indexes return -1 like indexes past the end: the counts getter gives -1 and the float
  // getters give -1.0.
  EXPECT_EQ(p->LinCounts(false, -1), -1);
  EXPECT_EQ(p->ResponseFreq(-1), -1.0f);
  EXPECT_EQ(p->ResponseCorrection(5), -1.0f);
}

TEST_F(RfPowerTest, ResponseAnswerReportsTheLoad) {
  std::vector<uint32_t> resp = {FloatWord(10.0f), FloatWord(0.5f), FloatWord(100.0f), FloatWord(0.7f)};
  // Loading the response table answers with a kLoadAnswer whose first word is 0.
  p->DecodeCal2(rfpow::kResponseTableAnswer, 2, resp.data(), 4);
  auto answers = Of(rfpow::kLoadAnswer);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Word(answers[0], 0), 0u);
  // Two carried entries do not shrink the 5-entry table.
  EXPECT_EQ(p->ResponseCount(), 5);
  EXPECT_EQ(p->ResponseCorrection(1), 0.7f);
  EXPECT_EQ(p->ResponseCorrection(2), 0.5f) << "entries beyond the answer stay";
}

TEST_F(RfPowerTest, RecalculateCals) {
  // Sets the response size to 2, so CurveY(2) holds two values.
  p->SetResponseData(2);
  p->SetCalState(2);
  ASSERT_EQ(p->CurveY(2).size(), 2u);
  p->SetResponseCal(0, 10.0f, 2.0f);
  p->SetResponseCal(1, 20.0f, 4.0f);
  // With two points the routine returns 0, both curve values are 0 and the cal state drops to 0.
  EXPECT_EQ(p->RecalculateCals(), 0);
  EXPECT_EQ(p->CurveY(2), (std::vector<float>{0.0f, 0.0f})) << "ref is 0 with two points";
  EXPECT_EQ(p->CalState(), 0);

  std::vector<uint32_t> three = {FloatWord(10.0f), FloatWord(2.0f), FloatWord(20.0f),
                                 FloatWord(0.0f),  FloatWord(30.0f), FloatWord(4.0f)};
  // Three entries with corrections 2, 0 and 4 replace the first three response entries.
  p->DecodeCal2(rfpow::kResponseTableAnswer, 3, three.data(), 6);
  p->SetCalState(2);
  EXPECT_EQ(p->CalState(), 2);
  // Here the routine returns non-zero, leaves the curve as checked below and keeps cal state 2.
  EXPECT_NE(p->RecalculateCals(), 0);
  EXPECT_EQ(p->CurveY(2)[0], 2.0f) << "ref 4 / 2";
  EXPECT_EQ(p->CurveY(2)[1], 0.0f);
  EXPECT_EQ(p->CalState(), 2) << "unchanged after the stop";
}

TEST_F(RfPowerTest, StatusMessagesRefuseIndexesOutsideTheTable) {
  // 11 is one past the 11-entry linearity tables and 5 one past the 5-entry response table, so
  // each call gets an index just outside its table, or -1.
  for (int index : {11, -1}) {
    EXPECT_EQ(p->LinearityCalStatusMsg(index), -10) << index;
    EXPECT_EQ(p->ResponseCalStatusMsg(index < 0 ? index : 5), -10) << index;
    EXPECT_EQ(p->SetRangeDbm(index, 1.0f), -1) << index;
    EXPECT_EQ(p->SetResponseOffset(index < 0 ? index : 5, 1u), -1) << index;
  }
  // A refused index sends nothing.
  EXPECT_TRUE(TakeAll().empty());
  // Index 1 reports entry 1 of the high table; the SetUp table puts it at 500 counts and 10 + 5 =
  // 15 dBm.
  EXPECT_EQ(p->LinearityCalStatusMsg(1), 0);
  auto sent = Of(rfpow::kLinearityStatus);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Word(sent[0], 0), 1u);
  EXPECT_EQ(Word(sent[0], 1), 1u) << "the high path";
  EXPECT_EQ(Word(sent[0], 2), 500u);
  EXPECT_EQ(FloatAt(sent[0], 4), 15.0f);
}

TEST_F(RfPowerTest, LinearityCaptureReportsLiveCountsAndStoresThePoint) {
  // Cal state 1 with the low path fixed makes each sample report its live counts.
  p->SetState(1);
  p->SetCalState(1);
  p->SetRangeSelection(0);
  TakeAll();
  p->ProcessSample(1234.0f, 99.0f);
  auto live = Of(rfpow::kLiveCounts);
  ASSERT_EQ(live.size(), 1u);
  // Words 0 and 2 of the report both carry the low-path counts given, 1234.
  EXPECT_EQ(Word(live[0], 0), 1234u);
  EXPECT_EQ(Word(live[0], 2), 1234u);
  // Stores the last live counts with the power given into entry 3 of the low table.
  EXPECT_EQ(p->SetRangeDbm(3, 12.5f), 0);
  EXPECT_EQ(p->LinCounts(false, 3), 1234);
  EXPECT_EQ(p->LinPower(false, 3), 12.5f);
}

TEST_F(RfPowerTest, ResponseZeroMovesCorrectionsToPendingOffsets) {
  // With no task the sampling is never active: the procedure runs at once.
  p->SetResponseOffset(0, FloatWord(1.5f));
  // A single-entry answer sets entry 0's correction to 0.5 after the pending offset was set to
  // 1.5.
  std::vector<uint32_t> resp = {FloatWord(10.0f), FloatWord(0.5f)};
  p->DecodeCal2(rfpow::kResponseTableAnswer, 1, resp.data(), 2);
  // The zero moves the correction into the pending offset, as float bits, and leaves 0 in the
  // correction.
  EXPECT_EQ(p->DoResponseZeroCal(), 0);
  EXPECT_EQ(p->ResponseCorrection(0), 0.0f);
  EXPECT_EQ(p->PendingOffset(0), FloatWord(0.5f));
  p->SetResponseOffset(0, FloatWord(1.5f));
  // Saving moves the pending 1.5 into the correction.
  EXPECT_EQ(p->SaveOffsetResponse(), 0);
  EXPECT_EQ(p->ResponseCorrection(0), 1.5f);
  EXPECT_EQ(p->procedurePauses, 0);
}

TEST_F(RfPowerTest, ZeroProcedureGivesUpWhenTheTaskNeverLetsGo) {
  // The fixture's meter is dropped, so the meter below, with its reading task, is the only one.
  p.reset();
  TestRfPower task(true);
  task.SetState(1);
  // Waits until the task has installed the sampling before the gate is closed.
  ASSERT_TRUE(bustest::Eventually([&] { return task.SamplingActive(); }));
  // The task's gate closes: it takes the wake sample and then stops before
  // it can remove the sampling function.
  thread_control_state(GATE_RFPOWER_READING, 0);
  // Gives entry 0 the correction 0.5, which the failed procedure must leave alone.
  std::vector<uint32_t> resp = {FloatWord(10.0f), FloatWord(0.5f)};
  task.DecodeCal2(rfpow::kResponseTableAnswer, 1, resp.data(), 2);
  // The procedure waits kStopWaitSteps times for the sampling to stop, then returns -1.
  EXPECT_EQ(task.DoResponseZeroCal(), -1);
  EXPECT_EQ(task.procedurePauses, RFPOWER::kStopWaitSteps);
  EXPECT_EQ(task.ResponseCorrection(0), 0.5f) << "nothing changed";
  EXPECT_EQ(task.State(), 1) << "restarted as before";
  // Reopens the gate: its state is global and would otherwise carry into later tests.
  thread_control_state(GATE_RFPOWER_READING, 1);
}

// The reading task removes the detector sampling only after it installed it:
// its first pass at start-up (meter off) removes nothing.
TEST_F(RfPowerTest, ReadingTaskRemovesOnlyTheSamplingItInstalled) {
  // The fixture's meter and its pending messages go first, so the codes counted come only from the
  // task's meter.
  p.reset();
  TakeAll();
  TestRfPower task(true);
  std::vector<uint32_t> codes;
  // Keeps every code seen across polls, since each TakeAll drains the queue, and counts one code
  // over all of them.
  auto seen = [&](uint32_t code) {
    for (Sent& s : TakeAll()) codes.push_back(s.code);
    return std::count(codes.begin(), codes.end(), code);
  };
  ASSERT_TRUE(bustest::Eventually([&] { return seen(rfpow::kReading) > 0; })) << "the first pass reports";
  // The start-up pass, with the meter off, sends no remove.
  EXPECT_EQ(seen(rfpow::kSpiRemoveSampling), 0);
  task.SetState(1);
  // Switching on adds the sampling once.
  ASSERT_TRUE(bustest::Eventually([&] { return seen(rfpow::kSpiAddSampling) == 1; }));
  task.SetState(0);
  // Switching off removes it once, and only then.
  ASSERT_TRUE(bustest::Eventually([&] { return seen(rfpow::kSpiRemoveSampling) == 1; }));
  EXPECT_FALSE(task.SamplingActive());
}

TEST(RfPowerRciTable, SixtySixRowsInOrder) {
  // The rows must match this list name for name and in order, 66 in all.
  const char* expected[] = {
      ":rfpow:state", ":rfpow:state?", ":rfpow:zero", ":rfpow:zero:isactive?", ":rfpow:extatten",
      ":rfpow:extatten?", ":rfpow:range", ":rfpow:units", ":rfpow:average", ":rfpow:average?",
      ":rfpow:alarm:high:state", ":rfpow:alarm:low:state", ":rfpow:alarm:high:state?", ":rfpow:alarm:low:state?",
      ":rfpow:alarm:high:limit", ":rfpow:alarm:low:limit", ":rfpow:alarm:high:limit?", ":rfpow:alarm:low:limit?",
      ":rfpow:reading:clear", ":rfpow:reading:val?", ":rfpow:reading:dbm:val?", ":rfpow:reading:avg?",
      ":rfpow:reading:dbm:avg?", ":rfpow:reading:max?", ":rfpow:reading:dbm:max?", ":rfpow:reading:min?",
      ":rfpow:reading:dbm:min?", ":rfpow:reading:watt:val?", ":rfpow:reading:watt:avg?", ":rfpow:reading:watt:max?",
      ":rfpow:reading:watt:min?", ":rfpow:pep:val?", ":rfpow:cal:save", ":rfpow:cal:recall", ":rfpow:cal:recalc",
      ":rfpow:cal:state", ":rfpow:cal:state?", ":rfpow:cal:lin:low:size", ":rfpow:cal:lin:high:size",
      ":rfpow:cal:resp:size", ":rfpow:cal:lin:low:size?", ":rfpow:cal:lin:high:size?", ":rfpow:cal:resp:size?",
      ":rfpow:cal:lin:low:calpt", ":rfpow:cal:lin:high:calpt", ":rfpow:cal:resp:calpt", ":rfpow:cal:lin:low:dac?",
      ":rfpow:cal:lin:high:dac?", ":rfpow:cal:lin:low:pow?", ":rfpow:cal:lin:high:pow?", ":rfpow:cal:resp:calpt?",
      ":rfpow:cal:freq:resp?", ":rfpow:debug:raw:values", ":rfpow:debug:raw:low?", ":rfpow:debug:raw:high?",
      ":rfpow:range:dbm:auto", ":rfpow:range:watt:auto", ":rfpow:range:dbm:manual", ":rfpow:range:watt:manual",
      ":rfpow:range:dbm:state?", ":rfpow:range:watt:state?", ":rfpow:range:dbm:range?", ":rfpow:range:watt:range?",
      ":rfpow:range:dbm:debug:info", ":rfpow:range:watt:debug:info", ":rfpow:range:debug:print"};
  std::vector<std::string> rows;
  // The table ends at the first row whose command is null.
  for (const RciTableEntry* row = g_RfpowRciTable; row->command != nullptr; ++row) rows.push_back(row->command);
  EXPECT_EQ(rows, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

}  // namespace
