// The receiver worker: tuning, gain settings, power and synthesizer start-up,
// calibration tables and level correction, normalisation.
#include <cmath>

#include "rec_fixture.h"
#include "rf/if_hooks.h"

namespace rectest {
namespace {

class Receiver : public RecTest {};

// The hooks take plain function pointers, so the IFs they receive collect in a global, which each
// test clears before use.
std::vector<double> g_ifs;
void RecordIf(double mhz) { g_ifs.push_back(mhz); }

TEST_F(Receiver, IfAmplifierStepsAndCodes) {
  struct Case {
    uint32_t request;
    int result;
    uint16_t stored;
    int32_t code;  // -1: nothing sent
  };
  // Requests fall to the 10 dB step below them (9→0, 25→20, 59→50). 60 and above are refused with
  // -1 and send nothing, and so is -10, which is huge as unsigned. A request of 0 still sends its
  // code. Codes are compared exactly per step.
  const Case cases[] = {{0, 0, 0, 0},    {9, 0, 0, 0},      {10, 0, 10, 8},    {25, 0, 20, 1},
                        {39, 0, 30, 9},  {45, 0, 40, 3},    {59, 0, 50, 11},   {60, -1, 50, -1},
                        {static_cast<uint32_t>(-10), -1, 50, -1}};
  // Emptying the recorder makes each Take in the loop hold only the messages of that one request.
  recorder->Take();
  for (const Case& c : cases) {
    EXPECT_EQ(rec->SetIfAmp(c.request), c.result) << c.request;
    EXPECT_EQ(rec->IfAmp(), c.stored) << c.request;
    std::vector<Call> sent = recorder->Take();
    if (c.code < 0)
      EXPECT_TRUE(sent.empty()) << c.request;
    else
      EXPECT_EQ(sent, std::vector<Call>{C(rec::SPI_REC_IF_AMP, {c.code})}) << c.request;
  }
}

TEST_F(Receiver, StepAttenuatorRefusesOutsideItsRange) {
  ASSERT_EQ(rec->SetStepAtten(20), 0);
  EXPECT_EQ(recorder->TakeOf(cmd::SPI_REC_STEP_ATTEN), std::vector<Call>{C(cmd::SPI_REC_STEP_ATTEN, {20})});
  LogCapture log(LOG_ERROR);
  // Each direction has its own return: -2 above 30 and -1 below 0. Neither changes the stored 20.
  EXPECT_EQ(rec->SetStepAtten(31), -2);
  EXPECT_EQ(rec->SetStepAtten(-1), -1);
  EXPECT_EQ(rec->StepAtten(), 20);
  EXPECT_TRUE(recorder->TakeOf(cmd::SPI_REC_STEP_ATTEN).empty());
  std::string text = log.Take();
  EXPECT_NE(text.find("SetStepAtten Err (atten > 30) atten: 31\n"), std::string::npos);
  // Matched literally, spelling included.
  EXPECT_NE(text.find("SetStepAtten Err Negitive atten: -1\n"), std::string::npos);
}

TEST_F(Receiver, ExternalPadIsClampedAndSmallValuesAreZero) {
  // Magnitudes up to 0.01 become 0 (both 0.005 and -0.01), values clamp to -63..50, and NaN
  // becomes 0.
  const std::pair<float, float> cases[] = {{0.005f, 0.0f}, {-0.01f, 0.0f}, {100.0f, 50.0f},
                                           {-70.0f, -63.0f}, {12.5f, 12.5f}, {NAN, 0.0f}};
  for (auto [in, out] : cases) {
    rec->SetExtPad(in);
    EXPECT_EQ(rec->ExtPad(), out) << in;
  }
  size_t mark = PeerMark();
  rec->PostExtPad(80.0f);
  // PostExtPad clamps before posting: 80 reaches the peer as 50.
  EXPECT_EQ(PeerCalls(cmd::REC_SET_EXT_PAD, mark), (std::vector<Call>{{cmd::REC_SET_EXT_PAD, {Bits(50.0f)}}}));
}

TEST_F(Receiver, TuningWritesTheSynthesizerAndHandsTheIfOn) {
  g_ifs.clear();
  rec::SetDemodIfHook(&RecordIf);
  rec::SetAnalyzerIfHook(&RecordIf);
  ASSERT_EQ(rec->SetFreq(146.52, 0), 0);
  // The hooks are cleared straight after tuning, so later tuning in this or other tests cannot
  // append to g_ifs.
  rec::SetDemodIfHook(nullptr);
  rec::SetAnalyzerIfHook(nullptr);
  EXPECT_DOUBLE_EQ(rec->LoFreq(), 146.5);
  // The LO lands on 146.5. The 0.02 MHz left over shows up as the IF frequency, and 12.98 is what
  // the hooks receive.
  EXPECT_NEAR(rec->ResidualIf(), 12.98, 1e-9);
  EXPECT_NEAR(rec->GetIfFreq(), 0.02f, 1e-5);
  ASSERT_EQ(g_ifs.size(), 2u);
  EXPECT_NEAR(g_ifs[0], 12.98, 1e-9);
  // (146.5 + 1403) / 20 = 77.475: INT 77, FRAC 19 of 40; R word 1, R 4, modulus 40, below 500 MHz.
  EXPECT_EQ(spiModel->SynthLatch(1, 0), (77u << 14) | (19u << 2));
  EXPECT_EQ(spiModel->SynthLatch(1, 1), (1u << 20) | (4u << 14) | (40u << 2) | 1u);
  ASSERT_EQ(rec->SetFreq(600.0, 0), 0);
  // At 600 MHz the second latch differs only by bit 18, which stays clear below 500 MHz.
  EXPECT_EQ(spiModel->SynthLatch(1, 1), (1u << 20) | (1u << 18) | (4u << 14) | (40u << 2) | 1u);
}

TEST_F(Receiver, AnLoOutOfRangeKeepsTheIfAndTheHardware) {
  ASSERT_EQ(rec->SetFreq(100.0, 0), 0);
  const uint32_t latch = spiModel->SynthLatch(1, 0);
  const double residual = rec->ResidualIf();
  // 1200 MHz returns 1. The tuned frequency is still stored, but the residual IF and the
  // synthesizer latch keep their 100 MHz values.
  EXPECT_EQ(rec->SetFreq(1200.0, 0), 1);
  EXPECT_DOUBLE_EQ(rec->TunedFreq(), 1200.0);
  EXPECT_DOUBLE_EQ(rec->ResidualIf(), residual);
  EXPECT_EQ(spiModel->SynthLatch(1, 0), latch);
}

TEST_F(Receiver, IfBandwidthFollowsTheTunedFrequencyUnlessKept) {
  rec->SetFreq(50.0, 0);  // first tuning: one-time start-up, bandwidth 1
  recorder->Take();
  // The threshold is 10 MHz: 9.999 selects bandwidth 0 and 10.0 selects 1. A message goes out only
  // when the selection changes.
  rec->SetFreq(9.999, 0);
  EXPECT_EQ(rec->IfBw(), 0u);
  EXPECT_EQ(recorder->TakeOf(rec::SPI_REC_IF_BW), std::vector<Call>{C(rec::SPI_REC_IF_BW, {0})});
  rec->SetFreq(5.0, 0);  // the same selection: nothing sent
  EXPECT_TRUE(recorder->TakeOf(rec::SPI_REC_IF_BW).empty());
  // A second argument of 1 keeps the current bandwidth, so 10 MHz leaves it at 0 until it is tuned
  // again with 0.
  rec->SetFreq(10.0, 1);  // kept
  EXPECT_EQ(rec->IfBw(), 0u);
  rec->SetFreq(10.0, 0);
  EXPECT_EQ(rec->IfBw(), 1u);
  EXPECT_EQ(recorder->TakeOf(rec::SPI_REC_IF_BW), std::vector<Call>{C(rec::SPI_REC_IF_BW, {1})});
}

TEST_F(Receiver, PreAmplifierIsSentOnlyWhenItChanges) {
  int on = 5;
  rec->SetRfAmp(&on);
  // Any nonzero request is written back into the caller's int as 1.
  EXPECT_EQ(on, 1);
  EXPECT_EQ(rec->RfAmp(), 1);
  on = 7;
  rec->SetRfAmp(&on);
  // Only one SPI message covers both calls: the second request also normalises to 1, which is
  // unchanged.
  EXPECT_EQ(recorder->TakeOf(cmd::SPI_REC_RF_AMP), std::vector<Call>{C(cmd::SPI_REC_RF_AMP, {1})});
  size_t mark = PeerMark();
  rec->PostRfAmp(0);
  // Off goes to the SPI as code 2 but reaches the peer as 0.
  EXPECT_EQ(recorder->TakeOf(cmd::SPI_REC_RF_AMP), std::vector<Call>{C(cmd::SPI_REC_RF_AMP, {2})});
  EXPECT_EQ(PeerCalls(cmd::REC_SET_RF_AMP, mark), std::vector<Call>{C(cmd::REC_SET_RF_AMP, {0})});
}

TEST_F(Receiver, SynthesizerStartUpRunsOnceInOrder) {
  recorder->Take();
  ClearWaits();
  ASSERT_EQ(rec->InitLo(), 0);
  // The order is the contract: DC power, pre-amplifier off, both synthesizer programmings, IF
  // bandwidth, then full attenuation.
  const std::vector<Call> expected = {
      C(cmd::SPI_DEBUG_RF_REC_DC, {1}),
      C(cmd::SPI_REC_RF_AMP, {2}),
      C(cmd::SPI_DEBUG_RF_REC_ADF4112, {1}),
      C(rec::SPI_REC_ADF4112_N, {16, 3}),
      C(rec::SPI_REC_ADF4112_R, {8}),
      C(rec::SPI_REC_ADF4112_FUNCTION, {0, 0, 7, 1, 1, 0}),
      C(cmd::SPI_DEBUG_RF_REC_ADF4153, {7, 0}),
      C(rec::SPI_REC_ADF4153_NOISE_SPUR, {15, 1}),
      C(rec::SPI_REC_IF_BW, {0}),
      C(cmd::SPI_REC_STEP_ATTEN, {30}),
  };
  EXPECT_EQ(recorder->Take(), expected);
  // Three fixed 10000 waits are recorded, not slept.
  EXPECT_EQ(Waits(), (std::vector<uint64_t>{10000, 10000, 10000}));
  EXPECT_EQ(rec->RfAmp(), 0);
  rec->InitLo();
  rec->SetDcPwr(1);  // no second start-up
  // The start-up is armed once; neither a second InitLo nor a power-up sends the N word again.
  EXPECT_TRUE(recorder->TakeOf(rec::SPI_REC_ADF4112_N).empty());
}

TEST_F(Receiver, PowerSequencesAndThePortRelay) {
  rec->InitLo();
  recorder->Take();
  rec->SetDcPwr(1);
  EXPECT_EQ(rec->Active(), 1);
  // Power-up reprograms the synthesizers and sets the relay for port 0. Power-down below ends with
  // DC off as the last message.
  EXPECT_EQ(recorder->Take(), (std::vector<Call>{C(cmd::SPI_DEBUG_RF_REC_DC, {1}), C(rec::SPI_REC_STATUS_MONITOR, {1}),
                                                 C(rec::SPI_REC_ADF4112_FUNCTION, {0, 0, 7, 1, 1, 0}),
                                                 C(cmd::SPI_DEBUG_RF_REC_ADF4153, {7, 0}),
                                                 C(cmd::SPI_REC_PORT_PROTECTION, {0}), C(rec::SPI_REC_IF_BW, {0})}));
  rec->SetPort(1);
  rec->SetDcPwr(0);
  EXPECT_EQ(rec->Active(), 0);
  EXPECT_EQ(recorder->Take(), (std::vector<Call>{C(rec::SPI_REC_STATUS_MONITOR, {0}),
                                                 C(rec::SPI_REC_ADF4112_FUNCTION, {0, 1, 7, 1, 1, 1}),
                                                 C(cmd::SPI_DEBUG_RF_REC_ADF4153, {7, 1}),
                                                 C(cmd::SPI_REC_PORT_PROTECTION, {1}),
                                                 C(cmd::SPI_REC_PORT_PROTECTION, {2}), C(rec::SPI_REC_IF_BW, {0}),
                                                 C(cmd::SPI_DEBUG_RF_REC_DC, {0})}));
  // Port 2 counts as ANT everywhere except the relay, which goes to position 0.
  rec->SetPort(2);
  rec->SetDcPwr(1);
  EXPECT_EQ(recorder->TakeOf(cmd::SPI_REC_PORT_PROTECTION), std::vector<Call>{C(cmd::SPI_REC_PORT_PROTECTION, {0})});
  EXPECT_EQ(rec->PortLoss(), 20);
  EXPECT_EQ(agc->PortWord(), 2);
  rec->SetPortProtection(7);
  // A protection request of 7 goes out as relay position 2.
  EXPECT_EQ(recorder->TakeOf(cmd::SPI_REC_PORT_PROTECTION), std::vector<Call>{C(cmd::SPI_REC_PORT_PROTECTION, {2})});
}

TEST_F(Receiver, PortChangeRestartsTheGainControl) {
  rec->SetPort(0);
  // Setting the port it already has raises no restart; an actual change does, and passes the new
  // port word to the AGC.
  EXPECT_EQ(agc->RestartPending(), 0);
  rec->SetPort(1);
  EXPECT_EQ(agc->RestartPending(), 1);
  EXPECT_EQ(agc->PortWord(), 1);
}

// Three tables with distinct offsets: ANT 2 dB, T/R 5 dB, T/R with pre-amplifier 7 dB (flat).
void LoadFlatTables(RECEIVER* rec) {
  // Four points with a constant offset per table, so any frequency from 10 to 1000 MHz reads that
  // table's offset. The third decode completes the load and triggers response 33 with 0.
  std::vector<RecCalPoint> ant, tr, amp;
  for (float f : {10.0f, 100.0f, 500.0f, 1000.0f}) {
    ant.push_back({f, 2.0f});
    tr.push_back({f, 5.0f});
    amp.push_back({f, 7.0f});
  }
  rec->DecodeCal(rec::REC_CAL_ANT_DATA, 4, ant.data());
  rec->DecodeCal(rec::REC_CAL_TR_DATA, 4, tr.data());
  rec->DecodeCal(rec::REC_CAL_TR_AMP_DATA, 4, amp.data());
}

TEST_F(Receiver, LevelCorrectionByPathWithOffsets) {
  LoadFlatTables(rec);
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_33), std::vector<Call>{C(cmd::GENERAL_TRIG_RESPONSE_33, {0})});
  // T/R without the pre-amplifier at 150 MHz: -5.
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(150.0f), -5.0f);
  rec->SetNormalizeOffsets(0.5f, 1.5f);
  rec->SetNormalizeTr(0.25f);
  // The first offset argument and SetNormalizeTr both add on the T/R path: 0.5 + 0.25 - 5 = -4.25.
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(150.0f), 0.5f + 0.25f - 5.0f);
  int on = 1;
  rec->SetRfAmp(&on);
  // With the pre-amplifier on, the T/R correction subtracts both the 5 and the 7 tables.
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(150.0f), 0.5f + 0.25f - 5.0f - 7.0f);
  rec->SetPort(1);  // ANT, pre-amplifier still on
  // On ANT only the second offset, 1.5, applies, and neither T/R normalisation value does: 1.5 - 2
  // - 7 = -7.5.
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(150.0f), 1.5f - 2.0f - 7.0f);
  rec->SetCalState(5);
  EXPECT_EQ(rec->CalState(), 1);
  // A nonzero calibration state (5, stored as 1) turns the correction off entirely.
  EXPECT_EQ(rec->GetLevelCorrection(150.0f), 0.0f);
}

