// The modulation meter: the block analysis, the windows and the report, the
// ranging, the settings and the averaged query. The meter runs without its
// processing thread; the tests hand it the blocks' peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/dev_mod.h"
#include "audio/devmod_interp.h"
#include "framework/message.h"
#include "tests/meters/meter_fixture.h"

namespace {

using metertest::Sent;

// Copies the four bytes of payload word i and reverses their byte order with __builtin_bswap32, so
// the tests read each word as a host-order value.
uint32_t Word(const Sent& s, int i) {
  uint32_t w;
  std::memcpy(&w, s.payload.data() + 4 * i, 4);
  return __builtin_bswap32(w);
}
// Reinterprets word i as a float through WordFloat, for report fields such as H, P and N.
float FloatAt(const Sent& s, int i) { return WordFloat(Word(s, i)); }

// Keeps only the messages with the given code, in the order they were sent, so each test can pick
// out one message kind among everything the meter sent.
std::vector<Sent> OfCode(const std::vector<Sent>& all, uint32_t code) {
  std::vector<Sent> out;
  for (const Sent& s : all)
    if (s.code == code) out.push_back(s);
  return out;
}

// ---- block analysis -------------------------------------------------------------

struct BlockCase {
  // The fields are the case's label, the block's samples, the scale passed to AnalyseBlock and the
  // expected positive and negative peaks.
  const char* what;
  std::vector<int32_t> samples;
  float scale;
  float pos;
  float neg;
};

TEST(DevModBlock, PeaksAboutTheMean) {
  // k is 2^-23 as a float, so a count of 2^23 would read 1.0 at scale 1.
  const float k = 1.1920930e-7f;
  // In the first case only 100 and -50 are counted; their mean (100 - 50) / 2 = 25 is subtracted
  // before scaling. In the third case the mean -1 / 2 truncates to 0, so the peaks stay 3k and
  // -4k. The starting extremes in the second case are inverted (a negative pos and a positive
  // neg), so any counted sample replaces them.
  const BlockCase cases[] = {
      {"samples at or beyond 2^23 and zeros are ignored", {8388608, -8388608, 0, 0, 100, -50, 2000000000}, 1.0f,
       (100 - 25) * k, (-50 - 25) * k},
      {"an all-zero block leaves the starting extremes", {0, 0, 0, 0}, 1.0f, -10000000 * k, 10000000 * k},
      {"the mean is truncated toward zero", {3, -4}, 1.0f, 3 * k, -4 * k},
      {"the edges of the peak range count", {8388607, -8388607}, 2.0f, 8388607 * k * 2.0f, -8388607 * k * 2.0f},
  };
  for (const BlockCase& c : cases) {
    devmod::BlockPeaks b = devmod::AnalyseBlock(c.samples.data(), static_cast<uint32_t>(c.samples.size()), c.scale);
    EXPECT_FLOAT_EQ(b.pos, c.pos) << c.what;
    EXPECT_FLOAT_EQ(b.neg, c.neg) << c.what;
  }
}

TEST(DevModBlock, HalfScaleBlockAtScale12_5) {
  std::vector<int32_t> block(2048);
  // 4194304 is 2^22, half of 2^23, so each sample is 0.5 before scaling and 0.5 * 12.5 = 6.25
  // after.
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0) ? 4194304 : -4194304;
  devmod::BlockPeaks b = devmod::AnalyseBlock(block.data(), 2048, 12.5f);
  EXPECT_NEAR(b.pos, 6.25f, 1e-5f);
  EXPECT_NEAR(b.neg, -6.25f, 1e-5f);
  EXPECT_EQ(b.counted, 2048);

