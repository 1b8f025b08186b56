// Block coder, QR (16,7,6), (16,8) cyclic code and bit counter.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "dsp/fec_codes.h"

namespace {

// Remainder of a(x) divided by g(x) over GF(2) (bit i = coefficient of x^i).
uint32_t PolyMod(uint64_t a, uint32_t g) {
  // dg is the degree of g. Each set bit at or above dg is cancelled by XORing g shifted under it,
  // leaving the remainder below x^dg. Example: a = 0b1000 (x^3), g = 0xB (x^3+x+1): bit 3 is set,
  // a ^= 0xB gives 0b0011, so the remainder is x+1.
  const int dg = std::bit_width(g) - 1;
  for (int bit = 63; bit >= dg; --bit) {
    if ((a >> bit) & 1) a ^= static_cast<uint64_t>(g) << (bit - dg);
  }
  return static_cast<uint32_t>(a);
}

// All single-bit and double-bit error patterns of an n-bit word.
std::vector<uint32_t> PatternsOfWeight(unsigned n, int weight) {
  std::vector<uint32_t> out;
  // e starts at 1, so the all-zero pattern is never included.
  for (uint32_t e = 1; e < (1u << n); ++e) {
    if (std::popcount(e) == weight) out.push_back(e);
  }
  return out;
}

unsigned MinimumDistance(const BLOCK_CODE_DEF& def) {
  unsigned best = 99;
  // For a linear code the minimum distance is the smallest weight of a nonzero codeword, so every
  // nonzero data word is encoded and the lightest result is kept; 99 is just an upper start value.
  for (uint32_t d = 1; d < (1u << def.dataBits); ++d) {
    best = std::min(best, static_cast<unsigned>(std::popcount(FEC_CODES::EncodeBlock(&def, d))));
  }
  return best;
}

struct BlockCase {
  const char* name;
  const BLOCK_CODE_DEF* def;
  unsigned n;
  unsigned distance;
};

// Lets gtest print a parameter by its case name instead of its bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockCodeTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockCodeTest, ShapeAndMinimumDistance) {
  const BlockCase& c = GetParam();
  const BLOCK_CODE_DEF& def = *c.def;
  EXPECT_EQ(def.length, c.n);
  EXPECT_EQ(def.parityBits + static_cast<uint32_t>(def.dataBits), c.n);
  // Parity sits in the low parityBits of the codeword; with 3 parity bits the mask is 0x7.
  EXPECT_EQ(def.parityMask, (1u << def.parityBits) - 1);
  for (int i = 0; i < def.dataBits; ++i) {
    // Systematic: row i carries data bit i in codeword bit p + i.
    EXPECT_EQ(def.rows[i] >> def.parityBits, 1u << i) << "row " << i;
  }
  EXPECT_EQ(MinimumDistance(def), c.distance);
}