TEST_F(Receiver, LevelCorrectionBelowATenthUsesTheTunedFrequency) {
  std::vector<RecCalPoint> tr = {{10.0f, 1.0f}, {100.0f, 2.0f}, {200.0f, 9.0f}, {1000.0f, 9.0f}};
  rec->DecodeCal(rec::REC_CAL_TR_DATA, 4, tr.data());
  rec->DecodeCal(rec::REC_CAL_TR_AMP_DATA, 4, tr.data());  // completes the load: splines rebuilt
  rec->SetFreq(100.0, 0);
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(100.0f), -2.0f);
  // 0.05 MHz is below 0.1, so the tuned 100 MHz is used and gives the same -2 as asking at 100.
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(0.05f), -2.0f);
  EXPECT_FLOAT_EQ(rec->GetLevelCorrection(200.0f), -9.0f);
}

TEST_F(Receiver, CaptureIndexIsClampedToOnePastTheCount) {
  rec->SetCalSize(10);
  // With size 10, index 20 is stored at index 11 and the size becomes 12.
  rec->CalPointCapture(20, 123.0f, 4.5f);
  EXPECT_EQ(rec->GetCalSize(), 12);
  EXPECT_EQ(rec->GetCalFreq(11), 123.0f);
  EXPECT_EQ(rec->GetCalOffset(11), 4.5f);
  EXPECT_EQ(rec->GetCalFreq(500), 123.0f);  // queries clamp to the last point
  rec->SetCalSize(128);
  // At the 128 maximum, index 400 lands at 127 and the size stays 128.
  rec->CalPointCapture(400, 1.0f, 1.0f);
  EXPECT_EQ(rec->GetCalSize(), 128);
  EXPECT_EQ(rec->GetCalFreq(127), 1.0f);
  // The point goes to the table of the current path.
  rec->SetPort(1);
  // After switching to ANT, the captured point is not found, because it went to the T/R table.
  EXPECT_EQ(rec->GetCalFreq(127), 0.0f);
}

