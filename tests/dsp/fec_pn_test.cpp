// PN15 pseudo-random bit generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsp/fec_codes.h"

namespace {

// 2^15 - 1, the period of a maximal-length 15-bit register.
constexpr unsigned kPeriod = 32767;

// The stream is packed most significant bit first: bit j = 0 is bit 31 of words[0], and bit 32 is
// bit 31 of words[1].
int Bit(const std::vector<uint32_t>& words, unsigned j) { return (words[j / 32] >> (31 - j % 32)) & 1; }

TEST(Pn15, FirstWordAfterConstruction) {
  FEC_CODES fec;
  uint32_t out[2] = {0, 0};
  fec.GeneratePn(32, out);
  EXPECT_EQ(out[0], 0xFFFE0004u);
  EXPECT_EQ(out[1], 0u);
}

TEST(Pn15, CallsContinueTheSequence) {
  FEC_CODES whole;
  uint32_t all[2] = {0, 0};
  whole.GeneratePn(48, all);

  FEC_CODES split;
  uint32_t first = 0, second = 0;
  split.GeneratePn(32, &first);
  split.GeneratePn(16, &second);
  EXPECT_EQ(first, all[0]);
  EXPECT_EQ(second, all[1]);
  // 16 bits fill only the top half of the word.
  EXPECT_EQ(second & 0xFFFF, 0u) << "only the bits asked for are produced";
  EXPECT_EQ(split.PnState(), whole.PnState());

  // Loading a saved state resumes from there.
  FEC_CODES resumed;
  resumed.SetPnState(split.PnState());
  FEC_CODES reference;
  reference.SetPnState(whole.PnState());
  uint32_t a = 0, b = 0;
  resumed.GeneratePn(32, &a);
  reference.GeneratePn(32, &b);
  EXPECT_EQ(a, b);
}

TEST(Pn15, BitsAreAddedAndZeroBitsDoNothing) {
  FEC_CODES fec;
  uint32_t out = 5;
  // A count of 0 leaves both the output word and the register state untouched.
  fec.GeneratePn(0, &out);
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(fec.PnState(), 0x7FFFu);
  fec.GeneratePn(32, &out);
  // Output is added onto the existing word, so the old 5 shows up in the sum.
  EXPECT_EQ(out, 0xFFFE0004u + 5);
}

TEST(Pn15, MaximalLengthSequence) {
  FEC_CODES fec;
  std::vector<uint32_t> words((2 * kPeriod + 31) / 32, 0);
  // 2 × 32767 = 65534 bits round up to 2048 words.
  fec.GeneratePn(2 * kPeriod, words.data());

  // b(j + 15) = b(j) XOR b(j + 1): the recurrence of x^15 + x^14 + 1.
  for (unsigned j = 0; j + 15 < 2 * kPeriod; ++j) {
    ASSERT_EQ(Bit(words, j + 15), Bit(words, j) ^ Bit(words, j + 1)) << j;
  }
  unsigned ones = 0;
  for (unsigned j = 0; j < kPeriod; ++j) {
    ones += Bit(words, j);
    ASSERT_EQ(Bit(words, j), Bit(words, j + kPeriod)) << j;
  }
  // Each period of a maximal sequence has 2^14 ones and 2^14 - 1 zeros.
  EXPECT_EQ(ones, 16384u);

  // The period is 32767 and no proper divisor of it (7 * 31 * 151).
  for (unsigned d : {kPeriod / 7, kPeriod / 31, kPeriod / 151}) {
    bool repeats = true;
    // Agreement with a copy shifted by d over a whole period would mean the period divides d.
    for (unsigned j = 0; j < kPeriod && repeats; ++j) repeats = Bit(words, j) == Bit(words, j + d);
    EXPECT_FALSE(repeats) << d;
  }
  EXPECT_EQ(fec.PnState(), 0x7FFFu) << "two whole periods bring the register back";
}

}  // namespace
