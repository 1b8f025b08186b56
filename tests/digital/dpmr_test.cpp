/*
 * Exercises the dPMR demodulator with frames built bit by bit: Crc7, CodeCch and PutFrame form a
 * small transmitter (CRC, Hamming rows, interleaving, scrambling), and PutSuperframe lays four
 * frames end to end with FS2 or a colour code as sync. The DpmrTest fixture swaps in a fake clock
 * for its lifetime and attaches a RecordingStore. Its Feed pushes one 288-bit block through
 * FrameLoop and then MeasureBlockBer. Tests cover FS2 search, address digits, colour-code index,
 * pattern numbers, control-channel correction and CRC rejection, error rates, record sizing, call
 * start and end, and rendered links decoded and recorded byte for byte.
 */
#include "digital/demod/dpmr/dpmr_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "digital/codec/colour_codes.h"
#include "fsk_link.h"

using namespace demodtest;

namespace {

// kFs2 is the sync of frames 0 and 2 in PutSuperframe; kFs3 is placed on its own as the end
// pattern.
constexpr uint32_t kFs2 = 0x5FF77D;
constexpr uint32_t kFs3 = 0x7DDFF5;

// Control-channel fields of one frame.
struct Cch {
  // Field order follows the 48-bit layout CodeCch builds; there is no reserved field, so that bit
  // stays 0.
  uint32_t number, id_half, mode, version, format, emergency, slow;
};

// CRC-7, x^7 + x^3 + 1, most significant bit first, from 0.
uint32_t Crc7(uint64_t v, int n) {
  uint32_t crc = 0;
  for (int i = n - 1; i >= 0; --i) {
    // Feedback is the top stage XOR the input bit; after the shift, 0x09 adds the x^3 and x^0
    // taps.
    const uint32_t fb = (crc >> 6 & 1u) ^ static_cast<uint32_t>(v >> i & 1u);
    crc = (crc << 1) & 0x7Fu;
    if (fb) crc ^= 0x09u;
  }
  return crc;
}

// The 72 coded bits of a control channel, as a transmitter sends them.
std::vector<int> CodeCch(const Cch& c) {
  static constexpr uint16_t kRows[8] = {0x013, 0x026, 0x04C, 0x08B, 0x105, 0x20A, 0x407, 0x80E};
  static constexpr uint8_t kPn[9] = {0xFF, 0x83, 0xDF, 0x17, 0x32, 0x09, 0x4E, 0xD1, 0xE7};
  // Number at 46, ID half at 34, mode at 31, version at 29, format at 27, emergency at 26 and
  // 18-bit slow data at 7; bits 6..0 are left for the CRC.
  uint64_t v = uint64_t{c.number} << 46 | uint64_t{c.id_half} << 34 | uint64_t{c.mode} << 31 |
               uint64_t{c.version} << 29 | uint64_t{c.format} << 27 | uint64_t{c.emergency} << 26 |
               uint64_t{c.slow} << 7;
  // The CRC covers the 41 bits above the check field; appending its remainder makes a CRC over all
  // 48 bits come out 0.
  v |= Crc7(v >> 7, 41);
  uint16_t cw[6];
  for (int i = 0; i < 6; ++i) {
    // Byte i is bits 47 - 8i down to 40 - 8i, so byte 0 holds the number and the top of the ID
    // half.
    const uint8_t byte = static_cast<uint8_t>(v >> (40 - 8 * i));
    cw[i] = 0;
    for (int b = 0; b < 8; ++b)
      if (byte >> b & 1) cw[i] ^= kRows[b];
  }
  std::vector<int> out(72);
  // Interleaves bit k from word k % 6 at bit 11 - k / 6, then XORs scrambling bit k, read most
  // significant bit first from kPn.
  for (int k = 0; k < 72; ++k) out[k] = ((cw[k % 6] >> (11 - k / 6)) & 1) ^ ((kPn[k / 8] >> (7 - k % 8)) & 1);
  return out;
}

// One 384-bit frame at `at`: sync word, coded control channel, 288 payload bits.
void PutFrame(std::vector<uint32_t>& s, int64_t at, uint32_t sync, const Cch& c, const uint32_t* payload) {
  // Sync fills bits 0..23, the control channel 24..95 and the payload 96..383.
  PutBits(s, at, sync, 24);
  const std::vector<int> cch = CodeCch(c);
  for (int k = 0; k < 72; ++k) PutBits(s, at + 24 + k, static_cast<uint64_t>(cch[k]), 1);
  for (int i = 0; i < 288; ++i) PutBits(s, at + 96 + i, BitOf(payload, i), 1);
}

// A superframe of four frames: called ID in frames 0 and 1, own ID in 2 and 3.
void PutSuperframe(std::vector<uint32_t>& s, int64_t at, int colour, uint32_t called, uint32_t own, uint32_t format,
                   const std::vector<const uint32_t*>& payloads) {
  const uint32_t ids[4] = {called >> 12, called & 0xFFF, own >> 12, own & 0xFFF};
  for (uint32_t f = 0; f < 4; ++f) {
    const uint32_t sync = (f % 2 == 0) ? kFs2 : kColourCodes[static_cast<size_t>(colour)];
    // Every frame also gets mode 1, emergency 1 and slow data 0x2A5A5; payloads are reused in turn
    // when fewer than four are given.
    PutFrame(s, at + 384 * f, sync, Cch{f, ids[f], 1, 0, format, 1, 0x2A5A5}, payloads[f % payloads.size()]);
  }
}

class DpmrTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order (tables_, then params_, then demod), so demod receives
  // params built from live tables.
  DpmrTest() : params_(DemodParamsFor(kProtocolDpmr, tables_.Shared())), demod(&params_) {
    // The clock is swapped for the fixture's life and restored in the destructor; times are
    // {seconds, microseconds}, as the 0.5 s step from {100, 900000} to {101, 400000} shows.
    previous_ = platform::SetTimeOfDayFunction(&FakeClock);
    FakeNow() = {100, 0};
    demod.usePacketStorageInterface(&store);
  }
  ~DpmrTest() override { platform::SetTimeOfDayFunction(previous_); }
  // Block bits [start, start + 288) of s through the frame loop and the rate.
  void Feed(const std::vector<uint32_t>& s, int64_t start) {
    for (int i = 0; i < 288; ++i) {
      const int64_t at = start + i;
      // Bits past the end of s read as 0, so a block running off the signal is zero padded.
      SetBit(demod.bits.data(), i, static_cast<size_t>(at / 32) < s.size() ? BitOf(s.data(), static_cast<int>(at)) : 0u);
    }
    demod.FrameLoop(demod.bits.data());
    // The error rate is measured once per block, after the frame loop has used it.
    demod.MeasureBlockBer();
  }

