// Transmit modulators: the common base, the player block and the P25
// modulator's words, checked against the reference superframes that the
// receive side measures with, and through the P25 demodulator.
#include "digital/mod/p25_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <limits>
#include <mutex>
#include <vector>

#include "demod_fixture.h"
#include "mod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/mod_4fsk.h"
#include "digital/mod/ptc_mod.h"
#include "framework/log_capture.h"
#include "hardware/tdm_duc.h"
#include "platform/sim/fsk4_word_renderer.h"

namespace {

// The receive side's reference superframes (patterns 0 and 1 with defaults).
inline constexpr uint32_t kSequence1[117] = {
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xE4E24A10, 0x90D433C0, 0xBE1B9184, 0x4CFC1629,
    0x62760EC0, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83900, 0x0000001C, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58,
    0x9D83B000, 0x00000070, 0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962,
    0x760E6DE5, 0xD548ADE3, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD83BA141, 0xC2D2BA38, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D,
    0x8394C8FB, 0x0235A4E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276,
    0x0EC00000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760E4,
    0x5575F5FF, 0x77FF293A, 0xB8A4EFB0, 0x9A8ACE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xECE24A10, 0x90D433C0, 0xBE1B9184, 0x4CFC1629,
    0x62760E40, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83B00, 0x00000000, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58,
    0x9D839000, 0x00000000, 0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962,
    0x760EE0E0, 0x00000003, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD839AE8B, 0x48B64938, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D,
    0x83B9A8F4, 0xF1FD60E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276,
    0x0E400000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760EC,
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xE4E24A10,
};
inline constexpr uint32_t kSequence2[117] = {
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9,
    0x1944FCD1, 0x62972760, 0xF4E24B10, 0x90C433C1, 0xBE1B8184, 0x4DFC1639,
    0x62770EC0, 0x10000100, 0x03992848, 0x0D432C02, 0xF96E4601, 0x3FC06294,
    0x99D83800, 0x0010001D, 0x3824B124, 0x340CF03F, 0x86E51844, 0xEF058B58,
    0x9D93B001, 0x00001070, 0xE34A1250, 0xD432C0BE, 0x0B91854F, 0xF0062963,
    0x760E7DE5, 0xD448ADF3, 0x8929490D, 0x533C09F8, 0x6E56113E, 0xC1628624,
    0xD93BA151, 0xC2D3BA38, 0x80A12535, 0x0CE02F87, 0xE46054FF, 0x048A588D,
    0x8395C8FB, 0x1235A5E2, 0x4A024351, 0x33C0AE1B, 0x90844FE0, 0x58286276,
    0x1EC00100, 0x001C8929, 0x490D533C, 0x0AE1B856, 0x113EC162, 0x862761E4,
    0x5565F5FE, 0x77FF393A, 0xB9A4EFA0, 0x9A8BCE24, 0xB1240C43, 0x3C1BE1B8,
    0x1844ECC1, 0x63962770, 0xECE34A10, 0x80D432C0, 0xBE0B9185, 0x4CFC0629,
    0x63760E50, 0x00010000, 0x13892949, 0x0D533C03, 0xF86E5611, 0x3EC16284,
    0x89D93B00, 0x10000100, 0x3834A125, 0x350CE02F, 0x87E41854, 0xFF048A58,
    0x8D839100, 0x00100001, 0xE24A0240, 0xD533C0AE, 0x1B90844F, 0xE0162862,
    0x761EE0E1, 0x00001003, 0x8828491D, 0x433D08F8, 0x7E46103F, 0xC1729625,
    0xD839BE8B, 0x49B64928, 0x90A02435, 0x1CF02E86, 0xE47044FE, 0x058A489D,
    0x82B9A8E4, 0xF1FC60E2, 0x5A124250, 0x33D0BE1A, 0x91845FF0, 0x59296266,
    0x0E410000, 0x100C8828, 0x491D433D, 0x0BE1A846, 0x103FC172, 0x962660EC,
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9,
    0x1944FCD1, 0x62972760, 0xF4E24B10,
};
// The receive side's PTC reference, whose first 20 words are the normal frame.
constexpr uint32_t kRefSequence3[36] = {
    0xF337EEB6, 0x37660672, 0x86D39CDF, 0xC92CFFC6, 0x8ABF83D5, 0x15A2DFC4,
    0xA7C717C4, 0xEC593240, 0x92670921, 0xDF8F4E18, 0x93BAD14E, 0x530DE755,
    0x306DCD86, 0x18D88AF4, 0xCACC91DC, 0x34E8C619, 0xADF8716D, 0xA6FB1EB1,
    0x504C881A, 0xD402FFFF, 0xFFC68ABF, 0x83D515A2, 0xDFC4A7C7, 0x17C4EC59,
    0x32409267, 0x0921DF8F, 0x4E1893BA, 0xD14E530D, 0xE755306D, 0xCD8618D8,
    0x8AF4CACC, 0x91DC34E8, 0xC619ADF8, 0x716DA6FB, 0x1EB1504C, 0x881AD402,
};

using modtest::Words;

// Counts the bits that differ across n words by popcounting each XOR. For example, 0x000000F0
// against 0x0000000F gives 8.
int BitsDiffering(const uint32_t* a, const uint32_t* b, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) d += static_cast<int>(std::bitset<32>(a[i] ^ b[i]).count());
  return d;
}

