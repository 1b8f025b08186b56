// The gain control: detector readings, top of scale, mode choice, the
// pre-amplifier mode, the RF version, the scan, its threads; and the five
// strategies.
#include <cmath>

#include "rec_fixture.h"
#include "rf/if_hooks.h"

namespace rectest {
namespace {

class Agc : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    agc->set_state(1);  // readings run only while the state is on (the thread is parked)
  }
  // One reading of the detector as the AGC thread takes it.
  int32_t Reading() {
    std::lock_guard<FairMutex> hold(agc->Mutex());
    agc->average_input_level();
    return agc->Average();
  }
  // One pass of the current strategy with the detector at `level`.
  void Pass(int32_t level) {
    detector->SetSteady(level);
    std::lock_guard<FairMutex> hold(agc->Mutex());
    agc->average_input_level();
    g_AgcMode.load()->agc_adjust();
  }
  void SetReceiver(int atten, uint32_t ifGain, int amp, uint32_t port) {
    rec->SetPort(port);
    rec->SetStepAtten(atten);
    rec->SetIfAmp(ifGain);
    int on = amp;
    rec->SetRfAmp(&on);
  }
};

TEST_F(Agc, TrimmedMeanDropsTheFirstHighestAndLowest) {
  detector->Push({5, 9, 9, 1, 7, 7, 7, 1, 3, 9});
  detector->SetSteady(555);
  EXPECT_EQ(Reading(), 6);
  // With two samples (or the trimmed mean off) the reading is one further read.
  ASSERT_EQ(agc->set_avg_size(2), 0);
  detector->Push({100, 200});
  EXPECT_EQ(Reading(), 555);
  ASSERT_EQ(agc->set_avg_size(3), 0);
  agc->set_avg_state(0);
  detector->Push({100, 200, 300});
  EXPECT_EQ(Reading(), 555);
  agc->set_avg_state(1);
  detector->Push({-5, -1, -3});  // negative levels: no sample reaches the maximum of 0
  EXPECT_EQ(Reading(), (-1 + -3) / 2);
  ASSERT_EQ(agc->set_avg_size(0), 0);
  EXPECT_EQ(agc->AvgSize(), 1);
}

TEST_F(Agc, AReadingStopsWhenTheStateGoesOff) {
  detector->SetSteady(1000);
  EXPECT_EQ(Reading(), 1000);
  agc->set_state(0);
  EXPECT_EQ(agc->State(), 2);
  const int before = detector->Reads();
  detector->SetSteady(3000);
  EXPECT_EQ(Reading(), 1000);
  EXPECT_EQ(detector->Reads(), before);
}

TEST_F(Agc, TopOfScaleByPort) {
  SetReceiver(0, 50, 1, 0);
  EXPECT_EQ(agc->get_tos(), -50);
  rec->SetPort(1);
  EXPECT_EQ(agc->get_tos(), -90);
  SetReceiver(30, 0, 0, 0);
  EXPECT_EQ(agc->get_tos(), 50);
  rec->SetPort(1);
  EXPECT_EQ(agc->get_tos(), 10);
}

TEST_F(Agc, ModeChoiceAndItsRefusals) {
  struct Case {
    int autoMode, amp;
    AGC_MODE* expected;
  };
  const Case cases[] = {{1, 0, &g_AutoAgcPreampAuto},   {1, 1, &g_AutoAgcPreampOff},  {1, 2, &g_AutoAgcPreampOn},
                        {1, 7, &g_AutoAgcPreampOn},     {0, 1, &g_ManualAgcPreampOff}, {0, 2, &g_ManualAgcPreampOn},
                        {0, 0, &g_ManualAgcPreampOn},   {0, 9, &g_ManualAgcPreampOn}};
  for (const Case& c : cases) {
    agc->set_amp_mode(c.amp);
    agc->set_mode(c.autoMode, 0);
    EXPECT_EQ(g_AgcMode.load(), c.expected) << c.autoMode << "/" << c.amp;
  }
  // A kept strategy is still reset.
  agc->set_mode(1, 0);
  agc->set_amp_mode(1);
  g_AutoAgcPreampOff.SetState(3);
  agc->set_amp_mode(5);
  EXPECT_EQ(g_AgcMode.load(), &g_AutoAgcPreampOff);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 0);
  size_t mark = PeerMark();
  agc->set_mode(0, 1);
  EXPECT_EQ(PeerCalls(cmd::REC_AGC_SET_MODE, mark), std::vector<Call>{C(cmd::REC_AGC_SET_MODE, {0})});
}

