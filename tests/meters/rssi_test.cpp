// The RSSI meter: the level from the channel's gain word, the display units
// and their ranges and prefixes, the limits, the averaged query, and its
// service's messages and commands.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "hardware/tdm_dwn_cnvtr.h"
#include "meters/meter_record.h"
#include "meters/rssi.h"
#include "meters/rssi_interp.h"
#include "rf/rec_fixture.h"
#include "setup/normalize_neighbours.h"

namespace rectest {
namespace {

// The step goes in bit 11 and up and the mantissa in the low 11 bits: Word(11, 0) is 22528 and
// Word(15, 2047) is 32767.
uint32_t Word(uint32_t step, uint32_t mantissa) { return (step << 11) | mantissa; }

class RssiTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    // Stops when the base set-up has already failed fatally.
    if (HasFatalFailure()) return;
    rec->SetCalState(1);  // no receive-path correction
    meter = std::make_unique<RSSI>(false);
    // Makes the meter reachable through the global that the meter code and its commands use.
    g_Rssi.store(meter.get());
  }
  void TearDown() override {
    // The global is cleared before the meter is destroyed, so it never points at a freed meter.
    g_Rssi.store(nullptr);
    meter.reset();
    RecTest::TearDown();
  }
  void SetWord(uint32_t word) {
    // Writes the word into the simulated FPGA register at the detector offset of the channel base,
    // where the meter reads it.
    fpga->Preset(TDM_DWN_CNVTR_DEF::kChannelBase + TDM_DWN_CNVTR_DEF::kDetectorOffset, word);
  }
  // The level with the gain term left out: what the receiver adds to every reading.
  float PathDbm() { return static_cast<float>(agc->get_tos() + 20 * rec->RfAmp()); }
  // Attaches channel 0 at its full gain and sets the pad so that readings come out at `dbm`.
  void ReadAt(float dbm) {
    // Attaches the converter and sets the word that ReadAt is defined for.
    meter->SetDownConverter(&ddc);
    SetWord(Word(15, 2047));
    rec->SetExtPad(0.0f);
    meter->TakeReading();
    // A pad lowers the reading dB for dB, so a pad of (level at pad 0) - dbm brings the next
    // reading to dbm: at -20 read and -60 wanted, the pad is 40.
    rec->SetExtPad(meter->LastReading() - dbm);
    // The clear keeps the reading taken at pad 0 out of later means.
    meter->ClearReadings();
    meter->TakeReading();
    ASSERT_NEAR(meter->LastReading(), dbm, 1e-3);
  }
  // The last reading report that reached the peer.
  METER_READING LastReport() {
    // Only the last kReading call the peer received is used.
    std::vector<Call> calls = PeerCalls(rssi::kReading);
    METER_READING r;
    if (calls.empty()) {
      ADD_FAILURE() << "no reading report";
      return r;
    }
    // Copies at most kMeterReadingWords words, fewer if the call carried fewer.
    for (size_t i = 0; i < kMeterReadingWords && i < calls.back().words.size(); ++i) r.words[i] = calls.back().words[i];
    return r;
  }
  double Cmd(const std::string& command, std::initializer_list<double> args = {}) {
    // Runs a command with numeric arguments through the RSSI table and returns its numeric result.
    return RunRci(g_RssiRciTable, command, args);
  }
  std::string CmdText(const std::string& command) {
    for (const RciTableEntry* e = g_RssiRciTable; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      int top = lua_gettop(L);
      std::string out = e->handler(L) == 1 ? lua_tostring(L, -1) : "<none>";
      // Restores the Lua stack, so results do not pile up across calls.
      lua_settop(L, top);
      return out;
    }
    return "<no command>";
  }

  // Channel 0's down converter, attached by ReadAt and by the level cases.
  TDM_DWN_CNVTR_DEF ddc{0, 28};
  std::unique_ptr<RSSI> meter;
};