  // Through a whole buffer (header word first): H is 6.25 too.
  DEV_MOD m(false);
  m.SetDemodScale(12.5f);
  // ProcessBlock takes one header word followed by 2048 samples, the same layout as the pool's
  // buffers.
  std::vector<uint32_t> buffer(1 + 2048);
  buffer[0] = 0xDEADBEEF;  // the header word is not a sample
  std::memcpy(buffer.data() + 1, block.data(), 4 * block.size());
  m.ProcessBlock(buffer.data());
  // H is half the peak-to-peak value: (6.25 - (-6.25)) / 2 = 6.25.
  EXPECT_NEAR(m.GetHalfPeakToPeak(), 6.25f, 1e-5f);
  EXPECT_NEAR(m.GetPositivePeak(), 6.25f, 1e-5f);
  EXPECT_NEAR(m.GetNegativePeak(), -6.25f, 1e-5f);
}

// ---- the meter ------------------------------------------------------------------

class DevModTest : public metertest::MeterTest {
 protected:
  void SetUp() override {
    MeterTest::SetUp();
    meter = std::make_unique<CountingMeter>();
    // Drops the messages the meter sent while it was being built, so each test sees only its own
    // traffic.
    TakeAll();
  }
  void TearDown() override {
    // The meter is destroyed before the base fixture's teardown, while the state it sends through
    // still exists.
    meter.reset();
    MeterTest::TearDown();
  }
  class CountingMeter : public DEV_MOD {
   public:
    CountingMeter() : DEV_MOD(false) {}
    int pauses = 0;
    uint32_t pauseMicros = 0;
    // Runs inside each Pause, so a test can feed blocks while WaitAverage is waiting.
    std::function<void(CountingMeter&)> onPause;
    bool fedByTest = false;  // the test hands the meter its blocks (it has no input of its own)

   protected:
    // Lets WaitAverage wait for blocks even though no input is bound.
    bool TakingReadings() const override { return fedByTest || DEV_MOD::TakingReadings(); }
    // Records the count and the length of each wait instead of sleeping, then runs the hook.
    void Pause(uint32_t micros) override {
      ++pauses;
      pauseMicros = micros;
      if (onPause) onPause(*this);
    }
  };
  std::unique_ptr<CountingMeter> meter;
};

TEST_F(DevModTest, DefaultsAndRecords) {
  EXPECT_EQ(meter->Type(), 1u);
  EXPECT_EQ(meter->ReadingType(), 2);
  EXPECT_FLOAT_EQ(meter->DemodScale(), 1.0f);
  EXPECT_EQ(meter->Relative(), 0u);
  // These are 15 buffers of 2048 words, each with one header word, matching the buffer that
  // ProcessBlock reads.
  EXPECT_EQ(meter->Pool().BufferCount(), 15u);
  EXPECT_EQ(meter->Pool().BufferSize(), 2048u);
  EXPECT_EQ(meter->Pool().HeaderWords(), 1u);
  EXPECT_EQ(meter->Pool().decimation, 12u);
  struct Expect {
    const char* name;
    const char* units;
    const char* format;
    float low, high, rangeLow, rangeHigh;
  };
  // The four records hold AM linear, AM relative, FM linear and FM relative, in that order. The
  // two relative records span -100..100.
  const Expect records[4] = {{"Mod-AMMod", "%", "%3.1f", 0, 100, 0, 100},
                             {"Mod-AMMod", "%", "%3.1f", -100, 100, -100, 100},
                             {"Mod-FMDev", "kHz", "%3.3f", 10, 80, 0, 100},
                             {"Mod-FMDev", "kHz", "%3.3f", -100, 100, -100, 100}};
  for (int i = 0; i < 4; ++i) {
    METER_DISPLAY r = meter->Record(i);
    EXPECT_STREQ(r.name, records[i].name) << i;
    EXPECT_STREQ(r.units, records[i].units) << i;
    EXPECT_STREQ(r.format, records[i].format) << i;
    EXPECT_EQ(r.low_limit, records[i].low) << i;
    EXPECT_EQ(r.high_limit, records[i].high) << i;
    EXPECT_EQ(r.range_low, records[i].rangeLow) << i;
    EXPECT_EQ(r.range_high, records[i].rangeHigh) << i;
    EXPECT_EQ(r.range_index, -1) << i;
    EXPECT_EQ(r.average, 1) << i;
  }
  // Type 1 with relative off selects the FM linear record.
  EXPECT_EQ(meter->CurrentIndex(), DEV_MOD::kFmLinear);
  EXPECT_EQ(meter->AmLinearTable().GetRangeCount(), 7);
  EXPECT_EQ(meter->FmLinearTable().GetRangeCount(), 7);
  EXPECT_EQ(meter->RelativeTable(0).GetRangeCount(), 14);
  EXPECT_EQ(meter->RelativeTable(1).GetRangeCount(), 14);
  // Range 6 of the relative table runs from -1 to 0, with thresholds at -1 and 0.1.
  const AUTO_RANGE::Range& r6 = meter->RelativeTable(1).GetRanges()[6];
  EXPECT_EQ(r6.lower, -1.0f);
  EXPECT_EQ(r6.upper, 0.0f);
  EXPECT_FLOAT_EQ(r6.downThreshold, -1.0f);
  EXPECT_FLOAT_EQ(r6.upThreshold, 0.1f);
}

