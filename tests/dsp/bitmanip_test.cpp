/*
 * Tests BitManip's bit-string routines against bit-by-bit models built from the Bit and SetBit
 * helpers, which number bits from the most significant bit of word 0. BitBuffer is checked as a
 * bounded FIFO of bits with append, peek and discard. copyBits is checked in word and byte forms,
 * including a forward overlap. findPattern is checked against a brute-force search with an error
 * allowance, and generateLfsr and scrambleDibits against their defining recurrences. The random
 * tests use fixed seeds, so every run sees the same cases.
 */
#include "dsp/bitmanip.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using namespace BitManip;

// Bit p is bit 31 - p % 32 of word p / 32, so p = 0 is the top bit of word 0.
int Bit(const std::vector<uint32_t>& w, uint32_t p) { return (w[p / 32] >> (31 - p % 32)) & 1; }
void SetBit(std::vector<uint32_t>& w, uint32_t p, int b) {
  const uint32_t m = 1u << (31 - p % 32);
  w[p / 32] = b ? (w[p / 32] | m) : (w[p / 32] & ~m);
}
std::vector<uint32_t> RandomWords(std::mt19937& rng, size_t n) {
  std::vector<uint32_t> w(n);
  for (auto& v : w) v = rng();
  return w;
}

TEST(BitBuffer, AppendStopsAtCapacity) {
  BitBuffer buf(384);
  std::vector<uint32_t> ones(12, 0xFFFFFFFFu);
  // Appending past capacity takes only what fits: 380 bits, then 4 of 20, then none.
  EXPECT_EQ(buf.append(ones.data(), 0, 380), 380u);
  EXPECT_EQ(buf.append(ones.data(), 5, 20), 4u);
  EXPECT_EQ(buf.size(), 384u);
  EXPECT_EQ(buf.append(ones.data(), 0, 20), 0u);
}

TEST(BitBuffer, DiscardAllOrNothing) {
  BitBuffer buf(100);
  const uint32_t src[2] = {0xA5A5A5A5u, 0x3C3C3C3Cu};
  ASSERT_EQ(buf.append(src, 0, 50), 50u);
  // Discarding more than is held removes nothing and returns 0.
  EXPECT_EQ(buf.discard(51), 0u);
  EXPECT_EQ(buf.size(), 50u);
  uint32_t out[2] = {0, 0};
  // Peek asks for 64 bits but returns the 50 held. Bits of out past 50 stay zero, so only the top
  // 18 bits of word 1 are compared.
  EXPECT_EQ(buf.peek(out, 0, 64), 50u);
  EXPECT_EQ(out[0], src[0]);
  EXPECT_EQ(out[1] >> 14, src[1] >> 14);
  EXPECT_EQ(buf.discard(50), 50u);
  EXPECT_EQ(buf.size(), 0u);
}

TEST(BitBuffer, ZeroCapacityHoldsNothing) {
  BitBuffer buf(0);
  const uint32_t src = 0xFFFFFFFFu;
  // Zero capacity takes nothing. resize makes room for 40 bits, and clear both empties the buffer
  // and zeroes its data.
  EXPECT_EQ(buf.append(&src, 0, 10), 0u);
  EXPECT_EQ(buf.discard(0), 0u);
  buf.resize(40);
  EXPECT_EQ(buf.capacity(), 40u);
  EXPECT_EQ(buf.append(&src, 0, 32), 32u);
  buf.clear();
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(buf.data()[0], 0u);
}

