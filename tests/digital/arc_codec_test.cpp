#include "digital/codec/arc_codec.h"

#include <gtest/gtest.h>
#include <itpp/comm/reedsolomon.h>

#include <array>
#include <random>

namespace {

using Bits80 = std::array<uint16_t, ARC_CODEC::kDataBits>;
using Bits120 = std::array<uint16_t, ARC_CODEC::kCodedBits>;

// A data block as the transmitter builds it: 72 field bits, then their CRC-8
// least significant bit first.
Bits80 DataBlock(std::mt19937& rng) {
  Bits80 d{};
  for (int i = 0; i < 72; ++i) d[i] = static_cast<uint16_t>(rng() & 1u);
  const uint8_t crc = ARC_CODEC::Crc8(d.data(), 72);
  for (int i = 0; i < 8; ++i) d[72 + i] = static_cast<uint16_t>(crc >> i & 1u);
  return d;
}

Bits120 EncodeBlock(ARC_CODEC& codec, const Bits80& d) {
  Bits120 out{};
  codec.PackSymbols(d.data());
  codec.Encode(out.data());
  return out;
}

std::array<uint32_t, 4> Pack(const Bits120& bits) {
  std::array<uint32_t, 4> w{};
  for (int k = 0; k < ARC_CODEC::kCodedBits; ++k) w[k / 32] |= static_cast<uint32_t>(bits[k] & 1u) << (31 - k % 32);
  return w;
}

TEST(ArcCodec, ZeroBlockIsTheScramblingSequenceAndDecodesBack) {
  ARC_CODEC codec;
  const Bits80 zero{};
  const Bits120 out = EncodeBlock(codec, zero);
  for (int k = 0; k < 120; ++k) ASSERT_EQ(out[k], codec.Scrambling()[k]) << k;
  // The register starts at all ones: s[0] = 1^1^1^1, s[1] = s[0]^1^1^1.
  EXPECT_EQ(codec.Scrambling()[0], 0);
  EXPECT_EQ(codec.Scrambling()[1], 1);
  Bits80 d;
  d.fill(7);
  Bits120 descrambled{};
  const auto in = Pack(out);
  ASSERT_EQ(codec.Decode(in.data(), d.data(), descrambled.data()), 1);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(d[i], 0) << i;
  for (int k = 0; k < 120; ++k) EXPECT_EQ(descrambled[k], 0) << k;
}

TEST(ArcCodec, CrcOfZerosEmptyAndEncodedBlocks) {
  const Bits80 zero{};
  EXPECT_EQ(ARC_CODEC::Crc8(zero.data(), 72), 0);
  EXPECT_EQ(ARC_CODEC::Crc8(zero.data(), 0), 0);
  std::mt19937 rng(5);
  ARC_CODEC codec;
  for (int t = 0; t < 200; ++t) {
    const Bits80 d = DataBlock(rng);
    ASSERT_EQ(ARC_CODEC::Crc8_80(d.data()), 0);
    Bits80 back{};
    Bits120 descrambled{};
    const auto in = Pack(EncodeBlock(codec, d));
    ASSERT_EQ(codec.Decode(in.data(), back.data(), descrambled.data()), 1);
    ASSERT_EQ(back, d);
    ASSERT_EQ(ARC_CODEC::Crc8_80(back.data()), 0);
  }
  // One flipped field bit is caught.
  Bits80 d = DataBlock(rng);
  d[17] ^= 1u;
  EXPECT_NE(ARC_CODEC::Crc8_80(d.data()), 0);
}

// Replaces `count` distinct random symbols of the coded block by other values.
void SymbolErrors(Bits120& bits, int count, std::mt19937& rng) {
  std::array<int, 24> order{};
  for (int i = 0; i < 24; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int e = 0; e < count; ++e) {
    const uint32_t flip = 1u + rng() % 31u;
    for (int j = 0; j < 5; ++j) bits[5 * order[e] + j] ^= static_cast<uint16_t>(flip >> (4 - j) & 1u);
  }
}

TEST(ArcCodec, FourWrongSymbolsAreCorrectedFiveAreNot) {
  ARC_CODEC codec;
  std::mt19937 rng(49);
  int five_wrong_accepted_as_sent = 0;
  for (int t = 0; t < 10000; ++t) {
    const Bits80 d = DataBlock(rng);
    Bits120 coded = EncodeBlock(codec, d);
    SymbolErrors(coded, 4, rng);
    Bits80 back{};
    Bits120 descrambled{};
    auto in = Pack(coded);
    ASSERT_EQ(codec.Decode(in.data(), back.data(), descrambled.data()), 1) << t;
    ASSERT_EQ(back, d) << t;

    coded = EncodeBlock(codec, d);
    SymbolErrors(coded, 5, rng);
    back.fill(9);
    in = Pack(coded);
    const int r = codec.Decode(in.data(), back.data(), descrambled.data());
    if (r < 0) {
      for (uint16_t b : back) ASSERT_EQ(b, 9);  // left unchanged
    } else if (back == d) {
      ++five_wrong_accepted_as_sent;
    }
  }
  EXPECT_EQ(five_wrong_accepted_as_sent, 0);
}

// The parity against an independent encoder: RS(31,23) over GF(32) with roots
// a^1..a^8, shortened by seven leading zero symbols.
TEST(ArcCodec, ParityMatchesIndependentShortenedCode) {
  itpp::Reed_Solomon rs(5, 4, true, 1);
  ARC_CODEC codec;
  std::mt19937 rng(31);
  for (int t = 0; t < 300; ++t) {
    const Bits80 d = DataBlock(rng);
    EncodeBlock(codec, d);
    int data[16];
    for (int i = 0; i < 16; ++i) {
      data[i] = 0;
      for (int j = 0; j < 5; ++j) data[i] = data[i] << 1 | d[5 * i + j];
    }
    // Input symbol j is the coefficient of x^(8 + j): ours is data symbol 15 - j.
    itpp::bvec in(23 * 5);
    in.zeros();
    for (int j = 0; j < 16; ++j)
      for (int b = 0; b < 5; ++b) in(j * 5 + b) = (data[15 - j] >> (4 - b)) & 1;
    const itpp::bvec cw = rs.encode(in);
    for (int r = 0; r < 8; ++r) {
      // Our parity symbol 16 + r is the coefficient of x^(7 - r).
      int v = 0;
      for (int b = 0; b < 5; ++b) v = v << 1 | static_cast<int>(cw((23 + 7 - r) * 5 + b).value());
      ASSERT_EQ(codec.Symbols()[16 + r], v) << t << " " << r;
    }
    for (int i = 0; i < 16; ++i) ASSERT_EQ(codec.Symbols()[i], data[i]);
  }
}

}  // namespace
