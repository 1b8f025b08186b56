// The generator worker: tuning and synthesizers, power, level and ports,
// hardware status.
#include <cmath>

#include "platform/sim/sim_bench.h"
#include "rf/gen_fixture.h"
#include "tests/framework/log_capture.h"

namespace gentest {
namespace {

using namespace gen;

// Latch 0 and latch 1 of the ADF4153 as last written in the SPI model.
uint32_t NLatch(platform::SimSpi* m) { return m->SynthLatch(SPI_DEV_GEN_ADF4153, 0); }
uint32_t RLatch(platform::SimSpi* m) { return m->SynthLatch(SPI_DEV_GEN_ADF4153, 1); }
// The 9-bit field at bit 14 and the 12-bit field at bit 2 of the N latch.
uint32_t IntOf(uint32_t n) { return (n >> 14) & 0x1FF; }
uint32_t FracOf(uint32_t n) { return (n >> 2) & 0xFFF; }

// ------------------------------------------------------------------ tuning

struct TuneCase {
  // Passed to SetRfVersion before tuning.
  uint32_t versionWord;
  double mhz;
  // Added to the requested frequency to give the tuned frequency.
  double ifOffset;
  double lo;
  uint32_t integer;
  uint32_t fraction;
  // The IF expected at the hook after tuning.
  double residual;
  // The expected bit 18 of the R latch.
  uint32_t bit18;
};

TEST_F(GenTest, TuningPutsTheLoOnItsGridAndHandsTheResidualIfOnOnce) {
  // In the third and fourth rows the same 499.9 MHz request, with and without a 0.2 MHz offset,
  // lands on the same 500 MHz LO, and the residual moves by the offset, 10.6 to 10.4, along with
  // bit 18.
  const TuneCase cases[] = {
      {0x0000, 146.53, 0.0, 146.5, 77, 19, 10.47, 0},
      {0x10FE, 146.53, 0.0, 146.5, 77, 12, 10.53, 0},
      {0x0000, 499.9, 0.2, 500.0, 95, 6, 10.4, 1},
      {0x0000, 499.9, 0.0, 500.0, 95, 6, 10.6, 0},
  };
  for (const TuneCase& c : cases) {
    SCOPED_TRACE(c.mhz);
    // A fresh instance per row, so each row's version word is the first one that instance sees.
    gen = std::make_unique<GENERATOR>();
    {
      std::lock_guard<std::mutex> hold(g_hookLock);
      g_ifCalls.clear();
    }
    gen->SetRfVersion(c.versionWord);
    gen->SetIfOffset(c.ifOffset);
    const size_t mark = PeerMark();
    EXPECT_EQ(gen->SetFreqNotify(c.mhz), 0);
    EXPECT_DOUBLE_EQ(gen->GetFreq(), c.mhz);
    EXPECT_DOUBLE_EQ(gen->GetTunedFreq(), c.mhz + c.ifOffset);
    EXPECT_DOUBLE_EQ(gen->GetLoFreq(), c.lo);
    EXPECT_EQ(IntOf(NLatch(model)), c.integer);
    EXPECT_EQ(FracOf(NLatch(model)), c.fraction);
    EXPECT_EQ((RLatch(model) >> 18) & 1u, c.bit18);
    // Exactly one hook call per tuning: the residual IF is handed on once.
    ASSERT_EQ(IfCalls().size(), 1u);
    EXPECT_NEAR(IfCalls()[0], c.residual, 1e-9);
    // The peer hears the requested frequency as a double, not the tuned one.
    EXPECT_EQ(PeerCalls(mark, {GEN_SET_FREQ}), std::vector<Call>{D(GEN_SET_FREQ, c.mhz)});
  }
}

TEST_F(GenTest, LoOutOfRangeWritesNothingAndKeepsTheHandedIf) {
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  // Syncing, clearing the log and taking the local messages leave only what the out-of-range
  // request causes.
  SpiSync();
  model->ClearLog();
  TakeLocal();
  const size_t mark = PeerMark();
  // 1011 MHz puts the LO out of range, so the call returns 1.
  EXPECT_EQ(gen->SetFreqNotify(1011.0), 1);
  // A second sync makes sure any write it queued has run before the log is read.
  SpiSync();
  for (const platform::SimSpiTransfer& t : model->Log()) EXPECT_NE(t.device, SPI_DEV_GEN_ADF4153);
  EXPECT_TRUE(recorder->TakeOf(SPI_GEN_STEP_ATTEN).empty());
  EXPECT_DOUBLE_EQ(gen->GetFreq(), 1011.0);
  EXPECT_DOUBLE_EQ(gen->GetLoFreq(), 1011.0);
  // The residual IF stays at 10.47 from the earlier tuning, and no new hook call is made.
  EXPECT_NEAR(gen->GetResidualIf(), 10.47, 1e-9);
  EXPECT_EQ(IfCalls().size(), 1u);
  // The peer still hears the frequency asked for.
  EXPECT_EQ(PeerCalls(mark, {GEN_SET_FREQ}).size(), 1u);
}

TEST_F(GenTest, ResidualIfMovesBelowTheThresholdAreNotHandedOn) {
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  // A 5e-7 MHz move is below the threshold, while the 2e-6 move below is handed on, so the
  // threshold lies between the two.
  ASSERT_EQ(gen->SetFreq(146.53 + 5e-7), 0);
  EXPECT_EQ(IfCalls().size(), 1u);
  EXPECT_NEAR(gen->GetResidualIf(), 10.47, 1e-9);
  ASSERT_EQ(gen->SetFreq(146.53 + 2e-6), 0);
  ASSERT_EQ(IfCalls().size(), 2u);
  EXPECT_NEAR(IfCalls()[1], 10.47 - 2e-6, 1e-9);
}

TEST_F(GenTest, RfVersionIsAppliedOnce) {
  gen->SetRfVersion(0x1000);
  gen->SetRfVersion(0x0000);
  // The first version word is kept and the later 0x0000 is ignored.
  EXPECT_EQ(GetRfHwVersion(), 1);
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  // Fraction 12, as for the 0x10FE row in the tuning table.
  EXPECT_EQ(FracOf(NLatch(model)), 12u);
}

// A version that comes after the first tuning moves the LO offset under it:
// the synthesizer is tuned again, to the same frequency on the new offset.
TEST_F(GenTest, RfVersionAfterTheFirstTuningTunesAgain) {
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  EXPECT_EQ(FracOf(NLatch(model)), 19u) << "the start offset";
  // The late version retunes at once: the integer stays 77, the fraction goes from 19 to 12, and
  // the residual becomes 10.53.
  gen->SetRfVersion(0x1000);
  EXPECT_EQ(IntOf(NLatch(model)), 77u);
  EXPECT_EQ(FracOf(NLatch(model)), 12u);
  EXPECT_DOUBLE_EQ(gen->GetFreq(), 146.53);
  EXPECT_NEAR(gen->GetResidualIf(), 10.53, 1e-9);
  // A version equal to the start one changes nothing and writes nothing.
  gen = std::make_unique<GENERATOR>();
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  SpiSync();
  model->ClearLog();
  gen->SetRfVersion(0x0000);
  SpiSync();
  for (const platform::SimSpiTransfer& t : model->Log()) EXPECT_NE(t.device, SPI_DEV_GEN_ADF4153);
}

TEST_F(GenTest, TuningWhilePulsedRetunesContinuousAndGoesBack) {
  gen->SetSignalType(1);
  // Pulsed mode drops one read and asks for the burst level read.
  EXPECT_EQ(TakeLocal(), (std::vector<Call>{C(SPI_DEBUG_FCTN_REMOVE_4B), C(SPI_READ_BRST_GENLVL_ADD, {2, 100000})}));
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  std::vector<Call> local = TakeLocal();
  // At least four messages are needed before indexing from both ends.
  ASSERT_GE(local.size(), 4u);
  // The retune first switches to the continuous read, then tunes, and finally puts the burst read
  // back.
  EXPECT_EQ(local[0], C(SPI_DEBUG_FCTN_REMOVE_64));
  EXPECT_EQ(local[1], C(SPI_READ_CONT_GENLVL_ADD, {2, 100000}));
  EXPECT_EQ(local[local.size() - 2], C(SPI_DEBUG_FCTN_REMOVE_4B));
  EXPECT_EQ(local.back(), C(SPI_READ_BRST_GENLVL_ADD, {2, 100000}));
  EXPECT_EQ(gen->GetSignalType(), 1);
  EXPECT_EQ(gen->GetDcPwr(), 1);
  // Out of range: the retune stops half way and the type stays continuous.
  EXPECT_EQ(gen->SetFreq(1011.0), 1);
  EXPECT_EQ(gen->GetSignalType(), 0);
}

// ------------------------------------------------------------------ power

TEST_F(GenTest, PowerOnAndOffSendTheirGoldenSequences) {
  // A pad does not move the start-up attenuation, which uses the stored level.
  gen->SetExtPad(10.0f);
  // Drops the messages caused by the pad, so only the power-on sequence is compared.
  TakeLocal();
  gen->SetDcPwr(1);
  const std::vector<Call> on = {
      C(SPI_DEBUG_RF_GEN_DC, {1}),         C(SPI_GEN_STEP_ATTEN, {20}),
      C(SPI_DEBUG_RF_GEN_ADF4112, {1}),    C(SPI_GEN_ADF4112_N, {16, 6}),
      C(SPI_GEN_ADF4112_R, {8}),           C(SPI_GEN_ADF4112_FUNCTION, {0, 0, 7, 1, 1, 0}),
      C(SPI_DEBUG_RF_GEN_ADF4153, {7, 0}), C(SPI_GEN_ADF4153_NOISE_SPUR, {15, 1}),
      C(SPI_DEBUG_RF_GEN_DC, {1}),         C(SPI_GEN_STATUS_MONITOR, {1}),
      C(SPI_DEBUG_RF_GEN_ADF4153, {7, 0}), C(SPI_GEN_ADF4112_FUNCTION, {0, 0, 7, 1, 1, 0}),
  };
  EXPECT_EQ(TakeLocal(), on);
  // The one wait of the power-on sequence is recorded, not slept.
  EXPECT_EQ(Waits(), std::vector<uint64_t>{1000000});
  gen->SetDcPwr(0);
  // Power-off sends four messages, starting with the status monitor, which power-on sends near the
  // end.
  const std::vector<Call> off = {
      C(SPI_GEN_STATUS_MONITOR, {0}),
      C(SPI_DEBUG_RF_GEN_ADF4153, {7, 1}),
      C(SPI_GEN_ADF4112_FUNCTION, {0, 1, 7, 1, 1, 1}),
      C(SPI_DEBUG_RF_GEN_DC, {0}),
  };
  EXPECT_EQ(TakeLocal(), off);
  EXPECT_EQ(gen->GetDcPwr(), 0);
  SpiSync();
  // Bit 0 of the RF control word is clear once the off sequence has run.
  EXPECT_EQ(model->RfControl() & 1u, 0u);
}

TEST_F(GenTest, SynthesizerSetUpRunsOnceWhicheverCallComesFirst) {
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  // The first tuning runs the ADF4112 set-up once.
  EXPECT_EQ(recorder->TakeOf(SPI_DEBUG_RF_GEN_ADF4112).size(), 1u);
  gen->SetDcPwr(1);
  gen = std::make_unique<GENERATOR>();
  gen->SetDcPwr(1);
  EXPECT_EQ(gen->InitSynth(), 0);
  // Neither the first instance's power-on, the new instance's power-on nor InitSynth sends the
  // set-up again.
  EXPECT_TRUE(recorder->TakeOf(SPI_DEBUG_RF_GEN_ADF4112).empty());
  // Only one wait is recorded across the two power-ons.
  EXPECT_EQ(Waits().size(), 1u);
}

// ------------------------------------------------------------------ level

TEST_F(GenTest, UnitConversionAtFiftyOhms) {
  // At 50 ohms, −70 dBm is 70.71 µV and 36.99 dBuV; 1 µV is 0 dBuV.
  EXPECT_NEAR(gen->ChangeUnit(0, 1, -70.0f), 70.7107f, 1e-3);
  EXPECT_NEAR(gen->ChangeUnit(0, 2, -70.0f), 36.9897f, 1e-3);
  EXPECT_NEAR(gen->ChangeUnit(2, 0, 36.9897f), -70.0f, 1e-3);
  EXPECT_NEAR(gen->ChangeUnit(1, 2, 1.0f), 0.0f, 1e-6);
  // Equal units return the value unchanged, even for an unknown unit.
  EXPECT_EQ(gen->ChangeUnit(5, 5, 3.0f), 3.0f);
  LogCapture log;
  EXPECT_EQ(gen->ChangeUnit(5, 0, 3.0f), 3.0f);
  // An unknown target unit returns 10, the microvolt value of 20 dBuV, and logs the error.
  EXPECT_NEAR(gen->ChangeUnit(2, 5, 20.0f), 10.0f, 1e-4);
  const std::string text = log.Take();
  EXPECT_NE(text.find("GENERATOR::ChangeUnit Error: unknown from unit 5\n"), std::string::npos);
  EXPECT_NE(text.find("GENERATOR::ChangeUnit Error: unknown to unit 5\n"), std::string::npos);
  // Levels start at -70 dBm in all three units.
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -70.0f);
  EXPECT_NEAR(gen->GetLevelUv(), 70.7107f, 1e-3);
}

struct LevelCase {
  uint32_t port;
  float pad;
  float request;
  // The level stored after rounding and clamping.
  float dbm;
  // The expected step attenuation field of the control word.
  uint32_t atten;
  // The expected trim, which is also the last value handed to the level hook.
  float alc;
};

TEST_F(GenTest, LevelSetsTheAttenuatorAndTheDigitalTrim) {
  const LevelCase cases[] = {
      {0, 0, -124.6f, -125, 61, -16},  {0, 0, -50.4f, -50, 0, -1},  {0, 0, -50.5f, -51, 1, -1},
      {0, 0, -200.0f, -125, 61, -16},  {1, 0, -59, -59, 29, -1},    {1, 0, -60, -60, 30, -1},
      {1, 0, -61, -61, 32, -1},        {1, 0, -89, -89, 60, -1},    {1, 0, -90, -90, 61, -1},
      {2, 10, 10, 5, 0, -1},           {2, 10, 2.3f, 2, 3, -1},     {0, 0, -111, -111, 61, -2},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " pad " << c.pad << " level " << c.request);
    EXPECT_GE(gen->SetPort(c.port), 0);
    gen->SetExtPad(c.pad);
    gen->SetRfLevelDbm(c.request, 1);
    EXPECT_FLOAT_EQ(gen->GetLevelDbm(), c.dbm);
    // AttenInControlWord syncs first, so the control word shows this row's write.
    EXPECT_EQ(AttenInControlWord(), c.atten);
    EXPECT_FLOAT_EQ(gen->GetAlcTarget(), c.alc);
    ASSERT_FALSE(LevelCalls().empty());
    EXPECT_FLOAT_EQ(LevelCalls().back(), c.alc);
  }
}