// A bare MOD_4FSK has no up-converter. The text identity getters write "-1", the numeric identity
// getters return 0, every int getter listed returns -1, the symbol rate is 4800 and the refill
// count is 0.
TEST(Mod4fsk, BaseOperationsAnswerTheirDefaults) {
  MOD_4FSK m{ModParams{}};
  // The buffer starts as "x", so reading "-1" afterwards shows that the getter overwrote it.
  char text[8] = "x";
  m.GetCalledId(text);
  EXPECT_STREQ(text, "-1");
  m.GetCallingId(text);
  EXPECT_STREQ(text, "-1");
  EXPECT_EQ(m.GetCalledId(), 0u);
  EXPECT_EQ(m.GetCallingId(), 0u);
  for (int v : {m.GetPattern(), m.GetCommsFormat(), m.GetEmergencyPriority(), m.GetChannelCode(), m.GetTgId(),
                m.GetP25UnitId(), m.GetP25Priority(), m.GetDmrPriority(), m.GetP25Emergency(), m.GetDmrEmergency(),
                m.GetChanId(), m.GetDmrUnitId()}) {
    EXPECT_EQ(v, -1);
  }
  EXPECT_EQ(m.GetDelay(), 0.0f);
  EXPECT_EQ(m.SymbolRate(), 4800);
  EXPECT_EQ(m.GetBuffs(), 0u);
}

TEST(Mod4fsk, SymbolMapReadBackReportsAMismatchAndReturnsTheHardwareValue) {
  TDM_DUC_DEF duc;  // not in a route: reads give 0
  MOD_4FSK m{ModParams{&duc}};
  // The setter returns 0 and writes the value both to the up-converter's shadow register and to
  // the modulator's own symbol-map copy. The read-backs below compare against that copy.
  EXPECT_EQ(m.SetSymbol2Map(0x1234), 0);
  EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::C4FSKMapSymbol2), 0x1234u);
  EXPECT_EQ(m.SymbolMapShadow(2), 0x1234);
  // Collects error-level output so the mismatch reports can be counted.
  LogCapture log(LOG_ERROR);
  // The hardware reads 0 but the copy holds 0x1234, so each of these two reads logs one report and
  // still returns the hardware value.
  EXPECT_EQ(m.GetSymbol2Map(), 0);
  EXPECT_EQ(m.GetSymbol2Map(), 0);
  EXPECT_EQ(m.GetSymbol0Map(), 0);  // shadow 0 matches: no print
  const std::string out = log.Take();
  size_t count = 0;
  // Counts occurrences of the report marker. Searching again from at + 1 finds each occurrence
  // once.
  for (size_t at = out.find("pooh"); at != std::string::npos; at = out.find("pooh", at + 1)) ++count;
  EXPECT_EQ(count, 2u) << out;
  EXPECT_EQ(m.SymbolMapShadow(2), 0x1234) << "the shadow is not corrected";
}

