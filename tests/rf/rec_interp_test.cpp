// The receiver service: its messages from the peer and from other services,
// the messages it refuses, and the command table.
#include <cmath>
#include <limits>

#include "rci/rci_args.h"
#include "rec_fixture.h"

namespace rectest {
namespace {

class RecService : public RecTest {};

// TruncToInt32 drops the fraction toward zero, so -10.7 gives -10 and not -11; doubles beyond the
// int32 range pin to its limits, and NaN gives 0.
TEST_F(RecService, FloatToIntTruncatesAndSaturates) {
  const std::pair<double, int32_t> cases[] = {{-10.7, -10},
                                              {10.7, 10},
                                              {1e12, std::numeric_limits<int32_t>::max()},
                                              {-1e12, std::numeric_limits<int32_t>::min()},
                                              {std::nan(""), 0}};
  for (auto [in, out] : cases) EXPECT_EQ(TruncToInt32(in), out) << in;
}

// Each FromPeer returns only after Settle has seen the service handle the message, so the check
// that follows reads the state the message left behind.
TEST_F(RecService, SettingsFromThePeer) {
  FromPeer(cmd::REC_SET_FREQ, DoubleWords(146.52));
  EXPECT_DOUBLE_EQ(rec->TunedFreq(), 146.52);
  EXPECT_EQ(agc->RestartPending(), 1);
  FromPeer(rec::REC_SET_FREQ_OFFSET, DoubleWords(0.5));
  EXPECT_EQ(rec->FreqOffset(), 0.5);
  FromPeer(cmd::REC_DEBUG_STEPATTEN, {10});
  EXPECT_EQ(rec->StepAtten(), 10);
  FromPeer(cmd::REC_DEBUG_IFAMP, {0x10019});  // the low 16 bits: 25
  // A request of 25 lies between the 20 and 30 steps and is stored as 20, the step below it.
  EXPECT_EQ(rec->IfAmp(), 20);
  FromPeer(cmd::REC_SET_EXT_PAD, {Bits(-70.0f)});
  // -70 is below the pad's lower limit, so it is clamped to -63.
  EXPECT_EQ(rec->ExtPad(), -63.0f);
  FromPeer(cmd::REC_DEBUG_CAL_STATE, {3});
  // The state is kept as a flag: 3 reads back as 1.
  EXPECT_EQ(rec->CalState(), 1);
  FromPeer(cmd::REC_SET_NORMALIZE_OFFSETS, {Bits(1.0f), Bits(2.0f)});
  // Of the two offsets, the second is the one the ANT query returns.
  EXPECT_EQ(rec->NormalizeAnt(), 2.0f);
  FromPeer(cmd::REC_DEBUG_NORMALIZE_TR, {Bits(0.5f)});
  EXPECT_EQ(rec->DebugNormalizeTr(), 0.5f);
  // The words are the index, the frequency and the offset; the point goes into the table of the
  // current path.
  FromPeer(rec::REC_CAL_POINT_CAPTURE, {3, Bits(50.0f), Bits(1.5f)});
  EXPECT_EQ(rec->GetCalFreq(3), 50.0f);
  FromPeer(cmd::REC_AGC_SET_AMP_MODE, {2});
  EXPECT_EQ(g_AgcMode.load(), &g_AutoAgcPreampOn);
  FromPeer(rec::REC_AGC_MANUAL_TOS, {Bits(-20.9f)});
  // -20.9 truncates toward zero to -20, and a pending flag is raised so the new top of scale is
  // applied later.
  EXPECT_EQ(agc->ManualTos(), -20);
  EXPECT_EQ(agc->PendingTos(), 1);
  FromPeer(cmd::REC_AGC_STATE, {7});
  EXPECT_EQ(agc->get_state(), 1);
  // The pre-amplifier from the peer is applied without an echo.
  size_t mark = PeerMark();
  FromPeer(cmd::REC_SET_RF_AMP, {1});
  EXPECT_EQ(rec->RfAmp(), 1);
  // Counting from the mark leaves out earlier traffic, so an empty result means this message
  // caused no echo.
  EXPECT_TRUE(PeerCalls(cmd::REC_SET_RF_AMP, mark).empty());
}

TEST_F(RecService, PortMessageSetsPortsThenTheReceiver) {
  // Emptying the recorder first makes the later TakeOf return only what this port change sent.
  recorder->Take();
  FromPeer(cmd::REC_PORTS_SET_REC_PORT, {1});
  EXPECT_EQ(g_Ports->RecPort(), 1u);
  EXPECT_EQ(rec->Port(), 1u);
  EXPECT_EQ(agc->RestartPending(), 1);
  std::vector<Call> relay = recorder->TakeOf(cmd::SPI_REC_PORT_PROTECTION);
  // The relay goes to position 1 and then 2, and the vector comparison checks that order as well.
  EXPECT_EQ(relay, (std::vector<Call>{C(cmd::SPI_REC_PORT_PROTECTION, {1}), C(cmd::SPI_REC_PORT_PROTECTION, {2})}));
  // The top of scale is written as 0 minus 20, the loss that the receiver tests report as PortLoss
  // for the ANT path.
  EXPECT_EQ(agc->get_tos(), 0 - 20);
}

TEST_F(RecService, TopOfScaleRequestIsTruncatedTowardZero) {
  agc->set_amp_mode(1);
  agc->set_mode(0, 0);  // manual, pre-amplifier off, T/R (loss -20)
  size_t mark = PeerMark();
  FromPeer(cmd::REC_AGC_SET_TOS, {Bits(-10.7f)});
  // -10 gives x = -30: IF gain 30 (-11 would be off the table's grid).
  EXPECT_EQ(rec->IfAmp(), 30);
  EXPECT_EQ(agc->get_tos(), -10);
  // The echo carries the applied value as an integer, -10, not the raw float that was sent.
  EXPECT_EQ(PeerCalls(rec::REC_AGC_MANUAL_TOS, mark), std::vector<Call>{C(rec::REC_AGC_MANUAL_TOS, {-10})});
}

// Speed 1 gives a 20000 pause and speed 2 gives 60000. Speed 3 is refused: the pause stays
// unchanged and an error is logged. The capture starts after the first message, so it holds only
// the refusal.
TEST_F(RecService, SpeedSetsTheDetectorPauseOrIsRefused) {
  FromPeer(cmd::REC_AGC_SPEED, {1});
  EXPECT_EQ(agc->AvgSleep(), 20000u);
  LogCapture log(LOG_ERROR);
  FromPeer(cmd::REC_AGC_SPEED, {3});
  EXPECT_EQ(agc->AvgSleep(), 20000u);
  // The log line is matched literally, location tag included, so rewording the message breaks this
  // check.
  EXPECT_NE(log.Take().find("CmdTask:357 REC_AGC_SPEED: Error!!!\n"), std::string::npos);
  FromPeer(cmd::REC_AGC_SPEED, {2});
  EXPECT_EQ(agc->AvgSleep(), 60000u);
}

// The load asks for three tables. After each one is answered, a single response 33 with 0 follows.
// 0x100C is not a receiver table code, so it neither loads nor completes anything.
TEST_F(RecService, CalibrationRepliesLoadTheTables) {
  recorder->Take();
  FromPeer(cmd::REC_LOAD_CALS, {});
  EXPECT_EQ(recorder->TakeOf(cmd::DATABASE_RECALL).size(), 3u);
  std::vector<uint32_t> reply = {2, Bits(100.0f), Bits(1.0f), Bits(200.0f), Bits(3.0f)};
  FromPeer(rec::REC_CAL_ANT_DATA, reply);
  FromPeer(rec::REC_CAL_TR_DATA, reply);
  FromPeer(0x100C, reply);  // not a table of the receiver
  FromPeer(rec::REC_CAL_TR_AMP_DATA, reply);
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_33), std::vector<Call>{C(cmd::GENERAL_TRIG_RESPONSE_33, {0})});
  EXPECT_EQ(rec->GetCalSize(), 2);
  EXPECT_FALSE(RECEIVER::InitLoPending()) << "the completing table ran the synthesizer start-up";
  rec->SetFreq(150.0, 0);
  // The default path is T/R without the pre-amplifier. At 150 MHz the offset interpolates between
  // (100, 1) and (200, 3) to 2, and the correction is its negative, -2.
  EXPECT_FLOAT_EQ(static_cast<float>(Rci(":rec:debug:cal:val?")), -2.0f);
}

