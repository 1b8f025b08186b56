// The bench's DMR slots against the published superframe, idle CACH and
// slot-type code words.
#include "platform/sim/dmr_bursts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform::dmr;

// Bits are numbered from the most significant bit of word 0: i >> 5 picks the word and 31 - (i &
// 31) the bit within it, so i = 33 is the second-highest bit of word 1.
uint32_t BitOf(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }

// Six 264-bit MS voice bursts A..F, colour code 14, the LC 00 00 00 00 EF 33
// FF FF 38, the errored voice pattern as payload (the modulator's stored
// superframe table; its last 16 bits are unused).
constexpr uint32_t kStoredSuperframe[50] = {
    0xff83df17, 0x32094ed1, 0xe7cd8a91, 0xd6d7f7d5, 0xdd57dfd5, 0xc4c44021, 0x184e5586, 0xf4dc8b15, 0xa7ec92df,
    0x93533018, 0xca34bfb2, 0xc7596e21, 0xe1e14059, 0x578fba0d, 0x6dd82d7d, 0x540b5797, 0x7039d27a, 0xea243385,
    0xed9a0de1, 0xff07be2e, 0x61e1e1e1, 0xd70e6412, 0x9da3cf9b, 0x14238dab, 0x89888042, 0x309cab0d, 0xe9a9142b,
    0x4fd925bf, 0x2e60c0c2, 0x71e706a6, 0x60319468, 0x7f458eb2, 0xcf1f741a, 0xdbb05afa, 0xb814af2e, 0xe073a4f5,
    0xd44e40f2, 0x72e2d038, 0x670bda34, 0x3bc3fe0f, 0x7c5cc825, 0x3b479f26, 0x2a471b57, 0x13110084, 0x61395e00,
    0x0000000e, 0x661ad372, 0x28569fb2, 0x4b7e4d4c, 0xc0620000};
// Where the clean-payload twin of that table differs.
constexpr int kCleanTwinFlips[13] = {99, 247, 347, 495, 595, 743, 843, 991, 1091, 1239, 1339, 1487, 1583};

// A slot is 288 bits: 12 bits at 0..11, the 264-bit burst at 12..275 and 12 bits at 276..287. The
// six bursts laid end to end must reproduce the table bit for bit.
TEST(DmrBursts, VoiceSuperframeMatchesTheStoredTableAndItsTwin) {
  VoiceSuperframe sf;
  sf.colour_code = 14;
  sf.lc.destination = 0x00EF33;
  sf.lc.source = 0xFFFF38;
  for (const bool errored : {true, false}) {
    sf.payload = VoicePatternBits(errored);
    for (int b = 0; b < 6; ++b) {
      // The upper 12 bits of 0xFFF000 land in slot bits 0..11 (all ones) and the lower 12 in bits
      // 276..287 (all zeros), as the loop below checks.
      const Slot s = MsVoiceBurst(sf, b, 0xFFF000);
      for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(BitOf(s.data(), i), 1u);
        ASSERT_EQ(BitOf(s.data(), 276 + i), 0u);
      }
      for (int i = 0; i < 264; ++i) {
        // Burst b starts at bit 264 * b of the table, so burst 5 ends at bit 1583, just short of
        // the 1600 bits that 50 words hold.
        const int at = 264 * b + i;
        uint32_t want = BitOf(kStoredSuperframe, at);
        if (!errored)
          for (int f : kCleanTwinFlips) want ^= f == at ? 1u : 0u;
        ASSERT_EQ(BitOf(s.data(), 12 + i), want) << "errored " << errored << " burst " << b << " bit " << i;
      }
    }
  }
}

// The clean voice pattern is O153 repeated every 511 bits over 1296 bits. The errored pattern
// differs from it in 13 bits, and the last of these is bit 1295.
TEST(DmrBursts, TestSequences) {
  const std::vector<uint32_t> o153 = O153Bits();
  // This is the same value as the first word of kStoredSuperframe.
  EXPECT_EQ(o153[0], 0xFF83DF17u);
  const std::vector<uint32_t> clean = VoicePatternBits(false), errored = VoicePatternBits(true);
  int differing = 0;
  for (int i = 0; i < 1296; ++i) {
    ASSERT_EQ(BitOf(clean.data(), i), BitOf(o153.data(), i % 511)) << i;
    differing += BitOf(clean.data(), i) != BitOf(errored.data(), i);
  }
  // Thirteen differences, which matches the number of entries in kCleanTwinFlips.
  EXPECT_EQ(differing, 13);
  EXPECT_NE(BitOf(clean.data(), 1295), BitOf(errored.data(), 1295));
}