TEST_F(GenTest, PadIsClampedAndRoundedHalvesAwayFromZero) {
  // The rows show rounding of halves away from zero and a range of −63 to 50: −63.6 gives −63 and
  // 50.7 gives 50.
  const std::pair<float, float> cases[] = {{0.4f, 0}, {-63.6f, -63}, {2.5f, 3}, {-2.5f, -3}, {50.7f, 50}};
  for (auto [in, out] : cases) {
    const size_t mark = PeerMark();
    gen->SetExtPadNotify(in);
    EXPECT_EQ(gen->GetExtPad(), out) << in;
    // The level is set again with its echo, then the pad goes to the peer.
    auto calls = PeerCalls(mark, {GEN_SET_RF_LEVEL, GEN_EXT_PAD});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, GEN_SET_RF_LEVEL);
    EXPECT_EQ(calls[1], F(GEN_EXT_PAD, out));
  }
}

TEST_F(GenTest, ALevelInAnotherUnitAnnouncesTheUnitThenEchoesInIt) {
  const size_t mark = PeerMark();
  gen->SetRfLevelUv(100.0f, 1);
  // This is the same value in microvolts as the peer receives.
  const float uv = gen->ChangeUnit(0, 1, -67.0f);  // 100 uV is -66.99 dBm, made -67
  EXPECT_EQ(PeerCalls(mark, {GEN_LVL_UNIT, GEN_SET_RF_LEVEL}),
            (std::vector<Call>{C(GEN_LVL_UNIT, {1}), F(GEN_SET_RF_LEVEL, uv)}));
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -67.0f);
  EXPECT_EQ(gen->GetLvlUnit(), 1);
  // The dBuV limits of the VSWR port start at 40.99.
  gen->SetPort(2);
  gen->SetLvlUnit(2);
  // In dBuV on the VSWR port, 0 is raised to 40.99 and 200 is lowered to 102.
  EXPECT_NEAR(gen->LevelLimitCheck(0.0f), 40.99f, 1e-3);
  EXPECT_NEAR(gen->LevelLimitCheck(200.0f), 102.0f, 1e-3);
}