TEST_F(Receiver, CalSizeClampsAndEmptiesTheTables) {
  rec->LoadDefaultCal();
  // The default table has 12 points; the first offset is 3 and the last frequency 999.
  EXPECT_EQ(rec->GetCalSize(), 12);
  EXPECT_EQ(rec->GetCalOffset(0), 3.0f);
  EXPECT_EQ(rec->GetCalFreq(11), 999.0f);
  // A size of 0 is raised to 1 and 500 is cut to 128; resizing zeroes every point.
  EXPECT_EQ(rec->SetCalSize(0), 1);
  EXPECT_EQ(rec->SetCalSize(500), 128);
  for (int i : {0, 11, 127}) {
    EXPECT_EQ(rec->GetCalFreq(i), 0.0f);
    EXPECT_EQ(rec->GetCalOffset(i), 0.0f);
  }
  rec->LoadZeroCal();
  EXPECT_EQ(rec->GetCalFreq(1), 10.0f);
  EXPECT_EQ(rec->GetCalOffset(1), 0.0f);
}

TEST_F(Receiver, DecodeCalTakesOnlyItsCodesAndAtMost128Points) {
  rec->LoadDefaultCal();
  recorder->Take();
  RecCalPoint p = {1.0f, 9.0f};
  // 0x100C is not a table code: nothing changes and no response is sent.
  rec->DecodeCal(0x100C, 1, &p);
  EXPECT_EQ(rec->GetCalOffset(0), 3.0f);
  EXPECT_TRUE(recorder->Take().empty());

  std::vector<RecCalPoint> many(200);
  for (int i = 0; i < 200; ++i) many[i] = {10.0f + i, 0.5f};
  LogCapture log(LOG_TRACE);
  rec->DecodeCal(rec::REC_CAL_TR_AMP_DATA, 200, many.data());
  // Only 128 of the 200 points are stored, and the warning logs both counts. LoadedCount still
  // reports the 200 announced.
  EXPECT_NE(log.Take().find("RECEIVER::DecodeCal warning 200 128\n"), std::string::npos);
  EXPECT_EQ(rec->GetCalSize(), 128);
  EXPECT_EQ(rec->LoadedCount(RECEIVER::kCalTrAmp), 200);
  int on = 1;
  rec->SetRfAmp(&on);
  // Point 127 holds 10 + 127 = 137, the last point kept.
  EXPECT_EQ(rec->GetCalFreq(127), 137.0f);
  // ANT and T/R hold no points: their bits (1 and 4) are reported.
  std::vector<Call> responses = recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_33);
  EXPECT_EQ(responses, std::vector<Call>{C(cmd::GENERAL_TRIG_RESPONSE_33, {5})});
}

