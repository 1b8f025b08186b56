// The normalisation service against stand-ins of its neighbours and the
// simulated level detector: the reference measurement, the run's level-DAC
// steps and its limits, stop and start requests, readings that stop coming,
// the messages to the peer, table 23, the restored settings and the
// ":normalize:" commands.
#include <gtest/gtest.h>

#include <cmath>

#include "normalize_fixture.h"
#include "setup/normalize_rci.h"

namespace nmltest {
namespace {

// The user's settings before a procedure, as the peer sends them.
const std::vector<Call> kUserSettings = {
    D(cmd::GEN_SET_FREQ, 150.5),         I(cmd::GEN_PORTS_SET_GEN_PORT, 1), F(cmd::GEN_SET_RF_LEVEL, -30.0f),
    I(cmd::GEN_DEBUG_LVL_STATE, 2),      F(NML_GEN_EXT_PAD_ECHO, 3.0f),     I(cmd::MOD_CARRIER_STATE, 1),
    I(cmd::MOD_ROUTE_ENABLE, 1),         I(cmd::MOD_SET_TYPE, 3),           I(cmd::DEMOD_SET_DEMOD_STATE_04, 0),
    I(cmd::REC_AGC_STATE, 0),            I(cmd::DEMOD_CONFIG216, 7),        I(cmd::REC_SET_RF_AMP, 1),
    I(cmd::REC_AGC_SET_AMP_MODE, 2),     I(cmd::REC_PORTS_SET_REC_PORT, 1), I(NML_C4FSK_RX_SET_PTC_RATE, 4800),
    F(cmd::REC_SET_EXT_PAD, 1.5f),       F(cmd::REC_AGC_SET_TOS, -10.5f),   D(cmd::REC_SET_FREQ, 451.25),
};
// The analyser span the user had before a procedure. Tests that set it expect the restore to send
// ANALYZER_SET_SPAN with it as the very last setting.
constexpr int32_t kUserSpan = 1000000;

// Builds the setting messages a procedure sends before it measures, in the order the recorder
// keeps them. A common head and tail surround a middle that depends on the system: MOD/DEMOD
// messages when standard, the NML_C4FSK messages on channel 5 otherwise. Direct receiver
// operations appear here as the setting messages the recording ops turn them into.
std::vector<Call> SetupCalls(bool standard) {
  std::vector<Call> v = {I(cmd::ANALYZER_SET_SPAN, 50000), I(cmd::GEN_PORTS_SET_GEN_PORT, 2),
                         I(cmd::REC_PORTS_SET_REC_PORT, 1),  I(cmd::GEN_PORTS_SET_GEN_PORT, 0),
                         F(NML_GEN_SET_EXT_PAD, 0.0f),       I(cmd::GEN_DEBUG_LVL_STATE, 1),
                         I(cmd::GEN_SET_ATTEN, 0),           F(cmd::GEN_SET_RF_LEVEL, -50.0f)};
  // The standard middle ends with DEMOD_CONFIG216 5 after an earlier DEMOD_CONFIG216 6, so both
  // values are expected in that order.
  std::vector<Call> middle =
      standard ? std::vector<Call>{I(cmd::MOD_MOD_INHIBIT, 1),   I(cmd::MOD_SET_TYPE, 2),
                                   I(cmd::MOD_ROUTE_ENABLE, 1),  I(cmd::MOD_CARRIER_STATE, 1),
                                   I(cmd::DEMOD_DCPWR, 1),       I(cmd::DEMOD_CONFIG216, 6),
                                   I(cmd::DEMOD_SET_DEMOD_STATE_04, 1), I(cmd::REC_AGC_STATE, 1),
                                   I(cmd::REC_AGC_SET_MODE, 0),  I(cmd::REC_DCPWR, 1),
                                   I(cmd::RSSI_SET_UNITS, 0),    I(cmd::RSSI_SET_STATE, 1),
                                   I(cmd::DEMOD_CONFIG216, 5)}
               : std::vector<Call>{I2(NML_C4FSK_TX_SET_STATE, 5, 1), I2(NML_C4FSK_TX_SET_PATTERN, 5, 1),
                                   I(cmd::REC_AGC_STATE, 1),          I(cmd::REC_AGC_SET_MODE, 0),
                                   I(cmd::REC_DCPWR, 1),              I(cmd::RSSI_SET_UNITS, 0),
                                   I(cmd::RSSI_SET_STATE, 1),         I2(NML_C4FSK_RX_SET_DEMOD_STATE, 5, 1),
                                   I(NML_C4FSK_RX_SET_PTC_RATE, 0)};
  v.insert(v.end(), middle.begin(), middle.end());
  // The common tail: receiver back to T/R (port 0) with zero offsets, both frequencies at 40 MHz,
  // and generator DC power switched on last.
  for (const Call& c : {I(cmd::REC_AGC_SET_AMP_MODE, 1), I(cmd::REC_DEBUG_CAL_STATE, 1),
                        I(cmd::REC_PORTS_SET_REC_PORT, 0), F2(cmd::REC_SET_NORMALIZE_OFFSETS, 0.0f, 0.0f),
                        F(cmd::REC_SET_EXT_PAD, 0.0f), F(cmd::REC_AGC_SET_TOS, 20.0f), D(cmd::GEN_SET_FREQ, 40.0),
                        D(cmd::REC_SET_FREQ, 40.0), I(cmd::GEN_DEBUG_LVL_STATE, 4), I(cmd::GEN_DEBUG_SERVO_RATE, 1),
                        I(cmd::GEN_DCPWR, 1)})
    v.push_back(c);
  return v;
}

// The restore of kUserSettings.
std::vector<Call> RestoreCalls(bool standard) {
  // Generator settings come back first and DC power goes off. The TOS is expected as -10.0, not
  // the user's -10.5, because the recording TOS operation takes an int and converts it back to
  // float.
  std::vector<Call> v = {I(cmd::GEN_DEBUG_LVL_STATE, 2),    I(cmd::GEN_DEBUG_SERVO_RATE, 0),
                         D(cmd::GEN_SET_FREQ, 150.5),       I(cmd::GEN_PORTS_SET_GEN_PORT, 1),
                         F(NML_GEN_SET_EXT_PAD, 3.0f),      F(cmd::GEN_SET_RF_LEVEL, -30.0f),
                         I(cmd::GEN_DCPWR, 0)};
  // The non-standard middle stops the pattern, restores the PTC rate of 4800 from kUserSettings
  // and ends with a payload-less frequency-correction message.
  std::vector<Call> middle =
      standard ? std::vector<Call>{I(cmd::MOD_CARRIER_STATE, 1),         I(cmd::MOD_MOD_INHIBIT, 0),
                                   I(cmd::MOD_SET_TYPE, 3),              I(cmd::MOD_ROUTE_ENABLE, 1),
                                   I(cmd::DEMOD_SET_DEMOD_STATE_04, 0),  I(cmd::REC_AGC_STATE, 0),
                                   I(cmd::RSSI_SET_STATE, 1),            I(cmd::DEMOD_CONFIG216, 7)}
               : std::vector<Call>{I2(NML_C4FSK_TX_SET_PATTERN, 5, 0), I(cmd::REC_AGC_STATE, 0),
                                   I(cmd::RSSI_SET_STATE, 1), I(NML_C4FSK_RX_SET_PTC_RATE, 4800),
                                   None(NML_C4FSK_RX_APPLY_FREQ_CORRECTION)};
  v.insert(v.end(), middle.begin(), middle.end());
  // The receiver is restored last, then the analyser span. ANALYZER_SET_SPAN is therefore the
  // final recorded setting, which several run tests check with Calls().back().
  for (const Call& c : {I(cmd::REC_SET_RF_AMP, 1), I(cmd::REC_PORTS_SET_REC_PORT, 1), F(cmd::REC_SET_EXT_PAD, 1.5f),
                        I(cmd::REC_AGC_SET_AMP_MODE, 2), I(cmd::REC_AGC_SET_MODE, 1), F(cmd::REC_AGC_SET_TOS, -10.0f),
                        D(cmd::REC_SET_FREQ, 451.25), I(cmd::REC_DEBUG_CAL_STATE, 0),
                        I(cmd::ANALYZER_SET_SPAN, kUserSpan)})
    v.push_back(c);
  return v;
}

// Over to ANT and back to T/R between the two averages.
const std::vector<Call> kPortSwitch = {I(cmd::REC_PORTS_SET_REC_PORT, 1), F(cmd::REC_AGC_SET_TOS, 20.0f),
                                       I(cmd::REC_PORTS_SET_REC_PORT, 0)};

// The save of one table-23 record. The six words after the table number and the 2 are what
// RecallTable23 reads back: adc, first and second average, a zero word, then the T/R and ANT
// offsets.
Call Save23(int32_t adc, float a, float b, float tr, float ant) {
  return {cmd::DATABASE_SAVE, {23, 2, static_cast<uint32_t>(adc), Bits(a), Bits(b), 0, Bits(tr), Bits(ant)}};
}

// The four floats of a run's result. On success they are the T/R offset, the ANT offset, 1 and 0.
// On failure they are the last detector reading, the failing code, -1 and 0.
Call Result4(float a, float b, float c, float d) {
  return {cmd::GENERAL_NORMALIZE_RESULT, {Bits(a), Bits(b), Bits(c), Bits(d)}};
}

// Table 23 as the peer reads it back.
std::vector<uint32_t> RecallTable23(peersim::PeerSimulator& sim) {
  // The reply must come after this count, so a table-23 reply from earlier in the test is not
  // taken.
  size_t from = sim.ReceivedCount();
  // 0x101F is the code of the normalisation table message, named here as the code the database
  // should reply with. A failed send or a timeout yields an empty vector, which fails the caller's
  // comparison.
  if (!sim.Send(cmd::DATABASE_RECALL, {23, 0x101F})) return {};
  auto reply = sim.WaitFor(0x101F, 5000, from);
  if (!reply) return {};
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < reply->PayloadWords(); ++i) words.push_back(reply->Word(i));
  return words;
}

// --- reference measurement ------------------------------------------------

class ReferenceBySystem : public NormalizeTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(ReferenceBySystem, StoresTheReferenceSendsItSecondAverageFirstAndRestores) {
  // Any parameter other than kSystemStandard takes the other branch of SetupCalls and
  // RestoreCalls.
  const bool standard = GetParam() == fpga_reg::kSystemStandard;
  fpga->Preset(fpga_reg::kSystemVersion, GetParam());
  SendSettings(kUserSettings);
  nml::SetKnownAnalyzerSpan(kUserSpan);
  // With k/2 the one DAC code 2000 reads 1000, which becomes the stored reference adc.
  neighbours->SetDetector([](int32_t k) { return static_cast<uint16_t>(k / 2); });
  // The first average (-40) is read at pre step 2 and the second (-42.5) at step 3. The run steps
  // get 0, which this procedure never uses.
  SetRssiBySteps(-40.0f, -42.5f, 0.0f, 0.0f);

  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE, {1}));
  ASSERT_TRUE(WaitDone(true));

  // Expected order: set-up, one level-DAC code, the port switch between the two averages, the
  // save, then the restore.
  std::vector<Call> expected = SetupCalls(standard);
  expected.push_back(I(cmd::GEN_DEBUG_LVL_ALC, 2000));
  expected.insert(expected.end(), kPortSwitch.begin(), kPortSwitch.end());
  expected.push_back(Save23(1000, -40.0f, -42.5f, 0.0f, 0.0f));
  for (const Call& c : RestoreCalls(standard)) expected.push_back(c);
  EXPECT_EQ(neighbours->Calls(), expected);

  // A reference measurement reports only the single word 1, not the four floats of a run.
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT), std::vector<Call>{I(cmd::GENERAL_NORMALIZE_RESULT, 1)});
  // The peer gets the second average before the first.
  EXPECT_EQ(PeerCalls(cmd::REC_NORMALIZE_REFERENCE),
            std::vector<Call>{F2(cmd::REC_NORMALIZE_REFERENCE, -42.5f, -40.0f)});
  EXPECT_EQ(PeerCalls(cmd::GEN_SET_RF_LEVEL), std::vector<Call>{F(cmd::GEN_SET_RF_LEVEL, -30.0f)})
      << "the restored level is echoed to the peer";
  // The ports are back at the user's 1 and 1, not the set-up's 0.
  EXPECT_EQ(g_Ports->GenPort(), 1u);
  EXPECT_EQ(g_Ports->RecPort(), 1u);
  EXPECT_EQ(nml::AnalyzerSpan(), kUserSpan);
  NormalizeRecord ref = g_Normalize->Reference();
  EXPECT_EQ(ref.adc, 1000);
  EXPECT_EQ(ref.first, -40.0f);
  EXPECT_EQ(ref.second, -42.5f);
  EXPECT_EQ(g_Normalize->PreProgress(), 0);
  EXPECT_EQ(RecallTable23(*sim_), (std::vector<uint32_t>{1000, Bits(-40.0f), Bits(-42.5f), 0, 0, 0}));
}

