// The generator's calibration tables and level servo, watched in the SPI
// model's level DAC.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "rf/gen_fixture.h"
#include "rf/gen_interp.h"
#include "setup/normalize_neighbours.h"
#include "tests/framework/log_capture.h"

namespace gentest {
namespace {

using namespace gen;

// Payload words of a table reply: {freq, dac, det} per point.
std::vector<uint32_t> Points(const std::vector<std::array<float, 3>>& points) {
  std::vector<uint32_t> w;
  for (const auto& p : points) {
    w.push_back(Bits(p[0]));
    // The frequency keeps its float bit pattern through Bits, while the DAC and detector values go
    // in as plain integer words.
    w.push_back(static_cast<uint32_t>(p[1]));
    w.push_back(static_cast<uint32_t>(p[2]));
  }
  return w;
}

class ServoTest : public GenTest {
 protected:
  void SetUp() override {
    // The same three points go to all three ports, so the servo target is 1000 whichever port is
    // selected.
    GenTest::SetUp();
    // A flat detector target of 1000 on every port.
    const auto w = Points({{30.0f, 1500, 1000}, {50.0f, 1500, 1000}, {100.0f, 1500, 1000}});
    gen->DecodeCal(GEN_CAL_ANT_DATA, 3, w.data(), static_cast<uint32_t>(w.size()));
    gen->DecodeCal(GEN_CAL_VSWR_DATA, 3, w.data(), static_cast<uint32_t>(w.size()));
    gen->DecodeCal(GEN_CAL_TR_DATA, 3, w.data(), static_cast<uint32_t>(w.size()));
    gen->SetRfLevelDbm(-50.0f, 0);
  }