TEST_F(Receiver, LoadAndSaveTalkToTheDatabaseService) {
  recorder->Take();
  ClearWaits();
  rec->LoadCals();
  // Loading is a batch of three recalls, table 16→0x100B, 18→0x100D and 19→0x100E, and each
  // message is followed by a recorded 1000 wait.
  EXPECT_EQ(recorder->Take(), (std::vector<Call>{C(cmd::DATABASE_BATCH_BEGIN), C(cmd::DATABASE_RECALL, {16, 0x100B}),
                                                 C(cmd::DATABASE_RECALL, {18, 0x100D}),
                                                 C(cmd::DATABASE_RECALL, {19, 0x100E}), C(cmd::DATABASE_BATCH_END)}));
  EXPECT_EQ(Waits(), (std::vector<uint64_t>{1000, 1000, 1000, 1000, 1000}));
  rec->LoadDefaultCal();
  int on = 1;
  rec->SetRfAmp(&on);
  // The capture at index 1 makes the count of the T/R-with-pre-amplifier table 2.
  rec->CalPointCapture(1, 20.0f, 6.0f);  // T/R with pre-amplifier, count 2
  recorder->Take();
  rec->SaveCals();
  std::vector<Call> sent = recorder->Take();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], C(cmd::DATABASE_BATCH_BEGIN));
  EXPECT_EQ(sent[4], C(cmd::DATABASE_BATCH_END));
  const int32_t tables[3] = {16, 18, 19};
  const float second[3][2] = {{10.0f, 1.0f}, {10.0f, 3.0f}, {20.0f, 6.0f}};
  for (int t = 0; t < 3; ++t) {
    // Each save carries the table number, the point count 2, and then two frequency/offset pairs;
    // only the third table carries the captured 20 MHz, 6 dB point.
    EXPECT_EQ(sent[1 + t],
              (Call{cmd::DATABASE_SAVE, {static_cast<uint32_t>(tables[t]), 2, Bits(2.0f), Bits(t == 0 ? 1.0f : t == 1 ? 3.0f : 4.0f),
                                         Bits(second[t][0]), Bits(second[t][1])}}))
        << t;
  }
}

