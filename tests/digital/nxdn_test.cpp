// NXDN demodulator: channel decoding (Viterbi, CRCs, LICH, SACCH superframe),
// frame alignment and bit error rate by pattern code, and the link from the
// renderer through the per-buffer step.
#include "digital/demod/nxdn/nxdn_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <ostream>
#include <random>
#include <vector>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/mod/nxdn_mod.h"
#include "nxdn_frames.h"
#include "platform/sim/fsk4_renderer.h"

using namespace demodtest;
using namespace nxdntest;

namespace {

// All 182 bits of the demodulator's table must match the nine-stage sequence bit for bit.
TEST(NxdnScramble, TableIsTheNineStageSequence) {
  const auto scr = ScrambleBits();
  for (int i = 0; i < 182; ++i) ASSERT_EQ(BitOf(NXDN_DEMOD::kScramble, i), scr[i]) << i;
}

// steps is the trellis length including the four tail steps. sacch picks the SACCH puncturing
// instead of FACCH1.
struct CodeCase {
  bool sacch;
  int steps;
  int errorSpacing;  // coded bits between two errors the decoder must correct
};

class NxdnViterbi : public ::testing::TestWithParam<CodeCase> {
 protected:
  int Decode(const std::vector<uint16_t>& in, std::vector<uint16_t>& out) {
    // Fills the output with 9 first, so a position the decoder never writes cannot pass as 0 or 1.
    out.assign(static_cast<size_t>(GetParam().steps), 9);
    // The return value is compared with 0 for clean input.
    return GetParam().sacch ? NXDN_DEMOD::viterbi_sacch(in.data(), out.data())
                            : NXDN_DEMOD::viterbi_facch1(in.data(), out.data());
  }
  std::vector<uint16_t> Message(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> u(static_cast<size_t>(GetParam().steps), 0);
    // Only the steps before the last four are random. The last four stay 0 as the tail, so 36
    // steps give 32 random bits.
    for (int i = 0; i + 4 < GetParam().steps; ++i) u[static_cast<size_t>(i)] = static_cast<uint16_t>(rng() & 1u);
    return u;
  }
};

TEST_P(NxdnViterbi, EncoderMatchesTheOutputTable) {
  // An impulse: G1 = 1 + D^3 + D^4 gives 1 0 0 1 1, G2 = 1 + D + D^2 + D^4 gives 1 1 1 0 1.
  itpp::Convolutional_Code plain;
  itpp::ivec gen(2);
  gen(0) = 023;
  gen(1) = 035;
  plain.set_generator_polynomials(gen, 5);
  // encode_trunc interleaves G1 and G2 at each step: (1,1), (0,1), (0,1), (1,0), (1,1).
  const itpp::bvec c = plain.encode_trunc(itpp::bvec("1 0 0 0 0"));
  EXPECT_EQ(c, itpp::bvec("1 1 0 1 0 1 1 0 1 1"));
}

TEST_P(NxdnViterbi, CleanAndZeroInputDecodeExactly) {
  std::vector<uint16_t> out;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const auto u = Message(seed);
    const int end = Decode(Encode(u, GetParam().sacch), out);
    EXPECT_EQ(out, u);
    EXPECT_EQ(end, 0);
  }
  const std::vector<uint16_t> zeros(static_cast<size_t>(GetParam().steps), 0);
  EXPECT_EQ(Decode(Encode(zeros, GetParam().sacch), out), 0);
  EXPECT_EQ(out, zeros);
}

TEST_P(NxdnViterbi, SpacedErrorsAreCorrected) {
  std::vector<uint16_t> out;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const auto u = Message(100 + static_cast<uint32_t>(trial));
    auto coded = Encode(u, GetParam().sacch);
    // Errors at least errorSpacing bits apart. Both codes have a free
    // distance of 4; the FACCH1 puncturing (three of four coded bits kept)
    // lets an error path run longer, so its errors need wider spacing. The
    // last coded bit is left alone: the end state is not forced, so a wrong
    // bit in the final step makes another end equally valid.
    const size_t spacing = static_cast<size_t>(GetParam().errorSpacing);
    std::vector<size_t> where;
    // The first error falls below the spacing, and each next one is 0-7 bits further than the
    // spacing. Stopping before the last coded bit leaves it intact.
    for (size_t at = rng() % spacing; at + 1 < coded.size(); at += spacing + rng() % 8) {
      coded[at] ^= 1u;
      where.push_back(at);
    }
    Decode(coded, out);
    ASSERT_EQ(out, u) << trial << " errors at " << ::testing::PrintToString(where);
  }
}

