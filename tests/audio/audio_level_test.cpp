// The audio level meter on its own: blocks in counts go in, readings, records
// and reports come out on a bus whose link is not up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_level.h"
#include "framework/message.h"
#include "tests/meters/meter_fixture.h"

namespace {

using metertest::Sent;

constexpr float kCounts = -838860.0f;  // counts per volt of the older board at unit gain

// Each sample is the volts function at that index times kCounts, rounded to the nearest count;
// SteadyDc's 2.0 V, for example, becomes -1677720 in every sample.
std::vector<int32_t> Block(double (*volts)(int)) {
  std::vector<int32_t> b(AUDIO_LEVEL::kBlockSamples);
  for (int i = 0; i < AUDIO_LEVEL::kBlockSamples; ++i) b[i] = static_cast<int32_t>(std::lround(volts(i) * kCounts));
  return b;
}
double Silent(int) { return 0.0; }
// A 1 V-peak sine of 48 samples per period: 0.7071 V RMS and 2 V peak to peak.
double Sine1V(int i) { return std::sin(2.0 * M_PI * i / 48.0); }
// The negated magnitude of the same sine, so no sample is above 0 and the lowest is -1 V.
double NegativeHalf(int i) { return -std::fabs(std::sin(2.0 * M_PI * i / 48.0)); }
double SteadyDc(int) { return 2.0; }
double HalfVoltDc(int) { return 0.5; }

// Word i of a sent payload is its four bytes from 4*i, most significant first, turned back into a
// float by WordFloat.
float FloatWord(const Sent& s, int i) {
  uint32_t w = (uint32_t{s.payload[4 * i]} << 24) | (uint32_t{s.payload[4 * i + 1]} << 16) |
               (uint32_t{s.payload[4 * i + 2]} << 8) | s.payload[4 * i + 3];
  return WordFloat(w);
}

class AudioLevelTest : public metertest::MeterTest {
 protected:
  void SetUp() override {
    MeterTest::SetUp();
    // The callbacks give the gain for a load from gains (loads below 0 or above 4 read gains[0]),
    // read div20 from the member so a test can flip it between blocks, answer false to the first
    // query and true to the last for any argument.
    meter = std::make_unique<AUDIO_LEVEL>(AlmInputs{[this](int load) { return gains[load < 0 || load > 4 ? 0 : load]; },
                                                    [this] { return div20; }, [] { return false; },
                                                    [](int) { return true; }});
    meter->SetOn(true);
    // Switching on already sends messages; they are thrown away so each test sees only what its
    // own calls send.
    TakeAll();
  }
  void TearDown() override {
    meter.reset();
    MeterTest::TearDown();
  }
  // TakeAll empties the sent list, so a later call sees only what was sent after this one.
  std::vector<Sent> OfCode(uint32_t code) {
    std::vector<Sent> out;
    for (Sent& s : TakeAll())
      if (s.code == code) out.push_back(s);
    return out;
  }
  float gains[5] = {1, 1, 1, 1, 1};
  int div20 = 0;
  std::unique_ptr<AUDIO_LEVEL> meter;
};

TEST_F(AudioLevelTest, DetectorsAndUnits) {
  struct Case {
    const char* what;
    int source, units, detector;
    double (*signal)(int);
    float expected, tolerance;
  };
  const Case cases[] = {
      {"silent input in dBuV is floored at 0.1 mV", 0, ALM_DBUV, ALM_RMS, Silent, 40.0f, 1e-3f},
      {"positive peak of a signal never above 0", 0, ALM_VOLTS, ALM_POS_PEAK, NegativeHalf, 0.0f, 1e-6f},
      {"negative peak is a magnitude", 0, ALM_VOLTS, ALM_NEG_PEAK, NegativeHalf, 1.0f, 1e-3f},
      {"peak-to-peak of a 1 V sine", 0, ALM_VOLTS, ALM_PEAK_TO_PEAK, Sine1V, 2.0f, 2e-3f},
      {"RMS of a 1 V sine in millivolts", 0, ALM_MILLIVOLTS, ALM_RMS, Sine1V, 707.1f, 1.0f},
      {"the DVM input loses its DC part", 1, ALM_VOLTS, ALM_RMS, SteadyDc, 0.0f, 1e-3f},
      {"the external input keeps it", 0, ALM_VOLTS, ALM_RMS, SteadyDc, 2.0f, 1e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    meter->StoreDvmSource(c.source);
    meter->SetUnits(c.units);
    meter->SetDetector(c.detector);
    meter->MeasureBlock(Block(c.signal).data());
    EXPECT_NEAR(meter->LastReading(), c.expected, c.tolerance);
    const std::vector<Sent> reports = OfCode(alm_cmd::kReading);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].destination, DEST_BOTH);
    EXPECT_NEAR(FloatWord(reports[0], 0), c.expected, c.tolerance);
    EXPECT_EQ(reports[0].payload[23], 1);  // word 5: the meter is on and its capture exists
  }
}