TEST_F(Agc, PreAmplifierModeRefusedWhereTheHardwareForbidsIt) {
  fpga->Preset(fpga_reg::kControl, 0xA0000000u);  // MF I/O revision 10
  agc->set_rf_version("0x2");
  agc->set_amp_mode(1);
  size_t mark = PeerMark();
  agc->set_rfamp_mode(2);
  agc->set_rfamp_mode(0);
  EXPECT_EQ(agc->AmpMode(), 1);
  EXPECT_TRUE(PeerCalls(cmd::REC_AGC_SET_AMP_MODE, mark).empty());
  agc->set_rfamp_mode(1);
  rec->SetPort(1);  // ANT: allowed
  agc->set_rfamp_mode(2);
  EXPECT_EQ(agc->AmpMode(), 2);
  EXPECT_EQ(g_AgcMode.load(), &g_AutoAgcPreampOn);
  EXPECT_EQ(PeerCalls(cmd::REC_AGC_SET_AMP_MODE, mark),
            (std::vector<Call>{C(cmd::REC_AGC_SET_AMP_MODE, {1}), C(cmd::REC_AGC_SET_AMP_MODE, {2})}));
  // RF version 1 allows it on T/R too.
  rec->SetPort(0);
  agc->set_rf_version("0x1");
  agc->set_rfamp_mode(0);
  EXPECT_EQ(agc->AmpMode(), 0);
}

TEST_F(Agc, RfVersionTextForm) {
  const std::pair<const char*, int> cases[] = {{"0x3", 3}, {"0x12", 3}, {"3", 3}, {"0xA", 0}, {"1x5", 0}, {"0x7", 7}};
  for (auto [text, version] : cases) {
    agc->set_rf_version(text);
    EXPECT_EQ(agc->RfVersion(), version) << text;
  }
}

std::vector<double> g_tuned;
void RecordTuning(double) { g_tuned.push_back(g_Receiver.load()->TunedFreq()); }

std::vector<double> Doubles(const std::vector<Call>& calls) {
  std::vector<double> out;
  for (const Call& c : calls) {
    uint64_t b = (static_cast<uint64_t>(c.words.at(0)) << 32) | c.words.at(1);
    double d;
    std::memcpy(&d, &b, 8);
    out.push_back(d);
  }
  return out;
}

TEST_F(Agc, ScanStepsReportsAndFindsThePeak) {
  rec::SetDemodIfHook(&RecordTuning);
  g_tuned.clear();
  agc->SetScanTiming(0, 0, 0, 2);
  rec->SetIfBw(1);
  agc->set_amp_mode(1);
  size_t mark = PeerMark();
  double peak = -1.0;
  EXPECT_EQ(agc->scan(&peak, 1.5, 1500.0), -1);
  EXPECT_EQ(peak, -1.0);
  // The first tuning at 2.5, then every step from 2.5 to 999.5.
  ASSERT_EQ(g_tuned.size(), 1u + 998u);
  EXPECT_EQ(g_tuned[0], 2.5);
  EXPECT_EQ(g_tuned[1], 2.5);
  EXPECT_EQ(g_tuned[2], 3.5);
  EXPECT_EQ(g_tuned.back(), 999.5);
  std::vector<double> reports = Doubles(PeerCalls(rec::REC_SCAN_FREQ, mark));
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0], 2.5);
  EXPECT_EQ(reports[1], 13.5);
  EXPECT_EQ(reports[2], 24.5);
  EXPECT_EQ(rec->IfBw(), 1u);
  EXPECT_EQ(agc->AmpMode(), 1);

  // A short range: tuned to 2.5 first, then one measurement at 1.9.
  g_tuned.clear();
  detector->SetSteady(150);
  EXPECT_EQ(agc->scan(&peak, 2.0, 2.4), 0);
  EXPECT_EQ(g_tuned, (std::vector<double>{2.5, 1.9}));
  EXPECT_DOUBLE_EQ(peak, 1.9);
  rec::SetDemodIfHook(nullptr);
}

TEST_F(Agc, ScanKeepsTheStrongestLevelAboveOneHundred) {
  agc->SetScanTiming(0, 0, 0, 2);
  // Steps 10.5, 11.5, 12.5 (start 10, stop 13): two samples each.
  detector->Push({90, 110, 300, 302, 200, 200});
  double peak = 0.0;
  EXPECT_EQ(agc->scan(&peak, 10.0, 13.0), 0);
  EXPECT_DOUBLE_EQ(peak, 11.5);
}