  // Delivers one reading and returns once the servo has finished with it.
  void Feed(int16_t reading) {
    // The counter is captured once, before the first post, so any later change means the servo
    // took one of the posted readings.
    const uint64_t before = gen->ReadingsTaken();
    ASSERT_TRUE(Eventually([&] {
      // Each retry of Eventually posts the reading again and then polls for up to 100 × 100 µs =
      // 10 ms; both values of the pair are the same reading.
      gen->PostLevelDet(static_cast<uint16_t>(reading), static_cast<uint16_t>(reading));
      for (int i = 0; i < 100; ++i) {
        if (gen->ReadingsTaken() != before) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return false;
    })) << "the servo did not take the reading";
  }
  // Feeds readings relative to the target; the DAC after each.
  std::vector<int> Run(std::initializer_list<int> errors) {
    std::vector<int> dac;
    for (int e : errors) {
      Feed(static_cast<int16_t>(1000 + e));
      // DacB is read as soon as Feed returns, so it is the value the servo wrote for that reading.
      dac.push_back(model->DacB());
    }
    return dac;
  }
};

TEST_F(ServoTest, SearchWidensThenHalvesAndRestarts) {
  gen->SetLvlState(1);
  // The expected DAC climbs 128 per low reading (2128, 2256, 2384); after the first reversal the
  // step halves each time: −64 to 2320, +32, −16, +8, −4, +2, −1 to 2341. The next low reading
  // starts the search again with a 128 step, 2341 + 128 = 2469.
  EXPECT_EQ(Run({-900, -900, -900, 900, -900, 900, -900, 900, -900, 900, -900}),
            (std::vector<int>{2128, 2256, 2384, 2320, 2352, 2336, 2344, 2340, 2342, 2341, 2469}));
  EXPECT_EQ(gen->GetServoTarget(), 1000);
  // The offset is the last DAC value less the 1000 servo target.
  EXPECT_EQ(gen->GetDacOffset(), 2469 - 1000);
}

TEST_F(ServoTest, LocksOneCountAboveTheTargetAndReportsWhenArmed) {
  gen->SetLvlState(1);
  Run({-900});  // 2128
  // Notification is armed only after the first reading, so the single report expected below comes
  // from the lock on the +1 reading.
  gen->SetLockNotify(1);
  const size_t mark = PeerMark();
  // 1 locks (no write); -1, 0, 1 keep it; 2 breaks it and steps down 4; 0 steps up 1.
  EXPECT_EQ(Run({1, -1, 0, 1, 2, 0}), (std::vector<int>{2128, 2128, 2128, 2128, 2124, 2125}));
  // Exactly one report across four readings inside the lock band, so the lock is reported once and
  // not per reading.
  EXPECT_EQ(PeerCalls(mark, {GEN_SERVO_LOCKED}), std::vector<Call>{C(GEN_SERVO_LOCKED)});
}

TEST_F(ServoTest, StopAfterTheCurrentReadingAndRestartFromTheWorkingValue) {
  gen->SetLvlState(1);
  Run({-900, -900});  // 2256
  gen->SetLvlState(4);
  // With state 4 the DAC stays at 2256 for both a low and a high reading.
  EXPECT_EQ(Run({-900, 900}), (std::vector<int>{2256, 2256}));
  // Clears the messages so far, so the next check sees only what state 2 sends.
  TakeLocal();
  gen->SetLvlState(2);
  Feed(1000 + 1);
  EXPECT_EQ(TakeLocal(), std::vector<Call>{C(SPI_DEBUG_FCTN_REMOVE_4B)});
  EXPECT_EQ(model->DacB(), 2256);
  // A DAC driven by hand while stopped; the restart goes back to the working value.
  gen->SetAlc(100);
  EXPECT_EQ(model->DacB(), 100);
  // Going back to state 1 asks for the continuous level read at 100000 again, and the first
  // reading writes the working 2256 rather than the 100 set by hand.
  gen->SetLvlState(1);
  EXPECT_EQ(Run({1}), std::vector<int>{2256});
  EXPECT_EQ(TakeLocal(), std::vector<Call>{C(SPI_READ_CONT_GENLVL_ADD, {2, 100000})});
}

TEST_F(ServoTest, OpenLoopBelowTheDetectorFollowsTheSplineAndOffset) {
  // A sloped detector on T/R.
  const auto w = Points({{30.0f, 1500, 900}, {50.0f, 1500, 1100}, {100.0f, 1500, 1600}});
  gen->DecodeCal(GEN_CAL_TR_DATA, 3, w.data(), static_cast<uint32_t>(w.size()));
  gen->SetLvlState(1);
  Run({-900});
  // The offset learned in closed loop is reused by the open-loop checks below.
  const int offset = gen->GetDacOffset();
  gen->SetRfLevelDbm(-115.0f, 0);
  Feed(0);
  EXPECT_EQ(model->DacB(), gen->DetectorSplineAt(40.0) + offset);
  ASSERT_EQ(gen->SetFreq(80.0), 0);
  Feed(0);
  EXPECT_EQ(model->DacB(), gen->DetectorSplineAt(80.0) + offset);
  // The two spline values must differ, or the second check could not show that the DAC followed
  // the new frequency.
  EXPECT_NE(gen->DetectorSplineAt(80.0), gen->DetectorSplineAt(40.0));
}

TEST_F(ServoTest, RateSelection) {
  TakeLocal();
  gen->SetServoRate(1);
  // Rate 1 is sent as 4000.
  EXPECT_EQ(TakeLocal(), std::vector<Call>{C(SPI_READ_CONT_GENLVL_ADD, {2, 4000})});
  gen->SetServoRate(2);
  gen->SetServoRate(4000);
  // Neither rate 2 nor 4000 sends a new read request.
  EXPECT_TRUE(TakeLocal().empty());
  gen->SetServoRate(0);
  // Rate 0 goes back to the 100000 value seen in the other servo tests.
  EXPECT_EQ(TakeLocal(), std::vector<Call>{C(SPI_READ_CONT_GENLVL_ADD, {2, 100000})});
  // Slower than the fast rate: both readings are the second value.
  gen->PostLevelDet(7, 9);
  EXPECT_EQ(gen->GetReadingA(), 9);
}

TEST_F(ServoTest, AveragingIsBiasCorrected) {
  gen->SetAverageSize(4);
  // With a size of 4 each reading has weight 0.25, and the biased mean is divided by 1 − 0.75^n:
  // the first reading gives 10 × 0.25 / 0.25 = 10.
  EXPECT_FLOAT_EQ(gen->AverageLevel(10.0f), 10.0f);
  // mean = 20 * 0.25 = 5, correction 0.75: 5 / 0.25.
  EXPECT_FLOAT_EQ(gen->AverageLevel(20.0f), 20.0f);
  // Third reading: 30 × 0.25 + 0.75 × 5 = 11.25, divided by 1 − 0.75² = 0.4375, about 25.71.
  EXPECT_NEAR(gen->AverageLevel(30.0f), (30 * 0.25 + 0.75 * 5) / (1 - 0.5625), 1e-4);
}

// ------------------------------------------------------------- tables

TEST_F(GenTest, TableRepliesAreLimitedToCapacityAndPayload) {
  std::vector<std::array<float, 3>> many;
  // 200 points at 10 to 209 MHz, each with a detector value of 500.
  for (int i = 0; i < 200; ++i) many.push_back({10.0f + i, 1000, 500});
  const auto w = Points(many);
  LogCapture log;
  // A count word larger than the points carried.
  gen->DecodeCal(GEN_CAL_ANT_DATA, 100, w.data(), 30);
  EXPECT_EQ(gen->GetPointCount(GENERATOR::TABLE_ANT), 10);
  gen->DecodeCal(GEN_CAL_VSWR_DATA, 3, w.data(), 9);
  // 200 points against the 128 allocation are clipped to 128.
  gen->DecodeCal(GEN_CAL_TR_DATA, 200, w.data(), static_cast<uint32_t>(w.size()));
  EXPECT_EQ(gen->GetPointCount(GENERATOR::TABLE_TR), 128);
  const std::string text = log.Take();
  EXPECT_NE(text.find("counts 100 points but carries 10"), std::string::npos);
  EXPECT_NE(text.find("GENERATOR::DecodeCal cal length clipped!! 200 bigger than 128 allocation\n"),
            std::string::npos);
  // One trigger response with word 0 is recorded across the three decodes.
  EXPECT_EQ(recorder->TakeOf(GENERAL_TRIG_RESPONSE_32), std::vector<Call>{C(GENERAL_TRIG_RESPONSE_32, {0})});
  // The target follows the detector value of 500 in the tables just loaded.
  EXPECT_EQ(gen->GetServoTarget(), 500);
  // A smaller capacity keeps the counts, but nothing reads or saves past it.
  EXPECT_EQ(gen->SetCalArraySize(129), -1);
  EXPECT_EQ(gen->SetCalArraySize(4), 4);
  EXPECT_EQ(gen->GetPointCount(GENERATOR::TABLE_TR), 128);
  gen->Respline();
  gen->SaveCals();
  // One save per table, in ANT, VSWR, T/R order; word 1 is the point count capped at the capacity:
  // 10 → 4, 3 → 3, 128 → 4.
  auto saves = recorder->TakeOf(DATABASE_SAVE);
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].words[1], 4u);  // ANT
  EXPECT_EQ(saves[1].words[1], 3u);  // VSWR
  EXPECT_EQ(saves[2].words[1], 4u);  // T/R
}

TEST_F(GenTest, CaptureRecallAndTheTcxoCode) {
  ASSERT_EQ(gen->SetFreq(146.53), 0);
  model->SetAdcChannel(3, 1234);
  model->SetAdcChannel(4, 1234);
  // 146.532 does not match the tuned 146.53, so the capture is refused.
  EXPECT_EQ(gen->CalPointCapture(5, 146.532f), -1);
  EXPECT_EQ(gen->CalPointCapture(5, 146.53f), 0);
  // Capturing into index 5 makes every table 6 points long.
  for (int t = 0; t < GENERATOR::kTables; ++t) EXPECT_EQ(gen->GetPointCount(t), 6);
  EXPECT_FLOAT_EQ(gen->GetCalFreq(5), 146.53f);
  EXPECT_EQ(gen->GetCalLvlDet(5), 1234u);
  // A recall past the count takes the last point.
  const size_t mark = PeerMark();
  // Index 9 is past the 6 points, so point 5 is recalled.
  EXPECT_EQ(gen->RecallCalPoint(9), 0);
  EXPECT_EQ(PeerCalls(mark, {GEN_DEBUG_CAL_POINT}),
            std::vector<Call>{C(GEN_DEBUG_CAL_POINT, {6, 5, 4096, 1234, -10, 1})});
  EXPECT_EQ(model->DacB(), 4095);
  TakeLocal();
  // The TCXO reply sets the DAC and answers the sequencer.
  gen->DecodeCal(GEN_TCXO_DATA, 1900, nullptr, 0);
  EXPECT_EQ(gen->GetTcxoDac(), 1900);
  // Take rather than TakeOf, so both codes are looked for among all the recorded messages.
  auto local = recorder->Take();
  EXPECT_NE(std::find(local.begin(), local.end(), C(SPI_TCXO_DAC, {1900})), local.end());
  EXPECT_NE(std::find(local.begin(), local.end(), C(GENERAL_TRIG_RESPONSE_2F, {0})), local.end());
}

TEST_F(GenTest, RecallOnAnEmptyTableIsRefused) {
  const size_t mark = PeerMark();
  LogCapture log;
  // Port 0 has no points yet, so the recall is refused before anything is sent, not even a
  // frequency.
  EXPECT_EQ(gen->RecallCalPoint(3), -1);
  EXPECT_TRUE(PeerCalls(mark, {GEN_DEBUG_CAL_POINT, GEN_SET_FREQ}).empty());
  EXPECT_NE(log.Take().find("GENERATOR::RecallCalPoint table of port 0 is empty"), std::string::npos);
}

TEST_F(GenTest, DatabaseRequestsAreBracketed) {
  TakeLocal();
  gen->LoadCals();
  gen->LoadTcxoCal();
  // Each load is its own BEGIN/END batch: three recalls for the calibration tables, one for the
  // TCXO.
  const std::vector<Call> expected = {
      C(DATABASE_BATCH_BEGIN), C(DATABASE_RECALL, {1, 0x2010}), C(DATABASE_RECALL, {2, 0x2011}),
      C(DATABASE_RECALL, {3, 0x2012}), C(DATABASE_BATCH_END), C(DATABASE_BATCH_BEGIN),
      C(DATABASE_RECALL, {4, 0x2013}), C(DATABASE_BATCH_END)};
  EXPECT_EQ(TakeLocal(), expected);
  const std::vector<uint64_t> waits = Waits();
  // Eight waits of 1000 are recorded, as many as the messages in the expected list.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000u), 8);
}

}  // namespace
}  // namespace gentest

// ------------------------------------------------------------- service

namespace gentest {
namespace {

TEST_F(GenTest, NormalisationSettingsTakeEffectAtOnceWhileTheServiceRuns) {
  // The service publishes its generator in g_Generator, and the nml setters act on it.
  auto service = std::make_unique<GEN_INTERP>();
  GENERATOR* g = g_Generator.load();
  ASSERT_NE(g, nullptr);
  nml::GenSetFreq(146.53);
  nml::GenSetExtPad(10.0f);
  nml::GenSetRfLevel(-60.0f, 0);
  nml::GenSetLvlState(4);
  // Each setter has taken effect when it returns, with no wait for the service.
  EXPECT_DOUBLE_EQ(g->GetFreq(), 146.53);
  EXPECT_FLOAT_EQ(g->GetExtPad(), 10.0f);
  EXPECT_FLOAT_EQ(g->GetLevelDbm(), -60.0f);
  EXPECT_EQ(g->GetLvlState(), 4);
  service.reset();
  // Destroying the service must clear the global, or later users would find a pointer to a freed
  // generator.
  EXPECT_EQ(g_Generator.load(), nullptr);
}

}  // namespace
}  // namespace gentest