TEST_F(GenTest, HoldMovesOnlyTheTrimWithinSixDb) {
  gen->SetRfLevelDbm(-60.0f, 0);
  // −60 dBm on port 0 sets attenuation 10.
  ASSERT_EQ(AttenInControlWord(), 10u);
  gen->SetHoldAttenNotify(true);
  EXPECT_EQ(gen->GetLvlState(), 2);
  TakeLocal();
  gen->SetRfLevelDbm(-68.3f, 0);
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -68.3f);  // not rounded while holding
  // While holding, the trim stays within −7 to −1 in these rows: 8.3 dB below the held −60 gives
  // −7, and 3 dB above gives −1.
  EXPECT_FLOAT_EQ(gen->GetAlcTarget(), -7.0f);
  gen->SetRfLevelDbm(-57.0f, 0);
  EXPECT_FLOAT_EQ(gen->GetAlcTarget(), -1.0f);
  // No attenuator write is made while holding.
  EXPECT_TRUE(recorder->TakeOf(SPI_GEN_STEP_ATTEN).empty());
  // Leaving restores the level held, and the servo runs again.
  const size_t mark = PeerMark();
  gen->SetHoldAttenNotify(false);
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -60.0f);
  EXPECT_EQ(gen->GetLvlState(), 1);
  // Leaving the hold sends only the hold echo, with no level echo.
  EXPECT_EQ(PeerCalls(mark, {GEN_SET_RF_LEVEL, GEN_HOLDATTEN_ECHO}), std::vector<Call>{C(GEN_HOLDATTEN_ECHO, {0})});
  // Below -110 dBm the trim keeps the part the attenuator cannot take.
  gen->SetRfLevelDbm(-115.0f, 0);
  gen->SetHoldAtten(true);
  gen->SetRfLevelDbm(-117.0f, 0);
  EXPECT_FLOAT_EQ(gen->GetAlcTarget(), -8.0f);
}