// 0x55 is a second system value, not kSystemStandard, so both branches are run.
INSTANTIATE_TEST_SUITE_P(Systems, ReferenceBySystem, testing::Values(fpga_reg::kSystemStandard, 0x55u));

// --- normalisation run ----------------------------------------------------

// Sets record 1 (and 2) as a table 23 reply does.
void LoadRecords(peersim::PeerSimulator& sim, int32_t adc, float first, float second) {
  // Six words: adc, first, second, a zero word, and T/R and ANT offsets of 9. The 9s let
  // RunFailure check that a failed run leaves the offsets untouched.
  ASSERT_TRUE(sim.Send(cmd::REC_NORMALIZE_TABLE,
                       {static_cast<uint32_t>(adc), Bits(first), Bits(second), 0, Bits(9.0f), Bits(9.0f)}));
  // Loading is asynchronous, so the test waits until the service holds the new reference.
  ASSERT_TRUE(Eventually([&] { return g_Normalize->Reference().adc == adc; }));
}

TEST_F(NormalizeTest, RunStepsTheDacPastTheTargetAndBackThenStoresTheOffsets) {
  LoadRecords(*sim_, 1000, -40.0f, -42.5f);
  // Loading the records also makes the service send the reference to the peer. Waiting for it
  // keeps that message out of the recording cleared below.
  ASSERT_TRUE(sim_->WaitFor(cmd::REC_NORMALIZE_REFERENCE, 5000).has_value());
  neighbours->SetDetector([](int32_t k) { return static_cast<uint16_t>(k / 2); });
  // The run reads T/R at step 3 (-43) and ANT at step 4 (-41.5). The pre steps are unused here.
  SetRssiBySteps(0.0f, 0.0f, -43.0f, -41.5f);
  neighbours->Clear();

  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(WaitDone(false));

  // Below the target +6, above it -1: 1950 .. 2004, then down to 2001 (= 1000).
  std::vector<int32_t> codes;
  // With k/2, 1950 reads 975 and 1998 reads 999, still below 1000. 2004 reads 1002, the first code
  // above the target.
  for (int32_t k = 1950; k <= 2004; k += 6) codes.push_back(k);
  for (int32_t k : {2003, 2002, 2001}) codes.push_back(k);
  EXPECT_EQ(neighbours->DacCodes(), codes);
  // The run's target is the reference adc loaded from table 23.
  EXPECT_EQ(g_Normalize->RunTarget(), 1000);

  // T/R offset -40 - (-43) = 3, ANT offset -42.5 - (-41.5) = -1.
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT), std::vector<Call>{Result4(3.0f, -1.0f, 1.0f, 0.0f)});
  // The first zero pair comes from the set-up; the second carries the measured offsets.
  EXPECT_EQ(neighbours->CallsOf(cmd::REC_SET_NORMALIZE_OFFSETS),
            (std::vector<Call>{F2(cmd::REC_SET_NORMALIZE_OFFSETS, 0.0f, 0.0f),
                               F2(cmd::REC_SET_NORMALIZE_OFFSETS, 3.0f, -1.0f)}));
  EXPECT_EQ(neighbours->CallsOf(cmd::DATABASE_SAVE), std::vector<Call>{Save23(1000, -40.0f, -42.5f, 3.0f, -1.0f)});
  // No user span was set in this test, so the restored span is the one SetUp made known.
  EXPECT_EQ(neighbours->Calls().back(), I(cmd::ANALYZER_SET_SPAN, kNormalizeSpanHz)) << "restored last";
  EXPECT_EQ(RecallTable23(*sim_),
            (std::vector<uint32_t>{1000, Bits(-40.0f), Bits(-42.5f), 0, Bits(3.0f), Bits(-1.0f)}));
}

