// Audio filter definitions and the filter block's load sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/filter_defs.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;
using platform::FpgaWriteRecord;

constexpr double kFs = 50000.0;

// Coefficients sit five per section, so term k of section s is word 5*s+k; the terms are b2, b1,
// b0, a2, a1 in that order, scaled so that 16384 stands for 1.
int32_t Coef(const FilterDef& d, int section, int k) { return FilterCoefficientValue(d.coefficients[5 * section + k]); }

// A section with b0 = 16384 and every other term 0 passes its input through unchanged.
bool PassThroughSection(const FilterDef& d, int s) {
  return Coef(d, s, 0) == 0 && Coef(d, s, 1) == 0 && Coef(d, s, 2) == 16384 && Coef(d, s, 3) == 0 &&
         Coef(d, s, 4) == 0;
}

std::set<int> ActiveSections(const FilterDef& d) {
  std::set<int> active;
  for (int s = 0; s < kFilterSections; ++s) {
    if (!PassThroughSection(d, s)) active.insert(s);
  }
  return active;
}

// Collects b0 from sections with no other term that are not unity; each is a plain gain of
// b0/16384, e.g. 81920 gives 5 and 8192 gives 0.5.
std::vector<int32_t> PureGains(const FilterDef& d) {
  std::vector<int32_t> gains;
  for (int s = 0; s < kFilterSections; ++s) {
    if (Coef(d, s, 0) == 0 && Coef(d, s, 1) == 0 && Coef(d, s, 3) == 0 && Coef(d, s, 4) == 0 &&
        Coef(d, s, 2) != 16384)
      gains.push_back(Coef(d, s, 2));
  }
  return gains;
}

// |H(f)| of the cascade, evaluated from the coefficient words as the block runs them.
double Magnitude(const FilterDef& d, double hz) {
  // z1 is z^-1 on the unit circle at hz. Each section multiplies in (b0 + b1 z^-1 + b2
  // z^-2)/(16384 - a1 z^-1 - a2 z^-2); the minus signs match the feedback that Filter adds.
  std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kFs);
  std::complex<double> h = 1.0;
  for (int s = 0; s < kFilterSections; ++s) {
    double b2 = Coef(d, s, 0), b1 = Coef(d, s, 1), b0 = Coef(d, s, 2), a2 = Coef(d, s, 3), a1 = Coef(d, s, 4);
    h *= (b0 + b1 * z1 + b2 * z1 * z1) / (16384.0 - a1 * z1 - a2 * z1 * z1);
  }
  return std::abs(h);
}

// A section's poles are the roots of z^2 - a1 z - a2 with a1 and a2 scaled to 1, i.e. (a1 ±
// sqrt(a1^2 + 4 a2))/2; the section is stable only if both lie strictly inside the unit circle.
bool Stable(const FilterDef& d) {
  for (int s = 0; s < kFilterSections; ++s) {
    double a1 = Coef(d, s, 4) / 16384.0, a2 = Coef(d, s, 3) / 16384.0;
    std::complex<double> disc = std::sqrt(std::complex<double>(a1 * a1 + 4 * a2));
    if (std::abs((a1 + disc) / 2.0) >= 1.0 || std::abs((a1 - disc) / 2.0) >= 1.0) return false;
  }
  return true;
}

TEST(FilterDefs, TableHoldsTheDefinitionsWithTheirStructure) {
  struct Row {
    uint32_t id;
    std::set<int> active;
    std::vector<int32_t> gains;  // pure gain sections, in section order
  };
  const std::set<int> all = {0, 1, 2, 3, 4, 5, 6};
  // Rows follow table position, not id; id 25 fills three positions, one for each of its records.
  const std::vector<Row> rows = {
      {5, {0, 1, 2, 3}, {}},       {6, {0, 1, 2, 3}, {}},   {1, {0, 2, 4, 6}, {}},
      {3, all, {65372}},           {4, all, {}},            {17, all, {}},
      {10, all, {4096, 130908}},   {7, {4, 5, 6}, {}},      {11, {0}, {}},
      {12, {0}, {}},               {13, {0}, {}},           {14, {0}, {}},
      {15, {0}, {}},               {16, {0}, {}},           {20, all, {}},
      {21, {0}, {8192}},           {0, {}, {}},             {22, {0}, {81920}},
      {23, {0}, {131071}},         {24, all, {2731, 98140}}, {25, {3, 4, 5}, {131070}},
      {25, {4}, {}},               {25, {3, 4}, {}},        {2, all, {66098}},
      {26, {3}, {}},               {27, all, {}},           {28, all, {}},
      {29, all, {}},
  };
  // The row count pins the table size, so adding or removing a definition needs a matching row
  // here.
  ASSERT_EQ(kFilterDefTableSize, static_cast<int>(rows.size()));
  for (int i = 0; i < kFilterDefTableSize; ++i) {
    const FilterDef& d = FilterDefTable[i];
    SCOPED_TRACE("table position " + std::to_string(i) + ", id " + std::to_string(d.id));
    EXPECT_EQ(d.id, rows[i].id);
    EXPECT_LE(d.id, kFilterDefMaxId);
    EXPECT_EQ(ActiveSections(d), rows[i].active);
    if (d.id != 20) {
      EXPECT_EQ(PureGains(d), rows[i].gains);
    }
    // 0x3FFFF is the largest word that fits in 18 bits.
    for (uint32_t w : d.coefficients) EXPECT_EQ(w & ~0x3FFFFu, 0u) << "18-bit words";
    EXPECT_TRUE(Stable(d));
  }
  const FilterDef& sub = *FindFilterDef(1);
  const uint32_t section0[5] = {0x0012D, 0x3FDD5, 0x0012D, 0x3C6E0, 0x078EB};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(sub.coefficients[k], section0[k]);
  // With every term 0, each section's output is 0, so this definition silences whatever it is
  // loaded into.
  for (uint32_t w : FilterDefFlush().coefficients) EXPECT_EQ(w, 0u);
  // ids 27 to 29 share their first sections
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(FindFilterDef(27)->coefficients[k], FindFilterDef(28)->coefficients[k]);
    EXPECT_EQ(FindFilterDef(27)->coefficients[k], FindFilterDef(29)->coefficients[k]);
  }
}