// SACCH uses 36 steps with errors at least 10 apart. FACCH1 uses 96 steps with errors at least 20
// apart.
INSTANTIATE_TEST_SUITE_P(Both, NxdnViterbi, ::testing::Values(CodeCase{true, 36, 10}, CodeCase{false, 96, 20}));

TEST(NxdnCrc, RemainderIsZeroForAnIntactBlock) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint16_t> s(26), f(80);
    for (auto& b : s) b = rng() & 1u;
    for (auto& b : f) b = rng() & 1u;
    // The remainder is appended most significant bit first. Run over the block plus its remainder,
    // the receiver's CRC must then be 0.
    const unsigned c6 = Crc(s, 6, 0x27), c12 = Crc(f, 12, 0x80F);
    for (int i = 5; i >= 0; --i) s.push_back((c6 >> i) & 1u);
    for (int i = 11; i >= 0; --i) f.push_back((c12 >> i) & 1u);
    EXPECT_EQ(NXDN_DEMOD::crc6_sacch(s.data()), 0);
    EXPECT_EQ(NXDN_DEMOD::crc12_facch1(f.data()), 0);
    // Flipping any one information bit must leave a nonzero remainder.
    s[3] ^= 1u;
    f[40] ^= 1u;
    EXPECT_NE(NXDN_DEMOD::crc6_sacch(s.data()), 0);
    EXPECT_NE(NXDN_DEMOD::crc12_facch1(f.data()), 0);
  }
}

class NxdnDecode : public ::testing::Test {
 protected:
  NxdnDecode() : params_(DemodParamsFor(kProtocolNxdn, tables_.Shared())), demod(&params_) {}
  // Decodes one frame; the records put into the ring.
  int DecodeFrame(const std::vector<uint32_t>& f) {
    // The ring holds three ChanData records. Its count after decode_frame is the number of records
    // that one frame produced.
    CIRCULAR_BUFFER ring(3, sizeof(ChanData));
    demod.decode_frame(f.data(), &ring);
    return ring.GetCount();
  }
  FrontEndTables tables_;
  DEMOD_PARAMS params_;
  NXDN_DEMOD demod;
};

TEST_F(NxdnDecode, OtherLichUpdatesLichFieldsOnly) {
  const auto oct = VcallOctets(1, 0x1234, 1000);
  // LICH fields are read as channel type from bit 5 up, USC type from bits 3-4 and option from
  // bits 1-2. For example, (1 << 5) | (3 << 1) = 38 gives channel type 1, USC 0 and option 3.
  for (unsigned lich : {(1u << 5) | (3u << 1), (2u << 5) | (1u << 3) | (2u << 1), (2u << 5) | (3u << 3) | 1u}) {
    const auto f = Frame(lich, SacchAir(SuperframePiece(oct, 0, 25)), nullptr, 0);
    EXPECT_EQ(DecodeFrame(f), 0);
    EXPECT_EQ(demod.chan_data.lich, lich);
    EXPECT_EQ(demod.chan_data.chan_type, static_cast<int>(lich >> 5));
    EXPECT_EQ(demod.chan_data.usc_type, static_cast<int>((lich >> 3) & 3));
    EXPECT_EQ(demod.chan_data.lich_option, static_cast<int>((lich >> 1) & 3));
    // A frame with a non-voice LICH produces no record and leaves RAN, structure and success at 0.
    EXPECT_EQ(demod.chan_data.ran, 0u);
    EXPECT_EQ(demod.chan_data.sr_structure, 0u);
    EXPECT_EQ(demod.chan_data.success, 0);
  }
}

