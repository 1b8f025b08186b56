// Golay (23,12) and extended (24,12) decoding by error trapping.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "dsp/fec_codes.h"

namespace {

// Reference encoder from the generator polynomial x^11+x^10+x^6+x^5+x^4+x^2+1.
uint32_t Golay23(uint32_t data) {
  uint32_t r = data << 11;
  for (int bit = 22; bit >= 11; --bit) {
    if ((r >> bit) & 1) r ^= 0xC75u << (bit - 11);
  }
  return (data << 11) | r;
}

uint32_t Golay24(uint32_t data) {
  const uint32_t c = Golay23(data);
  return (c << 1) | (std::popcount(c) & 1);
}

std::vector<uint32_t> PatternsUpTo(unsigned n, int maxWeight) {
  std::vector<uint32_t> out;
  for (uint32_t e = 0; e < (1u << n); ++e) {
    if (std::popcount(e) <= maxWeight) out.push_back(e);
  }
  return out;
}

const uint32_t kSampleData[] = {0x000, 0xFFF, 0x001, 0x800, 0xA5C, 0x3D2, 0x6B1, 0x1E7};

TEST(Golay, RowsOfTheExtendedCode) {
  EXPECT_EQ(kGolayRows24[0], 0x18EBu);
  EXPECT_EQ(kGolayRows24[11], 0x800C75u);
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(kGolayRows24[i], Golay24(1u << i)) << i;
}

TEST(Golay, WeightDistribution) {
  std::map<int, int> w23, w24;
  for (uint32_t d = 0; d < 4096; ++d) {
    ++w23[std::popcount(Golay23(d))];
    ++w24[std::popcount(Golay24(d))];
  }
  EXPECT_EQ(w23, (std::map<int, int>{{0, 1}, {7, 253}, {8, 506}, {11, 1288}, {12, 1288},
                                     {15, 506}, {16, 253}, {23, 1}}));
  EXPECT_EQ(w24, (std::map<int, int>{{0, 1}, {8, 759}, {12, 2576}, {16, 759}, {24, 1}}));
}

// The decoder's choices depend on the error pattern only (the code is linear),
// so every pattern is tried against a handful of codewords.
TEST(Golay, CorrectsEveryPatternOfUpToThreeErrors) {
  const std::vector<uint32_t> patterns = PatternsUpTo(23, 3);
  ASSERT_EQ(patterns.size(), 1u + 23 + 253 + 1771);
  for (uint32_t d : kSampleData) {
    const uint32_t cw = Golay23(d);
    for (uint32_t e : patterns) {
      int errors = 10;
      ASSERT_EQ(FEC_CODES::DecodeGolay(0, &errors, cw ^ e), d) << std::hex << "data " << d << " e " << e;
      ASSERT_EQ(errors, 10 + std::popcount(e)) << std::hex << e;
    }
  }
}

TEST(Golay, ExtendedCorrectsEveryPatternOfUpToThreeErrors) {
  const std::vector<uint32_t> patterns = PatternsUpTo(24, 3);
  for (uint32_t d : kSampleData) {
    const uint32_t cw = Golay24(d);
    for (uint32_t e : patterns) {
      int errors = 0;
      ASSERT_EQ(FEC_CODES::DecodeGolay(1, &errors, cw ^ e), d) << std::hex << "data " << d << " e " << e;
      // The parity bit is only consulted to detect a fourth error, so the
      // count is that of the errors in the 23 code bits.
      ASSERT_EQ(errors, std::popcount(e >> 1)) << std::hex << e;
    }
  }
}

TEST(Golay, ExtendedDetectsEveryPatternOfFourErrors) {
  int patterns = 0;
  for (unsigned a = 0; a < 24; ++a)
    for (unsigned b = a + 1; b < 24; ++b)
      for (unsigned c = b + 1; c < 24; ++c)
        for (unsigned d = c + 1; d < 24; ++d) {
          const uint32_t e = (1u << a) | (1u << b) | (1u << c) | (1u << d);
          ++patterns;
          for (uint32_t data : {0x000u, 0xA5Cu}) {
            const uint32_t rx = Golay24(data) ^ e;
            int errors = 1;
            ASSERT_EQ(FEC_CODES::DecodeGolay(1, &errors, rx), rx >> 12) << std::hex << e;
            ASSERT_EQ(errors, 5) << std::hex << e;
          }
        }
  EXPECT_EQ(patterns, 10626);
}

// The (23,12) code is perfect: every word lies within three places of exactly
// one codeword, and the decoder must find it.
TEST(Golay, EveryWordDecodesToItsNearestCodeword) {
  std::mt19937 rng(23);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t w = rng() & 0x7FFFFF;
    int errors = 0;
    const uint32_t d = FEC_CODES::DecodeGolay(0, &errors, w);
    ASSERT_LT(d, 4096u);
    const int distance = std::popcount(Golay23(d) ^ w);
    ASSERT_LE(distance, 3) << std::hex << w;
    ASSERT_EQ(errors, distance) << std::hex << w;
  }
}

TEST(Golay, BitsAboveTheWordAreIgnored) {
  int errors = 0;
  EXPECT_EQ(FEC_CODES::DecodeGolay(0, &errors, Golay23(0x5A5) | 0xFF800000u), 0x5A5u);
  EXPECT_EQ(FEC_CODES::DecodeGolay(1, &errors, Golay24(0x5A5) | 0xFF000000u), 0x5A5u);
  EXPECT_EQ(errors, 0);
}

}  // namespace