TEST(FilterDefs, LookupByIdAndTheId25Records) {
  // Id 19 is found even though it has no table position, and all its sections are pass-through.
  EXPECT_EQ(FindFilterDef(19), &g_FilterDef19);
  EXPECT_TRUE(ActiveSections(g_FilterDef19).empty());
  // For id 25, lookup returns the unit-gain record, not the gain or short one.
  EXPECT_EQ(FindFilterDef(25), &FilterDef25Unit());
  EXPECT_EQ(FindFilterDef(18), nullptr);
  EXPECT_EQ(FindFilterDef(30), nullptr);
  // The gain record differs from the unit-gain record only by section 5.
  for (int k = 0; k < kFilterCoefficients; ++k) {
    // k/5 is the section number, so words 25 to 29 are skipped.
    if (k / 5 == 5) continue;
    EXPECT_EQ(FilterDef25Gain().coefficients[k], FilterDef25Unit().coefficients[k]) << k;
  }
  // 131070/16384 is just under 8, which the responses test checks near 8.0.
  EXPECT_EQ(Coef(FilterDef25Gain(), 5, 2), 131070);
  EXPECT_EQ(ActiveSections(FilterDef25Short()), std::set<int>{4});
}

// The responses the definitions stand for (the blocks run at 50 kHz).
TEST(FilterDefs, ResponsesMatchTheirPurpose) {
  struct Case {
    uint32_t id;
    double hz;
    double low, high;  // |H| bounds
  } cases[] = {
      {0, 1000, 0.999, 1.001},   {0, 20000, 0.999, 1.001},
      {1, 0, 0.98, 1.02},       {1, 100, 0.9, 1.05},       {1, 1000, 0, 0.01},
      {2, 1000, 0.98, 1.02},    {2, 6000, 0, 0.01},        {3, 1000, 0.98, 1.02},
      {3, 10000, 0, 0.01},      {4, 5000, 0.98, 1.02},     {4, 22000, 0, 0.2},
      {5, 1000, 0.98, 1.02},    {5, 6000, 0, 0.01},        {6, 1000, 0.98, 1.02},
      {7, 30, 0, 0.01},         {7, 3000, 0.98, 1.02},     {10, 1000, 0.97, 1.03},
      {10, 50, 0, 0.01},        {10, 10000, 0, 0.01},      {11, 0, 0.99, 1.01},
      {11, 2122, 0.05, 0.15},   {14, 0, 0.99, 1.01},       {15, 0, 0, 0.001},
      {16, 1000, 0.97, 1.03},   {17, 2000, 0.98, 1.02},    {17, 8000, 0, 0.01},
      {20, 1000, 0, 0},         {21, 1000, 0.499, 0.501},  {22, 1000, 4.99, 5.01},
      {23, 1000, 7.99, 8.0},    {24, 1000, 0.97, 1.03},    {24, 10000, 0, 0.01},
      {25, 0, 0, 0.001},        {25, 1000, 0.99, 1.01},    {26, 1000, 0.99, 1.01},
      {27, 1000, 0.97, 1.03},   {27, 8000, 0, 0.01},       {28, 3000, 0.97, 1.03},
      {29, 5000, 0.97, 1.03},   {29, 50, 0, 0.01},
  };
  for (const Case& c : cases) {
    // Each bound applies to |H| at one frequency. For example, id 22's sole gain section of
    // 81920/16384 = 5 falls inside 4.99 to 5.01, and id 23's 131071/16384 = 7.99994 falls just
    // under 8.0.
    double m = Magnitude(*FindFilterDef(c.id), c.hz);
    EXPECT_GE(m, c.low) << "id " << c.id << " at " << c.hz << " Hz";
    EXPECT_LE(m, c.high) << "id " << c.id << " at " << c.hz << " Hz";
  }
  EXPECT_NEAR(Magnitude(FilterDef25Gain(), 1000), 8.0, 0.02);
}