TEST_F(DevModTest, ClampedWindowsUnclampedHalfPeakToPeakAndTheReport) {
  // P 150 is clamped to 100 for the window. The unclamped H is (150 - (-10)) / 2 = 80.
  meter->Feed(150.0f, -10.0f);
  EXPECT_FLOAT_EQ(meter->GetPositivePeak(), 100.0f) << "the window takes 100";
  EXPECT_FLOAT_EQ(meter->LastHalfPeakToPeak(), 80.0f) << "from the unclamped peaks";
  std::vector<Sent> reports = OfCode(TakeAll(), devmod::kReading);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].destination, DEST_BOTH);
  // The windows give (100 - (-10)) / 2 = 55, while word 8 carries the unclamped 80.
  EXPECT_FLOAT_EQ(FloatAt(reports[0], 0), 55.0f) << "H of the windows";
  EXPECT_FLOAT_EQ(FloatAt(reports[0], 1), 100.0f);
  EXPECT_FLOAT_EQ(FloatAt(reports[0], 2), -10.0f);
  EXPECT_EQ(Word(reports[0], 5), 0u) << "no input attached";
  EXPECT_FLOAT_EQ(FloatAt(reports[0], 8), 80.0f);

  meter->Feed(300.0f, -150.0f);
  EXPECT_FLOAT_EQ(meter->GetNegativePeak(), -100.0f);
  // The unclamped H would be (300 + 150) / 2 = 225, but it is also clamped to 100.
  EXPECT_FLOAT_EQ(meter->LastHalfPeakToPeak(), 100.0f) << "its own limit";
}

