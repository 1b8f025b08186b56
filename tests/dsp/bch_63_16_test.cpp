// BCH(63,16,23) encoder against an independent systematic BCH encoder, and the
// decoder on random error patterns.
#include "dsp/bch_63_16.h"

#include <gtest/gtest.h>
#include <itpp/comm/bch.h>

#include <cstdint>
#include <random>

namespace {

// Received NID (hi, lo) for an information word and a 48-bit tail.
struct Nid {
  uint32_t hi;
  uint32_t lo;
};
// Places info in bits 63..48 and the tail in bits 47..0, then splits the 64 bits into high and low
// words.
Nid MakeNid(uint16_t info, uint64_t tail48) {
  const uint64_t all = static_cast<uint64_t>(info) << 48 | tail48;
  return {static_cast<uint32_t>(all >> 32), static_cast<uint32_t>(all)};
}
// Flips code position p (0..62) = NID bit p + 1.
void Flip(Nid& n, int p) {
  // NID bit 0 lies outside the 63 code positions, so a flip never touches it.
  const int bit = p + 1;
  if (bit >= 32) n.hi ^= 1u << (bit - 32);
  else n.lo ^= 1u << bit;
}

TEST(Bch6316, TablesStartAsDefined) {
  // Doubling 32 gives 3, so the field reduces x^6 to x + 1. The antilog table repeats with period
  // 63, and the log table inverts it for every non-zero value.
  const uint8_t head[] = {1, 2, 4, 8, 16, 32, 3, 6, 12, 24, 48, 35};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(kBchAntilog[i], head[i]) << i;
  EXPECT_EQ(kBchAntilog[63], 1);
  EXPECT_EQ(kBchAntilog[124], kBchAntilog[61]);
  for (int v = 1; v < 64; ++v) EXPECT_EQ(kBchAntilog[kBchLog[v]], v) << v;
}

TEST(Bch6316, EncoderMatchesReferenceForEveryInformationWord) {
  // The reference is a systematic BCH code of length 63 that corrects 11 errors. It is fed the
  // information bits most significant first, and its 47 parity bits follow the 16 information
  // bits.
  itpp::BCH ref(63, 11, true);
  itpp::bvec in(16);
  int mismatches = 0;
  for (uint32_t info = 0; info < 65536; ++info) {
    for (int i = 0; i < 16; ++i) in[i] = (info >> (15 - i)) & 1;
    const itpp::bvec cw = ref.encode(in);
    uint64_t parity = 0;
    for (int i = 16; i < 63; ++i) parity = parity << 1 | static_cast<int>(cw[i]);
    const uint64_t mine = bch_encode(static_cast<uint16_t>(info));
    // bch_encode's 48-bit tail is the 47 parity bits followed by one bit equal to the XOR of the
    // two lowest information bits.
    const uint64_t expected = parity << 1 | ((info ^ (info >> 1)) & 1u);
    // Only the first four mismatches are reported in detail.
    if (mine != expected && ++mismatches < 5) ADD_FAILURE() << std::hex << info << " " << mine << " " << expected;
  }
  EXPECT_EQ(mismatches, 0);
  // bch_encode_high gives bits 32..47 of the encoded tail.
  EXPECT_EQ(bch_encode_high(bch_encode(0x2935)), (bch_encode(0x2935) >> 32) & 0xFFFF);
}

TEST(Bch6316, ValidWordWithEitherLastBitDecodesClean) {
  for (uint16_t info : {0x0000, 0x2935, 0x293A, 0xFFFF}) {
    for (uint64_t last : {0, 1}) {
      // The tail's last bit is not checked: either value decodes with 0 errors, and the 0xDEAD in
      // out is overwritten.
      const Nid n = MakeNid(info, (bch_encode(info) & ~uint64_t{1}) | last);
      uint32_t out = 0xDEAD;
      EXPECT_EQ(bch_decode(&out, n.hi, n.lo), 0);
      EXPECT_EQ(out, info);
    }
  }
}

TEST(Bch6316, RandomErrorsUpToElevenAreCorrectedWithTheirCount) {
  std::mt19937 rng(41);
  for (int errors = 1; errors <= 11; ++errors) {
    for (int trial = 0; trial < 300; ++trial) {
      const auto info = static_cast<uint16_t>(rng());
      Nid n = MakeNid(info, bch_encode(info));
      uint64_t used = 0;
      for (int e = 0; e < errors;) {
        const int p = static_cast<int>(rng() % 63);
        // Skips positions already flipped, so exactly `errors` distinct bits change.
        if (used >> p & 1) continue;
        used |= uint64_t{1} << p;
        Flip(n, p);
        ++e;
      }
      uint32_t out = 0;
      ASSERT_EQ(bch_decode(&out, n.hi, n.lo), errors) << "trial " << trial;
      ASSERT_EQ(out, info);
    }
  }
}

TEST(Bch6316, ParityOnlyAndFirstBitErrors) {
  const uint16_t info = 0x2935;
  Nid parity_err = MakeNid(info, bch_encode(info));
  // Position 20 lies in the parity bits, so the decoded information needs no change.
  Flip(parity_err, 20);
  uint32_t out = 0;
  EXPECT_EQ(bch_decode(&out, parity_err.hi, parity_err.lo), 1);
  EXPECT_EQ(out, info);

  Nid first = MakeNid(info, bch_encode(info));
  // Position 62 is NID bit 63, the top information bit.
  Flip(first, 62);
  EXPECT_EQ(first.hi >> 16, info ^ 0x8000u);
  EXPECT_EQ(bch_decode(&out, first.hi, first.lo), 1);
  EXPECT_EQ(out, info);
}

TEST(Bch6316, TooManyErrorsKeepTheReceivedInformation) {
  std::mt19937 rng(7);
  int failures = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const auto info = static_cast<uint16_t>(rng());
    Nid n = MakeNid(info, bch_encode(info));
    // Positions p + trial for p = 0, 4, .., 60 are 16 distinct values mod 63.
    for (int p = 0; p < 63; p += 4) Flip(n, (p + trial) % 63);  // 16 errors
    uint32_t out = 0;
    const int r = bch_decode(&out, n.hi, n.lo);
    // A failed decode returns a negative count and leaves out as the received information bits. A
    // success here is a miscorrection to some other code word.
    if (r < 0) {
      ++failures;
      EXPECT_EQ(out, n.hi >> 16);
    } else {
      EXPECT_LE(r, 11);  // decoded to another code word
    }
  }
  EXPECT_GT(failures, 100);
}

}  // namespace