TEST_F(RssiTest, LevelFollowsGainWordConfigurationAndAmDepth) {
  struct Case {
    bool attached;
    uint32_t word;
    int32_t config;
    int32_t type;
    float depth;
    double gain;        // expected G
    double offset;      // the configuration's offset
    double correction;  // AM correction
  };
  // Expected level = PathDbm + offset - gain + correction, where gain is the G the test expects
  // from the word.
  const Case cases[] = {
      {false, 0, 5, 5, 0, 12.04, 16.15, 0},
      {true, Word(11, 0), 5, 5, 0, 66.23, 16.15, 0},
      {true, Word(0, 2047), 0, 5, 0, 72.245 - 66.2266, 14.00, 0},
      {true, Word(15, 100), 9, 16, 100, 20 * std::log10(2148.0) + 24.0824, 5.01, 0},
      {true, Word(11, 0), 9, 9, 100, 66.23, 5.01, 1.77},
      {true, Word(11, 0), 14, 12, 50, 66.23, 7.15, 0.51},
      {true, Word(11, 0), 6, 15, 250, 66.23, 16.16, 1.77},  // depth held at 100 %
      {true, Word(11, 0), 20, 5, 0, 66.23, 0.0, 0},
      {true, Word(11, 0), 99, 5, 0, 66.23, 0.0, 0},  // outside the table: no offset
  };
  for (const Case& c : cases) {
    meter->SetDownConverter(c.attached ? &ddc : nullptr);
    SetWord(c.word);
    meter->SetConfig216(c.config);
    meter->SetDemodType(c.type);
    meter->SetAmDepth(c.depth);
    meter->TakeReading();
    EXPECT_NEAR(meter->LastReading(), PathDbm() + c.offset - c.gain + c.correction, 0.01)
        << c.word << " config " << c.config << " type " << c.type;
  }
  EXPECT_EQ(meter->ReadDetector(), Word(11, 0));
  meter->SetDownConverter(nullptr);
  // Detached, the detector reads as 4095 rather than the register word.
  EXPECT_EQ(meter->ReadDetector(), 4095u);
}

TEST_F(RssiTest, PadAndPreampEnterTheLevel) {
  meter->TakeReading();
  const float base = meter->LastReading();
  rec->SetExtPad(10.0f);
  meter->TakeReading();
  // A 10 dB external pad lowers the reading by 10 dB.
  EXPECT_NEAR(meter->LastReading(), base - 10.0f, 1e-4);
}

TEST_F(RssiTest, ReportCarriesDisplayUnitsAndTheLastDbmReading) {
  meter->SetState(1);
  ReadAt(-60.0f);
  METER_READING r = LastReport();
  EXPECT_NEAR(r.Float(METER_READING::VALUE), -60.0f, 1e-3);
  // A report has its indicator at 1 while the meter is on.
  EXPECT_EQ(r.Int(METER_READING::INDICATOR), 1);
  EXPECT_NEAR(r.Float(8), -60.0f, 1e-3);
  EXPECT_STREQ(meter->CurrentRecord().units, "dBm");
  // The dBm range table places -60 dBm at range index 1.
  EXPECT_EQ(meter->CurrentRecord().range_index, 1) << "-60 dBm lies in the second range";

  meter->SetUnits(rssi::kMicrovolts);
  // Setting the units gives "uVolt" at once; the next reading's record reads "uVolts".
  EXPECT_STREQ(meter->CurrentRecord().units, "uVolt");
  meter->TakeReading();
  r = LastReport();
  // -60 dBm shown in microvolts is about 223.6.
  EXPECT_NEAR(r.Float(METER_READING::VALUE), 223.6f, 0.05f);
  EXPECT_NEAR(r.Float(8), -60.0f, 1e-3) << "word 8 stays in dBm";
  EXPECT_STREQ(meter->CurrentRecord().units, "uVolts");
  EXPECT_NEAR(meter->GetReading(0), -60.0f, 1e-3) << "queries answer in dBm whatever the units";

  meter->SetState(0);
  // Switching the meter off leaves state 2, not 0, and the last report carries indicator 0.
  EXPECT_EQ(meter->State(), 2);
  EXPECT_EQ(LastReport().Int(METER_READING::INDICATOR), 0);
}