// Random appends, peeks and discards against a queue of single bits.
TEST(BitBuffer, MatchesABitQueueModel) {
  std::mt19937 rng(5);
  BitBuffer buf(1728);
  std::deque<int> model;
  const auto src = RandomWords(rng, 80);
  for (int step = 0; step < 3000; ++step) {
    const int op = rng() % 3;
    if (op == 0) {
      const uint32_t off = rng() % 1000, n = rng() % 400;
      // The model caps each append at the remaining room, discards all or nothing, and expects
      // peek to fill only bits off .. off + m - 1 of out.
      const uint32_t expect = std::min<uint32_t>(n, 1728 - model.size());
      ASSERT_EQ(buf.append(src.data(), off, n), expect);
      for (uint32_t i = 0; i < expect; ++i) model.push_back(Bit(src, off + i));
    } else if (op == 1) {
      const uint32_t n = rng() % 500;
      const uint32_t expect = n > model.size() ? 0 : n;
      ASSERT_EQ(buf.discard(n), expect);
      for (uint32_t i = 0; i < expect; ++i) model.pop_front();
    } else {
      const uint32_t off = rng() % 64;
      // out starts random so the check proves that peek leaves bits outside its range alone.
      std::vector<uint32_t> out = RandomWords(rng, 60), before = out;
      const uint32_t n = rng() % 1800;
      const uint32_t m = buf.peek(out.data(), off, n);
      ASSERT_EQ(m, std::min<uint32_t>(n, model.size()));
      for (uint32_t p = 0; p < 60 * 32; ++p) {
        const bool inside = p >= off && p < off + m;
        ASSERT_EQ(Bit(out, p), inside ? model[p - off] : Bit(before, p)) << "step " << step << " p " << p;
      }
    }
    ASSERT_EQ(buf.size(), model.size());
  }
}

TEST(CopyBits, KeepsBitsOutsideTheRange) {
  const uint32_t src = 0xE0000000u;
  uint32_t ones = 0xFFFFFFFFu, zeros = 0;
  // Copying 3 ones to bit 4 leaves an all-ones word unchanged and turns zero into 0x0E000000.
  // Copying 0 bits changes nothing, and copying 3 zeros clears bits 4..6 to give 0xF1FFFFFF.
  copyBits(&src, 0, 3, &ones, 4);
  copyBits(&src, 0, 3, &zeros, 4);
  EXPECT_EQ(ones, 0xFFFFFFFFu);
  EXPECT_EQ(zeros, 0x0E000000u);
  const uint32_t clear = 0;
  uint32_t dst = 0xFFFFFFFFu;
  copyBits(&clear, 0, 0, &dst, 0);
  EXPECT_EQ(dst, 0xFFFFFFFFu);
  copyBits(&clear, 0, 3, &dst, 4);
  EXPECT_EQ(dst, 0xF1FFFFFFu);
}

TEST(CopyBits, RandomCopiesMatchBitByBit) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    const auto src = RandomWords(rng, 8);
    auto dst = RandomWords(rng, 8);
    const auto before = dst;
    // n is drawn first so that s + n and d + n stay within the 256 bits.
    const uint32_t n = rng() % 150, s = rng() % (256 - n), d = rng() % (256 - n);
    copyBits(src.data(), s, n, dst.data(), d);
    for (uint32_t p = 0; p < 256; ++p) {
      const int want = (p >= d && p < d + n) ? Bit(src, s + p - d) : Bit(before, p);
      ASSERT_EQ(Bit(dst, p), want) << "trial " << trial << " p " << p;
    }
  }
}

TEST(CopyBits, ForwardOverlapInTheSameArray) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 2000; ++trial) {
    auto w = RandomWords(rng, 8);
    const auto before = w;
    // d < s puts the destination before the source, so each source bit must be read before it is
    // overwritten. n keeps s + n within 256.
    const uint32_t s = 1 + rng() % 200, d = rng() % s, n = rng() % (256 - s + 1);
    copyBits(w.data(), s, n, w.data(), d);
    for (uint32_t p = 0; p < 256; ++p) {
      const int want = (p >= d && p < d + n) ? Bit(before, s + p - d) : Bit(before, p);
      ASSERT_EQ(Bit(w, p), want) << "trial " << trial;
    }
  }
}