// Runs the cascade over the samples as the block does.
std::vector<double> Filter(const FilterDef& d, std::vector<double> x) {
  // Sections run in turn over the whole signal, each from zero state. The output mixes the last
  // two inputs and outputs, adds the feedback terms and divides by 16384.
  for (int s = 0; s < kFilterSections; ++s) {
    double b2 = Coef(d, s, 0), b1 = Coef(d, s, 1), b0 = Coef(d, s, 2), a2 = Coef(d, s, 3), a1 = Coef(d, s, 4);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      double y = (b0 * v + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2) / 16384.0;
      // The delay line shifts before v is overwritten, so x1 keeps this section's input rather
      // than its output.
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
  }
  return x;
}

// The demodulator's data path (the id-25 unit record, then id 1) carries the
// coded squelch word (023: 0x763813, 134.4 bit/s, long runs of equal bits) to
// the decoder's sign slicer bit for bit. A DC block set too high turns the
// long runs into their complement.
TEST(FilterDefs, DataPathKeepsTheCodedSquelchBits) {
  constexpr uint32_t kWord = 0x763813;
  constexpr double kBitRate = 134.4;
  // The bit index is the count of elapsed bits mod 23, so the word repeats; at 134.4 bit/s a bit
  // lasts about 372 samples.
  auto bitAt = [](double n) { return (kWord >> (static_cast<int64_t>(n * kBitRate / kFs) % 23)) & 1u; };
  // Three seconds at 50 kHz gives 150000 samples, each +1 or -1.
  std::vector<double> x(static_cast<size_t>(3 * kFs));
  for (size_t n = 0; n < x.size(); ++n) x[n] = bitAt(static_cast<double>(n)) ? 1.0 : -1.0;
  const std::vector<double> y = Filter(*FindFilterDef(1), Filter(FilterDef25Unit(), x));
  // Bits after the first second, sliced at their centres plus the best common delay.
  const double samplesPerBit = kFs / kBitRate;
  int fewest = 1 << 30;
  // Delays of 0 to 368 in steps of 4 span about one bit of roughly 372 samples.
  for (int delay = 0; delay < 372; delay += 4) {
    int errors = 0;
    // k = 135 starts near 135 * 372 = 50223 samples, just past one second; the last index, (399.5
    // * 372) + 368, is about 148990 and stays below 150000.
    for (int k = 135; k < 400; ++k) {
      const double centre = (k + 0.5) * samplesPerBit;
      // An error is a delayed output sample whose sign differs from the bit sent at the undelayed
      // centre.
      errors += (y[static_cast<size_t>(centre) + static_cast<size_t>(delay)] > 0) != (bitAt(centre) == 1);
    }
    fewest = std::min(fewest, errors);
  }
  // One single delay must slice all 265 bits correctly.
  EXPECT_EQ(fewest, 0);
}

// A down-converter channel feeding a filter: the filter's input slot is set
// through silence, then the full load flushes the filter before loading.
class FilterRoute : public HwTest {
 protected:
  // The route is built but not enabled, so each test chooses when activation and its loads happen.
  void SetUp() override {
    HwTest::SetUp();
    ddc = route.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 30);
    filter = route.ManageSet<TDM_FILTER_DEF>();
    route.Connect(ddc, filter);
  }
  void TearDown() override {
    route.Disable();
    HwTest::TearDown();
  }
  // Expected writes of a full load: input to 63, then 35 zeros, input back to slot; then input to
  // 63 again, the 35 real words, and slot once more. 0x29201700 is table entry 4's slot register,
  // and its coefficients step by 4 from 0x29201000.
  static Trace FullLoad(uint32_t slot, const FilterDef& def) {
    Trace t;
    t.push_back({0x29201700, 63});
    for (int i = 0; i < 35; ++i) t.push_back({0x29201000u + 4u * i, 0});
    t.push_back({0x29201700, slot});
    t.push_back({0x29201700, 63});
    for (int i = 0; i < 35; ++i) t.push_back({0x29201000u + 4u * i, def.coefficients[i]});
    t.push_back({0x29201700, slot});
    return t;
  }

  TDM_ROUTE route;
  TDM_DWN_CNVTR_DEF* ddc = nullptr;
  TDM_FILTER_DEF* filter = nullptr;
};