// Pattern 3 has no receive-side reference, so it is checked only against the stored image and the
// modulator's image. Thirteen blocks of 9 words make the 117-word superframe.
TEST(P25Mod, DefaultSuperframesEqualTheReferenceSequencesAndTheStoredImages) {
  struct Case {
    int pattern;
    const uint32_t* reference;
  };
  for (const Case c : {Case{0, kSequence1}, Case{1, kSequence2}, Case{3, nullptr}}) {
    P25_MOD m{ModParams{}};
    m.SetPattern(c.pattern);
    const std::vector<uint32_t> w = Words(m, 13);
    // ASSERT rather than EXPECT, so that a short result stops the test before the loops below
    // index past its end.
    ASSERT_EQ(w.size(), 117u);
    if (c.reference) {
      for (int i = 0; i < 117; ++i) ASSERT_EQ(w[i], c.reference[i]) << "pattern " << c.pattern << " word " << i;
    }
    const uint32_t* stored = P25_MOD::StoredImage(c.pattern);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), stored)) << c.pattern;
    EXPECT_TRUE(std::equal(w.begin(), w.end(), m.Image().begin())) << c.pattern;
    EXPECT_EQ(m.GetPattern(), c.pattern);
  }
  // The two references differ in a fixed number of bits. If either table changes, this count shows
  // it.
  EXPECT_EQ(BitsDiffering(kSequence1, kSequence2, 117), 186);
}

// Both patterns share the sync words and NID parity. Pattern 3 changes only the voice payload, so
// word 4 must differ.
TEST(P25Mod, PatternThreeCarriesTheSecondVoiceFramesOnly) {
  P25_MOD a{ModParams{}}, b{ModParams{}};
  a.SetPattern(0);
  b.SetPattern(3);
  const std::vector<uint32_t> wa = Words(a, 12), wb = Words(b, 12);
  EXPECT_EQ(wb[0], 0x5575F5FFu);
  EXPECT_EQ(wb[1], 0x77FF2935u);
  EXPECT_EQ(wa[2], wb[2]) << "NID parity is the same";
  EXPECT_NE(wa[4], wb[4]) << "voice frame 1 differs";
  // Voice frame 1 starts at bit 114 of LDU1 (B0 = 0x6C42E85D...); a status
  // symbol follows 28 bits later.
  const uint32_t first = (wb[3] << 18) | (wb[4] >> 14);
  // wb[3] holds stream bits 96–127. Shifting it left by 18 keeps bits 114–127, and wb[4] >> 14
  // appends bits 128–145. Dropping the low 4 bits on both sides compares only the 28 bits that
  // come before the status symbol.
  EXPECT_EQ(first >> 4, 0x6C42E85Du >> 4);
}

// The setters truncate their input. 0x1BEEF keeps 16 bits (0xBEEF), 0x12ABCDEF keeps 24 bits
// (0xABCDEF), and emergency 3 becomes 1.
TEST(P25Mod, LinkControlBytesCarryTheIdentities) {
  P25_MOD m{ModParams{}};
  m.SetTgId(0x1BEEF);
  m.SetP25UnitId(0x12ABCDEF);
  m.SetP25Emergency(3);
  m.SetP25Priority(5);
  EXPECT_EQ(m.GetTgId(), 0xBEEF);
  EXPECT_EQ(m.GetP25UnitId(), 0xABCDEF);
  EXPECT_EQ(m.GetP25Emergency(), 1);
  m.SetPattern(0);
  // The link-control bytes are read after one block has been generated.
  m.generate_pattern();
  const uint32_t expected[9] = {0x00, 0x00, 0x85, 0x00, 0xBE, 0xEF, 0xAB, 0xCD, 0xEF};
  // Byte 2 is 0x85: emergency 1 in bit 7 plus priority 5. Then come the 16-bit group and the
  // 24-bit unit, both big-endian.
  EXPECT_TRUE(std::equal(expected, expected + 9, m.LinkControlBytes()));
}