TEST_F(NxdnDecode, SuperframeGivesVcallFieldsEvenWithAFailedCrc) {
  const auto oct = VcallOctets(1, 0x1234, 1000);
  for (bool broken : {false, true}) {
    // The channel data is cleared between the intact and the broken superframe, so the second pass
    // cannot reuse fields from the first.
    demod.chan_data = ChanData{};
    for (int k = 0; k < 4; ++k) {
      const bool brk = broken && k == 3;
      demod.chan_data.success = 0;
      // Every voice frame adds one record, including the frame whose CRC failed.
      EXPECT_EQ(DecodeFrame(Frame(kVoiceLich, SacchAir(SuperframePiece(oct, k, 25, brk)), nullptr, 0)), 1);
      EXPECT_EQ(demod.chan_data.sr_structure, static_cast<unsigned>(3 - k));
      EXPECT_EQ(demod.chan_data.ran, 25u);
      EXPECT_EQ(demod.chan_data.success, brk ? 0 : 1);
    }
    // The fields come from the assembled octets, so a CRC failure in the last piece does not stop
    // the VCALL from being read.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(demod.sacch_octets.octet[i], oct[i]) << i;
    EXPECT_EQ(demod.chan_data.message_type, 1);
    EXPECT_EQ(demod.chan_data.source_id, 0x1234);
    EXPECT_EQ(demod.chan_data.group_dest_id, 1000);
    EXPECT_EQ(demod.chan_data.call_type, 1);
    EXPECT_EQ(demod.chan_data.duplex, 1);
    EXPECT_EQ(demod.chan_data.emergency, 1);
    EXPECT_EQ(demod.chan_data.priority, 0);
    EXPECT_EQ(demod.chan_data.cipher, 1);
    EXPECT_EQ(demod.chan_data.key_id, 5);
  }
}

TEST_F(NxdnDecode, WithoutTheFirstPieceOctetsWrapAfterTheNinth) {
  // Five pieces of structure 2 from construction: 90 bits, the fifth ORs
  // into octets 0-2.
  for (int k = 0; k < 5; ++k)
    DecodeFrame(Frame(kVoiceLich, SacchAir(SacchInfo(2, 7, k == 4 ? 0x20001u : 0x00001u)), nullptr, 0));
  // Data 0x00001 sets the last bit of each 18-bit piece. Piece 0's last bit is stream bit 17,
  // which is 0x40 in octet 2. Piece 4 wraps to bits 0-17, so 0x20001 gives 0x80 in octet 0 and ORs
  // 0x40 again into octet 2.
  EXPECT_EQ(demod.sacch_octets.octet[0], 0x80);
  EXPECT_EQ(demod.sacch_octets.octet[2], 0x40 | 0x40);
  EXPECT_EQ(demod.sacch_octets.index, 2);
}

TEST_F(NxdnDecode, Facch1CarriesVcallAndReportsItsCrc) {
  const auto oct = VcallOctets(3, 0x1234, 77);
  std::vector<uint16_t> u;
  // Octets 0-8 come from the VCALL and octet 9 is zero, giving 80 bits. Then come 12 CRC bits and
  // 4 tail zeros, 96 steps in all.
  for (int i = 0; i < 80; ++i) u.push_back((i / 8 < 9 ? oct[i / 8] >> (7 - i % 8) : 0u) & 1u);
  const unsigned crc = Crc(u, 12, 0x80F);
  for (int i = 11; i >= 0; --i) u.push_back((crc >> i) & 1u);
  for (int i = 0; i < 4; ++i) u.push_back(0);
  const auto coded = Encode(u, false);
  std::vector<uint16_t> air(144);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 16; ++c) air[9 * c + r] = coded[16 * r + c];
  demod.decode_facch1(air.data());
  EXPECT_EQ(demod.facch1_crc, 0);
  EXPECT_EQ(demod.chan_data.source_id, 0x1234);
  EXPECT_EQ(demod.chan_data.group_dest_id, 77);
  EXPECT_EQ(demod.chan_data.call_type, 3);
}

// ---- Frame alignment ----