TEST_F(RecService, MalformedMessagesAreRefusedAndTheServiceKeepsServing) {
  LogCapture log(LOG_ERROR);
  // A table reply announcing more points than it carries loads what it carries.
  FromPeer(rec::REC_CAL_TR_AMP_DATA, {200, Bits(100.0f), Bits(1.0f), Bits(200.0f), Bits(3.0f)});
  // 200 points are announced but only two pairs are carried, so only those two are loaded.
  EXPECT_EQ(rec->LoadedCount(RECEIVER::kCalTrAmp), 2);
  EXPECT_EQ(rec->GetCalSize(), 2);
  // Short payloads.
  rec->SetNormalizeOffsets(7.0f, 8.0f);
  FromPeer(rec::REC_NORMALIZE_CURRENT_DATA, {1, Bits(1.0f), Bits(2.0f)});
  FromPeer(rec::REC_NORMALIZE_FACTORY_DATA, {Bits(1.0f)});
  FromPeer(cmd::REC_SET_NORMALIZE_OFFSETS, {Bits(1.0f)});
  FromPeer(rec::REC_CAL_POINT_CAPTURE, {3, Bits(50.0f)});
  // None of the four short messages changes state: the offsets set just before remain 7 and 8.
  EXPECT_EQ(rec->NormalizeTr(), 7.0f);
  EXPECT_EQ(rec->NormalizeAnt(), 8.0f);
  EXPECT_EQ(rec->DebugNormalizeTr(), 0.0f);
  EXPECT_NE(rec->GetCalFreq(3), 50.0f);
  // An RF version text that does not end within the message.
  agc->set_rf_version("0x4");
  FromPeer(cmd::SETUP_SET_RF_VERSION, {0x30783520u});  // "0x5 " and no NUL
  // The version stays at the 4 set before, because the unterminated text is refused.
  EXPECT_EQ(agc->RfVersion(), 4);
  std::string text = log.Take();
  // 0x101F needs two rows of an index and two floats, six words in all, as the full message below
  // shows; three were sent.
  EXPECT_NE(text.find("REC_INTERP::CmdTask 101F with 3 payload words, 6 needed; ignored"), std::string::npos);
  EXPECT_NE(text.find("does not end within the message"), std::string::npos);
  // Still serving.
  ASSERT_TRUE(sim_->SendText(cmd::SETUP_SET_RF_VERSION, {}, "0x6"));
  Settle();
  EXPECT_EQ(agc->RfVersion(), 6);
  FromPeer(rec::REC_NORMALIZE_CURRENT_DATA, {1, Bits(1.0f), Bits(2.0f), 2, Bits(-1.0f), Bits(0.5f)});
  EXPECT_EQ(rec->NormalizeTr(), -1.0f);
}

