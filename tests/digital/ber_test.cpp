// Bit error rate against the installed pattern, display scaling and histogram.
#include <gtest/gtest.h>

#include <memory>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"

namespace {

using namespace demodtest;

class Ber : public ::testing::Test {
 protected:
  void SetUp() override {
    params = DemodParamsFor(kProtocolP25, tables.Shared());
    demod = std::make_unique<DEMOD_4FSK>(&params);
    demod->ber_search_bits = 30;
    pattern = RandomWords(108, 7);  // 3456 bits
    demod->SetPatternReference(pattern.data(), nullptr, 3456, 3456);
  }
  // The 288 pattern bits from position p (wrapping at len) into 9 words.
  std::array<uint32_t, 18> BlockAt(const uint32_t* pat, int len, int p) {
    std::array<uint32_t, 18> b{};
    for (int i = 0; i < 288; ++i) SetBit(b.data(), i, BitOf(pat, (p + i) % len));
    return b;
  }
  float LastRate() { return demod->stat(kStatBer).Snapshot().readings[0]; }

  FrontEndTables tables;
  DEMOD_PARAMS params;
  std::unique_ptr<DEMOD_4FSK> demod;
  std::vector<uint32_t> pattern;
};

TEST_F(Ber, FindsTheAlignmentThenContinuesBlockByBlock) {
  auto block = BlockAt(pattern.data(), 3456, 1000);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
  EXPECT_EQ(demod->ber_resync, 0);
  EXPECT_EQ(demod->BerPosition, 1288);
  block = BlockAt(pattern.data(), 3456, 1288);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
  EXPECT_EQ(demod->BerPosition, 1576);
  // Tracking without a search: a block from elsewhere is all but random.
  block = BlockAt(pattern.data(), 3456, 100);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_GT(LastRate(), 30.0f);
  EXPECT_EQ(demod->ber_resync, 1);
}

// The search picks the first position of least distance, with and without
// windows that wrap around the pattern's end (word offsets), for any block.
TEST_F(Ber, SearchFindsTheFirstNearestWindow) {
  for (int trial = 0; trial < 40; ++trial) {
    const int len = 288 + 37 * trial;
    const std::vector<uint32_t> pat = RandomWords(static_cast<size_t>(len + 31) / 32, 100 + trial);
    demod->SetPatternReference(pat.data(), nullptr, len, 0);
    const int offset = trial % 3 == 0 ? 1 : 0;
    std::array<uint32_t, 18> block = BlockAt(pat.data(), len, (trial * 53) % len);
    if (trial % 2) block[0] ^= 0x00F00001u;  // a few errors in the searched bits
    int best = 2000, expected = -1;
    for (int p = 0; p < len - 30; ++p) {
      int count = 0;
      for (int j = 0; j < 30; ++j) count += BitOf(block.data(), j) != BitOf(pat.data(), (32 * offset + p + j) % len);
      if (count < best) {
        best = count;
        expected = p + 32 * offset;
      }
    }
    demod->ber_resync = 1;
    demod->ComputeBer(block.data(), 0, 1, offset);
    ASSERT_EQ(demod->BerPosition, (expected + 288) % len) << trial;
  }
}

TEST_F(Ber, SevenPercentDecidesTheResync) {
  struct Case {
    int errors;
    float rate;
    int resync;
  };
  for (const Case& c : {Case{21, 21.0f / 288 * 100, 1}, Case{20, 20.0f / 288 * 100, 0}}) {
    demod->ber_resync = 0;
    demod->BerPosition = 500;
    auto block = BlockAt(pattern.data(), 3456, 500);
    for (int i = 0; i < c.errors; ++i) SetBit(block.data(), i * 13, BitOf(block.data(), i * 13) ^ 1u);
    demod->ComputeBer(block.data(), 0, 1, 0);
    EXPECT_FLOAT_EQ(LastRate(), c.rate) << c.errors;
    EXPECT_NEAR(LastRate(), c.errors == 21 ? 7.29f : 6.94f, 0.005f);
    EXPECT_EQ(demod->ber_resync, c.resync);
  }
}

TEST_F(Ber, TiesTakeTheLowerPosition) {
  // A pattern of period 64 matches equally at p and p + 64.
  std::vector<uint32_t> periodic(108);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = (i % 2) ? 0x9E3779B9u : 0x7F4A7C15u;
  demod->SetPatternReference(periodic.data(), nullptr, 3456, 3456);
  auto block = BlockAt(periodic.data(), 3456, 64 * 5 + 17);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
  EXPECT_EQ(demod->BerPosition, (17 + 288) % 3456);
}

TEST_F(Ber, Pn9WrapsInsideABlock) {
  demod->SetPatternReference(Pn9Sequence(), nullptr, kPn9Bits, 0);
  auto block = BlockAt(Pn9Sequence(), kPn9Bits, 400);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
  EXPECT_EQ(demod->BerPosition, (400 + 288) % 511);
  block = BlockAt(Pn9Sequence(), kPn9Bits, (400 + 288) % 511);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
}

TEST_F(Ber, AShorterPatternInstalledMidStreamIsReadInBounds) {
  // Heap copy of exactly 16 words: reading past bit 511 shows under ASan.
  auto pn = std::make_unique<uint32_t[]>(16);
  std::copy(Pn9Sequence(), Pn9Sequence() + 16, pn.get());
  demod->ber_resync = 0;
  demod->BerPosition = 3000;
  demod->SetPatternReference(pn.get(), nullptr, kPn9Bits, 0);
  auto block = BlockAt(pn.get(), kPn9Bits, 3000 % 511);
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 0.0f);
  EXPECT_LT(demod->BerPosition, 511);
}