TEST(P25Mod, NewNacRewritesTheImageAndReachesTheStreamWithTheNextLdu) {
  for (int pattern : {0, 1}) {
    P25_MOD m{ModParams{}};
    m.SetPattern(pattern);
    const std::vector<uint32_t> head = Words(m, 1);  // LDU1 is being sent
    m.SetNac(0x1ABC);
    // Only 12 bits of the NAC are kept, so 0x1ABC becomes 0xABC.
    EXPECT_EQ(m.Nac(), 0xABC);
    const std::vector<uint32_t> rest = Words(m, 6);
    // Pattern 1 flips fixed bits relative to pattern 0. XORing with the mask recovers the
    // pattern-0 value, so one expected constant serves both patterns.
    const uint32_t mask1 = pattern == 1 ? 0x01000010u : 0u;  // LDU word 1 mask
    EXPECT_EQ(head[1] ^ mask1, 0x77FF2935u) << "the LDU under way keeps its NAC";
    // rest[46] is overall word 55, the second word of LDU2. Its low 16 bits are the new NAC 0xABC
    // followed by the same nibble the reference has after 0x293.
    EXPECT_EQ((rest[46] ^ (pattern == 1 ? 0x00001000u : 0u)) & 0xFFFFu, 0xABCAu) << "LDU2 takes the new NAC";
    // The image equals what a modulator with that NAC produces from the start.
    P25_MOD fresh{ModParams{}};
    fresh.SetNac(0xABC);
    fresh.SetPattern(pattern);
    const std::vector<uint32_t> w = Words(fresh, 13);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), m.Image().begin())) << pattern;
    EXPECT_EQ(w[1] & 0xFFFFu, (0xABC5u ^ (mask1 & 0xFFFF)));
  }
}

TEST(P25Mod, PatternTwoIsTheO153SequenceAndInvalidNumbersSelectIt) {
  P25_MOD m{ModParams{}};
  // 7 is not a valid pattern, so pattern 2 is selected.
  m.SetPattern(7);
  EXPECT_EQ(m.GetPattern(), 2);
  const std::vector<uint32_t> w = Words(m, 8);  // 2304 bits
  EXPECT_EQ(w[0], 0xFF83DF17u);
  // Every bit must equal the bit 511 places later, across all 2304 bits.
  for (int i = 0; i + 511 < 2304; ++i) {
    ASSERT_EQ(demodtest::BitOf(w.data(), i), demodtest::BitOf(w.data(), i + 511)) << i;
  }
  bool shorter = true;  // not periodic with a shorter period dividing 511 (73 or 7)
  for (int p : {7, 73}) {
    int same = 0;
    // `shorter` ends up true only if the bits repeat at both shift 7 and shift 73.
    for (int i = 0; i < 511; ++i) same += demodtest::BitOf(w.data(), i) == demodtest::BitOf(w.data(), i + p);
    shorter = shorter && same == 511;
  }
  EXPECT_FALSE(shorter);
  m.SetPattern(2);
  // Reselecting pattern 2 makes the sequence begin again with its first word.
  EXPECT_EQ(Words(m, 1)[0], 0xFF83DF17u) << "SetPattern restarts the sequence";
}

TEST(P25Mod, ErrorCountFlipsOneBitPositionPerBlockRoundThe32Bits) {
  P25_MOD clean{ModParams{}}, errs{ModParams{}};
  clean.SetPattern(2);
  errs.SetPattern(2);
  errs.errorCount = 3;
  // Called on the class rather than on an instance. Resetting the counter makes block 0 flip bit
  // 0, which the b % 32 expectation assumes.
  P25_MOD::ResetErrorBlockCounter();
  for (int b = 0; b < 34; ++b) {
    const std::vector<uint32_t> c = Words(clean, 1), e = Words(errs, 1);
    for (int i = 0; i < 9; ++i) {
      // The first errorCount words of each block get bit b % 32 flipped; the rest stay clean. For
      // example, block 33 flips bit 1 of words 0–2, because the counter wraps after 32 blocks.
      ASSERT_EQ(c[i] ^ e[i], i < 3 ? 1u << (b % 32) : 0u) << "block " << b << " word " << i;
    }
  }
  errs.errorCount = 0;
  // With errorCount back at 0, the errored modulator matches the clean one again.
  EXPECT_EQ(Words(clean, 1), Words(errs, 1));
}

