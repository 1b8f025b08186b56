// The dPMR modulator: address strings, the superframe and its control channel
// through a decoder written here, channel codes, patterns, the up-converter
// settings, playback, and rendered frames through the dPMR demodulator.
#include "digital/mod/dpmr_mod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "demod_fixture.h"
#include "mod_fixture.h"
#include "digital/codec/colour_codes.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/mod/o153.h"
#include "hardware/tdm_duc.h"
#include "platform/sim/fsk4_word_renderer.h"

namespace {

using demodtest::BitOf;

// The control channel of a frame, decoded from its words 0..2.
struct Cch {
  // True only if each of the six 12-bit code words equals the one recomputed from its top eight
  // bits; nothing is corrected, so one flipped bit is enough to clear it.
  bool hammingOk = true;
  uint32_t crc = 0;  // remainder over all 48 bits: 0 when intact
  // Fields sit in the 48-bit word as number (2 bits at 46), address (12 at 34), mode (3 at 31),
  // version (2 at 29), format (2 at 27), emergency (26), reserved (25) and slow data (18 at 7);
  // the low 7 bits are the CRC.
  uint32_t number = 0, address = 0, mode = 0, version = 0, format = 0, emergency = 0, reserved = 0, slow = 0;
};

// Undoes the transmit chain: descrambles bits 24..95 (the 72 bits after the 24-bit lead),
// de-interleaves them into six 12-bit code words, checks each against its data byte, joins the six
// bytes into 48 bits and runs the CRC over all of them.
Cch DecodeCch(const uint32_t* frame) {
  // x^9 + x^5 + 1 from all ones: output the last stage.
  uint32_t reg = 0x1FF;
  // One scrambling bit per control-channel bit; since the register starts at all ones, the first
  // bits out are 1.
  int pn[72];
  for (int& b : pn) {
    b = static_cast<int>(reg & 1u);
    const uint32_t fb = (reg ^ (reg >> 4)) & 1u;  // last stage XOR stage 5
    // The register shifts right and the feedback enters stage 9 (bit 8), so the output stage is
    // always bit 0.
    reg = (reg >> 1) | fb << 8;
  }
  uint16_t cw[6] = {};
  // Bit k goes to word k % 6 at bit 11 - k / 6: stream bits 0..5 are the top bits of words 0..5,
  // and bit 6 is bit 10 of word 0.
  for (int k = 0; k < 72; ++k) {
    const uint32_t bit = BitOf(frame, 24 + k) ^ static_cast<uint32_t>(pn[k]);
    cw[k % 6] = static_cast<uint16_t>(cw[k % 6] | bit << (11 - k / 6));
  }
  // Row b is the code word of data bit b alone, with that bit at position b + 4 and check bits in
  // the low four, so the XOR of the rows for the set bits rebuilds a systematic word.
  static constexpr uint16_t kRows[8] = {0x013, 0x026, 0x04C, 0x08B, 0x105, 0x20A, 0x407, 0x80E};
  Cch c;
  uint64_t v = 0;
  for (uint16_t w : cw) {
    // The data byte is taken even when the check fails, so fields and CRC still come from a
    // damaged word.
    const uint8_t byte = static_cast<uint8_t>(w >> 4);
    uint16_t expect = 0;
    for (int b = 0; b < 8; ++b)
      if (byte >> b & 1) expect ^= kRows[b];
    c.hammingOk = c.hammingOk && expect == w;
    // Word 0 ends up in bits 47..40 of v and word 5 in bits 7..0.
    v = v << 8 | byte;
  }
  uint32_t crc = 0;
  for (int i = 47; i >= 0; --i) {
    // Most significant bit first from 0, taps 0x09 for x^7 + x^3 + 1; the last 7 bits are the sent
    // remainder, so an intact channel leaves 0.
    const uint32_t fb = (crc >> 6 & 1u) ^ static_cast<uint32_t>(v >> i & 1u);
    crc = (crc << 1) & 0x7Fu;
    if (fb) crc ^= 0x09u;
  }
  c.crc = crc;
  c.number = static_cast<uint32_t>(v >> 46 & 3u);
  c.address = static_cast<uint32_t>(v >> 34 & 0xFFFu);
  c.mode = static_cast<uint32_t>(v >> 31 & 7u);
  c.version = static_cast<uint32_t>(v >> 29 & 3u);
  c.format = static_cast<uint32_t>(v >> 27 & 3u);
  c.emergency = static_cast<uint32_t>(v >> 26 & 1u);
  c.reserved = static_cast<uint32_t>(v >> 25 & 1u);
  c.slow = static_cast<uint32_t>(v >> 7 & 0x3FFFFu);
  return c;
}

// The 'x' case expects the ID of 1234567 less 3 × 14641, so an unknown character counts as 0 and
// reads back as '0'. A short string is right-aligned ("12" reads back 0000012), an overlong one
// keeps its first seven characters, and an empty one gives 0.
TEST(DpmrMod, AddressStringsConvertBothWays) {
  struct Case {
    const char* text;
    bool own;
    uint32_t high, low;
    const char* back;  // '#' where nothing is written
  };
  const Case cases[] = {
      {"0000001", false, 0, 1, "0000001"},
      {"1234567", true, 0x1B9, 0x1FD, "1234567"},
      {"0*00000", false, 1464100 >> 12, 1464100 & 0xFFF, "1000000"},
      {"*******", true, 16266150 >> 12, 16266150 & 0xFFF, "#10****"},
      {"12", false, 0, 13, "0000012"},
      {"123456789", true, 0x1B9, 0x1FD, "1234567"},
      {"12x4567", false, (1806845 - 3 * 14641) >> 12, (1806845 - 3 * 14641) & 0xFFF, "1204567"},
      {"", true, 0, 0, "0000000"},
  };
  for (const Case& c : cases) {
    DPMR_MOD m{ModParams{}};
    const uint32_t high = c.high, low = c.low;
    char out[8];
    std::memset(out, '#', sizeof out);
    if (c.own) {
      m.SetUnitId(c.text);
      m.GetCallingId(out);
    } else {
      m.SetCallId(c.text);
      m.GetCalledId(out);
    }
    // The own (unit) ID is held in records 2 and 3, the called ID in 0 and 1, high 12 bits first.
    const int first = c.own ? 2 : 0;
    EXPECT_EQ(m.Record(first).addressHalf, high) << c.text;
    EXPECT_EQ(m.Record(first + 1).addressHalf, low) << c.text;
    // With first 0 this checks record 2, with first 2 record 0: setting one identity leaves the
    // other at zero.
    EXPECT_EQ(m.Record(2 - first).addressHalf, 0u) << c.text << ": the other identity is untouched";
    EXPECT_EQ(std::string(out, 7), c.back) << c.text;
    EXPECT_EQ(out[7], '#') << "no terminator";
  }
  EXPECT_EQ(DPMR_MOD::AddressToId("*******"), 16266150u);
  EXPECT_EQ(DPMR_MOD::AddressToId(nullptr), 0u);
}

// Frames 0 and 2 lead with the frame sync, 1 and 3 with the default colour code; the control
// channel carries the frame number and the 12-bit halves, called ID first, then unit ID.
TEST(DpmrMod, SuperframeCarriesSyncColourCodeAndEveryControlField) {
  DPMR_MOD m{ModParams{}};
  m.SetPattern(1);
  m.SetCallId("1234567");
  m.SetUnitId("0*00001");
  m.SetCommsFormat(2);
  m.SetEmergencyPriority(1);
  EXPECT_EQ(m.GetCommsFormat(), 2);
  EXPECT_EQ(m.GetEmergencyPriority(), 1);
  // Unit "0*00001" is 1464101, one above "0*00000" in the address test, split into high and low 12
  // bits.
  const uint32_t halves[4] = {0x1B9, 0x1FD, 1464101 >> 12, 1464101 & 0xFFF};
  const uint32_t leads[4] = {0x5FF77D, 0xF75757, 0x5FF77D, 0xF75757};
  const std::vector<uint32_t> w = modtest::Words(m, 4);
  for (uint32_t f = 0; f < 4; ++f) {
    // Each frame is 12 words (384 bits); frame[0] >> 8 is its 24-bit lead.
    const uint32_t* frame = w.data() + 12 * f;
    EXPECT_EQ(frame[0] >> 8, leads[f]) << f;
    const Cch c = DecodeCch(frame);
    EXPECT_TRUE(c.hammingOk) << f;
    EXPECT_EQ(c.crc, 0u) << f;
    EXPECT_EQ(c.number, f);
    EXPECT_EQ(c.address, halves[f]) << f;
    EXPECT_EQ(c.format, 2u);
    EXPECT_EQ(c.emergency, 1u);
    EXPECT_EQ(c.mode, 0u);
    EXPECT_EQ(c.version, 0u);
    EXPECT_EQ(c.reserved, 0u);
    EXPECT_EQ(c.slow, 0u);
    // Pattern 1 gives the same payload words at these places in every frame of the superframe.
    EXPECT_EQ(frame[3], 0xCEA8FE83u);
    EXPECT_EQ(frame[5], 0x0ACEA8FEu);
    EXPECT_EQ(frame[11], 0xC458200Au);
  }
  // The superframe count runs on through the PN9 pattern.
  m.SetPattern(0);
  modtest::Words(m, 1);
  m.SetPattern(4);
  const std::vector<uint32_t> next = modtest::Words(m, 1);
  // After four frames the count wrapped to 0 and the PN9 frame took number 0, so this one is frame
  // 1 and carries the colour-code lead.
  EXPECT_EQ(DecodeCch(next.data()).number, 1u);
  EXPECT_EQ(next[0] >> 8, 0xF75757u);
  EXPECT_EQ(next[3], 0xB9E88152u) << "silence frames";
}

// Out-of-range codes fold into 0..63 as a six-bit mask would: 65 gives 1, -1 and -65 give 63, -64
// gives 0.
TEST(DpmrMod, ChannelCodesStayInTheTableAndReachFramesOneAndThree) {
  struct Case {
    int code;
    int index;
  };
  for (const Case c : {Case{48, 48}, Case{17, 17}, Case{65, 1}, Case{-1, 63}, Case{-65, 63}, Case{-64, 0}}) {
    DPMR_MOD m{ModParams{}};
    m.SetChannelCode(c.code);
    EXPECT_EQ(m.GetChannelCode(), c.index) << c.code;
    EXPECT_EQ(m.Record(1).lead, kColourCodes[static_cast<size_t>(c.index)]);
    EXPECT_EQ(m.Record(3).lead, kColourCodes[static_cast<size_t>(c.index)]);
    EXPECT_EQ(m.Record(0).lead, DPMR_MOD::kFrameSync);
    EXPECT_EQ(m.Record(2).lead, DPMR_MOD::kFrameSync);
  }
}

TEST(DpmrMod, PatternNumbersAndTheStream) {
  DPMR_MOD m{ModParams{}};
  EXPECT_EQ(m.InternalPattern(), 2) << "the constructor selects the PN9 stream";
  // Pattern numbers 0..4 map to internal codes 2 and 16..19; 5 is out of range and falls back to
  // 2.
  const int codes[5] = {2, 16, 17, 18, 19};
  for (int p = 0; p < 5; ++p) {
    m.SetPattern(p);
    EXPECT_EQ(m.InternalPattern(), codes[p]);
    EXPECT_EQ(m.GetPattern(), p);
  }
  m.SetPattern(5);
  EXPECT_EQ(m.InternalPattern(), 2);
  // Payload bit differences of patterns 2 and 3 against pattern 1.
  auto payload = [](int pattern) {
    DPMR_MOD d{ModParams{}};
    d.SetPattern(pattern);
    const std::vector<uint32_t> w = modtest::Words(d, 1);
    // Words 3..11 of the single frame: its 288 payload bits after the lead and control channel.
    return std::vector<uint32_t>(w.begin() + 3, w.end());
  };
  const std::vector<uint32_t> one = payload(1);
  for (const auto& [pattern, bits] : {std::pair{2, 3}, std::pair{3, 15}}) {
    const std::vector<uint32_t> other = payload(pattern);
    int differing = 0;
    // __builtin_popcount (GCC/Clang) counts set bits, so differing is the Hamming distance between
    // the payloads.
    for (size_t i = 0; i < one.size(); ++i) differing += __builtin_popcount(one[i] ^ other[i]);
    EXPECT_EQ(differing, bits) << pattern;
  }
  // Pattern 0: the O.153 sequence from its start, 384 bits a call, continuing.
  DPMR_MOD pn{ModParams{}};
  pn.SetPattern(0);
  const std::vector<uint32_t> stream = modtest::Words(pn, 3);
  o153::Reader ref;
  // All 36 words of three calls must match one continuous reader, so the sequence is not restarted
  // between frames.
  for (size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(stream[i], ref.NextWord()) << i;
  EXPECT_EQ(pn.FrameCounter(), 3u) << "the superframe count runs on";
}

TEST(DpmrMod, SetPatternLoadsTheUpConverterAndScaleCoeffsDoesNotCompound) {
  TDM_DUC_DEF duc;
  DPMR_MOD m{ModParams{&duc}};
  m.SetPattern(1);
  modtest::ExpectDucLoad(m, duc, {4800, 22u, 20050, {350, 1050, -350, -1050}, {-48, -22, 10, 42}});
  std::vector<int32_t> c = modtest::Coefficients(duc);
  EXPECT_EQ(c[64], 17035);
  EXPECT_EQ(c[65], 17035);
  // Both rounds give 8517, the truncation of 17035 × 0.5 = 8517.5; scaling the already scaled
  // table would give 4258 on the second round.
  for (int round = 0; round < 2; ++round) {
    m.ScaleCoeffs(0.5f);
    c = modtest::Coefficients(duc);
    EXPECT_EQ(c[64], 8517) << "truncated, from the stored table";
    EXPECT_EQ(c[1], -11);
  }
}

// Pattern 4 throughout: packet bytes replace payload words while the control channel is still
// built from the settings.
TEST(DpmrMod, PlaybackFillsThePayloadAndKeepsTheControlChannel) {
  DPMR_MOD m{ModParams{}};
  m.SetPattern(4);
  m.SetCallId("7654321");
  modtest::Words(m, 4);  // every record holds the silence payload
  modtest::TestStore store;
  // The 36-byte packet fills all nine payload words (288 bits); the 5-byte one covers word 3 and
  // the top byte of word 4.
  store.packets = {std::vector<uint8_t>(36, 0x11), {0x33, 0x44, 0x55, 0x66, 0x77}};
  PacketPlayerInterface& player = m;
  modtest::ExpectIdentityThenStart(player, store, 2, "DPMR", 0.08);
  EXPECT_TRUE(m.Playing());
  const std::vector<uint32_t> w = modtest::Words(m, 2);
  for (int i = 3; i < 12; ++i) EXPECT_EQ(w[i], 0x11111111u) << i;
  EXPECT_EQ(w[12 + 3], 0x33445566u);
  // Only the top byte 0x77 comes from the packet; the lower three bytes keep what the record held
  // before.
  EXPECT_EQ(w[12 + 4], 0x7773002Au) << "a short packet leaves the rest of the record's payload";
  EXPECT_EQ(w[0] >> 8, DPMR_MOD::kFrameSync);
  const Cch c = DecodeCch(w.data());
  EXPECT_EQ(c.crc, 0u);
  char digits[8] = {};
  // The called ID is rebuilt from the high half in frame 0 and the low half in frame 1.
  DPMR_DEMOD::ConvertIdToAddressDigits(c.address << 12 | DecodeCch(w.data() + 12).address, digits);
  EXPECT_EQ(std::string(digits), "7654321");
  player.stopPlayback();
  // Word 3 returns to 0xB9E88152, the value it had in silence frames before playback.
  EXPECT_EQ(modtest::Words(m, 1)[3], 0xB9E88152u) << "pattern payload again";
}

// Modulator words -> word renderer at the 4FSK core's scale -> front-end step
// -> dPMR demodulator.
TEST(DpmrMod, RenderedSuperframesGiveTheDemodulatorTheCallAndColourCode) {
  using namespace demodtest;
  FrontEndTables tables;
  DEMOD_PARAMS params = DemodParamsFor(kProtocolDpmr, tables.Shared());
  DPMR_DEMOD demod(&params);
  demod.SetPattern(1);

  DPMR_MOD mod{ModParams{}};
  mod.SetPattern(1);
  mod.SetCallId("1234567");
  mod.SetUnitId("7*0*123");
  mod.SetChannelCode(21);
  mod.SetCommsFormat(3);
  platform::Fsk4WordSignal sig;
  sig.symbol_rate = 2400;  // the up-converter's rate select 1
  // Each renderer level is the modulator's shadow copy of its symbol map, narrowed to int16.
  for (int i = 0; i < 4; ++i) sig.map_hz[static_cast<size_t>(i)] = static_cast<int16_t>(mod.SymbolMapShadow(i));
  sig.units_per_hz = 166.6;
  sig.timing_phase = 0.37;
  platform::Fsk4WordRenderer renderer(sig);
  DemodStreamBuffers stream(params.input_samples_per_block, params.samples_per_block);
  std::mutex lock;
  std::vector<int32_t> buf(platform::Fsk4WordRenderer::kBufferWords);
  // Sixty buffers; before each render the queue is topped up to at least 4000 symbols, one
  // generated modulator block at a time, and each buffer then passes the front-end step into the
  // demodulator.
  for (int b = 0; b < 60; ++b) {
    while (renderer.QueuedSymbols() < 4000) {
      mod.generate_pattern();
      renderer.Push(mod.LastBlock(), DPMR_MOD::kBlockWords);
    }
    renderer.Render(buf.data());
    RunFrequencyBuffer(demod, kProtocolDpmr, buf.data(), stream, lock);
  }
  char digits[8] = {};
  DPMR_DEMOD::ConvertIdToAddressDigits(demod.GetCallId(), digits);
  EXPECT_EQ(std::string(digits), "1234567");
  // The demodulator's unit ID must equal the modulator's own conversion of the same string.
  EXPECT_EQ(demod.GetUnitId(), DPMR_MOD::AddressToId("7*0*123"));
  EXPECT_EQ(demod.GetChannelCodeIndex(), 21u);
  EXPECT_EQ(demod.GetCommsFormat(), 3u);
}

}  // namespace