TEST_F(DevModTest, NegativePeakReadingOnANegativeScale) {
  meter->SetDisplayUpdates(1);
  // Reading type 1 reports N instead of H, so word 0 of the report is -6.25.
  meter->SetReadingType(1);
  TakeAll();
  meter->Feed(6.25f, -6.25f);
  std::vector<Sent> sent = TakeAll();
  std::vector<Sent> reports = OfCode(sent, devmod::kReading);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FLOAT_EQ(FloatAt(reports[0], 0), -6.25f);
  std::vector<Sent> records = OfCode(sent, devmod::kDisplay);
  ASSERT_EQ(records.size(), 1u) << "the first block counts as a change";
  METER_DISPLAY r = METER_DISPLAY::FromBytes(records[0].payload.data());
  EXPECT_EQ(r.range_index, 0) << "the first pick";
  EXPECT_EQ(r.range_low, -1.0f);
  EXPECT_EQ(r.range_high, 0.0f);

  // One range up per block, on |N|, until 0..10 holds it; each move sends the record.
  for (int i = 0; i < 3; ++i) meter->Feed(6.25f, -6.25f);
  // Ranges 1, 2 and 3 are each taken on a separate block, and each move sends one record.
  EXPECT_EQ(OfCode(TakeAll(), devmod::kDisplay).size(), 3u);
  EXPECT_EQ(meter->CurrentRecord().range_index, 3);
  EXPECT_EQ(meter->CurrentRecord().range_low, -10.0f);
  EXPECT_EQ(meter->CurrentRecord().range_high, 0.0f);
  // 6.25 now fits in -10..0, so nothing is sent.
  meter->Feed(6.25f, -6.25f);
  EXPECT_TRUE(OfCode(TakeAll(), devmod::kDisplay).empty());

  // A new reading type redraws the range and counts as a change at the next block.
  meter->SetReadingType(0);
  EXPECT_EQ(meter->CurrentRecord().range_low, 0.0f);
  EXPECT_EQ(meter->CurrentRecord().range_high, 10.0f);
  TakeAll();
  meter->Feed(6.25f, -6.25f);
  EXPECT_EQ(OfCode(TakeAll(), devmod::kDisplay).size(), 1u);

  // Without display updates the range still moves, silently.
  meter->SetDisplayUpdates(0);
  // Even with a P of 60 the range moves by only one step per block, from 0..10 to 0..20.
  meter->Feed(60.0f, -60.0f);
  EXPECT_TRUE(OfCode(TakeAll(), devmod::kDisplay).empty());
  EXPECT_EQ(meter->CurrentRecord().range_high, 20.0f);
}

TEST_F(DevModTest, SetTypeClampsSendsTheTypeAndTheRecord) {
  // Each pair is the value given and the value stored: values above 1 are stored as 1 and negative
  // values as 0.
  const std::pair<int32_t, uint32_t> cases[] = {{5, 1}, {-3, 0}, {0, 0}, {1, 1}};
  for (auto [given, stored] : cases) {
    meter->SetType(given);
    EXPECT_EQ(meter->Type(), stored) << given;
    std::vector<Sent> sent = TakeAll();
    // Exactly two messages are sent, in this order: the type echo to the peer, then the display
    // record of the new type.
    ASSERT_EQ(sent.size(), 2u) << given;
    EXPECT_EQ(sent[0].code, devmod::kTypeEcho);
    EXPECT_EQ(sent[0].destination, DEST_PEER);
    EXPECT_EQ(Word(sent[0], 0), stored);
    EXPECT_EQ(sent[1].code, devmod::kDisplay);
    EXPECT_STREQ(METER_DISPLAY::FromBytes(sent[1].payload.data()).name, stored == 0 ? "Mod-AMMod" : "Mod-FMDev");
  }
}

TEST_F(DevModTest, PeakHoldUsesTheExtremes) {
  meter->SetAverage(2);
  meter->Feed(5.0f, -4.0f);
  meter->Feed(3.0f, -6.0f);
  // With an average of 2, P is (5 + 3) / 2 = 4, N is (-4 - 6) / 2 = -5 and H is (4 + 5) / 2 = 4.5.
  EXPECT_FLOAT_EQ(meter->GetPositivePeak(), 4.0f);
  EXPECT_FLOAT_EQ(meter->GetHalfPeakToPeak(), 4.5f);
  meter->SetPeakHold(7);
  // Any nonzero peak-hold value is stored as 1.
  EXPECT_EQ(meter->PeakHold(), 1);
  EXPECT_FLOAT_EQ(meter->GetPositivePeak(), 5.0f);
  EXPECT_FLOAT_EQ(meter->GetNegativePeak(), -6.0f);
  // Peak hold uses the largest P (5) and the most negative N (-6), so H is (5 + 6) / 2 = 5.5.
  EXPECT_FLOAT_EQ(meter->GetHalfPeakToPeak(), 5.5f);
}