TEST_F(NormalizeTest, RunThatMeetsTheTargetAtOnceSendsOnlyTheFirstCode) {
  // The target 975 equals 1950/2, so the first code already meets it and no step follows.
  LoadRecords(*sim_, 975, -40.0f, -42.5f);
  neighbours->SetDetector([](int32_t k) { return static_cast<uint16_t>(k / 2); });
  SetRssiBySteps(0.0f, 0.0f, -40.0f, -42.5f);
  neighbours->Clear();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(WaitDone(false));
  EXPECT_EQ(neighbours->DacCodes(), std::vector<int32_t>{1950});
  // Both averages equal the reference, so both offsets are 0.
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT), std::vector<Call>{Result4(0.0f, 0.0f, 1.0f, 0.0f)});
}

// One failing run. target is the loaded reference adc. step is the DAC increment. lastSent is the
// last code actually sent. failCode is the code at which the run gives up. lastReading is the
// detector value it reports.
struct FailCase {
  const char* what;
  int32_t target;
  std::function<uint16_t(int32_t)> detector;
  int32_t firstCode, step, lastSent, failCode;
  uint16_t lastReading;
};

// Test names show the case's name, not its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class RunFailure : public NormalizeTest, public testing::WithParamInterface<FailCase> {};

TEST_P(RunFailure, EndsWithTheFailureResultAndStoresNothing) {
  const FailCase& c = GetParam();
  LoadRecords(*sim_, c.target, -40.0f, -42.5f);
  neighbours->SetDetector(c.detector);
  neighbours->Clear();
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(WaitDone(false));

  std::vector<int32_t> codes;
  // Counts from firstCode to lastSent in either direction, according to the sign of step.
  for (int32_t k = c.firstCode; c.step > 0 ? k <= c.lastSent : k >= c.lastSent; k += c.step) codes.push_back(k);
  EXPECT_EQ(neighbours->DacCodes(), codes) << "the failing code is never sent";
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT, from),
            std::vector<Call>{Result4(c.lastReading, static_cast<float>(c.failCode), -1.0f, 0.0f)});
  EXPECT_TRUE(neighbours->CallsOf(cmd::DATABASE_SAVE).empty());
  EXPECT_EQ(neighbours->CallsOf(cmd::REC_SET_NORMALIZE_OFFSETS).size(), 1u) << "only the set-up's zero offsets";
  EXPECT_EQ(neighbours->Calls().back(), I(cmd::ANALYZER_SET_SPAN, kNormalizeSpanHz)) << "restored";
  // The offsets loaded with the records (9) survive a failed run.
  EXPECT_EQ(g_Normalize->Offsets().first, 9.0f);
}