TEST_F(RssiTest, WattsPrefixChangesOnlyWithTheRange) {
  meter->SetState(1);
  // -60 dBm is 1e-9 W, 1 nW.
  ReadAt(-60.0f);  // 1 nW
  meter->SetUnits(rssi::kWatts);
  meter->TakeReading();
  METER_DISPLAY d = meter->CurrentRecord();
  // The first pick climbs one range per reading from the bottom.
  for (int i = 0; i < 60 && meter->CurrentRecord().range_index < 18; ++i) meter->TakeReading();
  // Keeps reading until a reading leaves the range index where it was, that is, until the range
  // has settled.
  for (int i = 0; i < 60; ++i) {
    const int32_t before = meter->CurrentRecord().range_index;
    meter->TakeReading();
    if (meter->CurrentRecord().range_index == before) break;
  }
  d = meter->CurrentRecord();
  EXPECT_STREQ(d.units, "  nW  ");
  // In the nW range the factor is 10 and spare is 9.
  EXPECT_EQ(d.factor, 10.0f);
  EXPECT_EQ(d.spare, 9.0f);
  EXPECT_NEAR(LastReport().Float(METER_READING::VALUE), 1.0f, 1e-3) << "1 nW shown in nanowatts";

  // The second convention shifts the power of ten by six.
  meter->SetUnits(rssi::kWatts2);
  // In the second watts convention spare for the same level is 3, six below the 9 of the first.
  meter->TakeReading();
  for (int i = 0; i < 60; ++i) {
    const int32_t before = meter->CurrentRecord().range_index;
    meter->TakeReading();
    if (meter->CurrentRecord().range_index == before) break;
  }
  EXPECT_EQ(meter->CurrentRecord().spare, 3.0f);

  // Away and back: the multiplier is kept while the range does not move.
  meter->SetUnits(rssi::kDbm);
  meter->TakeReading();
  // dBm units set the multiplier and the factor back to 1.
  EXPECT_EQ(meter->Multiplier(), 1.0f);
  EXPECT_EQ(meter->CurrentRecord().factor, 1.0f);
  meter->SetUnits(rssi::kWatts);
  EXPECT_STREQ(meter->CurrentRecord().units, "  fW  ") << "text from the record's range index: the dBm table's first pick, 0";
  // Forces watts range 20; the next reading brings "  nW  " and a multiplier of 1e9.
  meter->RangeSetRange(RSSI::kWattsTable, 20);
  meter->TakeReading();
  EXPECT_STREQ(meter->CurrentRecord().units, "  nW  ");
  EXPECT_EQ(meter->Multiplier(), 1e9f);
  const size_t mark = PeerMark();
  meter->TakeReading();
  EXPECT_EQ(meter->Multiplier(), 1e9f);
  // A reading that does not change the range keeps the multiplier and sends no display record.
  EXPECT_TRUE(PeerCalls(rssi::kDisplay, mark).empty()) << "no record without a range change";
}

TEST_F(RssiTest, RelativeUnitsCaptureTheMeanAsReference) {
  ReadAt(-50.0f);
  // Switching to relative units takes the current mean, -50, as the 0 dB reference.
  meter->SetUnits(rssi::kRelative);
  EXPECT_NEAR(meter->DbReference(), -50.0f, 1e-3);
  meter->TakeReading();
  EXPECT_NEAR(LastReport().Float(METER_READING::VALUE), 0.0f, 1e-3);
  EXPECT_STREQ(meter->CurrentRecord().units, "dB");
  ReadAt(-40.0f);
  // After a pad change is noted, the reference is taken again from the current mean, -40.
  meter->ExtPadChanged();
  EXPECT_NEAR(meter->DbReference(), -40.0f, 1e-3) << "the pad note re-captures";
  meter->SetUnits(7);
  EXPECT_EQ(meter->DbReference(), 0.0f) << "other units: dB with reference 0";
}