TEST_F(DevModTest, RelativeDisplayAgainstCapturedReferences) {
  meter->Feed(5.0f, -2.5f);
  // Any nonzero value is stored as 1. Turning relative on captures the current readings as
  // references and switches to the relative FM record.
  meter->SetRelative(5);
  EXPECT_EQ(meter->Relative(), 1u);
  EXPECT_EQ(meter->CurrentIndex(), DEV_MOD::kFmRelative);
  float p, n, h;
  meter->References(&p, &n, &h);
  EXPECT_FLOAT_EQ(p, 5.0f);
  EXPECT_FLOAT_EQ(n, -2.5f);
  // The reference H is (5 + 2.5) / 2 = 3.75.
  EXPECT_FLOAT_EQ(h, 3.75f);
  // Against its own reference a reading is 20 log10(1) = 0.
  EXPECT_FLOAT_EQ(meter->GetHalfPeakToPeak(), 0.0f);
  meter->Feed(10.0f, -5.0f);
  // 20 log10(10 / 5) = 6.0206. For N, -5 / -2.5 = 2 gives the same value.
  EXPECT_NEAR(meter->GetPositivePeak(), 6.0206f, 1e-4f);
  EXPECT_NEAR(meter->GetNegativePeak(), 6.0206f, 1e-4f) << "the absolute value of the quotient";
  std::vector<Sent> reports = OfCode(TakeAll(), devmod::kReading);
  ASSERT_FALSE(reports.empty());
  EXPECT_NEAR(FloatAt(reports.back(), 0), 6.0206f, 1e-4f);
  EXPECT_FLOAT_EQ(FloatAt(reports.back(), 8), 7.5f) << "always linear";

  // CaptureReferences keeps the display mode; a reference of 0 makes the values infinite.
  meter->ClearReadings();
  // Captures references from the cleared readings, which gives zero references and a quotient of
  // infinity on the next block.
  meter->CaptureReferences();
  EXPECT_EQ(meter->Relative(), 1u);
  meter->Feed(1.0f, -1.0f);
  EXPECT_TRUE(std::isinf(meter->GetPositivePeak()));
  meter->SetRelative(0);
  EXPECT_EQ(meter->CurrentIndex(), DEV_MOD::kFmLinear);
  EXPECT_FLOAT_EQ(meter->GetPositivePeak(), 1.0f);
}