  FrontEndTables tables_;
  DEMOD_PARAMS params_;
  DPMR_DEMOD demod;
  RecordingStore store;
  platform::TimeOfDayFunction previous_ = nullptr;
};

// A sync starting at bit p of a 288-bit block brings 288 - p of its 384 frame bits, so 96 + p
// remain: 0 gives 96, 100 gives 196, 263 gives 359. Three errors are counted but not accepted,
// leaving position -1.
TEST_F(DpmrTest, Fs2AcquiredWithAtMostTwoErrorsAndMissingBitsFollowPosition) {
  const struct {
    int position, errors;
    bool found;
    int missing;
  } cases[] = {{0, 0, true, 96}, {100, 2, true, 196}, {263, 1, true, 359}, {50, 3, false, 0}};
  demod.SetPattern(1);
  for (const auto& c : cases) {
    DPMR_DEMOD d(&params_);
    d.SetPattern(1);
    std::vector<uint32_t> s(12, 0);
    // The mask flips `errors` adjacent bits starting at bit 5: two errors flip 0x60.
    PutBits(s, c.position, kFs2 ^ ((1u << c.errors) - 1u) << 5, 24);
    for (int i = 0; i < 288; ++i) SetBit(d.bits.data(), i, BitOf(s.data(), i));
    d.FrameLoop(d.bits.data());
    EXPECT_EQ(d.synchronised, c.found) << c.position;
    EXPECT_EQ(d.fs2_errors, c.errors) << c.position;
    if (c.found) {
      EXPECT_EQ(d.fs2_position, c.position);
      EXPECT_EQ(d.bits_missing, c.missing);
      // The write cursor must sit just after the 288 - p bits already stored.
      EXPECT_EQ(d.write_word * 32 + 31 - d.write_bit, 288 - c.position);
    } else {
      EXPECT_EQ(d.fs2_position, -1);
    }
  }
}

