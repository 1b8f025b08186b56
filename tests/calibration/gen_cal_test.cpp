// The generator level calibration: its window and grid, the leveling rules,
// and whole runs against a stand-in generator with the peer as the meter.
#include <cmath>
#include <limits>

#include "cal_fixture.h"

namespace caltest {
namespace {

// --- window, grid and leveling rules ---------------------------------------

TEST(GenCalWindow, StoresTheClampedWindowAndItsPointCount) {
  // Each row gives a requested window and the window the step should store: 1 to 1200 by 50 is
  // clamped to 2 to 999 with 20 points. A step wider than the span (10 MHz span, step 20) is cut
  // to the span, giving 2 points. An empty span keeps one point with step 0.
  struct Case {
    float low, high, step;
    float wantLow, wantHigh, wantStep;
    int wantPoints;
  };
  const Case cases[] = {
      {1.0f, 1200.0f, 50.0f, 2.0f, 999.0f, 50.0f, 20},
      {100.0f, 110.0f, 20.0f, 100.0f, 110.0f, 10.0f, 2},
      {100.0f, 190.0f, 20.0f, 100.0f, 190.0f, 20.0f, 5},
      {100.0f, 100.0f, 20.0f, 100.0f, 100.0f, 0.0f, 1},
  };
  for (const Case& c : cases) {
    // A fresh step for each row, so no window from an earlier row is carried over.
    GEN_CAL step(nullptr);
    ASSERT_EQ(step.SetCalWindow(c.low, c.high, c.step), 0);
    GEN_CAL::Window w = step.GetWindow();
    EXPECT_EQ(w.low, c.wantLow);
    EXPECT_EQ(w.high, c.wantHigh);
    EXPECT_EQ(w.step, c.wantStep);
    EXPECT_EQ(w.npoints, c.wantPoints) << c.low << " " << c.high << " " << c.step;
  }
}

// A refused window must return -1 and leave the previous window exactly as it was.
TEST(GenCalWindow, RefusesAStepThatGivesNoPointCountAndKeepsTheWindow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Rows in order: zero step, negative step, NaN step, NaN low edge, infinite high edge.
  const float bad[][3] = {{100, 190, 0}, {100, 190, -5}, {100, 190, nan}, {nan, 190, 20}, {100, inf, 20}};
  GEN_CAL step(nullptr);
  // A known good window (100 to 190 by 20, 5 points) is set first, so the loop can check that each
  // refusal kept it.
  ASSERT_EQ(step.SetCalWindow(100.0f, 190.0f, 20.0f), 0);
  for (const auto& b : bad) {
    EXPECT_EQ(step.SetCalWindow(b[0], b[1], b[2]), -1);
    GEN_CAL::Window w = step.GetWindow();
    EXPECT_EQ(w.npoints, 5);
    EXPECT_EQ(w.step, 20.0f);
  }
}

// The default window gives 52 points: 2, 10, then steps of 20 up to 980, and finally the 999 edge.
TEST(GenCalGrid, DefaultGridAndAStepWindow) {
  GEN_CAL step(nullptr);
  GEN_CAL::Window w = step.GetWindow();
  EXPECT_EQ(w.npoints, 52);
  std::vector<float> grid = gencal::PointFrequencies(w.low, w.high, w.step, w.npoints);
  ASSERT_EQ(grid.size(), 52u);
  EXPECT_EQ(std::vector<float>(grid.begin(), grid.begin() + 5), (std::vector<float>{2, 10, 20, 40, 60}));
  EXPECT_EQ(grid[49], 960.0f);
  EXPECT_EQ(grid[50], 980.0f);
  EXPECT_EQ(grid[51], 999.0f);
  // 190 is not reached by a step of 20 from 100, so the last point is 180 and the count stays 5.
  EXPECT_EQ(gencal::PointFrequencies(100, 190, 20, 5), (std::vector<float>{100, 120, 140, 160, 180}));
  // Asking for more points than the window holds repeats the high edge instead of going past it.
  EXPECT_EQ(gencal::PointFrequencies(100, 140, 20, 4), (std::vector<float>{100, 120, 140, 140}))
      << "held at the window's end";
}

// From code 2000 toward a -30 dBm target, the move is the required change rounded, at least one
// code and capped at 500 either way. So 2.5 gives +3, 7.4 gives +7 and 800 gives +500. With a zero
// change, the rows expect -1 at a -30.5 reading and +1 at -30.0.
TEST(GenCalLeveling, RequiredChangeMovesTheCode) {
  const struct {
    float delta;
    float reading;
    int move;
  } cases[] = {{-0.3f, -29.0f, -1}, {0.3f, -31.0f, +1}, {2.5f, -31.0f, +3}, {-2.5f, -29.0f, -3},
               {800.0f, -40.0f, +500}, {-800.0f, -20.0f, -500}, {0.0f, -30.5f, -1}, {0.0f, -30.0f, +1},
               {1.0f, -31.0f, +1}, {7.4f, -31.0f, +7}};
  for (const auto& c : cases)
    EXPECT_EQ(gencal::NextCode(2000, c.delta, c.reading, -30.0f) - 2000, c.move) << c.delta;
}

TEST(GenCalLeveling, ConvergenceIsStrictAndSmallChangesKeepTheSlope) {
  EXPECT_FALSE(gencal::Converged(-30.0f + 0.01f, -30.0f, 0.01f));
  EXPECT_FALSE(gencal::Converged(-30.0f - 0.01f, -30.0f, 0.01f));
  EXPECT_TRUE(gencal::Converged(-30.005f, -30.0f, 0.01f));
  EXPECT_FALSE(gencal::Converged(-30.0f, -30.0f, 0.0f)) << "elimit 0 never converges";

  // UpdateSlope keeps the old slope when the reading moved 0.04 dB or less, or when the code did
  // not change. A 0.5 dB move over 100 codes turns 1.5 into 2.0.
  EXPECT_EQ(gencal::UpdateSlope(1.5f, 2000, 2100, 0.0f, 0.03f), 1.5f) << "moved 0.03 dB";
  EXPECT_EQ(gencal::UpdateSlope(1.5f, 2000, 2100, 0.0f, -0.04f), 1.5f) << "moved 0.04 dB";
  EXPECT_FLOAT_EQ(gencal::UpdateSlope(1.5f, 2000, 2100, -31.0f, -30.5f), 2.0f) << "100 codes for 0.5 dB";
  EXPECT_EQ(gencal::UpdateSlope(1.5f, 2000, 2000, -31.0f, -30.5f), 1.5f) << "no code change: kept";
}

// --- whole runs -------------------------------------------------------------

class GenCalRun : public CalFixture {
 protected:
  // A five-point window (100 to 180 MHz) keeps each whole run short.
  void SetUp() override {
    CalFixture::SetUp();
    sequencer->Gen_SetCalWindow(100.0f, 190.0f, 20.0f);
  }
};

TEST_F(GenCalRun, LevelsEachPointSavesThePortAndReportsItsBit) {
  // The readings arrive under either code: the payload names the step.
  bool other = false;
  sim_->SetAnswer(0x202A, [&](peersim::PeerSimulator& s, const peersim::Message&) {
    other = !other;
    s.Send(other ? 0x1032 : 0x2028, {0, Bits(generator.Level())});
  });
  size_t from = sim_->ReceivedCount();
  EXPECT_EQ(RunGenerator(), 2u);

  std::vector<StandInGenerator::Capture> captures = generator.Captures();
  ASSERT_EQ(captures.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(captures[i].index, i);
    EXPECT_EQ(captures[i].mhz, 100.0f + 20.0f * i);
    // Each saved code must put the level within elimit (0.01) of -30 dBm, with 0.005 extra for
    // float rounding.
    EXPECT_NEAR(StandInGenerator::LevelOf(captures[i].code, captures[i].mhz), -30.0, 0.01 + 0.005) << i;
  }
  // Higher codes give more level, so a loss rising with frequency needs a larger code at 180 MHz
  // than at 100 MHz.
  EXPECT_GT(captures[4].code, captures[0].code) << "the level falls with frequency";

  const std::set<uint32_t> codes = {0x2007, 0x40002, 0x40006, 0x40020, 0x40001, 0x2008, 0x2006, 0x2003, 0x201A,
                                    0x800039};
  // The expected order of local calls: set-up, save (0x201A), tear-down, then the result word 2.
  EXPECT_EQ(Local(codes), (std::vector<Call>{
                              {0x2007, {1}}, {0x40002, {1}}, {0x40006, {1}}, {0x40020, {1}}, {0x40001, {1}},
                              {0x2008, {1}}, {0x2008, {4}}, {0x2006, {Bits(0.0f)}}, {0x2003, {Bits(-30.0f)}},
                              {0x201A, {1}}, {0x2007, {0}}, {0x2008, {2}}, {0x40006, {0}}, {0x40020, {0}},
                              {0x800039, {2}}}));
  // The peer sees 7 of these calls: a 0x2029 first, five frequency messages whose payload holds
  // the frequency as a double split over two words (100 to 180 MHz), and the result last.
  std::vector<Call> peer = Peer(from, {0x2029, 0x2001, 0x800039});
  ASSERT_EQ(peer.size(), 7u);
  EXPECT_EQ(peer.front(), (Call{0x2029, {0}}));
  EXPECT_EQ(DoubleOf(peer[1].words[0], peer[1].words[1]), 100.0);
  EXPECT_EQ(DoubleOf(peer[5].words[0], peer[5].words[1]), 180.0);
  EXPECT_EQ(peer.back(), (Call{0x800039, {2}}));
  std::vector<Call> asks = Peer(from, {0x202A});
  ASSERT_FALSE(asks.empty());
  EXPECT_EQ(asks.back(), (Call{0x202A, {5, 5}}));
  EXPECT_EQ(sequencer->GetState(0), 0);
}

// Each failure must end with result 0, the generator switched on and off again, and no point
// captured or saved.
TEST_F(GenCalRun, FailuresReportZeroAndSaveNothing) {
  struct Case {
    const char* what;
    double ceiling;
    float elimit;
    bool silent;
    uint32_t readingStep;
  };
  const Case cases[] = {
      {"a leveler driven past 4095 twice", -45.0, 0.1f, false, 0},
      {"elimit 0: no point settles within the bound", 100.0, 0.0f, false, 0},
      {"a silent peer", 100.0, 0.1f, true, 0},
      {"readings for the receiver step", 100.0, 0.1f, false, 1},
  };
  // A short reading timeout lets the silent-peer case end quickly.
  SetReferenceReadingTimeoutMs(200);
  for (const Case& c : cases) {
    // A ceiling of -45 dBm makes the -30 dBm target unreachable, so the leveler runs past its
    // range.
    generator.ceilingDbm.store(c.ceiling);
    sequencer->Gen_SetElimit(c.elimit);
    if (c.silent)
      sim_->RemoveAnswer(0x202A);
    else
      AnswerReadings(0x2028, c.readingStep);
    // Clears the calls of the previous case so each case is checked alone.
    recorder->Take();
    EXPECT_EQ(RunGenerator(), 0u) << c.what;
    std::vector<Call> local = Local({0x201A, 0x800039, 0x2007});
    EXPECT_EQ(local, (std::vector<Call>{{0x2007, {1}}, {0x2007, {0}}, {0x800039, {0}}})) << c.what;
    EXPECT_TRUE(generator.Captures().empty()) << c.what;
  }
}

// The stop (0x800044 for step 0) arrives with the third reading request. The run still reports its
// port bit but saves nothing and captures fewer than five points.
TEST_F(GenCalRun, AStopEndsTheRunWithThePortBitAndNothingSaved) {
  int asked = 0;
  sim_->SetAnswer(0x202A, [&](peersim::PeerSimulator& s, const peersim::Message&) {
    if (++asked == 3) s.Send(0x800044, {0});
    s.Send(0x2028, {0, Bits(generator.Level())});
  });
  EXPECT_EQ(RunGenerator(), 2u);
  EXPECT_TRUE(Local({0x201A}).empty());
  EXPECT_LT(generator.Captures().size(), 5u);

  // A stop of the idle step only sets its flag; the next start clears it.
  generator.captures.clear();
  // A stop sent while step 0 is idle must not leave it stopped: the following start still levels
  // all five points and saves.
  sequencer->Stop(0);
  EXPECT_EQ(sequencer->GetState(0), 0);
  AnswerReadings(0x2028);
  EXPECT_EQ(RunGenerator(), 2u);
  EXPECT_EQ(generator.Captures().size(), 5u);
  EXPECT_EQ(Local({0x201A}), (std::vector<Call>{{0x201A, {1}}}));
}

TEST_F(GenCalRun, PortsOutsideTheThreeAreRefused) {
  generator.port.store(3);
  ASSERT_TRUE(sim_->Send(0x800038, {0, 0, 0}));
  // Waits until the port was queried once and the request queue is empty before checking that
  // nothing was sent.
  ASSERT_TRUE(Eventually([&] { return generator.portQueries.load() == 1 && sequencer->Pending() == 0; }));
  EXPECT_TRUE(Local({0x2007, 0x800039, 0x201A}).empty());
  EXPECT_EQ(sequencer->GetState(0), 0);
}

}  // namespace
}  // namespace caltest