class NxdnAlign : public NxdnDecode {
 protected:
  NxdnAlign() {
    // A random 288-bit payload, installed as the 288-bit reference that voice frames are measured
    // against.
    pattern_ = RandomWords(40, 288);
    demod.SetPatternReference(pattern_.data(), nullptr, 288, 0);
  }
  // Writes 288 bits of `stream` from bit `start` into the block (zeros after) and handles it.
  void Block(const std::vector<uint32_t>& stream, int start) {
    demod.bits.fill(0);
    for (int i = 0; i < 288; ++i) {
      const int at = start + i;
      // Bits past the end of the stream are 0, so a block can end partway through a frame.
      SetBit(demod.bits.data(), i, at < static_cast<int>(stream.size()) * 32 ? BitOf(stream.data(), at) : 0u);
    }
    demod.process_demod_bits(demod.bits.data());
  }
  // Frames placed from bit `lead` of a stream.
  std::vector<uint32_t> Stream(const std::vector<std::vector<uint32_t>>& frames, int lead) {
    // A frame is 384 bits. 1200 extra bits leave room for blocks read past the last frame.
    std::vector<uint32_t> s(static_cast<size_t>(lead + 384 * frames.size() + 1200) / 32, 0);
    for (size_t f = 0; f < frames.size(); ++f)
      for (int i = 0; i < 384; ++i) SetBit(s.data(), lead + 384 * static_cast<int>(f) + i, BitOf(frames[f].data(), i));
    return s;
  }
  std::vector<uint32_t> VoiceFrame(unsigned lich = kVoiceLich, uint32_t sync_flips = 0) {
    auto f = Frame(lich, SacchAir(SacchInfo(2, 25, 0)), pattern_.data(), 0);
    // The sync is the top 20 bits of word 0, so shifting by 12 places the mask on the sync.
    // 0x80001 flips its first and last bit.
    f[0] ^= sync_flips << 12;
    return f;
  }
  std::vector<uint32_t> pattern_;
};

TEST_F(NxdnAlign, SyncWithTwoErrorsStartsAFrameThreeDoNot) {
  demod.SetPattern(4);
  Block(Stream({VoiceFrame(kVoiceLich, 0x80001)}, 40), 0);
  EXPECT_EQ(demod.look4fs, 0);
  EXPECT_EQ(demod.fs_start, 40);
  demod.SetPattern(4);
  demod.fs_start = -1;
  Block(Stream({VoiceFrame(kVoiceLich, 0x80003)}, 40), 0);
  EXPECT_EQ(demod.look4fs, 1);
  // Three wrong sync bits are not accepted, so the search goes on and counts one block without
  // sync.
  EXPECT_EQ(demod.no_fs_blocks, 1);
}

TEST_F(NxdnAlign, FrameSpansBlocksAndTheRestStartsTheNext) {
  demod.SetPattern(4);
  const auto s = Stream({VoiceFrame(), VoiceFrame()}, 100);
  Block(s, 0);
  // A frame starting at bit 100 gets 188 bits from the first block and needs 384 - 188 = 196 more.
  EXPECT_EQ(demod.frame_bits.size(), 188u);
  EXPECT_EQ(demod.bits_needed, 196);
  demod.stat(kStatBer) = RunningStats(10);
  Block(s, 288);
  EXPECT_EQ(demod.stat(kStatBer).Count(), 1);
  EXPECT_EQ(demod.stat(kStatBer).Snapshot().readings[0], 0.0f);
  EXPECT_EQ(demod.look4fs, 0);
  // The second frame follows at once, so the last 288 - 196 = 92 bits of the block begin it.
  EXPECT_EQ(demod.frame_bits.size(), 92u);
}

TEST_F(NxdnAlign, SyncAtTheBlockEndIsTakenAgainstTheZeroedWords) {
  demod.SetPattern(4);
  // The last 2 sync bits fall past the block; they are 0 1 in the word, so
  // the zeros cost one difference.
  Block(Stream({VoiceFrame()}, 270), 0);
  EXPECT_EQ(demod.look4fs, 0);
  EXPECT_EQ(demod.fs_start, 270);
}

TEST_F(NxdnAlign, PatternZeroMeasuresVoiceFramesOnlyAndSearchesAfterOthers) {
  demod.SetPattern(0);
  demod.stat(kStatBer) = RunningStats(10);
  const auto other = Stream({VoiceFrame((2u << 5) | (1u << 1)), VoiceFrame((2u << 5) | (1u << 1))}, 0);
  Block(other, 0);
  Block(other, 288);
  EXPECT_EQ(demod.stat(kStatBer).Count(), 0);
  EXPECT_EQ(demod.look4fs, 0);  // the second frame's sync was found in the rest of the block
  const auto voice = Stream({VoiceFrame(), VoiceFrame(), VoiceFrame()}, 0);
  demod.SetPattern(0);
  // Three frames are 1152 bits, exactly four blocks, and give three readings of 0.
  for (int b = 0; b < 4; ++b) Block(voice, 288 * b);
  ASSERT_EQ(demod.stat(kStatBer).Count(), 3);
  EXPECT_EQ(demod.stat(kStatBer).Mean(), 0.0f);
  EXPECT_EQ(demod.detected_ran, 25);
}