TEST_F(Agc, LevelToDeltaAroundTheWindow) {
  const std::pair<int32_t, int> cases[] = {{3055, 10}, {3054, 9}, {200, -15}, {201, -14}, {1000, 0},
                                           {150, -15}, {0, -18},  {2147483647, 10450037}};
  for (auto [level, delta] : cases) EXPECT_EQ(AgcLevelDelta(level), delta) << level;
}

TEST_F(Agc, AutomaticStateMachineStepsTheAttenuator) {
  g_AgcMode.store(&g_AutoAgcPreampOff);
  g_AutoAgcPreampOff.ResetStateMachine();
  Pass(1000);  // state 0: 30 dB, no gain
  EXPECT_EQ(rec->StepAtten(), 30);
  EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), -30);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 1);
  Pass(1000);  // in the window: reference 50 dBm on T/R
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 1);
  EXPECT_EQ(g_AutoAgcPreampOff.ReferenceEstimate(), 50);
  Pass(150);  // too little
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 4);
  Pass(150);
  EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), -20);
  EXPECT_EQ(rec->StepAtten(), 20);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 2);
  Pass(3055);  // too much: back up
  Pass(3055);
  EXPECT_EQ(rec->StepAtten(), 30);
  EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), -30);
  // At -30 with the attenuation all in there is no step down to take: the
  // machine goes to 2 without asking the receiver for 40 dB or the strategy
  // for a gain of -40, both of which would be refused with a print at every
  // pass while the signal stays too strong.
  LogCapture log(LOG_TRACE | LOG_ERROR);
  for (int i = 0; i < 5; ++i) {
    Pass(5000);
    Pass(5000);
    EXPECT_EQ(rec->StepAtten(), 30);
    EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), -30);
    EXPECT_EQ(g_AutoAgcPreampOff.State(), 2);
  }
  EXPECT_EQ(log.Take(), "");
}

TEST_F(Agc, GainAboveTheAttenuatorUsesTheIfAmplifier) {
  SetReceiver(0, 50, 0, 0);
  g_AgcMode.store(&g_AutoAgcPreampOff);
  g_AutoAgcPreampOff.SetGain(50);
  g_AutoAgcPreampOff.SetState(4);
  {
    LogCapture log(LOG_TRACE | LOG_ERROR);
    Pass(100);
    // No signal at the top of the range: the machine keeps asking for more,
    // never for an IF gain the amplifier refuses.
    for (int i = 0; i < 20; ++i) Pass(100);
    const std::string text = log.Take();
    EXPECT_NE(text.find("AUTO_AGC_PREAMP_OFF::agc_adjust Maximium RecGain: 50\n"), std::string::npos);
    EXPECT_EQ(text.find("SetIF_AMP"), std::string::npos) << text;
  }
  EXPECT_EQ(rec->IfAmp(), 50);
  EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), 50);
  // Below the top the last step is still taken (the IF gain lags the count).
  SetReceiver(0, 40, 0, 0);
  g_AutoAgcPreampOff.SetState(4);
  Pass(100);
  EXPECT_EQ(rec->IfAmp(), 50);

  // The pre-amplifier-auto strategy turns the pre-amplifier on instead.
  g_AgcMode.store(&g_AutoAgcPreampAuto);
  g_AutoAgcPreampAuto.SetGain(50);
  g_AutoAgcPreampAuto.SetState(4);
  size_t mark = PeerMark();
  Pass(100);
  EXPECT_EQ(rec->RfAmp(), 1);
  EXPECT_EQ(rec->IfAmp(), 40);
  EXPECT_EQ(g_AutoAgcPreampAuto.GetGain(), 50);
  EXPECT_EQ(g_AutoAgcPreampAuto.GetIF_AMP(), 60);
  EXPECT_EQ(PeerCalls(cmd::REC_SET_RF_AMP, mark), std::vector<Call>{C(cmd::REC_SET_RF_AMP, {1})});
  // Steps down subtract 10 from both counts.
  g_AutoAgcPreampAuto.SetState(3);
  Pass(4000);
  EXPECT_EQ(g_AutoAgcPreampAuto.GetGain(), 40);
  EXPECT_EQ(rec->IfAmp(), 30);
  EXPECT_EQ(rec->RfAmp(), 1);
}