TEST_F(FilterRoute, DefinitionOnADetachedFilterOnlyStoresIt_EnableRunsTheFullLoad) {
  const FilterDef& def = *FindFilterDef(5);
  // With no block held, the definition is only stored: nothing is written and no wait is made.
  ASSERT_EQ(filter->Definition(&def), 0);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_TRUE(hwtest::Waits().empty());

  route.Enable();
  // Enable first moves the input from 63 to slot 30, then runs the full load.
  Trace expected = {{0x29201700, 63}, {0x29201700, 30}};  // input switch
  Trace load = FullLoad(30, def);
  expected.insert(expected.end(), load.begin(), load.end());
  EXPECT_EQ(TakeTrace(), expected);
  // The running-filter test shows 82000 alone with a full load, so 41000 goes with the input
  // switch.
  EXPECT_EQ(hwtest::Waits(), (std::vector<uint64_t>{41000, 82000}));

  route.Disable();
  hwtest::ClearWaits();
  TakeTrace();
  route.Enable();
  EXPECT_EQ(TakeTrace(), expected) << "every enable loads again";
}

TEST_F(FilterRoute, DefinitionOnARunningFilterFlushesFirst_RawLoadWritesInPlace) {
  ASSERT_EQ(filter->Definition(FindFilterDef(0)), 0);
  route.Enable();
  TakeTrace();
  hwtest::ClearWaits();

  const FilterDef& def = *FindFilterDef(17);
  ASSERT_EQ(filter->Definition(&def), 0);
  EXPECT_EQ(TakeTrace(), FullLoad(30, def));
  EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>{82000});

  hwtest::ClearWaits();
  // The raw load writes over the running coefficients and rewrites the slot, with no flush and no
  // wait.
  ASSERT_EQ(filter->DefinitionRaw(&FilterDef25Gain()), 0);
  Trace raw;
  for (int i = 0; i < 35; ++i) raw.push_back({0x29201000u + 4u * i, FilterDef25Gain().coefficients[i]});
  raw.push_back({0x29201700, 30});
  EXPECT_EQ(TakeTrace(), raw) << "35 coefficients and the slot, no silence";
  EXPECT_TRUE(hwtest::Waits().empty());
  EXPECT_EQ(filter->CurrentDefinition(), &FilterDef25Gain());
}

TEST_F(FilterRoute, WithoutDefinitionTheClaimedFilterStopsListening) {
  route.Enable();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29201700, 63}, {0x29201700, 30}, {0x29201700, 63}}))
      << "input switch, then no input: the last coefficients never hear the channel";
  EXPECT_NE(filter->Resource(), nullptr) << "the block stays claimed";
}

TEST_F(FilterRoute, IdsAbove29AndNullAreRefused) {
  ASSERT_EQ(filter->Definition(FindFilterDef(0)), 0);
  route.Enable();
  TakeTrace();
  FilterDef bad = *FindFilterDef(4);
  bad.id = 30;
  LogCapture log(LOG_TRACE);
  // Both load paths refuse the id above 29, and Definition also refuses null; none of them writes,
  // and only the id-30 message is checked.
  EXPECT_EQ(filter->Definition(&bad), -1);
  EXPECT_EQ(filter->DefinitionRaw(&bad), -1);
  EXPECT_EQ(filter->Definition(nullptr), -1);
  std::string out = log.Take();
  EXPECT_NE(out.find("TDM_FILTER_DEF::Definition err 30\n"), std::string::npos) << out;
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(filter->CurrentDefinition(), FindFilterDef(0)) << "the previous definition is kept";
}

TEST_F(HwTest, FilterWithoutDefinitionStaysSilent_DeletingADisabledFilterWritesNothing) {
  LogCapture log(LOG_TRACE | LOG_ERROR);
  // The route sits in a unique_ptr so that destroying it can be checked for writes once it is
  // disabled.
  auto route = std::make_unique<TDM_ROUTE>();
  auto* filter = route->ManageSet<TDM_FILTER_DEF>();
  route->Enable();
  std::string out = log.Take();
  EXPECT_NE(out.find("TDM_FILTER_DEF::ActiveHw FilterDef err\n"), std::string::npos);
  EXPECT_NE(out.find("TDM_ROUTE::DoEnableGuts ActiveHw err"), std::string::npos);
  EXPECT_EQ(TakeTrace(), (Trace{{0x29201700, 63}, {0x29201700, 63}, {0x29201700, 63}}))
      << "no input: slot 63, no load, slot 63 again";
  EXPECT_NE(filter->Resource(), nullptr) << "the block stays claimed";
  route->Disable();
  TakeTrace();
  // Destroying a route that is already disabled must write nothing.
  route.reset();
  EXPECT_TRUE(TakeTrace().empty());
}

}  // namespace