TEST(CopyBits, ByteForm) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> src(32), dst(32);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    for (auto& b : dst) b = static_cast<uint8_t>(rng());
    const auto before = dst;
    const uint32_t n = rng() % 100, s = rng() % (256 - n), d = rng() % (256 - n);
    copyBits(src.data(), s, n, dst.data(), d);
    // The byte form numbers bits from the top bit of byte 0.
    auto bit = [](const std::vector<uint8_t>& v, uint32_t p) { return (v[p / 8] >> (7 - p % 8)) & 1; };
    for (uint32_t p = 0; p < 256; ++p) {
      const int want = (p >= d && p < d + n) ? bit(src, s + p - d) : bit(before, p);
      ASSERT_EQ(bit(dst, p), want);
    }
  }
}

class SyncSearch : public ::testing::Test {
 protected:
  static constexpr uint32_t kSync = 0xCDF59;
  // 0xCDF59 in the top 20 bits of the first word, zeros after it.
  std::vector<uint32_t> words{kSync << 12, 0, 0, 0};
  uint32_t pos = 99;
};

TEST_F(SyncSearch, ToleratesUpToMaxErrors) {
  // An exact match at bit 0 is found, with pos 0.
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 20, &pos, 2), 1);
  EXPECT_EQ(pos, 0u);
  words[0] ^= 0x80000000u | 0x00010000u;  // two bits inverted
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 20, &pos, 2), 1);
  EXPECT_EQ(pos, 0u);
  words[0] ^= 0x00100000u;  // a third one
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 20, &pos, 2), 0);
  // On a miss, pos is left at the count of start positions tried: 128 - 20 + 1 = 109.
  EXPECT_EQ(pos, 128u - 20 + 1);  // every start position tried
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 20, &pos, 3), 1);
  EXPECT_EQ(pos, 0u);
}

TEST_F(SyncSearch, PatternMustLieInsideTheBitsSearched) {
  // The pattern starts at position 40 of the 128 bits; searching 59 bits
  // leaves it one bit short.
  words = {0, 0, 0, 0};
  copyBits(std::vector<uint32_t>{kSync << 12}.data(), 0, 20, words.data(), 40);
  EXPECT_EQ(findPattern(words.data(), 59, kSync, 20, &pos, 0), 0);
  EXPECT_EQ(findPattern(words.data(), 60, kSync, 20, &pos, 0), 1);
  EXPECT_EQ(pos, 40u);
  // Fewer bits than the pattern: no start position at all.
  EXPECT_EQ(findPattern(words.data(), 19, kSync, 20, &pos, 20), 0);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(findPattern(words.data(), 0, kSync, 20, &pos, 20), 0);
  // A null buffer, a zero-length pattern or a pattern longer than 64 bits finds nothing.
  EXPECT_EQ(findPattern(nullptr, 128, kSync, 20, &pos, 2), 0);
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 0, &pos, 2), 0);
  EXPECT_EQ(findPattern(words.data(), 128, kSync, 65, &pos, 64), 0);
}

// Random strings with planted patterns of 1 .. 64 bits against a direct count.
TEST(FindPattern, MatchesBruteForce) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 1500; ++trial) {
    auto w = RandomWords(rng, 10);
    const uint32_t bits = 1 + rng() % 64;
    const uint32_t pattern = rng();
    const uint32_t nbits = rng() % 321;
    const uint32_t maxErr = rng() % 4;
    if (nbits >= bits && rng() % 2) {
      const uint32_t at = rng() % (nbits - bits + 1);
      for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t k = bits - 1 - i;  // pattern bit for position at + i
        // A pattern longer than 32 bits takes zeros for its leading bits beyond the 32-bit pattern
        // value.
        SetBit(w, at + i, k < 32 ? (pattern >> k) & 1 : 0);
      }
    }
    int wantFound = 0;
    // The expected pos is the first start with at most maxErr differing bits. Otherwise it is the
    // count of starts, or 0 when nbits < bits.
    uint32_t wantPos = nbits >= bits ? nbits - bits + 1 : 0;
    for (uint32_t s = 0; nbits >= bits && s + bits <= nbits; ++s) {
      uint32_t errors = 0;
      for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t k = bits - 1 - i;
        errors += Bit(w, s + i) != static_cast<int>(k < 32 ? (pattern >> k) & 1 : 0);
      }
      if (errors <= maxErr) {
        wantFound = 1;
        wantPos = s;
        break;
      }
    }
    uint32_t pos = 12345;
    ASSERT_EQ(findPattern(w.data(), nbits, pattern, bits, &pos, maxErr), wantFound) << "trial " << trial;
    ASSERT_EQ(pos, wantPos) << "trial " << trial;
  }
}