TEST_F(RssiTest, LimitsClampPerUnitsAndAreRememberedPerFamily) {
  // A low limit of 60 dBm is clamped to 53, and the high limit moves up to 53 with it.
  meter->SetLowLimitQuiet(60.0f);
  METER_DISPLAY d = meter->CurrentRecord();
  EXPECT_EQ(d.low_limit, 53.0f);
  EXPECT_EQ(d.high_limit, 53.0f);
  float low, high;
  meter->RememberedLimits(rssi::kDbm, &low, &high);
  EXPECT_EQ(low, 53.0f);
  // Only the limit that was set is remembered: the remembered high limit stays at 10.
  EXPECT_EQ(high, 10.0f) << "a limit moved along is not remembered";

  const struct {
    int32_t units;
    float given, stored;
  } cases[] = {{rssi::kWatts, 500.0f, 100.0f}, {rssi::kWatts2, 5e8f, 1e8f}, {rssi::kMicrovolts, -3.0f, 0.0f},
               {rssi::kRelative, -300.0f, -110.0f}};
  for (const auto& c : cases) {
    meter->SetUnits(c.units);
    meter->SetHighLimitQuiet(c.given);
    EXPECT_EQ(meter->CurrentRecord().high_limit, c.stored) << c.units;
  }
  meter->SetUnits(rssi::kWatts);
  // Watts shows the 1e8 set while in the second convention, so the two watts conventions share
  // their remembered limits.
  EXPECT_EQ(meter->CurrentRecord().high_limit, 1e8f) << "watts limits came back";
  meter->SetUnits(rssi::kMicrovolts);
  EXPECT_EQ(meter->CurrentRecord().high_limit, 0.0f);
  EXPECT_EQ(meter->CurrentRecord().low_limit, 0.0f);
}

TEST_F(RssiTest, AveragedQueryGivesUpAfterSixteenTriesPerWindowPlace) {
  // An average of 5 readings.
  Cmd(":rssi:average", {5});
  ClearWaits();
  EXPECT_EQ(CmdText(":rssi:reading:avg?"), "-1.00");
  // While off, the query answers -1 with no waits.
  EXPECT_TRUE(Waits().empty()) << "off: no reading can come";
  meter->SetState(1);
  ClearWaits();
  EXPECT_EQ(CmdText(":rssi:reading:avg?"), "-1.00");
  const std::vector<uint64_t> waits = Waits();
  // While on with no readings, it tries 16 times for each of the 5 readings, 80 waits of 30000
  // each, then answers -1.
  EXPECT_EQ(waits.size(), 80u);
  for (uint64_t w : waits) EXPECT_EQ(w, 30000u);
}

TEST_F(RssiTest, CommandsActOnTheMeter) {
  ReadAt(-30.0f);
  // -30 dBm is 1 mW, 0.001 W, which prints as "0.00" with two decimals.
  EXPECT_EQ(CmdText(":rssi:reading:watt:val?"), "0.00");
  EXPECT_EQ(CmdText(":rssi:reading:dbm:val?"), "-30.00");
  Cmd(":rssi:range:dbm:manual", {20});
  // A manual range gives range state 2; auto, below, gives 0.
  EXPECT_EQ(Cmd(":rssi:range:dbm:state?"), 2);
  meter->TakeReading();
  // Manual dBm range 20 lands on range index 7 at the next reading.
  EXPECT_EQ(Cmd(":rssi:range:dbm:range?"), 7);
  EXPECT_EQ(meter->CurrentRecord().range_index, 7);
  Cmd(":rssi:range:dbm:auto");
  EXPECT_EQ(Cmd(":rssi:range:dbm:state?"), 0);
  EXPECT_EQ(Cmd(":rssi:state?"), 0);
  Cmd(":rssi:state", {1});
  EXPECT_EQ(Cmd(":rssi:state?"), 1);
  Cmd(":rssi:state", {0});
  // State 0 reads back as 2, as in the meter's own SetState.
  EXPECT_EQ(Cmd(":rssi:state?"), 2);
  const size_t mark = PeerMark();
  Cmd(":rssi:reading:units", {1});
  // The units command sends exactly one kSetUnits to the peer, with the value given.
  EXPECT_EQ(PeerCalls(rssi::kSetUnits, mark), (std::vector<Call>{{rssi::kSetUnits, {1}}}));
  Cmd(":rssi:alarm:low:limit", {-120});
  // After units 1 the limits are watts limits, so -120 is raised to 0.
  EXPECT_EQ(CmdText(":rssi:alarm:low:limit?"), "0.00") << "watts limits";
  EXPECT_FALSE(PeerCalls(rssi::kDisplay, mark).empty()) << "the limit command sends the record";
}