TEST(P25Mod, PlaybackSendsPacketsZeroFillsShortOnesAndKeepsThePattern) {
  P25_MOD m{ModParams{}};
  m.SetPattern(0);
  // Without storage, startPlayback still answers 0 but does not play, so the pattern goes on.
  EXPECT_EQ(m.startPlayback(), 0);
  EXPECT_FALSE(m.Playing()) << "no storage: no playback";
  EXPECT_EQ(Words(m, 1)[0], 0x5575F5FFu);

  modtest::TestStore store;
  std::vector<uint8_t> full(36);
  for (int i = 0; i < 36; ++i) full[i] = static_cast<uint8_t>(i + 1);
  store.packets = {full, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}};
  PacketPlayerInterface& player = m;
  player.usePacketStorageInterface(&store);
  EXPECT_EQ(player.startPlayback(), 0);
  EXPECT_TRUE(m.Playing());
  // Each 9-word block takes 36 packet bytes packed big-endian. Bytes 1–4 become 0x01020304. The
  // 5-byte packet is zero-filled after 0xEE. The third block finds the store empty and is all
  // zero.
  std::vector<uint32_t> w = Words(m, 3);
  EXPECT_EQ(w[0], 0x01020304u);
  EXPECT_EQ(w[8], 0x21222324u);
  EXPECT_EQ(w[9], 0xAABBCCDDu);
  EXPECT_EQ(w[10], 0xEE000000u);
  for (int i = 11; i < 27; ++i) EXPECT_EQ(w[i], 0u) << i;
  EXPECT_EQ(m.GetPattern(), 0) << "the pattern is kept";
  EXPECT_EQ(player.stopPlayback(), 0);
  // Word 9 is the start of block 1. The one block sent before playback is block 0, so the playback
  // blocks did not advance the pattern.
  EXPECT_EQ(Words(m, 1)[0], kSequence1[9]) << "the pattern continues where it stood";
}

// The store calls stopPlayback from inside getPacket on its second call. Words must still return,
// and no third packet is asked for once playback has stopped.
TEST(P25Mod, StopFromInsideGetPacketDoesNotDeadlock) {
  P25_MOD m{ModParams{}};
  m.SetPattern(2);
  modtest::TestStore store;
  store.player = &m;
  store.stopOnCall = 2;
  m.usePacketStorageInterface(&store);
  m.startPlayback();
  Words(m, 3);
  EXPECT_EQ(store.calls, 2);
  EXPECT_FALSE(m.Playing());
}

// The transmitter's superframes (patterns 0 and 1, the clean and the errored
// one) rendered into the demodulator measuring them against the receive
// side's matching reference: no bit error once acquired, the NAC and the link
// control decoded, whatever identities the transmitter sends (the reference
// is stored with the defaults).
TEST(P25Mod, RenderedPatternsGiveTheDemodulatorZeroErrorsWhateverTheIdentities) {
  using namespace demodtest;
  struct Ids {
    int nac, talk_group, unit, emergency, priority;
  };
  // Default identities. The reference superframes carry NAC 0x293, so this case matches the
  // reference as stored.
  const Ids defaults{0x293, 1, 1, 0, 0};
  const Ids others{0x5A1, 4660, 9999, 1, 5};
  for (const int pattern : {0, 1}) {
    for (const Ids& ids : {defaults, others}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", talk group " << ids.talk_group);
      FrontEndTables tables;
      DEMOD_PARAMS params = DemodParamsFor(kProtocolP25, tables.Shared());
      P25_DEMOD demod(&params);
      const uint32_t* sequence = pattern == 0 ? kSequence1 : kSequence2;
      std::vector<uint32_t> reference(sequence, sequence + 117);
      // 117 words × 32 = 3744 bits = 3456 + 288. Words 108–116 repeat words 0–8, so the shift
      // table can read past the 3456-bit superframe.
      std::vector<uint32_t> table(static_cast<size_t>(kPatternShiftRows) * kPatternShiftRowWords, 0);
      BuildPatternShiftTable(reference.data(), 3456 + 288, table.data());
      demod.SetPatternReference(reference.data(), table.data(), 3456, kPatternShiftRows);
      demod.SetPattern(pattern);
      // Applies the pattern just selected to the demodulator.
      demod.update_pattern();
      demod.units_per_hz = 83.3f;
      demod.freq_input_limit = 800.0f;

      P25_MOD mod{ModParams{}};
      mod.SetPattern(pattern);
      mod.SetNac(ids.nac);
      mod.SetTgId(static_cast<uint32_t>(ids.talk_group));
      mod.SetP25UnitId(static_cast<uint32_t>(ids.unit));
      mod.SetP25Emergency(ids.emergency);
      mod.SetP25Priority(ids.priority);
      platform::Fsk4WordSignal sig;
      // The renderer takes the modulator's symbol-map values as symbol frequency offsets, in the
      // same way they are loaded into the up-converter.
      for (int i = 0; i < 4; ++i) sig.map_hz[i] = static_cast<int16_t>(mod.SymbolMapShadow(i));
      sig.units_per_hz = 83.3;
      // Samples off the symbol centre, so acquisition has to recover the timing.
      sig.timing_phase = 0.37;
      platform::Fsk4WordRenderer renderer(sig);
      DemodStreamBuffers stream(params.input_samples_per_block, params.samples_per_block);
      std::mutex lock;
      std::vector<int32_t> buf(platform::Fsk4WordRenderer::kBufferWords);
      std::vector<float> ber;
      int learned = -1;  // the block in which the first LDU1 was decoded
      for (int b = 0; b < 400; ++b) {
        // Keeps at least 4000 symbols queued before each render, adding whole modulator blocks.
        while (renderer.QueuedSymbols() < 4000) {
          mod.generate_pattern();
          renderer.Push(mod.LastBlock(), P25_MOD::kBlockWords);
        }
        renderer.Render(buf.data());
        // Runs once per demodulator block. The newest BER reading sits at (writeIndex + length −
        // 1) % length; for example, writeIndex 0 with length 8 gives index 7. The reading is −1
        // when there is none yet.
        RunFrequencyBuffer(demod, kProtocolP25, buf.data(), stream, lock, [&](int) {
          const RunningStats r = demod.stat(kStatBer).Snapshot();
          ber.push_back(r.count > 0 ? r.readings[(r.writeIndex + r.length - 1) % r.length] : -1.0f);
          // Records the first block in which both the talk group and the source match what was
          // sent.
          if (learned < 0 && demod.lc_talk_group == ids.talk_group && demod.lc_source == ids.unit)
            learned = static_cast<int>(ber.size()) - 1;
        });
      }
      ASSERT_GT(ber.size(), 300u);
      // Clean once the first LDU1 has shown the link control the reference
      // takes (the acquisition may miss the first one).
      ASSERT_GE(learned, 0);
      EXPECT_LT(learned, 40);
      size_t errored = 0;
      // Counts each block after `learned` whose reading is not exactly zero, including the −1 "no
      // reading" entries.
      for (size_t i = static_cast<size_t>(learned) + 1; i < ber.size(); ++i) errored += ber[i] != 0.0f;
      EXPECT_EQ(errored, 0u) << "of " << ber.size() - static_cast<size_t>(learned) - 1 << " blocks";
      EXPECT_EQ(demod.stored_nac, ids.nac);
      EXPECT_EQ(demod.lc_talk_group, ids.talk_group);
      EXPECT_EQ(demod.lc_source, ids.unit);
      // For the other identities this is 1 << 7 | 5 = 133.
      EXPECT_EQ(demod.lc_service_options, ids.emergency << 7 | ids.priority);
    }
  }
}