TEST_F(Agc, CompressionStepsAndTheHoldAfterIt) {
  g_AgcMode.store(&g_AutoAgcPreampOff);
  struct Case {
    AUTO_AGC_MODE* mode;
    int atten, amp;
    int attenAfter, ampAfter, compState;
  };
  const Case cases[] = {
      {&g_AutoAgcPreampOff, 0, 0, 10, 0, 1},  {&g_AutoAgcPreampOff, 10, 0, 20, 0, 1},
      {&g_AutoAgcPreampOff, 20, 0, 30, 0, 1}, {&g_AutoAgcPreampOff, 30, 0, 30, 0, 1},
      {&g_AutoAgcPreampAuto, 10, 1, 10, 0, 1}, {&g_AutoAgcPreampAuto, 10, 0, 20, 0, 1},
      {&g_AutoAgcPreampOn, 30, 1, 30, 0, 1},   {&g_AutoAgcPreampOn, 10, 1, 20, 1, 1},
  };
  for (const Case& c : cases) {
    SetReceiver(c.atten, 0, c.amp, 0);
    c.mode->SetCompState(0);
    c.mode->SetState(4);
    size_t mark = PeerMark();
    c.mode->agc_compression_adjust(0);
    EXPECT_EQ(rec->StepAtten(), c.attenAfter) << c.mode->Profile().name << " " << c.atten;
    EXPECT_EQ(rec->RfAmp(), c.ampAfter) << c.mode->Profile().name << " " << c.atten;
    EXPECT_EQ(c.mode->GetCompState(), c.compState);
    EXPECT_EQ(c.mode->State(), 1);
    std::vector<Call> texts = PeerCalls(cmd::REC_AGC_ADJUST, mark);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].words.at(0), 0x436F6D70u) << "Compression.";
  }
  // After a compression step, too little signal at -20 only sets the gain to 0.
  SetReceiver(20, 0, 0, 0);
  g_AutoAgcPreampOff.SetCompState(1);
  g_AutoAgcPreampOff.SetGain(-20);
  g_AutoAgcPreampOff.SetState(4);
  Pass(100);
  EXPECT_EQ(g_AutoAgcPreampOff.GetGain(), 0);
  EXPECT_EQ(rec->StepAtten(), 20);
  // Measured in the window with CompState 1: hold (5); a move of more than
  // 20 dB from the reference restarts the machine.
  Pass(1000);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 5);
  Pass(1000);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 1);
  Pass(1000);  // reference taken at the current estimate
  g_AutoAgcPreampOff.SetState(2);
  rec->SetStepAtten(0);  // the top of scale drops by 20 dB ...
  rec->SetIfAmp(10);     // ... and 10 more
  Pass(1000);
  Pass(1000);
  EXPECT_EQ(g_AutoAgcPreampOff.State(), 0);
}

TEST_F(Agc, ManualTopOfScaleTables) {
  // Pre-amplifier off, ANT (loss 20): -5 gives x = 15, in range but off the grid.
  SetReceiver(20, 10, 1, 1);
  size_t mark = PeerMark();
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(g_ManualAgcPreampOff.SetTos(-5, 1), 0);
  EXPECT_EQ(rec->RfAmp(), 0);
  EXPECT_EQ(rec->StepAtten(), 20);
  EXPECT_EQ(rec->IfAmp(), 10);
  const int tos = agc->get_tos();
  EXPECT_EQ(tos, -10);
  EXPECT_NE(log.Take().find("MANUAL_AGC_PREAMP_OFF::SetTos tos: 15 new tos:-10 Error\n"), std::string::npos);
  EXPECT_EQ(PeerCalls(rec::ANALYZER_TOS_RANGE, mark),
            (std::vector<Call>{{rec::ANALYZER_TOS_RANGE, {Bits(-10.0f), Bits(10.0f), Bits(-70.0f), Bits(0.0f)}}}));
  EXPECT_EQ(PeerCalls(rec::REC_AGC_MANUAL_TOS, mark), std::vector<Call>{C(rec::REC_AGC_MANUAL_TOS, {-10})});

  // Pre-amplifier on, ANT: -90 gives x = -70: 0 dB, IF 50, pre-amplifier on.
  EXPECT_EQ(g_ManualAgcPreampOn.SetTos(-90, 0), 0);
  EXPECT_EQ(rec->StepAtten(), 0);
  EXPECT_EQ(rec->IfAmp(), 50);
  EXPECT_EQ(rec->RfAmp(), 1);
  EXPECT_EQ(agc->get_tos(), -90);

  // The whole pre-amplifier-off table on T/R (loss -20): x = t - 20.
  rec->SetPort(0);
  struct Row {
    int tos, atten;
    uint32_t ifGain;
  };
  const Row rows[] = {{-30, 0, 50}, {-10, 0, 30}, {20, 0, 0}, {30, 10, 0}, {50, 30, 0}, {90, 30, 0}, {-60, 0, 50}};
  for (const Row& r : rows) {
    g_ManualAgcPreampOff.SetTos(r.tos, 0);
    EXPECT_EQ(rec->StepAtten(), r.atten) << r.tos;
    EXPECT_EQ(rec->IfAmp(), r.ifGain) << r.tos;
    EXPECT_EQ(rec->RfAmp(), 0);
  }
}