TEST_F(Receiver, NormalisationStoreAndRecall) {
  rec->SetNormalizeTr(1.25f);
  rec->SetNormalizeAnt(-2.5f);
  recorder->Take();
  rec->SaveNormalize();
  rec->RecallNormalize();
  // Saving writes both values to table 22 after a 1. Recall asks for table 23 and then table 22.
  EXPECT_EQ(recorder->Take(), (std::vector<Call>{{cmd::DATABASE_SAVE, {22, 1, Bits(1.25f), Bits(-2.5f)}},
                                                 C(cmd::DATABASE_RECALL, {23, 0x101F}),
                                                 C(cmd::DATABASE_RECALL, {22, 0x101A})}));
  // The factory values go to the debug fields in the order (T/R, ANT) and answer the sequencer
  // with response 4B and 0.
  rec->DecodeNormalizeFactory(0.5f, 0.75f);
  EXPECT_EQ(rec->DebugNormalizeTr(), 0.5f);
  EXPECT_EQ(rec->DebugNormalizeAnt(), 0.75f);
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_4B), std::vector<Call>{C(cmd::GENERAL_TRIG_RESPONSE_4B, {0})});
  const uint32_t rows[6] = {1, Bits(9.0f), Bits(9.0f), 2, Bits(-1.5f), Bits(3.5f)};
  // Two rows of index and T/R/ANT values. The values of row 2 are applied; the 9.0 pair of row 1
  // is not.
  rec->DecodeNormalizeCurrent(rows);
  EXPECT_EQ(rec->NormalizeTr(), -1.5f);
  EXPECT_EQ(rec->NormalizeAnt(), 3.5f);
}

TEST_F(Receiver, PostFreqGoesToBothProcessorsAndTunesThroughTheService) {
  size_t mark = PeerMark();
  rec->SetFreqOffset(1.0);
  // Tuning goes through the command table: 100 is posted to both the peer and the analyzer, and
  // the offset of 1 moves the LO to 99.
  Rci(":rec:freq", {100.0});
  EXPECT_EQ(PeerCalls(cmd::REC_SET_FREQ, mark), std::vector<Call>{D(cmd::REC_SET_FREQ, 100.0)});
  EXPECT_EQ(PeerCalls(cmd::ANALYZER_FREQ, mark), std::vector<Call>{D(cmd::ANALYZER_FREQ, 100.0)});
  // The tuned frequency is stored before the LO: wait for both.
  ASSERT_TRUE(Eventually([&] { return rec->TunedFreq() == 99.0 && rec->LoFreq() == 99.0; }));
  // The query returns the requested 100, not the 99 stored after the offset is applied.
  EXPECT_EQ(Rci(":rec:freq?"), 100.0);
  EXPECT_DOUBLE_EQ(rec->LoFreq(), 99.0);
}

}  // namespace
}  // namespace rectest
