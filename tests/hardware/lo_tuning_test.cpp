// LO tuning: the 0.5 MHz grid, the residual IF and the ADF4153 words.
#include "hardware/lo_tuning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/fpga.h"

namespace {

// The first argument is the IF (13 for the receiver, 10.5 for the generator) and the second the LO
// offset of 1403.
LoTuning Receiver() { return LoTuning(13.0, 1403.0, 40.0, 80.0, 4.0, 0.0); }
LoTuning Generator() { return LoTuning(10.5, 1403.0, 40.0, 80.0, 4.0, 0.0); }

class LoTuningTest : public testing::Test {
 protected:
  // The RF hardware version is global, so it is set back to 0 after tests that change it.
  void TearDown() override { SetRfHwVersion(0); }
};

TEST_F(LoTuningTest, ComparisonFrequencyFromReferenceDoublerAndR) {
  EXPECT_DOUBLE_EQ(Receiver().ComparisonFrequency(), 20.0);
  // A last argument of 1 instead of 0 doubles the comparison frequency from 20 to 40.
  EXPECT_DOUBLE_EQ(LoTuning(13.0, 1403.0, 40.0, 80.0, 4.0, 1.0).ComparisonFrequency(), 40.0);
}

TEST_F(LoTuningTest, RoundLoSnapsToTheHalfMegahertzGrid) {
  const struct {
    double f;
    double lo;
  } cases[] = {{100.3, 100.5}, {100.2, 100.0}, {100.8, 101.0}, {99.74, 99.5},
               {1010.2, 1010.0}, {100.25, 100.5}, {100.75, 101.0}, {100.0, 100.0}};
  LoTuning rx = Receiver();
  // The LO snaps to the nearest 0.5 MHz with halves going up: 100.25 gives 100.5 and 100.75 gives
  // 101.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(rx.RoundLo(c.f), c.lo) << c.f;
}

struct TuneCase {
  std::string name;
  double f;
  double lo;
  double ifResidual;
  uint16_t integer;
  uint16_t fraction;
};

// Test names show the case's name, not its bytes.
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class ReceiverTuning : public LoTuningTest, public testing::WithParamInterface<TuneCase> {};

// The receiver's calling order: LO, residual IF, then INT and FRAC.
TEST_P(ReceiverTuning, GivesLoIfAndSynthesizerWords) {
  const TuneCase& c = GetParam();
  LoTuning rx = Receiver();
  double lo = rx.RoundLo(c.f);
  EXPECT_DOUBLE_EQ(lo, c.lo);
  EXPECT_NEAR(rx.CalcIf(c.f, lo), c.ifResidual, 1e-9);
  uint16_t integer = 0;
  uint16_t fraction = 0;
  EXPECT_EQ(rx.CalcFracN(lo, &integer, &fraction), 0);
  EXPECT_EQ(integer, c.integer);
  EXPECT_EQ(fraction, c.fraction);
  // The grid lands on whole FRAC steps: INT + FRAC / 40 is the divider exactly.
  EXPECT_NEAR((c.integer + c.fraction / 40.0) * 20.0, lo + 1403.0, 1e-9);
}

// For 100.3 the LO is 100.5, so (100.5 + 1403) / 20 = 75.175: INT 75, FRAC 0.175 × 40 = 7, and the
// IF is 13 + 0.2.
INSTANTIATE_TEST_SUITE_P(Frequencies, ReceiverTuning,
                         testing::Values(TuneCase{"F100_3", 100.3, 100.5, 13.2, 75, 7},
                                         TuneCase{"F450_25", 450.25, 450.5, 13.25, 92, 27},
                                         TuneCase{"F0_1", 0.1, 0.0, 12.9, 70, 6},
                                         TuneCase{"F1000", 1000.0, 1000.0, 13.0, 120, 6},
                                         TuneCase{"F517_0", 517.0, 517.0, 13.0, 96, 0}),
                         [](const testing::TestParamInfo<TuneCase>& info) { return info.param.name; });

TEST_F(LoTuningTest, OutOfRangeLoIsClampedAndReported) {
  LoTuning rx = Receiver();
  uint16_t integer = 0;
  uint16_t fraction = 0;
  // 1010.5 is above the range: answer 2 and words clamped to 120 and 26, that is (120 + 26 / 40) ×
  // 20 = 2413 = 1010 + 1403.
  EXPECT_EQ(rx.CalcFracN(1010.5, &integer, &fraction), 2);
  EXPECT_EQ(integer, 120);
  EXPECT_EQ(fraction, 26);
  // Below the range: answer 1 and words 70 and 6, the divider for an LO of 0.
  EXPECT_EQ(rx.CalcFracN(-3.0, &integer, &fraction), 1);
  EXPECT_EQ(integer, 70);
  EXPECT_EQ(fraction, 6);
  EXPECT_EQ(rx.CalcFracN(1010.0, &integer, &fraction), 0);
}

TEST_F(LoTuningTest, LaterRfBoardWithLoweredOffsetMixesOnTheOtherSide) {
  LoTuning tx = Generator();
  EXPECT_NEAR(tx.CalcIf(100.3, 100.5), 10.5 + 0.2, 1e-9);
  SetRfHwVersion(1);
  EXPECT_NEAR(tx.CalcIf(100.3, 100.5), 10.5 + 0.2, 1e-9) << "the offset is still 1403";
  tx.SetLoOffset(1400.0);
  // With version 1 and the offset lowered to 1400 the 0.2 MHz residual is subtracted from the 10.5
  // IF instead of added.
  EXPECT_NEAR(tx.CalcIf(100.3, 100.5), 10.3, 1e-9);
  uint16_t integer = 0;
  uint16_t fraction = 0;
  EXPECT_EQ(tx.CalcFracN(100.5, &integer, &fraction), 0);
  EXPECT_EQ(integer, 75);  // (100.5 + 1400) / 20 = 75.025
  EXPECT_EQ(fraction, 1);
}

TEST_F(LoTuningTest, IntegerSynthesizerCounters) {
  uint16_t n = 0, p = 0, b = 0, a = 0, r = 0;
  LoTuning rx = Receiver();
  EXPECT_EQ(rx.GetRecAdf4112Counters(&n, &p, &b, &a, &r), 0);
  // The counters fit n = p × b + a: 8 × 16 + 3 = 131.
  EXPECT_EQ((std::vector<uint16_t>{n, p, b, a, r}), (std::vector<uint16_t>{131, 8, 16, 3, 8}));
  EXPECT_EQ(n, p * b + a);

  LoTuning tx = Generator();
  EXPECT_EQ(tx.GetGenAdf4112Counters(&n, &p, &b, &a, &r), 0);
  EXPECT_EQ((std::vector<uint16_t>{n, p, b, a, r}), (std::vector<uint16_t>{134, 8, 16, 6, 8}));
  SetRfHwVersion(2);
  EXPECT_EQ(tx.GetGenAdf4112Counters(&n, &p, &b, &a, &r), 0);
  // With RF version 2 the generator's counters drop to 133 = 8 × 16 + 5.
  EXPECT_EQ((std::vector<uint16_t>{n, p, b, a, r}), (std::vector<uint16_t>{133, 8, 16, 5, 8}));
  EXPECT_EQ(n, p * b + a);
}

}  // namespace