// The first two words of an F0 block. Later tests use them to spot the return to pattern 0.
constexpr uint32_t kF0First[2] = {0xCDF59DDD, 0xDC60DB46};

TEST(Aribt98Mod, FramePatternsAndTheirErrorBits) {
  ARIBT98_MOD m{ModParams{}};
  m.SetPattern(0);
  const std::vector<uint32_t> f0 = Words(m, 5);
  EXPECT_EQ(f0[0], kF0First[0]);
  EXPECT_EQ(f0[1], kF0First[1]);
  // Pattern 0 repeats the same 12-word block.
  for (int b = 1; b < 5; ++b) EXPECT_TRUE(std::equal(f0.begin(), f0.begin() + 12, f0.begin() + 12 * b)) << b;

  m.SetPattern(1);
  const std::vector<uint32_t> f1 = Words(m, 5);
  for (int b = 0; b < 4; ++b) {
    // Each of the first four pattern-1 blocks differs from F0 in 19 bits.
    EXPECT_EQ(BitsDiffering(f0.data(), f1.data() + 12 * b, 12), 19) << b;
  }
  // The first block differs in bits 19, 39, ..., 379.
  for (int bit = 0; bit < 384; ++bit) {
    const bool differs = demodtest::BitOf(f0.data(), bit) != demodtest::BitOf(f1.data(), bit);
    // Bit positions 19 + 20k that stay under 384 give k = 0..18, which is 19 bits.
    ASSERT_EQ(differs, bit % 20 == 19) << bit;
  }
  // Block 4 repeats block 0, so pattern 1 cycles every four blocks.
  EXPECT_TRUE(std::equal(f1.begin(), f1.begin() + 12, f1.begin() + 48)) << "the fifth block equals the first";

  m.SetPattern(4);
  const std::vector<uint32_t> f4 = Words(m, 1);
  EXPECT_TRUE(std::equal(f0.begin(), f0.begin() + 3, f4.begin())) << "F4 shares its first 96 bits with F0";
  EXPECT_EQ(f4[3], 0x3BEAA15Au);
  EXPECT_EQ(f4[11], 0x7BA08069u);
}