// stuck_high sends 1950 down to 950: 1001 codes. stuck_low sends 1950 + 6×166 = 2946: 167 codes.
// beyond_dac sends up to 1950 + 6×357 = 4092, which reads 2046, still below 3000, and gives up at
// 4098.
INSTANTIATE_TEST_SUITE_P(
    Limits, RunFailure,
    testing::Values(
        // Stuck above the target: down by 1 until 949 (1001 steps).
        FailCase{"stuck_high", 1000, [](int32_t) { return uint16_t{1500}; }, 1950, -1, 950, 949, 1500},
        // Stuck below: up by 6 until 2952 (167 steps).
        FailCase{"stuck_low", 1000, [](int32_t) { return uint16_t{500}; }, 1950, 6, 2946, 2952, 500},
        // The detector follows but the target lies beyond the DAC's top code.
        FailCase{"beyond_dac", 3000, [](int32_t k) { return static_cast<uint16_t>(k / 2); }, 1950, 6, 4092, 4098,
                 2046}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.what); });

TEST_F(NormalizeTest, StopDuringTheAdjustmentEndsAfterTheCurrentStepWithoutResult) {
  LoadRecords(*sim_, 1000, -40.0f, -42.5f);
  // A reading stuck above the target keeps the run stepping down by 1 long enough to stop it
  // midway.
  neighbours->SetDetector([](int32_t) { return uint16_t{1500}; });
  neighbours->Clear();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(Eventually([&] { return neighbours->DacCodes().size() >= 20; }));
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {0}));
  ASSERT_TRUE(WaitDone(false));

  std::vector<int32_t> codes = neighbours->DacCodes();
  // Fewer codes than the 1001 of a run left to its limit, so the stop ended it early.
  ASSERT_LT(codes.size(), 1001u);
  // Every code that was sent follows the descent without a gap or a repeat.
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 1950 - static_cast<int32_t>(i));
  EXPECT_TRUE(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT).empty());
  EXPECT_EQ(neighbours->Calls().back(), I(cmd::ANALYZER_SET_SPAN, kNormalizeSpanHz)) << "restored";
  // After a stop the state stays at kStopRequested rather than returning to 0.
  EXPECT_EQ(g_Normalize->RunState(), NORMALIZE::kStopRequested);
}