TEST_F(GenTest, PortsOutsideTheThreeAndUnknownUnitsAreRefused) {
  gen->SetRfLevelDbm(-60.0f, 0);
  TakeLocal();
  LogCapture log;
  const size_t mark = PeerMark();
  // Port 7 is refused, and the port, the level and its limits are unchanged.
  EXPECT_EQ(gen->SetPort(7), -1);
  EXPECT_EQ(gen->GetPort(), 0u);
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -60.0f);
  EXPECT_FLOAT_EQ(gen->LevelLimitCheck(-60.0f), -60.0f);
  // No SPI message and no level echo come from the refusal.
  EXPECT_TRUE(TakeLocal().empty());
  EXPECT_TRUE(PeerCalls(mark, {GEN_SET_RF_LEVEL}).empty());
  // A unit outside 0..2 is refused; the unit in force is reported.
  gen->SetLvlUnitNotify(7);
  EXPECT_EQ(gen->GetLvlUnit(), 0);
  // The refusal still sends the unit in force, 0, and the level echo follows it before the unit is
  // sent once more.
  EXPECT_EQ(PeerCalls(mark, {GEN_LVL_UNIT, GEN_SET_RF_LEVEL}),
            (std::vector<Call>{C(GEN_LVL_UNIT, {0}), F(GEN_SET_RF_LEVEL, -60.0f), C(GEN_LVL_UNIT, {0})}));
  const std::string text = log.Take();
  EXPECT_NE(text.find("GENERATOR::SetPort port 7 refused"), std::string::npos);
  EXPECT_NE(text.find("GENERATOR::SetLvlUnit unit 7 refused"), std::string::npos);
}

