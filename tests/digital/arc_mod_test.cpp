// The ARC modulator: frame layout, the header through the codec's decoder,
// channel codes, the PN9 stream, the up-converter settings, playback, and
// rendered frames through the ARC demodulator.
#include "digital/mod/arc_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <mutex>
#include <vector>

#include "demod_fixture.h"
#include "mod_fixture.h"
#include "digital/codec/colour_codes.h"
#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/mod/o153.h"
#include "hardware/tdm_duc.h"
#include "platform/sim/fsk4_word_renderer.h"

namespace {

using demodtest::BitOf;

std::vector<uint32_t> Frames(ARC_MOD& m, int n) { return modtest::Words(m, n); }

// The 80 header bits of the frame at words[0..23], decoded by the codec.
struct Header {
  // Return value of ARC_CODEC::Decode; these tests treat 1 as a successful decode.
  int ok;
  uint16_t bits[80];
  // Reads n header bits from index `from`, most significant first: with bits[30] = 1 and bits[31]
  // = 1, Field(30, 2) gives 3.
  uint32_t Field(int from, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bits[from + i];
    return v;
  }
};
Header Decode(const uint32_t* frame) {
  uint32_t coded[4] = {};
  // The coded header fills frame bits 72..191, after the 40-bit sync, 8-bit type and 24-bit
  // channel code. Bit k is packed most significant first into coded[k / 32], so k = 33 lands in
  // coded[1] at bit 30.
  for (int k = 0; k < 120; ++k) coded[k / 32] |= BitOf(frame, 72 + k) << (31 - k % 32);
  ARC_CODEC codec;
  Header h{};
  // Filled by Decode but not checked by any test here.
  uint16_t descrambled[120];
  h.ok = codec.Decode(coded, h.bits, descrambled);
  return h;
}

// Pattern 1 sends the two header records in turn, so the frame-number bit runs 0, 1, 0 and the
// address follows it between 1234 and 4321.
TEST(ArcMod, PatternOneFramesAlternateTheTwoRecords) {
  ARC_MOD m{ModParams{}};
  m.SetPattern(1);
  const std::vector<uint32_t> w = Frames(m, 3);
  const uint32_t expected_address[3] = {1234, 4321, 1234};
  for (int f = 0; f < 3; ++f) {
    const uint32_t* frame = w.data() + 24 * f;
    // The first 40 bits are the sync that arc_test calls kSync. The byte after it, 0x7D (125), is
    // the frame type that the rendered-link test below expects the demodulator to report.
    EXPECT_EQ(frame[0], 0xF77DFDF5u) << f;
    EXPECT_EQ(frame[1] >> 16, 0x5F7Du) << f;
    const Header h = Decode(frame);
    ASSERT_EQ(h.ok, 1) << f;
    // The CRC's eight bits sit at header bits 72..79 with bit 0 first, the same order PutArcFrame
    // in arc_test writes them.
    EXPECT_EQ(ARC_CODEC::Crc8_80(h.bits), 0) << "CRC bit 0 first after the 72 field bits";
    EXPECT_EQ(h.bits[0], static_cast<uint16_t>(f & 1)) << f;
    EXPECT_EQ(h.Field(1, 24), expected_address[f]) << f;
    EXPECT_EQ(h.Field(25, 47), 0u) << "formats zero by default";
    // Payload: the test frame four times, twice over.
    const uint8_t* p = ARC_MOD::PatternPayload(1);
    // The payload starts at word 6 (bit 192) and runs 72 bytes, read big-endian from each word.
    // The pattern holds 36 bytes, so byte b is compared with p[b % 36].
    for (int b = 0; b < 72; ++b) {
      const uint32_t word = frame[6 + b / 4];
      ASSERT_EQ(static_cast<uint8_t>(word >> (24 - 8 * (b % 4))), p[b % 36]) << b;
    }
  }
  EXPECT_EQ(ARC_MOD::PatternPayload(1)[9], 0xCE);
}

TEST(ArcMod, IdentityAndFormatSettersReachTheHeader) {
  ARC_MOD m{ModParams{}};
  m.SetPattern(4);
  // 0x1ABCDEF needs 25 bits. The getter returns it whole, but only the low 24 bits, 0xABCDEF,
  // reach the header.
  m.SetCallId(0x1ABCDEF);
  m.SetUnitId(0x0654321);
  // Only two bits of the format are kept, so 7 reads back as 3.
  m.SetCommsFormat(7);
  m.SetEmergencyPriority(1);
  EXPECT_EQ(m.GetCalledId(), 0x1ABCDEFu) << "stored unmasked";
  EXPECT_EQ(m.GetCallingId(), 0x654321u);
  EXPECT_EQ(m.GetCommsFormat(), 3);
  EXPECT_EQ(m.GetEmergencyPriority(), 1);
  const std::vector<uint32_t> w = Frames(m, 2);
  // Frame 0 carries the called ID and frame 1 the calling ID.
  const Header h0 = Decode(w.data()), h1 = Decode(w.data() + 24);
  ASSERT_EQ(h0.ok, 1);
  ASSERT_EQ(h1.ok, 1);
  EXPECT_EQ(h0.Field(1, 24), 0xABCDEFu) << "24 bits are sent";
  EXPECT_EQ(h1.Field(1, 24), 0x654321u);
  for (const Header* h : {&h0, &h1}) {
    // The format sits at header bits 30..31 and emergency priority at bit 32, the same in both
    // frames.
    EXPECT_EQ(h->Field(30, 2), 3u);
    EXPECT_EQ(h->Field(32, 1), 1u);
  }
  EXPECT_EQ(w[6], 0xB9E88152u) << "pattern 4 carries the silence frame";
}

TEST(ArcMod, ChannelCodesStayInTheTable) {
  ARC_MOD m{ModParams{}};
  EXPECT_EQ(m.GetChannelCode(), 0) << "the initial code 0 is not in the table";
  struct Case {
    int set, index;
  };
  // The codes wrap modulo 64 into 0..63: 65 gives 1, -1 gives 63, -64 gives 0, -65 gives 63 (-65 +
  // 128) and 130 gives 2.
  for (const Case c : {Case{65, 1}, Case{0, 0}, Case{63, 63}, Case{-1, 63}, Case{-64, 0}, Case{-65, 63}, Case{130, 2}}) {
    m.SetChannelCode(c.set);
    EXPECT_EQ(m.GetChannelCode(), c.index) << c.set;
    EXPECT_EQ(m.Codec().records[1][kArcChannelCode], kColourCodes[static_cast<size_t>(c.index)]) << c.set;
  }
  m.SetChannelCode(65);
  m.SetPattern(1);
  m.generate_pattern();
  // The 24-bit channel code takes frame bits 48..71: the low half of word 1 and the top byte of
  // word 2.
  EXPECT_EQ(m.LastBlock()[1] & 0xFFFFu, 0x5775u);
  EXPECT_EQ(m.LastBlock()[2] >> 24, 0x77u);
  // GetChannelCode looks up record 0's value in the table, so a value that is not listed reads
  // back as index 0.
  m.Codec().records[0][kArcChannelCode] = 0x123456;
  EXPECT_EQ(m.GetChannelCode(), 0);
}

TEST(ArcMod, PatternNumbersAndPayloads) {
  ARC_MOD m{ModParams{}};
  EXPECT_EQ(m.GetPattern(), 1) << "starts at the first frame pattern";
  for (int p : {0, 1, 2, 3, 4, 6, 7, 8, 9}) {
    m.SetPattern(p);
    EXPECT_EQ(m.GetPattern(), p);
  }
  // Out-of-range numbers read back as 0 and select internal pattern 2.
  for (int bad : {5, 10, -1}) {
    m.SetPattern(bad);
    EXPECT_EQ(m.GetPattern(), 0) << bad;
    EXPECT_EQ(m.InternalPattern(), 2) << bad;
  }
  // Patterns 2 and 3 are pattern 1 with 3 and 15 bits inverted.
  const uint8_t* one = ARC_MOD::PatternPayload(1);
  struct Case {
    int pattern, bits;
  };
  for (const Case c : {Case{2, 3}, Case{3, 15}}) {
    int d = 0;
    // Counts the differing bits over all 36 bytes, the Hamming distance from pattern 1.
    for (int i = 0; i < 36; ++i) d += static_cast<int>(std::bitset<8>(one[i] ^ ARC_MOD::PatternPayload(c.pattern)[i]).count());
    EXPECT_EQ(d, c.bits) << c.pattern;
  }
  // Pattern 5 sends what pattern 0 sends.
  ARC_MOD a{ModParams{}}, b{ModParams{}};
  a.SetPattern(0);
  b.SetPattern(5);
  EXPECT_EQ(Frames(a, 3), Frames(b, 3));
}

TEST(ArcMod, Pn9RunsAsOneCycleAcrossFillsAndReturnsAfter511) {
  ARC_MOD m{ModParams{}};
  m.SetPattern(0);
  const std::vector<uint32_t> w = Frames(m, 2);
  EXPECT_EQ(w[0], 0xFF83DF17u);
  // The reference sequence opens with nine ones.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(BitOf(o153::kWords.data(), i), 1u);
  // The 1536 bits are two 768-bit frames. The stream repeats every 511 bits straight across the
  // frame boundary, so the PN9 sequence is not restarted for each frame.
  for (int i = 0; i + 511 < 1536; ++i) ASSERT_EQ(BitOf(w.data(), i), BitOf(w.data(), i + 511)) << i;
  // The first 511 bits match the o153 reference exactly.
  for (int i = 0; i < 511; ++i) ASSERT_EQ(BitOf(w.data(), i), BitOf(o153::kWords.data(), i)) << i;

  ARC_MOD fresh{ModParams{}};
  fresh.SetPattern(0);
  // A fresh modulator reads from word 0, bit 31, which is the most significant bit first.
  const int word = fresh.PnWord(), bit = fresh.PnBit();
  EXPECT_EQ(word, 0);
  EXPECT_EQ(bit, 31);
  const uint32_t parity = fresh.FrameParity();
  Frames(fresh, 1);
  // One 768-bit fill moves the position 768 mod 511 = 257 bits on.
  EXPECT_NE(fresh.PnWord() * 32 + fresh.PnBit(), word * 32 + bit);
  EXPECT_NE(fresh.FrameParity(), parity) << "the parity toggles on PN fills too";
  // After 511 fills, 511 × 768 bits have gone out, a whole number of 511-bit periods, so the
  // position is back where it began.
  Frames(fresh, 510);
  EXPECT_EQ(fresh.PnWord(), word);
  EXPECT_EQ(fresh.PnBit(), bit);
  // Pattern changes keep the PN position.
  fresh.SetPattern(1);
  Frames(fresh, 1);
  fresh.SetPattern(0);
  Frames(fresh, 1);
  EXPECT_EQ(fresh.LastBlock()[0], w[0]) << "511 fills later the cycle starts over";
}

TEST(ArcMod, SetPatternLoadsTheUpConverterAndScaleCoeffsDoesNotCompound) {
  TDM_DUC_DEF duc;
  ARC_MOD m{ModParams{&duc}};
  m.SetPattern(1);
  // The symbol map is in Hz, ±720 and ±2160, at 2400 symbols per second.
  modtest::ExpectDucLoad(m, duc, {2400, 11u, 18470, {720, 2160, -720, -2160}, {62, 52, 27, -7}});
  std::vector<int32_t> c = modtest::Coefficients(duc);
  EXPECT_EQ(c[64], 24250);
  // The 130 taps mirror around the middle, and c[64] is the peak.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(c[i], c[129 - i]) << i;
  for (int i = 0; i < 130; ++i) ASSERT_LE(c[i], 24250) << i;
  // Both rounds give 24250 × 0.5 = 12125, so each scale is applied to the base coefficients rather
  // than to the last scaled set.
  for (int round = 0; round < 2; ++round) {
    m.ScaleCoeffs(0.5f);
    c = modtest::Coefficients(duc);
    EXPECT_EQ(c[64], 12125);
    EXPECT_EQ(c[3], -3) << "truncated toward zero";
  }
}


TEST(ArcMod, PlaybackFillsThePayloadAndAShortPacketLeavesTheRest) {
  ARC_MOD m{ModParams{}};
  m.SetPattern(4);
  // With no storage attached, startPlayback returns 0 and playback does not start.
  EXPECT_EQ(m.startPlayback(), 0);
  EXPECT_FALSE(m.Playing()) << "no storage";
  modtest::TestStore store;
  // Two packets fill whole payloads, and a third has only five bytes.
  store.packets = {std::vector<uint8_t>(80, 0x11), std::vector<uint8_t>(80, 0x22), {0x33, 0x44, 0x55, 0x66, 0x77}};
  PacketPlayerInterface& player = m;
  // The playback pattern is current: nothing to ask.
  modtest::ExpectIdentityThenStart(player, store, 10, "ARC", 0.08);
  const std::vector<uint32_t> w = Frames(m, 3);
  for (int i = 6; i < 24; ++i) {
    EXPECT_EQ(w[i], 0x11111111u) << i;
    EXPECT_EQ(w[24 + i], 0x22222222u) << i;
  }
  // The five bytes of the short packet fill word 6 and the top byte of word 7.
  EXPECT_EQ(w[48 + 6], 0x33445566u);
  EXPECT_EQ(w[48 + 7], 0x77111111u) << "the rest of record 0's payload is the earlier packet";
  EXPECT_EQ(Decode(w.data() + 48).Field(1, 24), 1234u) << "the header comes from the record";
  player.stopPlayback();
  // After stopPlayback, pattern 4's payload comes back.
  EXPECT_EQ(Frames(m, 1)[6], 0xB9E88152u) << "pattern payload again";
}

// Modulator words -> word renderer at the 4FSK core's scale -> front-end step
// -> ARC demodulator.
TEST(ArcMod, RenderedFramesGiveTheDemodulatorBothAddresses) {
  using namespace demodtest;
  FrontEndTables tables;
  DEMOD_PARAMS params = DemodParamsFor(kProtocolArc, tables.Shared());
  ARC_DEMOD demod(&params);
  demod.SetPattern(1);

  ARC_MOD mod{ModParams{}};
  mod.SetPattern(1);
  // Index 22 is what the demodulator must report at the end of the test.
  mod.SetChannelCode(22);
  platform::Fsk4WordSignal sig;
  sig.symbol_rate = mod.SymbolRate();
  // The renderer takes its Hz map from the modulator's shadow of the symbol map, so both sides
  // agree on the levels.
  for (int i = 0; i < 4; ++i) sig.map_hz[static_cast<size_t>(i)] = static_cast<int16_t>(mod.SymbolMapShadow(i));
  // 166.6 units per Hz is the same scale that arc_test gives to symbolConversion.
  sig.units_per_hz = 166.6;
  sig.timing_phase = 0.37;
  platform::Fsk4WordRenderer renderer(sig);
  DemodStreamBuffers stream(params.input_samples_per_block, params.samples_per_block);
  std::mutex lock;
  std::vector<int32_t> buf(platform::Fsk4WordRenderer::kBufferWords);
  for (int b = 0; b < 60; ++b) {
    // Tops up to at least 4000 queued symbols before each render, so the renderer never runs out
    // of frames.
    while (renderer.QueuedSymbols() < 4000) {
      mod.generate_pattern();
      renderer.Push(mod.LastBlock(), ARC_MOD::kBlockWords);
    }
    renderer.Render(buf.data());
    RunFrequencyBuffer(demod, kProtocolArc, buf.data(), stream, lock);
  }
  EXPECT_EQ(demod.GetCallId(), 1234u);
  EXPECT_EQ(demod.GetOwnId(), 4321u);
  // 125 is the 0x7D type byte checked in the first test.
  EXPECT_EQ(demod.GetFrameType(), 125u);
  EXPECT_EQ(demod.GetChannelCodeIndex(), 22u);
}

}  // namespace