// --- one procedure at a time ------------------------------------------------

TEST_F(NormalizeTest, ASecondStartIsRefusedOrDiscardedWhileAProcedureRuns) {
  // Captures the refusal messages checked at the end.
  ShowingLog log;
  LoadRecords(*sim_, 1000, -40.0f, -42.5f);
  // A run that keeps stepping until it is stopped.
  neighbours->SetDetector([](int32_t) { return uint16_t{1500}; });
  neighbours->Clear();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(Eventually([&] { return neighbours->DacCodes().size() >= 5; }));
  // Both starts come while the run is stepping. The reference start is refused, and the second run
  // start produces no second set-up.
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE, {1}));
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {0}));
  ASSERT_TRUE(WaitDone(false));
  // Gives any start that might still be queued time to show before the checks.
  std::this_thread::sleep_for(100ms);
  neighbours->Barrier();
  // -1 is the progress of a procedure that has never run, as the status command also reports.
  EXPECT_EQ(g_Normalize->PreProgress(), -1) << "the reference measurement never started";
  EXPECT_EQ(neighbours->CallsOf(cmd::ANALYZER_SET_SPAN).size(), 2u) << "one set-up and one restore: one run";
  EXPECT_EQ(g_Normalize->RunProgress(), 0);

  // And the other way round: a run start while the reference measurement
  // waits for its RSSI readings.
  rssiLive = false;
  SetRssiBySteps(-40.0f, -42.5f, 0.0f, 0.0f);
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE, {1}));
  ASSERT_TRUE(Eventually([&] { return g_Normalize->PreProgress() == 2; }));
  // A run start called directly is refused with -1 while the reference measurement runs.
  EXPECT_EQ(g_Normalize->SetRunState(1), -1);
  rssiLive = true;
  ASSERT_TRUE(WaitDone(true));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(g_Normalize->RunProgress(), 0) << "no second run";
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT), std::vector<Call>{I(cmd::GENERAL_NORMALIZE_RESULT, 1)});
  std::string out = log.Take();
  EXPECT_NE(out.find("NORMALIZE::SetPreState start refused: the normalisation run is in progress"), std::string::npos);
  EXPECT_NE(out.find("NORMALIZE::SetRunState start refused: the reference measurement is in progress"),
            std::string::npos);
}