TEST_F(DevModTest, SettingsLimitsAndAveraging) {
  // The average is clamped to 99 and written to all four records.
  meter->SetAverage(150);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(meter->Record(i).average, 99) << i;
  meter->SetHighLimit(500.0f);
  // The limits are clamped to ±100, and the alarm flag to 1.
  EXPECT_EQ(meter->CurrentRecord().high_limit, 100.0f);
  meter->SetLowLimit(-500.0f);
  EXPECT_EQ(meter->CurrentRecord().low_limit, -100.0f);
  meter->SetHighAlarm(9);
  EXPECT_EQ(meter->CurrentRecord().high_alarm, 1);
  TakeAll();

  // The peer's record: a short one is refused and changes nothing.
  std::vector<uint8_t> full = metertest::SettingsPayload(-20.0f, 40.0f, 0, 1, 7, 2, 1);
  // Eight words are fewer than kMeterDisplayWords, so the record is refused and the average stays
  // at 99.
  EXPECT_EQ(meter->ApplyDisplay(full.data(), 8), -1);
  EXPECT_EQ(meter->CurrentRecord().average, 99);
  EXPECT_EQ(meter->ApplyDisplay(full.data(), kMeterDisplayWords), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(meter->Record(i).average, 7) << i;
  EXPECT_EQ(meter->CurrentRecord().low_limit, -20.0f);
  EXPECT_EQ(meter->CurrentRecord().high_limit, 40.0f);
  // The range mode from the peer's record reaches only the current table, FM linear.
  EXPECT_EQ(meter->FmLinearTable().GetMode(), AUTO_RANGE::MODE_MANUAL_CHOSEN) << "the current table";
  EXPECT_EQ(meter->AmLinearTable().GetMode(), AUTO_RANGE::MODE_AUTO);
  EXPECT_TRUE(TakeAll().empty()) << "nothing sent back";
}

TEST_F(DevModTest, WaitAverageGivesUpAfterItsPausesOrAnswersH) {
  meter->SetAverage(5);
  // When TakingReadings is false, WaitAverage returns -1 at once, without pausing.
  EXPECT_FLOAT_EQ(meter->WaitAverage(), -1.0f);
  EXPECT_EQ(meter->pauses, 0) << "without an input no block comes";
  meter->fedByTest = true;
  EXPECT_FLOAT_EQ(meter->WaitAverage(), -1.0f);
  // When no block comes, WaitAverage gives up after 90 pauses of 40000 µs, 3.6 s in all.
  EXPECT_EQ(meter->pauses, 90);
  EXPECT_EQ(meter->pauseMicros, 40000u);

  meter->pauses = 0;
  meter->onPause = [](CountingMeter& m) { m.Feed(4.0f, -2.0f); };
  // With one block fed per pause, the five blocks of the average arrive after five pauses, and H
  // is (4 + 2) / 2 = 3.
  EXPECT_FLOAT_EQ(meter->WaitAverage(), 3.0f);
  EXPECT_EQ(meter->pauses, 5);
}

TEST_F(DevModTest, BindInputRefusesUnknownCapturesAndReportsADetach) {
  // An id that names no capture is refused: the bound id stays 0 and nothing is sent.
  EXPECT_EQ(meter->BindInput(0x12345u), -1);
  EXPECT_EQ(meter->InputId(), 0u);
  EXPECT_TRUE(TakeAll().empty());
  // Id 0 detaches the input and sends one reading report whose input word reads 0.
  EXPECT_EQ(meter->BindInput(0), 0);
  std::vector<Sent> sent = TakeAll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, devmod::kReading);
  EXPECT_EQ(Word(sent[0], 5), 0u);
}

TEST(DevModRci, TableRowsInOrder) {
  const char* expected[] = {
      ":devmod:average",           ":devmod:average?",           ":devmod:type",
      ":devmod:type?",             ":devmod:alarm:high:state",   ":devmod:alarm:high:state?",
      ":devmod:alarm:high:limit",  ":devmod:alarm:high:limit?",  ":devmod:alarm:low:state",
      ":devmod:alarm:low:state?",  ":devmod:alarm:low:limit",    ":devmod:alarm:low:limit?",
      ":devmod:reading:type",      ":devmod:reading:type?",      ":devmod:reading:clear",
      ":devmod:reading:pk_state",  ":devmod:reading:min?",       ":devmod:reading:max?",
      ":devmod:reading:peak2peak?", ":devmod:reading:avg?",      ":devmod:reading:val?",
      ":devmod:dbr",               ":devmod:dbr?",               ":devmod:dbr:relative",
      ":devmod:debug:scale",       ":devmod:range:am:auto",      ":devmod:range:am:state?",
      ":devmod:range:am:manual",   ":devmod:range:am:range?",    ":devmod:range:fm:auto",
      ":devmod:range:fm:state?",   ":devmod:range:fm:manual",    ":devmod:range:fm:range?",
      ":devmod:range:am:debug:info", ":devmod:range:fm:debug:info", ":devmod:range:debug:print"};
  size_t i = 0;
  // The table ends at the first row whose command is null.
  for (; g_DevmodRciTable[i].command != nullptr; ++i) {
    // Checked before expected[i] is read, so a table longer than the expected list fails without
    // reading past the array.
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(g_DevmodRciTable[i].command, expected[i]) << i;
    EXPECT_NE(g_DevmodRciTable[i].handler, nullptr) << i;
  }
  EXPECT_EQ(i, std::size(expected));
  // Rows 18 and 20 share one handler, so the two queries answer alike.
  EXPECT_EQ(g_DevmodRciTable[18].handler, g_DevmodRciTable[20].handler) << "val? and peak2peak? answer alike";
}

}  // namespace