TEST_F(Agc, ManualModeAppliesThePendingTopOfScaleOnItsPass) {
  agc->set_amp_mode(1);
  agc->set_mode(0, 0);
  ASSERT_EQ(g_AgcMode.load(), &g_ManualAgcPreampOff);
  EXPECT_EQ(rec->IfAmp(), 20);  // the manual top of scale of 0 dBm, applied at the switch
  agc->set_manual_tos(10);       // T/R: x = -10: IF 10, at the next pass
  EXPECT_EQ(rec->IfAmp(), 20);
  size_t mark = PeerMark();
  Pass(0);
  EXPECT_EQ(agc->PendingTos(), 0);
  EXPECT_EQ(rec->IfAmp(), 10);
  EXPECT_EQ(agc->get_tos(), 10);
  EXPECT_EQ(PeerCalls(rec::REC_AGC_MANUAL_TOS, mark), std::vector<Call>{C(rec::REC_AGC_MANUAL_TOS, {10})});
  Pass(0);  // nothing pending: nothing sent
  EXPECT_EQ(PeerCalls(rec::REC_AGC_MANUAL_TOS, mark).size(), 1u);
}

// The AGC's two threads (label tsan).
class AgcTsan : public Agc {};

TEST_F(AgcTsan, ThreadRunsWhileOnAndAnyNonZeroStateCountsAsOn) {
  agc->set_state(0);
  detector->SetSteady(2000);
  thread_control_state(GATE_AGC_THREAD, 1);
  agc->set_state(5);
  EXPECT_EQ(agc->get_state(), 1);
  ASSERT_TRUE(Eventually([&] { return agc->Average() == 2000; }));
  agc->set_state(0);
  EXPECT_EQ(agc->get_state(), 0);
}

TEST_F(AgcTsan, CompressionThreadHoldsOffTheAdjustmentsUntilTheEpisodeEnds) {
  g_AgcMode.store(&g_AutoAgcPreampOff);
  SetReceiver(0, 0, 0, 0);
  thread_control_state(GATE_AGC_COMPRESSION, 1);
  size_t mark = PeerMark();
  agc->set_rx_comp(0);
  ASSERT_TRUE(Eventually([&] { return rec->StepAtten() == 10; }));
  agc->set_rx_comp(0);  // still compressed: one more step
  ASSERT_TRUE(Eventually([&] { return rec->StepAtten() == 20; }));
  EXPECT_FALSE(agc->Mutex().try_lock()) << "automatic mode holds the AGC mutex for the episode";
  agc->set_rx_comp(1);
  ASSERT_TRUE(Eventually([&] {
    if (!agc->Mutex().try_lock()) return false;
    agc->Mutex().unlock();
    return true;
  }));
  std::vector<Call> texts = PeerCalls(cmd::REC_AGC_ADJUST, mark);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2].words.at(0), 0u) << "the episode's end clears the status text";
  // A restart ends an episode in progress.
  agc->set_rx_comp(0);
  ASSERT_TRUE(Eventually([&] { return rec->StepAtten() == 30; }));
  agc->restart();
  EXPECT_EQ(agc->CompressionIdle(), 1);
  EXPECT_EQ(agc->RestartPending(), 1);
  ASSERT_TRUE(Eventually([&] { return PeerCalls(cmd::REC_AGC_ADJUST, mark).size() == 5u; }));
}

}  // namespace
}  // namespace rectest