// The sync at 270 runs to bit 293, across the 288 boundary, and is found in neither block.
TEST_F(DpmrTest, Fs2StraddlingTwoBlocksIsNotFound) {
  demod.SetPattern(1);
  std::vector<uint32_t> s(20, 0);
  PutBits(s, 270, kFs2, 24);
  Feed(s, 0);
  Feed(s, 288);
  EXPECT_FALSE(demod.synchronised);
}

TEST_F(DpmrTest, AddressDigitsAndChannelCodeIndex) {
  const struct {
    uint32_t id;
    const char* digits;
  } cases[] = {{0, "0000000"}, {10, "000000*"}, {1464100, "1000000"}, {1806845, "1234567"}};
  for (const auto& c : cases) {
    char out[8] = "xxxxxxx";
    DPMR_DEMOD::ConvertIdToAddressDigits(c.id, out);
    EXPECT_EQ(std::string(out), c.digits) << c.id;
  }
  // The first two words are expected to give index 0; colour codes 17 and 63 give their table
  // positions. Only record 1's sync word is read.
  const uint32_t words[] = {0x575F77, 0x123456, kColourCodes[17], kColourCodes[63]};
  const uint32_t index[] = {0, 0, 17, 63};
  for (int i = 0; i < 4; ++i) {
    demod.records[1].sync_word = words[i];
    EXPECT_EQ(demod.GetChannelCodeIndex(), index[i]) << std::hex << words[i];
  }
}

TEST_F(DpmrTest, PatternNumbersMapBothWays) {
  // The demodulator has a sixth pattern, 5 mapping to 26; 7 falls back to 2, and an internal code
  // with no number reports -1.
  const int codes[6] = {2, 16, 17, 18, 19, 26};
  for (int n = 0; n < 6; ++n) {
    demod.SetPattern(n);
    EXPECT_EQ(demod.selected_pattern, codes[n]);
    EXPECT_EQ(demod.GetPattern(), n);
  }
  demod.SetPattern(7);
  EXPECT_EQ(demod.selected_pattern, 2);
  demod.selected_pattern = 20;
  EXPECT_EQ(demod.GetPattern(), -1);
}