TEST_F(NormalizeTest, AStartRequestedBeforeTheThreadFirstWaitsIsKept) {
  // Stops the feeder's readings before the service is rebuilt, so the new service does not receive
  // them.
  rssiLive = false;
  std::this_thread::sleep_for(5ms);
  service.reset();
  // The reference thread is held before its first wait while the request comes.
  thread_control_state(GATE_NORMALIZE_PRE, 0);
  service = std::make_unique<NORMALIZE_INTERP>();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE, {1}));
  // The request is kept as kStartRequested while the thread cannot take it.
  ASSERT_TRUE(Eventually([&] { return g_Normalize->PreState() == NORMALIZE::kStartRequested; }));
  SetRssiBySteps(-40.0f, -42.5f, 0.0f, 0.0f);
  rssiLive = true;
  thread_control_state(GATE_NORMALIZE_PRE, 1);
  ASSERT_TRUE(WaitDone(true));
  EXPECT_EQ(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT), std::vector<Call>{I(cmd::GENERAL_NORMALIZE_RESULT, 1)});
}

// --- readings that stop coming --------------------------------------------

TEST_F(NormalizeTest, ProceduresGiveUpWhenReadingsStopAndStillRestore) {
  // Shortens the wait for a reading to 300 ms so that the give-ups come quickly.
  NORMALIZE::SetReadingTimeoutMs(300);
  ShowingLog log;
  SendSettings(kUserSettings);
  nml::SetKnownAnalyzerSpan(kUserSpan);

  // No RSSI readings arrive, so the reference measurement gives up.
  rssiLive = false;
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE, {1}));
  ASSERT_TRUE(WaitDone(true));
  EXPECT_TRUE(PeerCalls(cmd::GENERAL_NORMALIZE_RESULT).empty()) << "a reference that was not measured is not reported";
  EXPECT_TRUE(neighbours->CallsOf(cmd::DATABASE_SAVE).empty());
  std::vector<Call> calls = neighbours->Calls();
  std::vector<Call> restore = RestoreCalls(true);
  ASSERT_GE(calls.size(), restore.size());
  // The tail of the recording must be the full restore. The standard branch applies because SetUp
  // presets kSystemStandard.
  EXPECT_EQ(std::vector<Call>(calls.end() - static_cast<long>(restore.size()), calls.end()), restore);

  rssiLive = true;
  // With the detector stopped, the run gets no level reading and gives up after its first code.
  StopDetector();
  LoadRecords(*sim_, 1000, -40.0f, -42.5f);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_RUN_STATE, {1}));
  ASSERT_TRUE(WaitDone(false));
  auto results = PeerCalls(cmd::GENERAL_NORMALIZE_RESULT, from);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_GE(results[0].words.size(), 4u);
  // The first word, the last reading, is not compared. The rest give the first code 1950 as the
  // failing code, -1 and 0.
  EXPECT_EQ(std::vector<uint32_t>(results[0].words.begin() + 1, results[0].words.begin() + 4),
            (std::vector<uint32_t>{Bits(1950.0f), Bits(-1.0f), Bits(0.0f)}));
  EXPECT_EQ(neighbours->Calls().back(), I(cmd::ANALYZER_SET_SPAN, kUserSpan)) << "restored";
  std::string out = log.Take();
  EXPECT_NE(out.find("NORMALIZE::PreNormalize no RSSI reading within 300 ms; given up"), std::string::npos);
  EXPECT_NE(out.find("NORMALIZE::RunNormalize no level-detector reading within 300 ms; given up"),
            std::string::npos);
}