TEST(GenerateLfsr, MaximalLengthSequence) {
  // Taps at bits 0, 1 and 4: a[j + 4] = a[j] ^ a[j + 1], the sequence of
  // x^4 + x + 1, which has period 15 and holds every non-zero 4-bit window.
  std::vector<uint32_t> out(2, 0xFFFFFFFFu);
  // Bits 60..63 of the prefilled output must stay 1.
  generateLfsr(0x13, 0x1, 60, out.data());
  std::vector<int> a;
  for (uint32_t j = 0; j < 60; ++j) a.push_back(Bit(out, j));
  EXPECT_EQ(a[0], 1);
  for (size_t j = 0; j + 4 < a.size(); ++j) ASSERT_EQ(a[j + 4], a[j] ^ a[j + 1]) << j;
  std::vector<bool> seen(16, false);
  // The 15 windows of one period each give a distinct non-zero 4-bit value.
  for (int j = 0; j < 15; ++j) seen[a[j] << 3 | a[j + 1] << 2 | a[j + 2] << 1 | a[j + 3]] = true;
  EXPECT_FALSE(seen[0]);
  for (int v = 1; v < 16; ++v) EXPECT_TRUE(seen[v]) << v;
  for (uint32_t j = 60; j < 64; ++j) EXPECT_EQ(Bit(out, j), 1);  // beyond nbits untouched
}

TEST(ScrambleDibits, InvertsTheHighBitWhereTheMaskSays) {
  std::mt19937 rng(31);
  for (uint32_t offset : {0u, 2u, 7u, 190u, 384u}) {
    const auto in = RandomWords(rng, 4);
    std::vector<uint32_t> out = RandomWords(rng, 4);
    const uint32_t nbits = 101;  // 50 dibits and one bit left over
    // Offset 7 uses mask bit 3, since the offset is halved with integer division, and 384 halves
    // to 192.
    scrambleDibits(in.data(), out.data(), nbits, offset);
    const std::vector<uint32_t> mask(kScrambleMask, kScrambleMask + 6);
    for (uint32_t i = 0; i < 50; ++i) {
      // Only the first bit of each dibit is flipped, by mask bit (offset / 2 + i) mod
      // kScrambleMaskBits. The second bit of each dibit and the odd last bit pass through.
      const int flip = Bit(mask, (offset / 2 + i) % kScrambleMaskBits);
      ASSERT_EQ(Bit(out, 2 * i), Bit(in, 2 * i) ^ flip) << offset << " " << i;
      ASSERT_EQ(Bit(out, 2 * i + 1), Bit(in, 2 * i + 1));
    }
    EXPECT_EQ(Bit(out, 100), Bit(in, 100));
    // Scrambling twice in place restores the input.
    std::vector<uint32_t> twice = out;
    // Applying the same mask again flips the same bits back, in place.
    scrambleDibits(twice.data(), twice.data(), nbits, offset);
    for (uint32_t p = 0; p < nbits; ++p) ASSERT_EQ(Bit(twice, p), Bit(in, p));
  }
}

}  // namespace