TEST_F(NxdnAlign, SyncPatternAddsFivePercentPerWrongBit) {
  demod.SetPattern(4);
  demod.stat(kStatBer) = RunningStats(10);
  const auto s = Stream({VoiceFrame(kVoiceLich, 0), VoiceFrame(kVoiceLich, 0x00100)}, 0);
  for (int b = 0; b < 3; ++b) Block(s, 288 * b);
  ASSERT_EQ(demod.stat(kStatBer).Count(), 2);
  EXPECT_EQ(demod.stat(kStatBer).Snapshot().readings[0], 0.0f);
  // The second frame has one of its 20 sync bits flipped, which makes its reading 5 percent.
  EXPECT_EQ(demod.stat(kStatBer).Snapshot().readings[1], 5.0f);
}

TEST_F(NxdnAlign, FourthBlockWithoutSyncIsMeasuredRaw) {
  demod.SetPattern(0);
  demod.stat(kStatBer) = RunningStats(10);
  const std::vector<uint32_t> silence(20, 0);
  for (int b = 0; b < 3; ++b) Block(silence, 0);
  EXPECT_EQ(demod.no_fs_blocks, 3);
  EXPECT_EQ(demod.stat(kStatBer).Count(), 0);
  Block(silence, 0);
  // The fourth block without sync resets the counter and produces one reading from the raw block.
  EXPECT_EQ(demod.no_fs_blocks, 0);
  EXPECT_EQ(demod.stat(kStatBer).Count(), 1);
}

TEST_F(NxdnAlign, ShorterInstalledPatternIsNeverReadPast) {
  demod.SetPatternReference(pattern_.data(), nullptr, 288, 0);
  // The frames need 1152 reference bits but only 288 are installed, so no reading is taken.
  demod.SetPattern(1);  // frames measured against 1152 bits; only 288 installed
  demod.stat(kStatBer) = RunningStats(10);
  const auto s = Stream({VoiceFrame(), VoiceFrame()}, 0);
  for (int b = 0; b < 3; ++b) Block(s, 288 * b);
  EXPECT_EQ(demod.stat(kStatBer).Count(), 0);
  EXPECT_EQ(demod.pattern_length, 288);
}

// The transmitter's own superframe at 4800 symbols/s (voice frames between
// FACCH frames, after which the frame sync is searched again) received from a
// bit stream that starts anywhere or slips once: bits lost (a dropped block)
// or a gap of idle symbols inserted. Frame and pattern alignment must both
// come back, so the last frames read no errors.
struct Slip {
  // Every field counts bits of the repeating stream.
  int start;   // first bit of the stream the receiver sees
  int at;      // stream bit where the slip happens
  int length;  // bits lost (> 0) or idle bits inserted (< 0)
};
// Lets gtest print a Slip parameter as readable text in test output.
void PrintTo(const Slip& s, std::ostream* os) { *os << "start " << s.start << " slip " << s.length << " at " << s.at; }

class NxdnRealign : public NxdnDecode, public ::testing::WithParamInterface<Slip> {};