// --- command thread and commands ------------------------------------------

TEST_F(NormalizeTest, ShortMessagesAreReportedAndChangeNothing) {
  // With the poll stopped, AdcReading changes only through the peer's messages.
  StopDetector();
  ShowingLog log;
  size_t from = sim_->ReceivedCount();
  // Five words where the table needs six.
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_TABLE, {7, Bits(1.0f), Bits(2.0f), 0, Bits(3.0f)}));
  ASSERT_TRUE(sim_->Send(cmd::GEN_POST_LEVEL_DET, {5}));
  // A frequency with one payload word, while the log says such a setting is not mirrored. The
  // mirrored value is checked to still be 40.0.
  ASSERT_TRUE(sim_->Send(cmd::REC_SET_FREQ, {0x40000000}));
  ASSERT_TRUE(sim_->Send(cmd::REC_NORMALIZE_PRE_STATE));
  // A well-formed reading sent last. Waiting for its value 1234 is the point by which the short
  // messages before it have been handled.
  ASSERT_TRUE(sim_->Send(cmd::GEN_POST_LEVEL_DET, {0, 1234}));
  ASSERT_TRUE(Eventually([&] { return g_Normalize->AdcReading() == 1234; }));
  // None of the short messages changed the reference, the mirrored frequency or the pre state.
  EXPECT_EQ(g_Normalize->Reference().adc, 0);
  EXPECT_EQ(g_Normalize->Mirrored().recFreq, 40.0);
  EXPECT_EQ(g_Normalize->PreState(), 0);
  PeerSync();
  EXPECT_TRUE(PeerCalls(cmd::REC_NORMALIZE_REFERENCE, from).empty());
  std::string out = log.Take();
  EXPECT_NE(out.find("normalisation table (101F) with 5 payload words, 6 needed"), std::string::npos);
  EXPECT_NE(out.find("detector reading (200E) with 1 payload words, 2 needed"), std::string::npos);
  EXPECT_NE(out.find("setting 1001 with 1 payload words; not mirrored"), std::string::npos);
  EXPECT_NE(out.find("reference state (1020) with 0 payload words, 1 needed"), std::string::npos);
}

class NormalizeRci : public NormalizeTest {
 protected:
  void SetUp() override {
    NormalizeTest::SetUp();
    L = luaL_newstate();
    luaL_openlibs(L);
    // Handlers read their arguments from the global RciArgs table.
    RunLuaChunk(L, "RciArgs = {}");
  }
  void TearDown() override {
    lua_close(L);
    NormalizeTest::TearDown();
  }
  // Runs a command's handler with the arguments given as a Lua list.
  int Run(const char* command, const char* args = "") {
    // Replaces RciArgs with the given list. An empty string leaves the handler with no arguments.
    RunLuaChunk(L, (std::string("RciArgs = {") + args + "}").c_str());
    // Searches the table, which ends at a null command, by exact name. It returns the handler's
    // result, which is 1 for the status queries that push a value.
    for (const RciTableEntry* row = g_NormalizeRciTable; row->command != nullptr; ++row)
      if (std::string(row->command) == command) return row->handler(L);
    ADD_FAILURE() << "no row " << command;
    return -1;
  }
  lua_State* L = nullptr;
};