TEST_F(AudioLevelTest, ConversionFollowsLoadGainAndDivideBy20) {
  gains[2] = 2.0f;
  meter->SetAudioLoad(2);
  meter->MeasureBlock(Block(SteadyDc).data());
  EXPECT_NEAR(meter->LastReading(), 4.0f, 1e-3f);  // the counts over half the counts per volt
  meter->SetAudioLoad(4);
  meter->MeasureBlock(Block(SteadyDc).data());
  EXPECT_NEAR(meter->LastReading(), 20.0f, 1e-2f);  // load 4 divides by 10 more
  meter->StoreDvmSource(1);
  div20 = 1;
  meter->SetDetector(ALM_PEAK_TO_PEAK);
  meter->MeasureBlock(Block(Sine1V).data());
  // The expected 40 is the sine's 2 V peak to peak times 20.
  EXPECT_NEAR(meter->LastReading(), 40.0f, 0.05f);
  // An invalid source keeps the last conversion and removes no offset.
  meter->StoreDvmSource(3);
  meter->SetDetector(ALM_POS_PEAK);
  meter->MeasureBlock(Block(HalfVoltDc).data());
  // 10 is the 0.5 V level times the same 20 the previous block used, with nothing subtracted for
  // its DC.
  EXPECT_NEAR(meter->LastReading(), 10.0f, 1e-2f);
}