TEST_P(NxdnRealign, LastFramesReadNoErrors) {
  NXDN_MOD tx{ModParams{}};
  tx.SetNxdnRate(4800);
  tx.SetRan(21);
  tx.SetPattern(0);
  std::vector<uint32_t> stream;
  for (int k = 0; k < 4; ++k) {
    tx.generate_pattern();
    stream.insert(stream.end(), tx.LastBlock(), tx.LastBlock() + NXDN_MOD::kBlockWords);
  }
  // Four frames of 384 bits make a 1536-bit period, and the stream repeats it.
  const int period = static_cast<int>(stream.size()) * 32;
  std::vector<uint32_t> reference(9, 0);
  // The reference is bits 96-383 of the first frame: its 288 bits after the first three words.
  for (int i = 0; i < 288; ++i) SetBit(reference.data(), i, BitOf(stream.data(), 96 + i));
  demod.SetPatternReference(reference.data(), nullptr, 288, 0);
  demod.SetPattern(0);
  demod.stat(kStatBer) = RunningStats(RunningStats::kMaxLength);

  const Slip slip = GetParam();
  auto bit = [&](int n) -> uint32_t {
    n += slip.start;
    if (n < slip.at) return BitOf(stream.data(), n % period);
    // Inserted idle bits alternate 0 and 1 from the slip point.
    if (slip.length < 0 && n < slip.at - slip.length) return (n - slip.at) & 1u;  // idle dibits 01
    // Past the slip, the stream is read shifted by the slip length: forward for lost bits,
    // backward for an inserted gap.
    return BitOf(stream.data(), (n + slip.length) % period);
  };
  // 48 blocks of 288 bits are 13824 bits, which is 36 frames of 384.
  constexpr int kBlocks = 48;  // 36 frames
  for (int b = 0; b < kBlocks; ++b) {
    demod.bits.fill(0);
    for (int i = 0; i < 288; ++i) SetBit(demod.bits.data(), i, bit(288 * b + i));
    demod.process_demod_bits(demod.bits.data());
  }
  const RunningStats ber = demod.stat(kStatBer).Snapshot();
  ASSERT_GE(ber.count, 8);
  // The four newest readings, counted backwards from the write index modulo the ring length, must
  // all be 0.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(ber.readings[(ber.writeIndex - i + ber.length) % ber.length], 0.0f) << i;
  EXPECT_EQ(demod.detected_ran, 21);
}

INSTANTIATE_TEST_SUITE_P(Slips, NxdnRealign,
                         ::testing::Values(Slip{0, 0, 0}, Slip{101, 0, 0}, Slip{370, 0, 0},
                                           Slip{0, 4000, 288}, Slip{0, 4321, 90}, Slip{0, 3900, 1000},
                                           Slip{0, 4000, -2}, Slip{0, 4100, -200}, Slip{0, 3800, -650}));

TEST_F(NxdnAlign, PatternNumbersNamesAndRates) {
  // The demodulator's codes match the modulator's for patterns 0-3 but not for pattern 4.
  const int codes[5] = {7, 8, 2, 13, 27};
  for (int p = 0; p < 5; ++p) {
    demod.look4fs = 0;
    demod.SetPattern(p);
    EXPECT_EQ(demod.selected_pattern, codes[p]);
    EXPECT_EQ(demod.GetPattern(), p);
    // Each SetPattern restarts the frame sync search.
    EXPECT_EQ(demod.look4fs, 1);
  }
  demod.SetPattern(5);
  EXPECT_EQ(demod.GetPattern(), 2);
  demod.selected_pattern = 9;
  // An internal code outside the table reads back as -1.
  EXPECT_EQ(demod.GetPattern(), -1);
  demod.SetDemodHi_Lo(2400);
  EXPECT_EQ(demod.getProtocolName(), "NXDN_4800");
  EXPECT_EQ(demod.getPacketDuration(), 0.08);
  EXPECT_EQ(demod.deviation_hz, 1050);
  EXPECT_EQ(demod.reacquire_blocks, 100);
  EXPECT_FLOAT_EQ(demod.units_per_hz, 166.6f);
  demod.SetDemodHi_Lo(4800);
  EXPECT_EQ(demod.getProtocolName(), "NXDN_9600");
  EXPECT_EQ(demod.getPacketDuration(), 0.04);
  EXPECT_EQ(demod.slice_threshold, 133280);
  EXPECT_EQ(demod.getProtocol(), 4);
  EXPECT_EQ(demod.setRecordThreshold(-50.0f), 0);
}

}  // namespace