TEST_F(NormalizeRci, StatusStateAndRecall) {
  std::vector<std::string> rows;
  for (const RciTableEntry* row = g_NormalizeRciTable; row->command != nullptr; ++row) rows.push_back(row->command);
  // The table's rows, in order.
  EXPECT_EQ(rows, (std::vector<std::string>{":normalize:pre:state", ":normalize:pre:status?", ":normalize:run:state",
                                            ":normalize:run:status?", ":normalize:recall"}));

  ASSERT_EQ(Run(":normalize:pre:status?"), 1);
  // The query pushes -1 before any run, and the pop keeps the Lua stack balanced.
  EXPECT_EQ(lua_tonumber(L, -1), -1.0) << "never run";
  lua_pop(L, 1);
  ASSERT_EQ(Run(":normalize:run:status?"), 1);
  EXPECT_EQ(lua_tonumber(L, -1), -1.0);
  lua_pop(L, 1);

  {
    ShowingLog log;
    // A missing argument is logged and the handler still returns 0. The run state remains 0.
    EXPECT_EQ(Run(":normalize:run:state"), 0);
    EXPECT_NE(log.Take().find(":normalize:run:state err: argument 1 missing or not a number"), std::string::npos);
  }
  EXPECT_EQ(g_Normalize->RunState(), 0);
  // An argument of 0 requests a stop even with no run in progress.
  EXPECT_EQ(Run(":normalize:run:state", "0"), 0);
  EXPECT_EQ(g_Normalize->RunState(), NORMALIZE::kStopRequested);

  // The recall reaches the database, whose reply goes to both processors: the
  // peer gets the table and, from the service, the reference.
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE, {23, 2, 812, Bits(-41.0f), Bits(-44.0f), 0, Bits(1.5f), Bits(-0.5f)}));
  // Makes sure the save has reached the database before the recall asks for it.
  PeerBarrier();
  size_t from = sim_->ReceivedCount();
  EXPECT_EQ(Run(":normalize:recall"), 0);
  auto table = sim_->WaitFor(cmd::REC_NORMALIZE_TABLE, 5000, from);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->Word(0), 812u);
  auto reference = sim_->WaitFor(cmd::REC_NORMALIZE_REFERENCE, 5000, from);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(reference->Word(0), Bits(-44.0f)) << "second average first";
  EXPECT_EQ(reference->Word(1), Bits(-41.0f));
  // The recall asks for table 23 with the table message 0x101F as the reply code.
  EXPECT_EQ(neighbours->CallsOf(cmd::DATABASE_RECALL), std::vector<Call>{I2(cmd::DATABASE_RECALL, 23, 0x101F)});
  // The recalled record reaches the service too: its ANT offset and adc replace the current ones.
  ASSERT_TRUE(Eventually([&] { return g_Normalize->Offsets().second == -0.5f; }));
  EXPECT_EQ(g_Normalize->Reference().adc, 812);
}

// --- the RSSI meter -------------------------------------------------------

class InternalMeter : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
  }
};

TEST_F(InternalMeter, KeepsTheNewestReadingAndOnePendingWait) {
  INTERNAL_METER meter(cmd::RSSI_READING, 0, 0x3FFFFFFF, 3, cmd::RSSI_READING);
  float r = 0.0f;
  // With no reading yet, a timed wait returns -1.
  EXPECT_EQ(meter.WaitReadingFor(50, &r), -1) << "nothing arrived yet";
  // Three readings of three words each arrive before any wait.
  for (float v : {-50.0f, -51.0f, -52.5f}) ASSERT_TRUE(sim_->Send(cmd::RSSI_READING, {Bits(v), 0, 0}));
  ASSERT_TRUE(Eventually([&] { return meter.LastReading() == -52.5f; }));
  std::this_thread::sleep_for(20ms);
  // A wait started after the readings returns the newest at once.
  EXPECT_EQ(meter.WaitReading(), -52.5f) << "a reading that came before the call counts";
  // Three readings satisfy only one wait, so the next timed wait finds nothing pending.
  EXPECT_EQ(meter.WaitReadingFor(50, &r), -1) << "three readings leave one wait satisfied";
  // A one-word reading is also accepted.
  ASSERT_TRUE(sim_->Send(cmd::RSSI_READING, {Bits(-49.0f)}));
  // A timed wait that gets a reading returns 0 and writes it through the pointer.
  EXPECT_EQ(meter.WaitReadingFor(5000, &r), 0);
  EXPECT_EQ(r, -49.0f);
}

}  // namespace
}  // namespace nmltest