TEST_F(GenTest, PortChangeResetsTheLevelWithinTheNewRange) {
  gen->SetRfLevelDbm(-100.0f, 0);
  const size_t mark = PeerMark();
  gen->SetPort(2);
  // From −100 dBm the move to port 2 puts the level at −65, echoes it, and sets attenuation 61.
  EXPECT_FLOAT_EQ(gen->GetLevelDbm(), -65.0f);
  EXPECT_EQ(PeerCalls(mark, {GEN_SET_RF_LEVEL}), std::vector<Call>{F(GEN_SET_RF_LEVEL, -65.0f)});
  EXPECT_EQ(AttenInControlWord(), 61u);
}

TEST_F(GenTest, PortProtectionPulsesTheRelayPositions) {
  gen->SetPortProtection(5);
  gen->SetPortProtection(-1);
  gen->ApplyPortProtection();
  // Setting 5, then −1, then applying gives three messages: 2, 0, 0.
  EXPECT_EQ(recorder->TakeOf(SPI_GEN_PORT_PROTECTION),
            (std::vector<Call>{C(SPI_GEN_PORT_PROTECTION, {2}), C(SPI_GEN_PORT_PROTECTION, {0}),
                               C(SPI_GEN_PORT_PROTECTION, {0})}));
  gen->SetPort(2);
  gen->ApplyPortProtection();
  // With port 2 selected, applying sends 1, then 2.
  EXPECT_EQ(recorder->TakeOf(SPI_GEN_PORT_PROTECTION),
            (std::vector<Call>{C(SPI_GEN_PORT_PROTECTION, {1}), C(SPI_GEN_PORT_PROTECTION, {2})}));
}