TEST(Aribt98Mod, Pn15RunsOnAcrossSetPatternAndBadNumbersSelectIt) {
  ARIBT98_MOD m{ModParams{}};
  m.SetPattern(3);
  const std::vector<uint32_t> first = Words(m, 1);
  const uint32_t expected[4] = {0xFFFE0004, 0x00180050, 0x01E00440, 0x19805501};
  EXPECT_TRUE(std::equal(expected, expected + 4, first.begin()));
  // Bad numbers (5, −1) select pattern 3, and selecting 3 again keeps it selected.
  for (int p : {5, -1, 3}) {
    m.SetPattern(p);
    EXPECT_EQ(m.GetPattern(), 3) << p;
  }
  // The sequence continues where it stood instead of restarting at 0xFFFE0004.
  EXPECT_NE(Words(m, 1)[0], 0xFFFE0004u) << "a later SetPattern(3) does not restart";
  // Period 32767: a(n + 15) = a(n) xor a(n + 1) holds across blocks.
  ARIBT98_MOD fresh{ModParams{}};
  fresh.SetPattern(3);
  const std::vector<uint32_t> w = Words(fresh, 3);
  // Three 12-word blocks give 1152 bits. The recurrence must hold at every position, including
  // across block boundaries.
  for (int n = 0; n + 15 < 32 * 36; ++n) {
    ASSERT_EQ(demodtest::BitOf(w.data(), n + 15),
              demodtest::BitOf(w.data(), n) ^ demodtest::BitOf(w.data(), n + 1)) << n;
  }
}

TEST(Aribt98Mod, ErrorCountChangesNothingAndO153Continues) {
  ARIBT98_MOD a{ModParams{}}, b{ModParams{}};
  a.SetPattern(0);
  b.SetPattern(0);
  b.errorCount = 8;
  // On this modulator errorCount flips no bits.
  EXPECT_EQ(Words(a, 4), Words(b, 4));
  a.SetPattern(2);
  const std::vector<uint32_t> o = Words(a, 2);
  EXPECT_EQ(o[0], 0xFF83DF17u);
  // Two 12-word blocks are 768 bits, and every bit must repeat 511 places later.
  for (int i = 0; i + 511 < 768; ++i) ASSERT_EQ(demodtest::BitOf(o.data(), i), demodtest::BitOf(o.data(), i + 511));
}

TEST(Aribt98Mod, ScaleCoeffsScalesTheStoredTableWithoutCompounding) {
  TDM_DUC_DEF duc;
  ARIBT98_MOD m{ModParams{&duc}};
  m.SetPattern(0);
  uint32_t c[TDM_DUC_DEF::kCicCoefficients];
  duc.CicCoefficients(c);
  // The 130-coefficient table is symmetric about its middle pair, 64 and 65.
  EXPECT_EQ(static_cast<int32_t>(c[64]), 17035);
  EXPECT_EQ(c[65], c[64]) << "symmetric";
  EXPECT_EQ(duc.GetC4FSKScaling(), 20050);
  // Scaling starts from the stored table each time. 17035 × 0.5 = 8517.5 gives 8517 in both
  // rounds, not a quarter in the second.
  for (int round = 0; round < 2; ++round) {
    m.ScaleCoeffs(0.5f);
    duc.CicCoefficients(c);
    EXPECT_EQ(static_cast<int32_t>(c[64]), 8517) << round;
    EXPECT_EQ(static_cast<int32_t>(c[50]), -1222) << round;
    EXPECT_EQ(static_cast<int32_t>(c[0]), -24) << round;
  }
  m.ScaleCoeffs(std::numeric_limits<float>::quiet_NaN());
  duc.CicCoefficients(c);
  EXPECT_EQ(static_cast<int32_t>(c[64]), 8517) << "a NaN factor is refused";
  // The symbol-map copy is not touched by coefficient scaling.
  EXPECT_EQ(static_cast<int16_t>(m.SymbolMapShadow(3)), -945);
}