TEST_P(BlockCodeTest, CorrectsEverySingleError) {
  const BLOCK_CODE_DEF& def = *GetParam().def;
  for (uint32_t d = 0; d < (1u << def.dataBits); ++d) {
    const uint32_t cw = FEC_CODES::EncodeBlock(&def, d);
    // The count starts at 7 so the decoder is seen to add to it: a clean word leaves 7, a single
    // flipped bit adds exactly 1.
    int errors = 7;
    ASSERT_EQ(FEC_CODES::DecodeBlock(&def, &errors, cw), d);
    ASSERT_EQ(errors, 7) << "a clean word adds nothing";
    for (unsigned b = 0; b < GetParam().n; ++b) {
      errors = 0;
      ASSERT_EQ(FEC_CODES::DecodeBlock(&def, &errors, cw ^ (1u << b)), d) << "data " << d << " bit " << b;
      ASSERT_EQ(errors, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, BlockCodeTest,
                         ::testing::Values(BlockCase{"Hamming7_4", &g_Hamming7_4, 7, 3},
                                           BlockCase{"Hamming10_6", &g_Hamming10_6, 10, 3},
                                           BlockCase{"Hamming16_11", &g_Hamming16_11, 16, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockCode, Hamming7_4IsTheCyclicCodeOfX3X1) {
  // 0xB is x^3+x+1; every row being divisible by it makes each row a codeword of that cyclic code.
  // Row 3 is x^6 plus x^6 mod g; x^3 reduces to x+1, so x^6 reduces to x^2+1, giving 0x45.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PolyMod(g_Hamming7_4.rows[i], 0xB), 0u) << i;
  EXPECT_EQ(g_Hamming7_4.rows[0], 0x0Bu);
  EXPECT_EQ(g_Hamming7_4.rows[3], 0x45u);
}

TEST(BlockCode, Hamming16_11IsExtendedCyclicHamming15_11) {
  // Bits 15..1 form a codeword of the cyclic Hamming code of x^4 + x + 1,
  // bit 0 makes the weight even.
  for (int i = 0; i < 11; ++i) {
    const uint32_t row = g_Hamming16_11.rows[i];
    // 0x13 is x^4+x+1; the shift drops the parity bit 0 before the division.
    EXPECT_EQ(PolyMod(row >> 1, 0x13), 0u) << i;
    EXPECT_EQ(std::popcount(row) % 2, 0) << i;
  }
}

TEST(BlockCode, Hamming16_11DetectsEveryDoubleError) {
  const BLOCK_CODE_DEF& def = g_Hamming16_11;
  for (uint32_t d : {0x000u, 0x7FFu, 0x5A3u, 0x124u}) {
    const uint32_t cw = FEC_CODES::EncodeBlock(&def, d);
    for (uint32_t e : PatternsOfWeight(16, 2)) {
      int errors = 1;
      const uint32_t rx = cw ^ e;
      // 16 - 11 leaves 5 parity bits, so rx >> 5 is the received data with no correction applied,
      // and the count starting at 1 becomes 3.
      ASSERT_EQ(FEC_CODES::DecodeBlock(&def, &errors, rx), rx >> 5) << std::hex << e;
      ASSERT_EQ(errors, 3) << "adds 2 to the count";
    }
  }
}

TEST(BlockCode, UnmatchedSyndromeReturnsDataAsReceived) {
  // Shortened Hamming (10,6): syndromes 5, 6, 9, 10 and 15 match no single error.
  const BLOCK_CODE_DEF& def = g_Hamming10_6;
  const uint32_t cw = FEC_CODES::EncodeBlock(&def, 0x2B);
  int unmatched = 0;
  for (uint32_t e : PatternsOfWeight(10, 2)) {
    int errors = 0;
    const uint32_t out = FEC_CODES::DecodeBlock(&def, &errors, cw ^ e);
    // 4 parity bits give 16 syndromes. A double error either shares a syndrome with some single
    // error and is miscorrected with a count of 1, or matches none and counts 2 with the data left
    // as received.
    ASSERT_TRUE(errors == 1 || errors == 2);
    if (errors == 2) {
      ++unmatched;
      EXPECT_EQ(out, (cw ^ e) >> 4);
    }
  }
  EXPECT_GT(unmatched, 0);
}

TEST(BlockCode, ParityWidthOf32BitsLeavesNoDataBits) {
  const BLOCK_CODE_DEF wide = {32, 0, 32, 0xFFFFFFFFu, nullptr};
  int errors = 0;
  // With no data bits, a word with one bit set decodes to 0 data and raises the count by one.
  EXPECT_EQ(FEC_CODES::DecodeBlock(&wide, &errors, 0x80000000u), 0u);
  EXPECT_EQ(errors, 1);
}

// ---- QR (16,7,6) ------------------------------------------------------------

TEST(Qr16_7, RowsAndMinimumDistanceSix) {
  // rows[i] is the codeword of data bit i; the data occupies the top 7 bits, above 9 parity bits,
  // as the cw >> 9 check shows.
  const uint32_t rows[7] = {0x0273, 0x04E5, 0x09C9, 0x11E2, 0x21B7, 0x411E, 0x804F};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(FEC_CODES::EncodeQr16_7(1u << i), rows[i]);
  unsigned best = 99;
  for (uint32_t d = 1; d < 128; ++d) {
    const uint32_t cw = FEC_CODES::EncodeQr16_7(d);
    ASSERT_EQ(cw >> 9, d);
    best = std::min(best, static_cast<unsigned>(std::popcount(cw)));
  }
  EXPECT_EQ(best, 6u);
}

TEST(Qr16_7, CorrectsEveryPatternOfUpToTwoErrors) {
  std::vector<uint32_t> patterns = {0};
  for (int w = 1; w <= 2; ++w) {
    for (uint32_t e : PatternsOfWeight(16, w)) patterns.push_back(e);
  }
  // The clean word, 16 single errors and C(16,2) = 120 double errors.
  ASSERT_EQ(patterns.size(), 1u + 16 + 120);
  for (uint32_t d = 0; d < 128; ++d) {
    const uint32_t cw = FEC_CODES::EncodeQr16_7(d);
    for (uint32_t e : patterns) {
      int errors = -5;
      ASSERT_EQ(FEC_CODES::DecodeQr16_7(&errors, cw ^ e), d) << "data " << d << " pattern " << e;
      ASSERT_EQ(errors, std::popcount(e)) << "the count is set, not added";
    }
  }
}

TEST(Qr16_7, ThreeErrorsAreDetectedAndLeftUncorrected) {
  for (uint32_t d : {0x00u, 0x55u, 0x7Fu, 0x12u}) {
    const uint32_t cw = FEC_CODES::EncodeQr16_7(d);
    for (uint32_t e : PatternsOfWeight(16, 3)) {
      int errors = 0;
      // Distance 6 corrects two errors and detects three; a third error returns the received top 7
      // bits unchanged with a count of 3.
      ASSERT_EQ(FEC_CODES::DecodeQr16_7(&errors, cw ^ e), (cw ^ e) >> 9) << std::hex << e;
      ASSERT_EQ(errors, 3);
    }
  }
}

// ---- (16,8) cyclic code ---------------------------------------------------

TEST(Cyclic16_8, SystematicCodewordOfTheGenerator) {
  for (uint32_t d = 0; d < 256; ++d) {
    // 0x139 is x^8+x^5+x^4+x^3+1; the data goes in the top 8 bits and the remainder of d·x^8 in
    // the low 8. For d = 0x80 the remainder of x^15 is 0x4E.
    const uint32_t expected = (d << 8) | PolyMod(static_cast<uint64_t>(d) << 8, 0x139);
    ASSERT_EQ(FEC_CODES::EncodeCyclic16_8(d), expected) << d;
  }
  EXPECT_EQ(FEC_CODES::EncodeCyclic16_8(0x80), 0x804Eu);
}

TEST(CountBits, Values) {
  const struct {
    uint32_t v;
    unsigned bits;
  } cases[] = {{0, 0}, {1, 1}, {0x80000001u, 2}, {0x12345678u, 13}, {0xFFFFFFFFu, 32}};
  for (const auto& c : cases) EXPECT_EQ(FEC_CODES::CountBits(c.v), c.bits) << std::hex << c.v;
}

}  // namespace