TEST_F(AudioLevelTest, PowerUnits) {
  struct Case {
    int index;
    const char* text;
    float multiplier, factor, spare;
  };
  // Indexes 17 and 25 give the same mW entry; 26 gives watts with factor 1 and spare 0.
  const Case cases[] = {{7, "  nW  ", 1e9f, 10.0f, 9.0f}, {8, "  uW  ", 1e6f, 10.0f, 6.0f},
                        {17, "  mW  ", 1000.0f, 10.0f, 3.0f}, {25, "  mW  ", 1000.0f, 10.0f, 3.0f},
                        {26, "  W  ", 1.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const AUDIO_LEVEL::PowerUnits p = AUDIO_LEVEL::PowerUnitsFor(c.index);
    EXPECT_STREQ(p.text, c.text);
    EXPECT_EQ(p.multiplier, c.multiplier);
    EXPECT_EQ(p.factor, c.factor);
    EXPECT_EQ(p.spare, c.spare);
  }
}

TEST_F(AudioLevelTest, WattsRangesTheTextAndKeepsItAfterwards) {
  ASSERT_EQ(meter->SetRefImpedance(50.0f), 0);
  meter->SetUnits(ALM_WATTS);
  // Watts with a 50 ohm reference selects table 18.
  EXPECT_EQ(meter->CurrentTable(), 18);
  // A 1 V sine (0.707 V RMS) into 50 ohm is 10 mW: table 18 climbs to its 20 mW range (index 21).
  for (int i = 0; i < 40; ++i) meter->MeasureBlock(Block(Sine1V).data());
  METER_DISPLAY r = meter->CurrentRecord();
  EXPECT_EQ(meter->Table(18)->GetRange(), 21);
  EXPECT_STREQ(r.units, "  mW  ");
  EXPECT_EQ(r.factor, 10.0f);
  EXPECT_EQ(r.spare, 3.0f);
  EXPECT_NEAR(meter->LastReading(), 10.0f, 0.05f);  // 0.01 W in mW
  // Back in volts the units text is kept as "  mW  " while factor and spare return to 1 and 0.
  meter->SetUnits(ALM_VOLTS);
  meter->MeasureBlock(Block(Sine1V).data());
  r = meter->CurrentRecord();
  EXPECT_STREQ(r.units, "  mW  ");
  EXPECT_EQ(r.factor, 1.0f);
  EXPECT_EQ(r.spare, 0.0f);
}

TEST_F(AudioLevelTest, PowerWithoutImpedanceIsNotAReading) {
  // Zero and negative impedances are refused and the stored impedance stays 0.
  EXPECT_EQ(meter->SetRefImpedance(0.0f), -1);
  EXPECT_EQ(meter->SetRefImpedance(-600.0f), -1);
  EXPECT_EQ(meter->RefImpedance(), 0.0f);
  meter->SetUnits(ALM_DBM);
  meter->MeasureBlock(Block(Sine1V).data());
  const std::vector<Sent> reports = OfCode(alm_cmd::kReading);
  ASSERT_EQ(reports.size(), 1u);
  // Without an impedance the dBm report still carries a finite number, but it is flagged 0 and not
  // counted in Figures.
  EXPECT_TRUE(std::isfinite(FloatWord(reports[0], 0)));
  EXPECT_EQ(reports[0].payload[23], 0);  // word 5: flag 0
  EXPECT_EQ(meter->Figures().count, 0);
  ASSERT_EQ(meter->SetRefImpedance(600.0f), 0);
  meter->MeasureBlock(Block(Sine1V).data());
  // 0.7071 V into 600 ohms is 0.833 mW, and 10·log10(0.833) ≈ -0.792 dBm.
  EXPECT_NEAR(meter->LastReading(), -0.792f, 0.01f);  // 0.7071 V into 600 ohm
  EXPECT_EQ(meter->Figures().count, 1);
}

TEST_F(AudioLevelTest, LimitsAverageAndPeerRecord) {
  meter->SetUnits(ALM_DBUV);
  meter->SetAlarmHighLimit(200.0f);
  // In dBuV a high limit of 200 is clamped to 153.
  EXPECT_EQ(meter->CurrentRecord().high_limit, 153.0f);
  meter->SetAlarmLowLimit(100.0f);
  // A high limit below the low limit pulls the low limit down with it: both end at 80.
  meter->SetAlarmHighLimit(80.0f);
  EXPECT_EQ(meter->CurrentRecord().high_limit, 80.0f);
  EXPECT_EQ(meter->CurrentRecord().low_limit, 80.0f);
  meter->SetAverage(150);
  // An average of 150 is clamped to 100 and -5 to 0; with a window of 0 the average query gives
  // -1.0.
  EXPECT_EQ(meter->WindowLength(), 100);
  meter->SetAverage(-5);
  EXPECT_EQ(meter->WindowLength(), 0);
  EXPECT_EQ(meter->WaitForAverage(), -1.0f);
  // The peer's record is not clamped by units and sets a manual range on tables 1..21.
  std::vector<uint8_t> rec = metertest::SettingsPayload(-500.0f, 500.0f, 1, 0, 4, 2, 1);
  ASSERT_EQ(meter->ApplyMeterRecord(rec.data(), kMeterDisplayWords), 0);
  EXPECT_EQ(meter->CurrentRecord().high_limit, 500.0f);
  EXPECT_EQ(meter->CurrentRecord().low_limit, -500.0f);
  EXPECT_EQ(meter->WindowLength(), 4);
  EXPECT_EQ(meter->Table(1)->GetRange(), 2);
  EXPECT_EQ(meter->Table(21)->GetRange(), 2);
  // Table 22 lies outside 1..21, so it keeps range -1.
  EXPECT_EQ(meter->Table(22)->GetRange(), -1);
  EXPECT_TRUE(OfCode(alm_cmd::kRecord).size() >= 1u);
}

TEST_F(AudioLevelTest, TableSelectionAndQueryRule) {
  meter->SetUnits(ALM_DBM);
  meter->SetAudioLoad(0);
  EXPECT_EQ(meter->CurrentTable(), 15);
  // dBm at load 0 uses table 15, which a load with no table leaves in place.
  meter->SetAudioLoad(7);  // no table for this load: the current one stays
  EXPECT_EQ(meter->CurrentTable(), 15);
  // At load 0 the query gives 0 for 3 and 4; at load 1 the query for 4 gives 19.
  EXPECT_EQ(meter->QueryTable(3), 0);
  EXPECT_EQ(meter->QueryTable(4), 0);
  meter->SetAudioLoad(1);
  EXPECT_EQ(meter->QueryTable(4), 19);
  meter->StoreDvmSource(1);
  div20 = 1;
  meter->SetUnits(ALM_VOLTS);
  meter->SetDetector(ALM_PEAK_TO_PEAK);
  EXPECT_EQ(meter->CurrentTable(), 6);
  EXPECT_EQ(meter->QueryTable(0), 3);  // the query rule looks at the load only
  meter->SetDetector(-1);
  // A detector of -1 leaves table 6 selected.
  EXPECT_EQ(meter->CurrentTable(), 6);
  EXPECT_EQ(meter->QueryTable(1), 0);
  // Each table has its own fixed number of ranges; table 21's index 21 is its last range.
  EXPECT_EQ(meter->Table(18)->GetRangeCount(), 31);
  EXPECT_EQ(meter->Table(19)->GetRangeCount(), 16);
  EXPECT_EQ(meter->Table(20)->GetRangeCount(), 14);
  EXPECT_EQ(meter->Table(21)->GetRangeCount(), 22);
  EXPECT_NEAR(meter->Table(21)->GetRanges()[21].upper, 0.1f, 1e-7f);
  EXPECT_NEAR(meter->Table(19)->GetRanges()[0].downThreshold, 4.5e-7f, 1e-12f);
}

TEST_F(AudioLevelTest, SourceNamesAndRelativeReference) {
  meter->StoreDvmSource(1);
  EXPECT_STREQ(meter->CurrentRecord().name, "Audio Level-DVM");
  meter->StoreDvmSource(3);
  // Source 3 is stored as given, but the name stays the DVM one.
  EXPECT_STREQ(meter->CurrentRecord().name, "Audio Level-DVM");
  EXPECT_EQ(meter->DvmSource(), 3);
  meter->StoreDvmSource(0);
  meter->SetDetector(ALM_POS_PEAK);
  meter->MeasureBlock(Block(HalfVoltDc).data());
  TakeAll();
  // The last reading, 0.5 V, becomes the reference; it is sent, and the units are echoed as dB
  // rel.
  ASSERT_EQ(meter->SetRelative(), 0);
  std::vector<Sent> sent = TakeAll();
  bool reference = false;
  bool echo = false;
  for (const Sent& s : sent) {
    if (s.code == alm_cmd::kRelativeRef) reference = std::fabs(FloatWord(s, 0) - 0.5f) < 1e-3f;
    if (s.code == alm_cmd::kUnits) echo = s.payload[3] == ALM_DB_REL;
  }
  EXPECT_TRUE(reference);
  EXPECT_TRUE(echo);
  EXPECT_EQ(meter->Units(), ALM_DB_REL);
  meter->MeasureBlock(Block(HalfVoltDc).data());
  // The same signal against its own reference reads 0 dB.
  EXPECT_NEAR(meter->LastReading(), 0.0f, 0.01f);
}

}  // namespace