TEST_F(Ber, NoUsablePatternCountsAsAllErrors) {
  demod->SetPatternReference(nullptr, nullptr, 3456, 0);
  demod->ber_resync = 0;
  std::array<uint32_t, 18> block{};
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 100.0f);
  EXPECT_EQ(demod->ber_resync, 1);
  // Pattern 6: length 0.
  demod->SetPatternReference(pattern.data(), nullptr, 0, 0);
  demod->ber_resync = 0;
  demod->ComputeBer(block.data(), 0, 1, 0);
  EXPECT_EQ(LastRate(), 100.0f);
  EXPECT_EQ(demod->ber_resync, 1);
}

TEST(DisplayScaling, AdjDataRtnScalesPeakThenOuterMean) {
  FrontEndTables t;
  DEMOD_PARAMS p = DemodParamsFor(kProtocolP25, t.Shared());
  DEMOD_4FSK d(&p);
  d.deviation = 1800.0f;
  std::vector<int> data;
  for (int i = 0; i < 36; ++i) data.insert(data.end(), {3000, 1000, -1000, -3000});
  const float f = d.adjDataRtn(data.data(), 144, 0, 1);
  EXPECT_FLOAT_EQ(f, 0.6f);
  EXPECT_EQ(data[0], 1800);
  EXPECT_EQ(data[1], 600);
  EXPECT_EQ(data[3], -1800);

  // Outer samples of unequal size: the second scale brings their mean to 1800.
  std::vector<int> v = {3000, 2000, 500, -2500};
  const float g = d.adjDataRtn(v.data(), 4, 0, 1);
  // After 0.6: 1800, 1200, 300; above 1200 only 1800, mean 1800.
  EXPECT_FLOAT_EQ(g, 0.6f);
  EXPECT_EQ(v[1], 1200);
  EXPECT_EQ(v[3], -1500);

  // Nothing to scale by: data left alone, factor 1.
  std::vector<int> neg = {-5, -7, -100};
  EXPECT_EQ(d.adjDataRtn(neg.data(), 3, 0, 1), 1.0f);
  EXPECT_EQ(neg, (std::vector<int>{-5, -7, -100}));
  std::vector<int> inner = {100, 50, -100};  // 100 -> 1800 would be the peak; mean above 1200 exists
  d.deviation = 900.0f;                      // peak scales to 900: nothing above 1200
  EXPECT_EQ(d.adjDataRtn(inner.data(), 3, 0, 1), 1.0f);
  EXPECT_EQ(inner, (std::vector<int>{100, 50, -100}));
}

TEST(DisplayScaling, HistogramBinsAndPercent) {
  FrontEndTables t;
  DEMOD_PARAMS p = DemodParamsFor(kProtocolP25, t.Shared());
  DEMOD_4FSK d(&p);
  const int data[] = {-2400, 0, 0, 2400, 99999, -99999};
  d.BuildHistogram(data, 6, 0, -2400);
  EXPECT_EQ(d.histogram[300], 100);
  EXPECT_EQ(d.histogram[0], 100);   // -2400 and the sample below the range
  EXPECT_EQ(d.histogram[599], 100); // +2400 and the sample above
  d.BuildHistogram(data, 3, 0, -2400);
  EXPECT_EQ(d.histogram[300], 100);
  EXPECT_EQ(d.histogram[0], 50);
  d.BuildHistogram(data, 6, 0, 0);
  for (int h : d.histogram) EXPECT_EQ(h, 0);
  d.BuildHistogram(data, 0, 0, -2400);
  for (int h : d.histogram) EXPECT_EQ(h, 0);
}

}  // namespace
