// The bench's P25 superframes against the published reference frames, and
// what the NAC of a source changes in them.
#include "platform/sim/p25_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/bch_63_16.h"
#include "platform/sim/sim_digital_rx.h"

namespace {

using namespace platform::p25;

// The first 108 words (an LDU1 and an LDU2, NAC 0x293, talk group 1, source
// 1, the 1011 Hz test tone) of the published reference frame sequence, and
// of its errored twin.
constexpr uint32_t kReference[kSuperframeWords] = {
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9, 0x1844FCC1, 0x62962760, 0xE4E24A10,
    0x90D433C0, 0xBE1B9184, 0x4CFC1629, 0x62760EC0, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83900, 0x0000001C, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58, 0x9D83B000, 0x00000070, 0xE24A1240,
    0xD433C0BE, 0x1B91844F, 0xF0162962, 0x760E6DE5, 0xD548ADE3, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD83BA141, 0xC2D2BA38, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D, 0x8394C8FB, 0x0235A4E2, 0x4A124350,
    0x33C0BE1B, 0x91844FF0, 0x58296276, 0x0EC00000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760E4,
    0x5575F5FF, 0x77FF293A, 0xB8A4EFB0, 0x9A8ACE24, 0xA1240D43, 0x3C0BE1B9, 0x1844FCC1, 0x62962760, 0xECE24A10,
    0x90D433C0, 0xBE1B9184, 0x4CFC1629, 0x62760E40, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83B00, 0x00000000, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58, 0x9D839000, 0x00000000, 0xE24A1240,
    0xD433C0BE, 0x1B91844F, 0xF0162962, 0x760EE0E0, 0x00000003, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD839AE8B, 0x48B64938, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D, 0x83B9A8F4, 0xF1FD60E2, 0x4A124350,
    0x33C0BE1B, 0x91844FF0, 0x58296276, 0x0E400000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760EC,
};
constexpr uint32_t kReferenceErrored[kSuperframeWords] = {
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9, 0x1944FCD1, 0x62972760, 0xF4E24B10,
    0x90C433C1, 0xBE1B8184, 0x4DFC1639, 0x62770EC0, 0x10000100, 0x03992848, 0x0D432C02, 0xF96E4601, 0x3FC06294,
    0x99D83800, 0x0010001D, 0x3824B124, 0x340CF03F, 0x86E51844, 0xEF058B58, 0x9D93B001, 0x00001070, 0xE34A1250,
    0xD432C0BE, 0x0B91854F, 0xF0062963, 0x760E7DE5, 0xD448ADF3, 0x8929490D, 0x533C09F8, 0x6E56113E, 0xC1628624,
    0xD93BA151, 0xC2D3BA38, 0x80A12535, 0x0CE02F87, 0xE46054FF, 0x048A588D, 0x8395C8FB, 0x1235A5E2, 0x4A024351,
    0x33C0AE1B, 0x90844FE0, 0x58286276, 0x1EC00100, 0x001C8929, 0x490D533C, 0x0AE1B856, 0x113EC162, 0x862761E4,
    0x5565F5FE, 0x77FF393A, 0xB9A4EFA0, 0x9A8BCE24, 0xB1240C43, 0x3C1BE1B8, 0x1844ECC1, 0x63962770, 0xECE34A10,
    0x80D432C0, 0xBE0B9185, 0x4CFC0629, 0x63760E50, 0x00010000, 0x13892949, 0x0D533C03, 0xF86E5611, 0x3EC16284,
    0x89D93B00, 0x10000100, 0x3834A125, 0x350CE02F, 0x87E41854, 0xFF048A58, 0x8D839100, 0x00100001, 0xE24A0240,
    0xD533C0AE, 0x1B90844F, 0xE0162862, 0x761EE0E1, 0x00001003, 0x8828491D, 0x433D08F8, 0x7E46103F, 0xC1729625,
    0xD839BE8B, 0x49B64928, 0x90A02435, 0x1CF02E86, 0xE47044FE, 0x058A489D, 0x82B9A8E4, 0xF1FC60E2, 0x5A124250,
    0x33D0BE1A, 0x91845FF0, 0x59296266, 0x0E410000, 0x100C8828, 0x491D433D, 0x0BE1A846, 0x103FC172, 0x962660EC,
};

// Bit i counts MSB first across the words, as in the frames' transmitted order.
uint32_t BitOf(const std::vector<uint32_t>& w, int i) { return (w[static_cast<size_t>(i >> 5)] >> (31 - (i & 31))) & 1u; }

// Reads `bits` bits starting at `first`, MSB first. For example, Field(w, 48, 12) is the NAC of
// the first LDU.
uint64_t Field(const std::vector<uint32_t>& w, int first, int bits) {
  uint64_t v = 0;
  for (int i = first; i < first + bits; ++i) v = v << 1 | BitOf(w, i);
  return v;
}

// Default FrameSettings, clean or errored, must reproduce the matching reference table word for
// word.
TEST(P25Frames, DefaultSuperframesAreThePublishedReferenceFrames) {
  for (const bool errored : {false, true}) {
    SCOPED_TRACE(errored ? "errored" : "clean");
    FrameSettings s;
    s.errored = errored;
    const std::vector<uint32_t> frames = Superframe(s);
    // One superframe is an LDU1 followed by an LDU2, kSuperframeWords words in total.
    ASSERT_EQ(frames.size(), static_cast<size_t>(kSuperframeWords));
    const uint32_t* expected = errored ? kReferenceErrored : kReference;
    for (int i = 0; i < kSuperframeWords; ++i) EXPECT_EQ(frames[static_cast<size_t>(i)], expected[i]) << "word " << i;
  }
}

// NidParity maps the 16-bit NID info (NAC << 4 | DUID) to 48 parity bits. Zero info gives zero
// parity, as a linear code must.
TEST(P25Frames, NidParityOfKnownWords) {
  struct Row {
    uint16_t info;
    uint64_t parity;
  };
  for (const Row& r : {Row{0x2935, 0x55EF2C653437ull}, Row{0x293A, 0xBA93BEC26A2Bull}, Row{0, 0}}) {
    EXPECT_EQ(NidParity(r.info), r.parity) << std::hex << r.info;
  }
  // Every NID the bench can send is a code word for the receiver's decoder.
  for (uint32_t nac = 0; nac < 0x1000; ++nac) {
    for (uint32_t duid : {kDuidLdu1, kDuidLdu2}) {
      const auto info = static_cast<uint16_t>(nac << 4 | duid);
      const uint64_t parity = NidParity(info);
      uint32_t decoded = 0;
      // bch_decode receives the 64-bit code word in two halves. The high half is info << 16 joined
      // with the top 16 parity bits, and the low half holds the remaining 32. A return of 0 with
      // decoded equal to info means the word decodes as sent.
      ASSERT_EQ(bch_decode(&decoded, static_cast<uint32_t>(info) << 16 | static_cast<uint32_t>(parity >> 32),
                           static_cast<uint32_t>(parity)),
                0)
          << std::hex << info;
      ASSERT_EQ(decoded, info);
    }
  }
}

// Another NAC changes the NAC and the NID parity of both LDUs and nothing
// else: frame sync, status symbols, voice frames and link control stay put.
TEST(P25Frames, NacChangesOnlyTheNid) {
  for (const bool errored : {false, true}) {
    SCOPED_TRACE(errored ? "errored" : "clean");
    FrameSettings base, other;
    base.errored = other.errored = errored;
    other.nac = 0x1A5;
    const std::vector<uint32_t> a = Superframe(base), b = Superframe(other);
    for (int bit = 0; bit < kSuperframeBits; ++bit) {
      // f is the bit's position within its own LDU.
      const int f = bit % kLduBits;
      // The NID spans LDU bits 48..113. Bits 70 and 71 lie inside that span but are not NID, so
      // they must stay the same along with everything outside it.
      const bool nid = f >= 48 && f < 114 && f != 70 && f != 71;
      if (!nid) {
        ASSERT_EQ(BitOf(a, bit), BitOf(b, bit)) << "bit " << bit;
      }
    }
    for (int ldu = 0; ldu < 2; ++ldu) {
      const int at = ldu * kLduBits;
      const uint32_t duid = ldu == 0 ? kDuidLdu1 : kDuidLdu2;
      const auto info = static_cast<uint16_t>(0x1A5 << 4 | duid);
      // The errored frames invert the NAC's lowest bit in the LDU1 and bit 8 in the LDU2.
      const uint64_t flip = !errored ? 0 : ldu == 0 ? 0x1 : 0x100;
      // The NAC is at bits 48..59 and the DUID at bits 60..63 of each LDU.
      EXPECT_EQ(Field(b, at + 48, 12), 0x1A5u ^ flip);
      EXPECT_EQ(Field(b, at + 60, 4), duid);
      // Parity is 6 bits at 64..69 plus 42 bits at 72..113. Shifting the first part up by 42
      // rejoins the 48 bits around the two skipped bits.
      const uint64_t parity = Field(b, at + 64, 6) << 42 | Field(b, at + 72, 42);
      // The errored frames also invert two parity bits in each LDU at fixed places. They are XORed
      // in here so the comparison holds for any NAC.
      const uint64_t parityFlips = !errored ? 0 : ldu == 0 ? (1ull << 34 | 1ull << 14) : (1ull << 22 | 1ull << 2);
      EXPECT_EQ(parity, NidParity(info) ^ parityFlips);
    }
  }
}

// The first extra argument must be 0 or 1 and sets errored. An optional second argument is a hex
// NAC from 0 to FFF, with or without 0x and in either case. Anything else fails.
TEST(P25Frames, SourceArguments) {
  struct Row {
    std::vector<std::string> extra;
    bool ok;
    uint16_t nac;
    bool errored;
  };
  const Row rows[] = {
      {{}, true, 0x293, false},
      {{"0"}, true, 0x293, false},
      {{"1"}, true, 0x293, true},
      {{"0", "1A5"}, true, 0x1A5, false},
      {{"1", "0xabc"}, true, 0xABC, true},
      {{"0", "0"}, true, 0x000, false},
      {{"0", "FFF"}, true, 0xFFF, false},
      {{"2"}, false, 0, false},
      {{"0", "1000"}, false, 0, false},
      {{"0", "0x"}, false, 0, false},
      {{"0", "-1"}, false, 0, false},
      {{"0", "12G"}, false, 0, false},
      {{"0", "293", "x"}, false, 0, false},
  };
  for (const Row& r : rows) {
    // The three leading arguments are fixed; each row's extra arguments follow them.
    std::vector<std::string> args = {"tr", "450.0125", "-20"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    std::string text;
    for (const auto& a : args) text += a + " ";
    SCOPED_TRACE(text);
    FrameSettings s;
    std::string error;
    ASSERT_EQ(platform::bench_model::P25FrameArgs(args, &s, &error), r.ok);
    if (!r.ok) {
      // Every rejected argument list must come with an error message.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(s.nac, r.nac);
    EXPECT_EQ(s.errored, r.errored);
  }
}

}  // namespace