TEST_F(DpmrTest, ControlChannelCodesAndCorrections) {
  EXPECT_EQ(DPMR_DEMOD::Crc7(0, 48), 0);
  // The descrambling bits come from x^9 + x^5 + 1 started at all ones.
  static constexpr uint8_t kPn[9] = {0xFF, 0x83, 0xDF, 0x17, 0x32, 0x09, 0x4E, 0xD1, 0xE7};
  for (int k = 0; k < 72; ++k) ASSERT_EQ(DPMR_DEMOD::CchScrambling()[k], (kPn[k / 8] >> (7 - k % 8)) & 1) << k;

  const std::vector<uint32_t> payload = SequenceBits(288);
  std::vector<uint32_t> f(14, 0);
  PutFrame(f, 0, kColourCodes[5], Cch{3, 0xABC, 5, 2, 1, 1, 0x3FFFF}, payload.data());
  // One wrong bit in each of three code words (data bit, check bit, data bit).
  for (int k : {24 + 0, 24 + 6 * 10 + 1, 24 + 6 * 4 + 5}) SetBit(f.data(), k, BitOf(f.data(), k) ^ 1u);
  EXPECT_EQ(demod.DecodeCch(f.data()), 0);
  // Frame number 3 selects which record is filled.
  const DPMR_DEMOD::FrameRecord& r = demod.records[3];
  EXPECT_EQ(demod.last_frame_number, 3);
  EXPECT_EQ(r.id_half, 0xABCu);
  EXPECT_EQ(r.comms_mode, 5u);
  EXPECT_EQ(r.version, 2u);
  EXPECT_EQ(r.comms_format, 1u);
  EXPECT_EQ(r.emergency_priority, 1u);
  EXPECT_EQ(r.slow_data, 0x3FFFFu);
  EXPECT_EQ(r.sync_word, kColourCodes[5]);
  EXPECT_EQ(r.colour_code_index, 5);

  // Two wrong bits in one code word: the CRC rejects the channel, nothing changes.
  std::vector<uint32_t> g(14, 0);
  PutFrame(g, 0, kFs2, Cch{0, 0x111, 0, 0, 0, 0, 0}, payload.data());
  // Bits 0 and 6 both land in word 0 (bits 11 and 10), two errors in one word; the CRC then fails,
  // and neither record 0 nor last_frame_number changes.
  for (int k : {24 + 0, 24 + 6}) SetBit(g.data(), k, BitOf(g.data(), k) ^ 1u);
  EXPECT_NE(demod.DecodeCch(g.data()), 0);
  EXPECT_EQ(demod.records[0].id_half, 0u);
  EXPECT_EQ(demod.last_frame_number, 3);
}

TEST_F(DpmrTest, FramesFollowBackToBackAndRateByPattern) {
  const std::vector<uint32_t> payload = SequenceBits(288);
  std::vector<uint32_t> s;
  // Three superframes of 1536 bits each start 40 bits in; blocks are fed while a whole 288-bit
  // block fits, 16 blocks in all.
  const int lead = 40;
  for (int sf = 0; sf < 3; ++sf) PutSuperframe(s, lead + 1536 * sf, 17, 1806845, 0x00ABCD, 2, {payload.data()});
  // Two errors in the first FS2.
  SetBit(s.data(), lead + 3, BitOf(s.data(), lead + 3) ^ 1u);
  SetBit(s.data(), lead + 9, BitOf(s.data(), lead + 9) ^ 1u);
  demod.SetPattern(1);
  demod.SetPatternReference(payload.data(), nullptr, 288, 0);
  std::vector<float> rates;
  for (int64_t at = 0; at + 288 <= lead + 3 * 1536; at += 288) {
    Feed(s, at);
    rates.push_back(LastBer(demod));
  }
  EXPECT_TRUE(demod.synchronised);
  EXPECT_EQ(demod.fs2_errors, 2);
  EXPECT_EQ(demod.GetCallId(), 1806845u);
  EXPECT_EQ(demod.GetUnitId(), 0x00ABCDu);
  EXPECT_EQ(demod.GetCommsFormat(), 2u);
  EXPECT_EQ(demod.GetEmergencyPriority(), 1u);
  EXPECT_EQ(demod.GetChannelCodeIndex(), 17u);
  // Frame 0 leads with FS2, not a colour code, and its record holds 999 as the index.
  EXPECT_EQ(demod.records[0].colour_code_index, 999);
  // From the third block on every payload matches the reference, so the rate is 0.
  for (size_t i = 2; i < rates.size(); ++i) EXPECT_EQ(rates[i], 0.0f) << i;

  demod.SetPattern(5);
  demod.MeasureBlockBer();
  EXPECT_NEAR(LastBer(demod), 200.0f / 24.0f, 1e-4);
}