TEST(Aribt98Mod, PlaybackAsksForThePlaybackPatternAndZeroFillsShortPackets) {
  ARIBT98_MOD m{ModParams{}};
  m.SetPattern(0);
  modtest::TestStore store;
  store.packets = {std::vector<uint8_t>(60, 0x5A), {0x11, 0x22}};
  m.usePacketStorageInterface(&store);
  EXPECT_EQ(m.startPlayback(), 0);
  const std::vector<uint32_t> w = Words(m, 2);
  // A 12-word block holds 48 bytes, so only the first 48 of the 60 bytes appear.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(w[i], 0x5A5A5A5Au) << i;
  EXPECT_EQ(w[12], 0x11220000u);
  for (int i = 13; i < 24; ++i) EXPECT_EQ(w[i], 0u) << i;
  m.stopPlayback();
  // After stopping, pattern 0 resumes, and every F0 block begins with kF0First[0].
  EXPECT_EQ(Words(m, 1)[0], kF0First[0]);
}

TEST(PtcMod, RatesPatternsAndBlocks) {
  TDM_DUC_DEF duc;
  PTC_MOD m{ModParams{&duc}};
  EXPECT_EQ(m.GetPattern(), 0);
  m.SetPattern(0);
  m.generate_pattern();
  // No rate has been set yet, so a block has no words.
  EXPECT_EQ(m.WordsPerBlock(), 0) << "no words before a rate is set";

  struct RateCase {
    int rate;
    uint32_t cicRate, outputSelect;
  };
  // 8000 sets its own interpolation and output select. Any other rate, such as 12345, gets the
  // 16000 settings, while PtcRate and SymbolRate keep the value passed.
  for (const RateCase c : {RateCase{8000, 2500, 34}, RateCase{16000, 1250, 31}, RateCase{12345, 1250, 31}}) {
    m.SetPtcRate(c.rate);
    EXPECT_EQ(m.PtcRate(), c.rate);
    EXPECT_EQ(m.SymbolRate(), c.rate);
    EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::CICInterpRate), c.cicRate) << c.rate;
    EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::CICOutputSelect), c.outputSelect) << c.rate;
  }
  EXPECT_EQ(m.GetBuffs(), 13u);
  EXPECT_EQ(m.SymbolMapShadow(2), 23170);

  m.SetPattern(0);
  m.generate_pattern();
  // The normal frame equals the first 20 words of the receive-side reference.
  EXPECT_TRUE(std::equal(m.LastBlock(), m.LastBlock() + 20, kRefSequence3));
  EXPECT_EQ(m.LastBlock()[19], 0xD402FFFFu);
  EXPECT_DOUBLE_EQ(duc.GetCarrierFreq(), 10.5);
  EXPECT_FLOAT_EQ(duc.GetIfLevel(), -9.0f);

  // Pattern 1 sends zeros with its own carrier, IF level and scaling.
  m.SetPattern(1);
  m.generate_pattern();
  EXPECT_EQ(m.GetPattern(), 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m.LastBlock()[i], 0u);
  EXPECT_NEAR(duc.GetCarrierFreq(), 10.499, 1e-6);
  EXPECT_FLOAT_EQ(duc.GetIfLevel(), 0.0f);
  EXPECT_EQ(duc.GetC4FSKScaling(), 42500);

  LogCapture log(LOG_TRACE);
  // The invalid number selects pattern 0 and logs an error naming 7, without the "to normal"
  // message.
  m.SetPattern(7);
  const std::string out = log.Take();
  EXPECT_EQ(m.GetPattern(), 0);
  EXPECT_NE(out.find("PTC_MOD::SetPattern: 7 Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("to normal"), std::string::npos);
}

// Modulators of different kinds each keep their own image. Setting up P25 and PTC after ARIB
// leaves ARIB's F0 words unchanged, and P25 still starts with its sync word.
TEST(ModImages, EachModulatorKeepsItsOwnPatternImage) {
  P25_MOD p25{ModParams{}};
  ARIBT98_MOD arib{ModParams{}};
  PTC_MOD ptc{ModParams{}};
  arib.SetPattern(0);
  p25.SetPattern(0);
  ptc.SetPtcRate(16000);
  ptc.SetPattern(1);
  const std::vector<uint32_t> w = Words(arib, 1);
  EXPECT_EQ(w[0], kF0First[0]) << "P25 and PTC patterns leave ARIB's words alone";
  p25.generate_pattern();
  EXPECT_EQ(p25.LastBlock()[0], 0x5575F5FFu);
}

}  // namespace