TEST_F(RssiTest, TableHasItsRowsInOrder) {
  const char* first[] = {":rssi:state", ":rssi:state?", ":rssi:average", ":rssi:average?"};
  int n = 0;
  // Every row is checked for the ":rssi:" prefix, and the count runs up to the null-command end of
  // the table.
  for (const RciTableEntry* e = g_RssiRciTable; e->command != nullptr; ++e, ++n) {
    if (n < 4) {
      EXPECT_STREQ(e->command, first[n]);
    }
    EXPECT_EQ(std::strncmp(e->command, ":rssi:", 6), 0) << e->command;
  }
  EXPECT_EQ(n, 37);
  // Row 36, the last of the 37, is the debug print.
  EXPECT_STREQ(g_RssiRciTable[36].command, ":rssi:range:debug:print");
  EXPECT_STREQ(g_RssiRciTable[17].command, ":rssi:reading:units");
}

class RssiServiceTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    rssiService = std::make_unique<RSSI_INTERP>();
    // Making the service must also set the global meter, which the tests reach through the global.
    meter = g_Rssi.load();
    ASSERT_NE(meter, nullptr);
  }
  void TearDown() override {
    // Only the service is reset here; the meter is never freed by the test.
    rssiService.reset();
    RecTest::TearDown();
  }
  std::unique_ptr<RSSI_INTERP> rssiService;
  RSSI* meter = nullptr;
};

TEST_F(RssiServiceTest, PeerMessagesDriveTheMeter) {
  const size_t mark = PeerMark();
  // A peer's units setting is applied to the meter.
  ASSERT_TRUE(sim_->Send(rssi::kSetUnits, {3}));
  ASSERT_TRUE(Eventually([&] { return meter->Units() == 3; }));
  // The meter does not send the peer's own units setting back to it.
  EXPECT_TRUE(PeerCalls(rssi::kSetUnits, mark).empty()) << "no echo of the peer's own setting";

  std::vector<uint32_t> mod(9, 0);
  // Word 8 of a 9-word modulation report carries the AM depth as float bits.
  mod[8] = FloatWord(40.0f);
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1intptr(rssi::kModReading, 9, reinterpret_cast<const int32_t*>(mod.data()));
  ASSERT_TRUE(Eventually([&] { return meter->AmDepth() == 40.0f; }));
  // A short report leaves the depth alone.
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(rssi::kModReading, 77);
  // Type messages are handled in order, so once type 12 shows, the short report before it has been
  // handled, and it left the depth at 40.
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(cmd::DEMOD_TYPE, 12);
  ASSERT_TRUE(Eventually([&] { return meter->DemodType() == 12; }));
  EXPECT_EQ(meter->AmDepth(), 40.0f);

  // A settings record of five words is refused; a whole one is applied.
  std::vector<uint8_t> bytes(kMeterDisplayBytes);
  METER_DISPLAY d;
  d.average = 7;
  d.range_index = 4;
  d.range_mode = 1;
  d.Serialise(bytes.data());
  // A five-byte record is refused with -1, and the average stays at 1.
  EXPECT_EQ(meter->ApplyDisplayRecord(bytes.data(), 5), -1);
  EXPECT_EQ(meter->CurrentRecord().average, 1);
  std::vector<uint32_t> words(kMeterDisplayWords);
  // Packs four bytes into each word, high byte first: bytes 0, 0, 0, 7 give 7.
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) | (uint32_t{bytes[4 * i + 2]} << 8) |
               bytes[4 * i + 3];
  ASSERT_TRUE(sim_->Send(rssi::kDisplay, words));
  ASSERT_TRUE(Eventually([&] { return meter->CurrentRecord().average == 7; }));
  // The range index of a whole record goes to all three range tables.
  EXPECT_EQ(meter->RangeIndex(RSSI::kDbmTable), 4);
  EXPECT_EQ(meter->RangeIndex(RSSI::kWattsTable), 4);
  EXPECT_EQ(meter->RangeIndex(RSSI::kMicrovoltTable), 4);
}

// The normalisation's settings of the meter are calls, done when they return.
TEST_F(RssiServiceTest, NormalisationCallsTheMeterDirectly) {
  nml::RssiSetUnits(3);
  // The units and the state are set as soon as the calls return, with no message wait.
  EXPECT_EQ(meter->Units(), 3);
  nml::RssiSetState(1);
  EXPECT_EQ(meter->State(), 1);
  nml::RssiSetState(0);
  // State 0 reads back as 2.
  EXPECT_EQ(meter->State(), 2);
}

}  // namespace
}  // namespace rectest