namespace {

class RecStore : public PacketStorageInterface {
 public:
  void setPacketStorage(unsigned, unsigned) override {}
  int addPacket(const unsigned char* data, unsigned length) override {
    // Keeps each added packet as a copy, so the test can compare the recorded bytes with the
    // frames afterwards.
    packets.emplace_back(data, data + length);
    return 0;
  }
  unsigned getPacket(unsigned char*, unsigned) override { return 0; }
  // One packet holds one 384-bit frame of 48 bytes.
  unsigned getMaxPacketSize() override { return 48; }
  unsigned getNumPackets() override { return static_cast<unsigned>(packets.size()); }
  void inputStreamStopped() override {}
  std::vector<std::vector<unsigned char>> packets;
};

// Renderer -> per-buffer step -> NXDN demodulator: voice superframes with a
// VCALL, RAN 25 and the 288-bit voice pattern, at both symbol rates.
class NxdnLink : public ::testing::TestWithParam<int> {
 protected:
  NxdnLink() : params_(DemodParamsFor(kProtocolNxdn, tables_.Shared())), demod(&params_) {
    pattern_ = RandomWords(10, 4242);
    demod.SetPatternReference(pattern_.data(), nullptr, 288, 0);
    const auto oct = VcallOctets(2, 0x1234, 1000);
    // Four voice frames, one for each superframe position 0-3, carry the VCALL pieces with RAN 25
    // and the installed pattern.
    for (int k = 0; k < 4; ++k) frames_.push_back(Frame(kVoiceLich, SacchAir(SuperframePiece(oct, k, 25)), pattern_.data(), 0));
  }
  void Run(int buffers) {
    const int rate = GetParam();
    demod.SetDemodHi_Lo(rate);
    demod.SetPattern(0);
    platform::Fsk4Signal sig;
    sig.symbol_rate = rate;
    sig.units_per_hz = rate == 2400 ? 166.6 : 83.3;
    sig.deviation_hz = rate == 2400 ? 1050 : 2400;
    sig.timing_phase = 0.3;
    demod.power = -20.0f;
    int64_t sent = 0;
    platform::Fsk4Renderer r(sig, [&] {
      uint32_t d = 0;
      // Takes two bits per symbol, the first in the high bit of the dibit. The frames cycle every
      // 384 bits, and sent counts the bits used so far.
      for (int k = 0; k < 2; ++k, ++sent) {
        const auto& f = frames_[static_cast<size_t>((sent / 384) % 4)];
        d = d << 1 | BitOf(f.data(), static_cast<int>(sent % 384));
      }
      return platform::DibitLevel(d);
    });
    DemodStreamBuffers stream(params_.input_samples_per_block, params_.samples_per_block);
    std::mutex lock;
    std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
    for (int b = 0; b < buffers; ++b) {
      r.Render(buf.data());
      RunFrequencyBuffer(demod, kProtocolNxdn, buf.data(), stream, lock, [&](int) {
        const RunningStats st = demod.stat(kStatBer).Snapshot();
        // After each step, records the newest BER reading, or -1 while there is none.
        last.push_back(st.count > 0 ? st.readings[(st.writeIndex + st.length - 1) % st.length] : -1.0f);
      });
    }
  }
  FrontEndTables tables_;
  DEMOD_PARAMS params_;
  NXDN_DEMOD demod;
  std::vector<uint32_t> pattern_;
  std::vector<std::vector<uint32_t>> frames_;
  std::vector<float> last;
};

TEST_P(NxdnLink, DecodesTheCallAndMeasuresZeroAndRecordsTheFrames) {
  RecStore store;
  demod.usePacketStorageInterface(&store);
  Run(40);
  EXPECT_EQ(demod.detected_ran, 25);
  EXPECT_EQ(demod.chan_data.group_dest_id, 1000);
  EXPECT_EQ(demod.chan_data.source_id, 0x1234);
  EXPECT_EQ(demod.chan_data.call_type, 2);
  ASSERT_GT(last.size(), 20u);
  // The last ten steps must all read zero errors.
  for (size_t i = last.size() - 10; i < last.size(); ++i) EXPECT_EQ(last[i], 0.0f) << i;
  demod.startRecord(10.0);
  Run(20);
  ASSERT_GT(store.packets.size(), 4u);
  for (const auto& p : store.packets) {
    ASSERT_EQ(p.size(), 48u);
    bool matched = false;
    for (const auto& f : frames_) {
      bool same = true;
      // Byte i of a packet is byte i % 4 of frame word i / 4, most significant first. Each packet
      // must equal one of the four frames.
      for (int i = 0; i < 48 && same; ++i) same = p[static_cast<size_t>(i)] == static_cast<unsigned char>(f[i / 4] >> (24 - 8 * (i % 4)));
      matched = matched || same;
    }
    EXPECT_TRUE(matched);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRates, NxdnLink, ::testing::Values(2400, 4800));

}  // namespace