TEST_F(RecService, NormalisationRepliesAnswerTheSequencer) {
  recorder->Take();
  // The recalls ask for table 23 into code 0x101F, then table 22 into code 0x101A, in that order.
  FromPeer(cmd::REC_LOAD_NORMALIZE, {});
  EXPECT_EQ(recorder->TakeOf(cmd::DATABASE_RECALL),
            (std::vector<Call>{C(cmd::DATABASE_RECALL, {23, 0x101F}), C(cmd::DATABASE_RECALL, {22, 0x101A})}));
  FromPeer(rec::REC_NORMALIZE_FACTORY_DATA, {Bits(0.25f), Bits(-0.75f)});
  // The second float of the factory reply is the ANT value.
  EXPECT_EQ(rec->DebugNormalizeAnt(), -0.75f);
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_4B), std::vector<Call>{C(cmd::GENERAL_TRIG_RESPONSE_4B, {0})});
}

TEST_F(RecService, CommandTableRowsAndQueries) {
  int rows = 0;
  for (const RciTableEntry* e = g_RecRciTable; e->command != nullptr; ++e) ++rows;
  // The row count stops at the first null command. Rows 18/8 and 37/4 share handlers, so inserting
  // or reordering rows breaks these index checks.
  EXPECT_EQ(rows, 58);
  EXPECT_EQ(g_RecRciTable[18].handler, g_RecRciTable[8].handler) << ":rec:debug:stepatten? and :rec:atten?";
  EXPECT_EQ(g_RecRciTable[37].handler, g_RecRciTable[4].handler) << ":rec:debug:ant:sw and :rec:port:protection";

  Rci(":rec:debug:stepatten", {20});
  EXPECT_EQ(Rci(":rec:atten?"), 20.0);
  // Only the low 16 bits are kept: 45, which is then stored on the 40 step.
  Rci(":rec:debug:ifamp", {65536 + 45});
  EXPECT_EQ(Rci(":rec:debug:ifamp?"), 40.0);
  // 65526 in 16 bits reads back as -10 when taken as signed.
  Rci(":rec:debug:trloss", {65536 - 10});  // as a signed 16-bit value
  EXPECT_EQ(Rci(":rec:debug:trloss?"), -10.0);
  Rci(":rec:debug:cal:size", {500});
  // 500 exceeds the table capacity and is clamped to 128.
  EXPECT_EQ(Rci(":rec:debug:cal:size?"), 128.0);
  Rci(":rec:debug:cal:capture", {2, 150.5, -1.25});
  EXPECT_EQ(Rci(":rec:debug:cal:freq?", {2}), 150.5);
  EXPECT_EQ(Rci(":rec:debug:cal:offset?", {2}), -1.25);
  Rci(":agc:debug:avg:size", {4});
  EXPECT_EQ(Rci(":agc:debug:avg:size?"), 4.0);
  Rci(":agc:debug:updaterate", {5000});
  EXPECT_EQ(Rci(":agc:debug:updaterate?"), 5000.0);
  Rci(":agc:tos", {-30});
  EXPECT_EQ(agc->ManualTos(), -30);
  // The report query pushes no result, so Rci returns NaN.
  EXPECT_TRUE(std::isnan(Rci(":agc:debug:report?")));
  Rci(":agc:state", {5});
  EXPECT_EQ(Rci(":agc:state?"), 1.0);

  // :rec:port sets the receiver directly and posts the port to the peer. PORTS is updated only
  // after that round trip, so it is polled with Eventually.
  size_t mark = PeerMark();
  Rci(":rec:port", {1});
  EXPECT_EQ(rec->Port(), 1u);
  EXPECT_EQ(PeerCalls(cmd::REC_PORTS_SET_REC_PORT, mark), std::vector<Call>{C(cmd::REC_PORTS_SET_REC_PORT, {1})});
  ASSERT_TRUE(Eventually([&] { return g_Ports->RecPort() == 1u; }));
  EXPECT_EQ(Rci(":rec:port?"), 1.0);

  detector->SetSteady(-2);
  // The detector returns -2 as the bits 0xFFFFFFFE, and the query reports them unsigned.
  EXPECT_EQ(Rci(":agc:debug:inputlvldetect?"), 4294967294.0);
}

}  // namespace
}  // namespace rectest