// Both arguments of EncodeSlotType are 4-bit fields. Rows 0..3 are the code words of the second
// argument's single bits 1, 2, 4, 8, and rows 4..7 those of the first argument's.
TEST(DmrBursts, SlotTypeRowsAndIdleCachs) {
  const uint32_t rows[8] = {0x018EB, 0x0293E, 0x04A97, 0x08DC6, 0x10367, 0x206CD, 0x40D99, 0x803DA};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(EncodeSlotType(i >= 4 ? 1 << (i - 4) : 0, i < 4 ? 1 << i : 0), rows[i]) << i;
  // The code is linear. 9 sets bits 0 and 3 of the first field (rows 4 and 7), and 3 sets bits 0
  // and 1 of the second (rows 0 and 1), so the word is the XOR of those four rows.
  EXPECT_EQ(EncodeSlotType(9, 3), rows[7] ^ rows[4] ^ rows[1] ^ rows[0]);

  // The idle bursts' CACHs and their AT, TC, LCSS.
  const struct {
    uint32_t cach;
    int at, tc, lcss;
  } cases[] = {{0x000866, 0, 0, 1}, {0x088838, 0, 1, 3}, {0x039E0A, 0, 0, 3}, {0x6BA002, 0, 1, 2}};
  for (const auto& c : cases) {
    uint32_t signalling = 0;
    // Seven positions are skipped, so EncodeCach must rebuild them from at, tc and lcss alone. The
    // other 17 bits, taken MSB first, are its signalling input.
    for (int i = 0; i < 24; ++i)
      if (i != 0 && i != 4 && i != 8 && i != 12 && i != 14 && i != 18 && i != 22)
        signalling = signalling << 1 | ((c.cach >> (23 - i)) & 1u);
    EXPECT_EQ(EncodeCach(c.at, c.tc, c.lcss, signalling), c.cach) << std::hex << c.cach;
  }
}

// Data burst layout: 98 info bits at 12..109, 10 slot-type bits at 110..119, 48 sync bits at
// 120..167, 10 more slot-type bits at 168..177, and 98 info bits at 178..275.
TEST(DmrBursts, DataBurstLayoutAndTheSymbolStream) {
  std::vector<uint32_t> info(7, 0xFFFFFFFFu);
  const Slot s = DataBurst(SyncType::BsData, 9, 3, info.data(), 0xABC, 0x123);
  uint64_t centre = 0;
  // Reads the 48 sync bits MSB first into a 64-bit value.
  for (int i = 120; i < 168; ++i) centre = centre << 1 | BitOf(s.data(), i);
  EXPECT_EQ(centre, 0xDFF57D75DF5Dull);
  uint32_t slot_type = 0, tail = 0, head = 0;
  for (int i = 110; i < 120; ++i) slot_type = slot_type << 1 | BitOf(s.data(), i);
  // The two 10-bit halves either side of the sync, joined in order, must equal the 20-bit
  // slot-type word.
  for (int i = 168; i < 178; ++i) slot_type = slot_type << 1 | BitOf(s.data(), i);
  for (int i = 0; i < 12; ++i) tail = tail << 1 | BitOf(s.data(), i);
  for (int i = 276; i < 288; ++i) head = head << 1 | BitOf(s.data(), i);
  EXPECT_EQ(slot_type, EncodeSlotType(9, 3));
  EXPECT_EQ(tail, 0xABCu);
  EXPECT_EQ(head, 0x123u);
  for (int i = 12; i < 110; ++i) ASSERT_EQ(BitOf(s.data(), i), 1u) << i;
  for (int i = 178; i < 276; ++i) ASSERT_EQ(BitOf(s.data(), i), 1u) << i;

  // Slot 0 keyed, slot 1 not: dibits 10 10 10 11 (CACH tail 0xABC) give -1 -1 -1 -3.
  SlotStream stream([&](int64_t n) { return n == 0 ? std::optional<Slot>(s) : std::nullopt; });
  // The first 8 bits of 0xABC are 1010 1011, which gives dibits 10 10 10 11.
  const int want[4] = {-1, -1, -1, -3};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(stream.Next(), want[k]) << k;
  // 288 bits make 144 dibit symbols, so symbols 0..143 come from slot 0 and symbol 144 starts slot
  // 1.
  EXPECT_TRUE(stream.Keyed(143));
  EXPECT_FALSE(stream.Keyed(144));
  for (int k = 4; k < 144; ++k) stream.Next();
  // Symbol 144 falls in unkeyed slot 1, which yields level 0.
  EXPECT_EQ(stream.Next(), 0);
  ASSERT_TRUE(stream.Sent(0).has_value());
  EXPECT_EQ(*stream.Sent(0), s);
  EXPECT_FALSE(stream.Sent(1).has_value());
}

}  // namespace