TEST_F(DpmrTest, StartRecordSizesWholePackets) {
  const struct {
    double seconds;
    int packets;
    bool active;
  } cases[] = {{0.08, 1, true}, {0.1, 2, true}, {0.0799, 1, true}, {-0.5, -1, false}, {NAN, -1, false}};
  for (const auto& c : cases) {
    // Resetting sized and stopping first makes each case start from no record.
    store.sized = -1;
    demod.stopRecord();
    demod.startRecord(c.seconds);
    EXPECT_EQ(store.sized, c.packets) << c.seconds;
    EXPECT_EQ(demod.recordActive(), c.active) << c.seconds;
  }
  EXPECT_EQ(store.packet_size, 36);
  EXPECT_EQ(demod.getProtocol(), 2);
  EXPECT_EQ(demod.getProtocolName(), "DPMR");
  EXPECT_EQ(demod.getPacketDuration(), 0.08);
  EXPECT_EQ(demod.getRecordThreshold(), -40.0f);
}

TEST_F(DpmrTest, CallOpensAtStrongFs2AndEndsOnlyOnLowEndPatternWhileSearching) {
  // Payload from offset 100 of the sequence, FS2 at bit 0 and an FS3 at 1546 after the superframe;
  // power -30 is above the -40 threshold.
  const std::vector<uint32_t> payload = SequenceBits(288, 100);
  std::vector<uint32_t> s;
  PutSuperframe(s, 0, 3, 7, 8, 0, {payload.data()});
  PutBits(s, 1536 + 10, kFs3, 24);
  demod.SetPattern(1);
  demod.startRecord(1.0);
  demod.power = -30.0f;
  Feed(s, 0);  // FS2 at 0
  // The call opens on the first block, but frame 0 ends at bit 384, so its packet waits for the
  // second block.
  EXPECT_TRUE(demod.inVoiceRecordCall());
  EXPECT_TRUE(store.packets.empty());
  Feed(s, 288);  // completes frame 0
  ASSERT_EQ(store.packets.size(), 1u);
  // The packet is the 288 payload bits packed most significant first into 36 bytes.
  for (int b = 0; b < 36; ++b) {
    unsigned char expected = 0;
    for (int i = 0; i < 8; ++i) expected = static_cast<unsigned char>(expected << 1 | BitOf(payload.data(), 8 * b + i));
    ASSERT_EQ(store.packets[0][b], expected) << b;
  }
  // An end pattern while frames are followed is not looked for.
  demod.power = -60.0f;
  std::vector<uint32_t> fs3(12, 0);
  PutBits(fs3, 20, kFs3, 24);
  // bits_missing is read before the FS3 blocks, while frames are still followed.
  const int missing = demod.bits_missing;
  Feed(fs3, 0);
  EXPECT_TRUE(demod.inVoiceRecordCall());
  // Searching again: a strong end pattern does not end the call, a weak one does.
  demod.synchronised = false;
  demod.power = -30.0f;
  Feed(fs3, 0);
  EXPECT_TRUE(demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 0);
  demod.power = -60.0f;
  Feed(fs3, 0);
  EXPECT_FALSE(demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 1);
  EXPECT_GT(missing, 0);
}

TEST_F(DpmrTest, LowFrameWithinASecondIsNeitherStoredNorEndsTheCall) {
  demod.startRecord(1.0);
  unsigned char packet[36] = {1, 2, 3};
  demod.power = -30.0f;
  // The first packet at -30 opens the call and is stored; the later -50 packets are below the -40
  // threshold.
  FakeNow() = {100, 900000};
  demod.processRecordPacket(packet, 36);
  ASSERT_TRUE(demod.inVoiceRecordCall());
  demod.power = -50.0f;
  FakeNow() = {101, 400000};  // 0.5 s on
  demod.processRecordPacket(packet, 36);
  EXPECT_TRUE(demod.inVoiceRecordCall());
  EXPECT_EQ(store.packets.size(), 1u);
  // 1.1 s after the stored packet the low frame ends the call, and it is still not stored.
  FakeNow() = {102, 0};  // more than one whole second on
  demod.processRecordPacket(packet, 36);
  EXPECT_FALSE(demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 1);
  EXPECT_EQ(store.packets.size(), 1u);
}