// ------------------------------------------------------------------ status

TEST_F(GenTest, StatusWordWarningsInOrder) {
  const std::set<uint32_t> codes = {GEN_DEBUG_STATUSBAR_MESSAGE, GEN_SWR_PROTECTION, REC_DEBUG_STATUSBAR_MESSAGE,
                                    RFPOWER_TR_PROTECTION, REC_GEN_DEBUG_WARNING_RECLOCK,
                                    GEN_DEBUG_WARNING_GENLOCK};
  struct Case {
    uint32_t word;
    int power;
    int receiverActive;
    std::vector<Call> expected;
  };
  // The rows run in order on one instance, so a warning depends on the rows before it: the powered
  // rows report genlock 1, then 0, then nothing.
  const Case cases[] = {
      {0x0A0, 0, 0, {C(RFPOWER_TR_PROTECTION, {1})}},
      {0x0E0, 0, 0, {C(RFPOWER_TR_PROTECTION, {0})}},
      {0x161, 0, 0,
       {C(GEN_DEBUG_STATUSBAR_MESSAGE, {1}), C(GEN_SWR_PROTECTION, {1}), C(REC_DEBUG_STATUSBAR_MESSAGE, {1}),
        C(RFPOWER_TR_PROTECTION, {0})}},
      {0x0E6, 0, 1, {C(RFPOWER_TR_PROTECTION, {0}), C(REC_GEN_DEBUG_WARNING_RECLOCK, {0})}},
      {0x0E2, 0, 1, {C(RFPOWER_TR_PROTECTION, {0})}},
      {0x0E6, 0, 0, {C(RFPOWER_TR_PROTECTION, {0})}},
      {0x0E0, 1, 0, {C(RFPOWER_TR_PROTECTION, {0}), C(GEN_DEBUG_WARNING_GENLOCK, {1})}},
      {0x0F8, 1, 0, {C(RFPOWER_TR_PROTECTION, {0}), C(GEN_DEBUG_WARNING_GENLOCK, {0})}},
      {0x0F0, 1, 0, {C(RFPOWER_TR_PROTECTION, {0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    // Power is switched only when it changes, so the power sequence does not run on every row.
    if (gen->GetDcPwr() != c.power) gen->SetDcPwr(c.power);
    g_receiverActive.store(c.receiverActive);
    const size_t mark = PeerMark();
    gen->PostRfStatus(c.word);
    EXPECT_EQ(PeerCalls(mark, codes), c.expected);
    // The word is stored as posted.
    EXPECT_EQ(gen->GetStatus(), c.word);
  }
}

TEST_F(GenTest, OverTemperatureTripsAndReleasesFiveDegreesBelow) {
  const std::set<uint32_t> codes = {RFPOWER_DEBUG_STATUSBAR_MESSAGE};
  // Readings are in tenths of a degree, reported cut to whole degrees: 623 becomes 62.
  gen->PostTemperature(623);
  size_t mark = PeerMark();
  gen->PostRfStatus(0x0C0);
  EXPECT_EQ(recorder->TakeOf(SPI_DEBUG_RF_STAT), std::vector<Call>{C(SPI_DEBUG_RF_STAT, {0x20, 0})});
  EXPECT_EQ(PeerCalls(mark, codes), std::vector<Call>{C(RFPOWER_DEBUG_STATUSBAR_MESSAGE, {1, 62})});
  EXPECT_EQ(gen->GetOverTemp(), 1);
  // A second alarm word keeps the trip; small rises are not reported.
  mark = PeerMark();
  gen->PostRfStatus(0x0C0);
  gen->PostTemperature(668);
  gen->PostTemperature(673);
  EXPECT_TRUE(PeerCalls(mark, codes).empty());
  gen->PostTemperature(674);
  gen->PostTemperature(700);
  // Only 674, 5.1 degrees above the reported 62.3, is reported; 673 is exactly 5.0 above and 700
  // is not reported.
  EXPECT_EQ(PeerCalls(mark, codes), std::vector<Call>{C(RFPOWER_DEBUG_STATUSBAR_MESSAGE, {1, 67})});
  mark = PeerMark();
  gen->PostTemperature(573);
  EXPECT_TRUE(PeerCalls(mark, codes).empty());
  // 573 is exactly 5.0 below the trip and does not release; 572 does.
  gen->PostTemperature(572);
  EXPECT_EQ(PeerCalls(mark, codes), std::vector<Call>{C(RFPOWER_DEBUG_STATUSBAR_MESSAGE, {0, 57})});
  EXPECT_EQ(recorder->TakeOf(SPI_DEBUG_RF_STAT), std::vector<Call>{C(SPI_DEBUG_RF_STAT, {0x20, 1})});
  EXPECT_EQ(gen->GetOverTemp(), 0);
  SpiSync();
  // Bit 0x20 of the control word is set again after the release.
  EXPECT_EQ(model->ControlWord() & 0x20u, 0x20u);
}

TEST_F(GenTest, GettersReadAndResetsChangeOnlyTheStoredWord) {
  EXPECT_EQ(gen->GetStatus(), 0x40u);
  // Each getter masks its own bits of the stored word 0x19F.
  gen->PostRfStatus(0x19F);
  EXPECT_EQ(gen->GetRxOverload(), 0x1u);
  EXPECT_EQ(gen->GetRecLockBits(), 0x6u);
  EXPECT_EQ(gen->GetGenLockBits(), 0x18u);
  EXPECT_EQ(gen->GetTempStatus(), 0u);
  EXPECT_EQ(gen->GetPwrStatus(), 0u);
  EXPECT_EQ(gen->GetRxCompStatus(), 0x80u);
  EXPECT_EQ(gen->GetSwrStatus(), 0x100u);
  TakeLocal();
  gen->ResetAntProtection();
  gen->ResetTrProtection();
  gen->ResetSwrProtection();
  // Together the three resets turn 0x19F into 0xDE: bits 0x100 and 0x01 are cleared and 0x40 is
  // set, with no SPI message.
  EXPECT_EQ(gen->GetStatus(), 0xDEu);
  EXPECT_TRUE(TakeLocal().empty());
  gen->StartRfStatusPoll();
  gen->StopRfStatusPoll();
  // Starting the poll adds the A/D read at 500000, and stopping removes it.
  EXPECT_EQ(TakeLocal(), (std::vector<Call>{C(SPI_DEBUG_A2D_ADD_4C, {0, 500000}), C(SPI_DEBUG_FCTN_REMOVE_4D)}));
}

// ------------------------------------------------------------ against the bench

TEST_F(GenTest, BenchDecodesTheLoOnBothBoardVersions) {
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    platform::SimScene scene;
    // The version goes in bits 12 to 15 of the status word, and the low 12 bits of the scene are
    // kept.
    scene.rfStatus = static_cast<uint16_t>((scene.rfStatus & 0x0FFF) | (version << 12));
    bench.SetScene(scene);
    gen = std::make_unique<GENERATOR>();
    // The generator gets the same word as the bench, so both agree on the board version.
    gen->SetRfVersion(scene.rfStatus);
    gen->SetDcPwr(1);
    ASSERT_EQ(gen->SetFreq(146.53), 0);
    SpiSync();
    bench.Step(0);
    const platform::SimBenchState s = bench.Decode();
    EXPECT_EQ(s.boardVersion, version);
    // Both versions decode to a 146.5 MHz LO, even though their fraction words differ, 19 against
    // 12.
    EXPECT_NEAR(s.generatorLoMHz, 146.5, 1e-6);
  }
}

TEST_F(GenTest, ConstructionReportsAMissingReceiver) {
  // With no receiver hook, construction logs the assert line checked below.
  gen::SetReceiverActiveHook(nullptr);
  LogCapture log;
  gen = std::make_unique<GENERATOR>();
  EXPECT_NE(log.Take().find("ASSERT err, GENERATOR:73\n"), std::string::npos);
}

}  // namespace
}  // namespace gentest