// Renderer -> front-end step -> demodulator.
TEST_F(DpmrTest, RenderedSuperframesDecodeAndMeasureZero) {
  const std::vector<uint32_t> payload = SequenceBits(288);
  std::vector<uint32_t> s;
  PutSuperframe(s, 0, 17, 1806845, 0x0F0F0F, 3, {payload.data()});
  demod.SetPatternReference(payload.data(), nullptr, 288, 0);
  // Each pattern 1..4 runs on its own demodulator over 60 rendered blocks of the repeated
  // superframe; every block's rate is collected, and from block 20 on all must be 0.
  for (int pattern = 1; pattern <= 4; ++pattern) {
    DPMR_DEMOD d(&params_);
    d.SetPatternReference(payload.data(), nullptr, 288, 0);
    d.SetPattern(pattern);
    std::vector<float> rates;
    RunLink(d, kProtocolDpmr, params_, 1050.0, s, 1536, 60, [&](int) { rates.push_back(LastBer(d)); });
    EXPECT_EQ(d.GetChannelCodeIndex(), 17u);
    char digits[8] = {};
    DPMR_DEMOD::ConvertIdToAddressDigits(d.GetCallId(), digits);
    EXPECT_EQ(std::string(digits), "1234567");
    EXPECT_EQ(d.GetUnitId(), 0x0F0F0Fu);
    EXPECT_EQ(d.GetCommsFormat(), 3u);
    ASSERT_EQ(rates.size(), 60u);
    for (size_t i = 20; i < rates.size(); ++i) ASSERT_EQ(rates[i], 0.0f) << pattern << " block " << i;
  }
}

TEST_F(DpmrTest, RenderedFramesAreRecordedByteForByte) {
  // Every frame carries its own stretch of the test sequence.
  std::vector<std::vector<uint32_t>> payloads;
  std::vector<const uint32_t*> ptrs;
  // Frame f carries sequence bits 288 f through 288 f + 287.
  for (int f = 0; f < 4; ++f) payloads.push_back(SequenceBits(288, 288 * f));
  for (auto& p : payloads) ptrs.push_back(p.data());
  std::vector<uint32_t> s;
  PutSuperframe(s, 0, 9, 1, 2, 0, ptrs);
  demod.SetPattern(1);
  // A threshold of -500 records every frame regardless of power, for ten seconds.
  demod.setRecordThreshold(-500.0f);
  demod.startRecord(10.0);
  RunLink(demod, kProtocolDpmr, params_, 1050.0, s, 1536, 60);
  ASSERT_GE(store.packets.size(), 20u);
  // Consecutive packets are consecutive frames of the superframe.
  int first = -1;
  // Packet 5's first byte identifies which frame it came from; from there on packets must follow
  // the frame order modulo 4.
  for (int f = 0; f < 4 && first < 0; ++f) {
    unsigned char b0 = 0;
    for (int i = 0; i < 8; ++i) b0 = static_cast<unsigned char>(b0 << 1 | BitOf(payloads[f].data(), i));
    if (store.packets[5][0] == b0) first = f;
  }
  ASSERT_GE(first, 0);
  for (size_t k = 5; k < store.packets.size(); ++k) {
    const auto& p = payloads[(static_cast<size_t>(first) + k - 5) % 4];
    ASSERT_EQ(store.packets[k].size(), 36u);
    for (int b = 0; b < 36; ++b) {
      unsigned char expected = 0;
      for (int i = 0; i < 8; ++i) expected = static_cast<unsigned char>(expected << 1 | BitOf(p.data(), 8 * b + i));
      ASSERT_EQ(store.packets[k][b], expected) << k << " " << b;
    }
  }
}

}  // namespace
