// The NXDN modulator: rates and up-converter settings, the SACCH and FACCH1
// of every frame decoded here (descrambling, de-interleaving, a Viterbi
// decoder of the punctured code, the CRCs), the calibration superframe and its
// wrap, the PN9 patterns, playback, and rendered frames through the NXDN
// demodulator at both rates.
#include "digital/mod/nxdn_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "demod_fixture.h"
#include "mod_fixture.h"
#include "nxdn_frames.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/o153.h"
#include "hardware/tdm_duc.h"
#include "platform/sim/fsk4_word_renderer.h"

namespace {

using demodtest::BitOf;

// Symbol s of a frame (16 a word, first in bits 31-30).
unsigned SymbolOf(const uint32_t* frame, int s) { return (frame[s / 16] >> (30 - 2 * (s % 16))) & 3u; }

// Decodes punctured bits (0/1) with the given keep matrix (rows G1, G2),
// ending in the zero state: the information bits without the 4-bit tail.
std::vector<int> Viterbi(const std::vector<int>& bits, const char* keep) {
  itpp::Punctured_Convolutional_Code code;
  itpp::ivec gen(2);
  // Octal 023 is binary 10011 and 035 is 11101, with constraint length 5: G1 = 1 + D^3 + D^4 and
  // G2 = 1 + D + D^2 + D^4, four memory cells and so a four-bit zero tail.
  gen(0) = 023;
  gen(1) = 035;
  code.set_generator_polynomials(gen, 5);
  // Each column of the keep matrix is one trellis step, with row 1 for G1 and row 2 for G2. "1 1
  // 1; 1 1 0" keeps 5 of every 6 coded bits, and "1 0; 1 1" keeps 3 of every 4.
  code.set_puncture_matrix(itpp::bmat(keep));
  itpp::vec soft(static_cast<int>(bits.size()));
  // Hard bits become antipodal soft values: 0 becomes +1.0 and 1 becomes -1.0. Every value has the
  // same magnitude, so the decoder's metric is a plain count of differing bits.
  for (size_t i = 0; i < bits.size(); ++i) soft(static_cast<int>(i)) = bits[i] ? -1.0 : 1.0;
  // Worked sizes: 60 SACCH bits at 5 kept of 6 are 72 coded bits, which is 36 steps and 32 bits
  // after the tail. 144 FACCH1 bits at 3 of 4 are 192 coded bits, which is 96 steps and 92 bits
  // after the tail.
  const itpp::bvec out = code.decode_tail(soft);
  std::vector<int> u(static_cast<size_t>(out.size()));
  for (int i = 0; i < out.size(); ++i) u[static_cast<size_t>(i)] = out(i) == itpp::bin(1) ? 1 : 0;
  return u;
}

// Takes the CRC over the first n information bits, so the caller can compare it with the width
// bits stored right after them.
unsigned CrcOf(const std::vector<int>& bits, int n, int width, unsigned poly) {
  std::vector<uint16_t> b(bits.begin(), bits.begin() + n);
  return nxdntest::Crc(b, width, poly);
}

// Reads n bits most significant first, starting at from. For example, bits 1 0 1 give 5.
unsigned Field(const std::vector<int>& bits, int from, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = v << 1 | static_cast<unsigned>(bits[static_cast<size_t>(from + i)]);
  return v;
}

// Fields in decode order: structure is bits 0-1, ran is bits 2-7 and data is bits 8-25. crcOk also
// requires that exactly 32 bits were decoded.
struct Sacch {
  bool crcOk;
  unsigned structure, ran, data;
};

// Frame symbols 18..47: descramble, de-interleave (5 x 12), decode, CRC-6.
Sacch DecodeSacch(const uint32_t* frame) {
  const auto scr = nxdntest::ScrambleBits();
  std::vector<int> sent(60);
  for (int k = 0; k < 30; ++k) {
    // Scrambling bit k belongs to symbol k after the 10-symbol sync, so symbol 18 takes bit 8.
    // Only the first bit of each dibit is flipped, which is why the scrambling bit is shifted by
    // one.
    const unsigned s = SymbolOf(frame, 18 + k) ^ (scr[static_cast<size_t>(8 + k)] << 1);
    sent[static_cast<size_t>(2 * k)] = static_cast<int>(s >> 1);
    sent[static_cast<size_t>(2 * k + 1)] = static_cast<int>(s & 1u);
  }
  std::vector<int> coded(60);
  // Inverse of the 5 x 12 interleaver: coded[12i + j] comes from sent[5j + i]. For example,
  // coded[1] is sent[5].
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 12; ++j) coded[static_cast<size_t>(12 * i + j)] = sent[static_cast<size_t>(5 * j + i)];
  const std::vector<int> u = Viterbi(coded, "1 1 1; 1 1 0");
  // CRC-6 with polynomial 0x27 over bits 0-25 must equal bits 26-31.
  return {u.size() == 32 && CrcOf(u, 26, 6, 0x27) == Field(u, 26, 6), Field(u, 0, 2), Field(u, 2, 6), Field(u, 8, 18)};
}

// One FACCH1 block of 72 symbols from frame symbol `at` (scrambling bit k for
// symbol k after the sync): de-interleave (9 x 16), decode, CRC-12; the ten
// octets, or empty when the CRC fails.
std::vector<unsigned> DecodeFacch1(const uint32_t* frame, int at) {
  const auto scr = nxdntest::ScrambleBits();
  std::vector<int> sent(144);
  for (int k = 0; k < 72; ++k) {
    // at - 10 gives the scrambling index for symbol at, so the block at symbol 48 uses bits 38 to
    // 109.
    const unsigned s = SymbolOf(frame, at + k) ^ (scr[static_cast<size_t>(at - 10 + k)] << 1);
    sent[static_cast<size_t>(2 * k)] = static_cast<int>(s >> 1);
    sent[static_cast<size_t>(2 * k + 1)] = static_cast<int>(s & 1u);
  }
  std::vector<int> coded(144);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 16; ++j) coded[static_cast<size_t>(16 * i + j)] = sent[static_cast<size_t>(9 * j + i)];
  const std::vector<int> u = Viterbi(coded, "1 0; 1 1");
  // 92 bits are 80 message bits plus 12 CRC bits. A wrong length or a failed CRC-12 (polynomial
  // 0x80F) returns an empty vector, which the caller checks by its size.
  if (u.size() != 92 || CrcOf(u, 80, 12, 0x80F) != Field(u, 80, 12)) return {};
  std::vector<unsigned> octets;
  for (int i = 0; i < 10; ++i) octets.push_back(Field(u, 8 * i, 8));
  return octets;
}

// The 18 data bits of SACCH position p: bits 18p.. of the octet stream.
unsigned SacchPiece(const std::array<unsigned, 10>& octets, unsigned p) {
  // Bit b of the stream is bit 7 - b % 8 of octet b / 8. Position 3 reads bits 54-71, so the four
  // positions cover octets 0-8, and octet 9 is never read.
  unsigned d = 0;
  for (unsigned i = 0; i < 18; ++i) {
    const unsigned b = 18 * p + i;
    d = d << 1 | ((octets[b / 8] >> (7 - b % 8)) & 1u);
  }
  return d;
}

// Source 0x1234, destination 1000, emergency and priority paging on, RAN 25.
void SetCall(NXDN_MOD& m) {
  m.SetRan(25);
  m.SetSourceUnitId(0x1234);
  m.SetDestinationId(1000);
  m.SetEmergency(1);
  m.SetPriorityPaging(1);
}
// After SetCall, octets 3-4 hold the source 0x1234 and octets 5-6 hold the destination 1000
// (0x03E8). The receiver test below reads these back together with message type 1, call type 1,
// emergency and priority.
constexpr std::array<unsigned, 10> kCallOctets = {0x01, 0xA0, 0x22, 0x12, 0x34, 0x03, 0xE8, 0x00, 0x00, 0x00};

TEST(NxdnMod, RatesSetTheUpConverterAndFramesAreTwelveWords) {
  for (const int rate : {2400, 4800}) {
    TDM_DUC_DEF duc;
    NXDN_MOD m{ModParams{&duc}};
    m.SetPattern(0);
    m.generate_pattern();
    // Without a rate, generate_pattern writes no words.
    EXPECT_EQ(m.LastBlockWords(), 0) << "nothing before a rate is set";
    m.SetNxdnRate(rate);
    const bool slow = rate == 2400;
    EXPECT_EQ(m.SymbolRate(), rate);
    EXPECT_EQ(m.GetBuffs(), 22u);
    EXPECT_EQ(m.getProtocolName(), slow ? "NXDN_4800" : "NXDN_9600");
    EXPECT_DOUBLE_EQ(m.getPacketDuration(), slow ? 0.08 : 0.04);
    EXPECT_EQ(duc.GetC4FSKScaling(), 20050);
    // Bit 12 of the FIFO control register is set only at 2400 symbols/s.
    EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::C4FSKFifoCtrl) & 0x1000u, slow ? 0x1000u : 0u) << rate;
    // At half the symbol rate the interpolation rate doubles, from 5000 to 10000.
    EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::CICInterpRate), slow ? 10000u : 5000u);
    EXPECT_EQ(duc.Shadow(TDM_DUC_DEF::CICOutputSelect), slow ? 21u : 20u);
    // The outer level is three times the inner one at both rates. Symbols 0-3 map to +inner,
    // +outer, -inner and -outer.
    const int16_t inner = slow ? 350 : 800, outer = slow ? 1050 : 2400;
    const int16_t levels[4] = {inner, outer, static_cast<int16_t>(-inner), static_cast<int16_t>(-outer)};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(static_cast<int16_t>(duc.Shadow(static_cast<TDM_DUC_DEF::Reg>(TDM_DUC_DEF::C4FSKMapSymbol0 + i))), levels[i]);
    uint32_t c[TDM_DUC_DEF::kCicCoefficients];
    duc.CicCoefficients(c);
    // At 2400 the negative coefficients read back as full 32-bit two's complement. At 4800 they
    // are 20-bit words: 0xFFFD0 is -48.
    const uint32_t first[4] = {slow ? static_cast<uint32_t>(-48) : 0xFFFD0u, slow ? static_cast<uint32_t>(-22) : 0xFFFEBu,
                               slow ? 10u : 0x0000Bu, slow ? 42u : 0x0002Bu};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], first[i]) << rate << " " << i;
    // The table has 130 taps and is symmetric, so c[i] equals c[129 - i].
    for (int i = 0; i < 65; ++i) ASSERT_EQ(c[i], c[129 - i]) << i;
    if (!slow) {
      for (int i = 0; i < 130; ++i) ASSERT_EQ(c[i] & ~0xFFFFFu, 0u) << "20-bit words " << i;
    }
    for (int call = 0; call < 6; ++call) {
      m.generate_pattern();
      EXPECT_EQ(m.LastBlockWords(), 12) << rate;
    }
    // Runs after both rates' checks. The same centre tap of 8517 at 4800 shows that ScaleCoeffs
    // loads the 2400 table whatever the rate.
    m.ScaleCoeffs(0.5f);
    duc.CicCoefficients(c);
    EXPECT_EQ(static_cast<int32_t>(c[64]), 8517) << "the 2400 symbols/s table at either rate";
  }
  NXDN_MOD other{ModParams{}};
  // 3000 is neither supported rate. The symbol rate falls back to 4800, with the plain protocol
  // name and a 0.04 s packet.
  other.SetNxdnRate(3000);
  EXPECT_EQ(other.SymbolRate(), 4800);
  EXPECT_EQ(other.getProtocolName(), "NXDN");
  EXPECT_DOUBLE_EQ(other.getPacketDuration(), 0.04);
}

TEST(NxdnMod, TestSuperframesCarryTheCallInTheirSacch) {
  struct Case {
    int pattern;
    int aribImage;  // the ARIB T98 stored image whose voice words it carries
  };
  for (const Case c : {Case{0, 0}, Case{4, 4}}) {
    NXDN_MOD m{ModParams{}};
    m.SetNxdnRate(2400);
    m.SetPattern(c.pattern);
    SetCall(m);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.MessageOctet(i), kCallOctets[static_cast<size_t>(i)]) << i;
    // Eight frames are two superframes of four, so both the SACCH sequence and the image words
    // must repeat.
    const std::vector<uint32_t> w = modtest::Words(m, 8);
    const uint32_t* voice = ARIBT98_MOD::StoredImage(c.aribImage);
    for (unsigned f = 0; f < 8; ++f) {
      const uint32_t* frame = w.data() + 12 * f;
      // p is the frame's position in its superframe, and the SACCH structure counts down from 3 to
      // 0.
      const unsigned p = f % 4;
      EXPECT_EQ(frame[0], 0xCDF59D5Du);
      // The top four bits of word 1 are symbols 16-17, just before the SACCH starts at symbol 18.
      EXPECT_EQ(frame[1] >> 28, 0xFu);
      const Sacch s = DecodeSacch(frame);
      EXPECT_TRUE(s.crcOk) << c.pattern << " frame " << f;
      EXPECT_EQ(s.structure, 3 - p);
      EXPECT_EQ(s.ran, 25u);
      EXPECT_EQ(s.data, SacchPiece(kCallOctets, p)) << c.pattern << " frame " << f;
      // Words 3-11 are symbols 48-191, after the sync, the SACCH and the bits before it, and they
      // are copied word for word from the stored image.
      for (int i = 3; i < 12; ++i) EXPECT_EQ(frame[i], voice[i]) << c.pattern << " word " << i;
    }
  }
}

TEST(NxdnMod, FacchFramesAtTheHighRateCarryTheMessageTwice) {
  NXDN_MOD m{ModParams{}};
  m.SetNxdnRate(4800);
  m.SetPattern(0);
  SetCall(m);
  const std::vector<uint32_t> w = modtest::Words(m, 4);
  for (unsigned p = 0; p < 4; ++p) {
    const uint32_t* frame = w.data() + 12 * p;
    const Sacch s = DecodeSacch(frame);
    EXPECT_TRUE(s.crcOk) << p;
    EXPECT_EQ(s.structure, 3 - p);
    EXPECT_EQ(s.data, SacchPiece(kCallOctets, p));
    // At 4800, even positions are voice frames and odd positions carry FACCH1. The SACCH still
    // runs through all four positions.
    if (p % 2 == 0) {
      EXPECT_EQ(frame[0], 0xCDF59D5Du);
      EXPECT_EQ(frame[3], ARIBT98_MOD::StoredImage(0)[3]);
      continue;
    }
    // FACCH frames differ from voice frames only in the low bits of word 0, the symbols after the
    // sync.
    EXPECT_EQ(frame[0], 0xCDF59D57u);
    EXPECT_EQ(frame[1] >> 28, 0xFu);
    // Two FACCH1 blocks of 72 symbols each, at symbols 48 and 120, fill symbols 48-191. Each must
    // decode to the whole message.
    for (const int at : {48, 120}) {
      const std::vector<unsigned> octets = DecodeFacch1(frame, at);
      ASSERT_EQ(octets.size(), 10u) << "CRC-12 at symbol " << at << " of frame " << p;
      for (int i = 0; i < 10; ++i) EXPECT_EQ(octets[static_cast<size_t>(i)], kCallOctets[static_cast<size_t>(i)]);
    }
  }
  EXPECT_EQ(m.Lich(), NXDN_MOD::kFacchLich);
  // Only the two voice frames advance the image index, by 12 words each.
  EXPECT_EQ(m.ImageIndex(), 24u) << "FACCH frames take no words of the image";
}

// The receiver's own FACCH1 decoder takes the transmitter's blocks: the
// descrambled 144 bits of each block as sent.
TEST(NxdnMod, ReceiverFacch1DecoderReadsTheTransmittedBlocks) {
  NXDN_MOD m{ModParams{}};
  m.SetNxdnRate(4800);
  m.SetPattern(0);
  SetCall(m);
  demodtest::FrontEndTables tables;
  DEMOD_PARAMS params = DemodParamsFor(kProtocolNxdn, tables.Shared());
  NXDN_DEMOD demod(&params);
  const auto scr = nxdntest::ScrambleBits();
  const std::vector<uint32_t> w = modtest::Words(m, 4);
  int blocks = 0;
  for (unsigned p = 1; p < 4; p += 2) {
    const uint32_t* frame = w.data() + 12 * p;
    for (const int at : {48, 120}) {
      uint16_t air[144];
      for (int k = 0; k < 72; ++k) {
        // Descrambles as DecodeFacch1 does but leaves the bits interleaved, because decode_facch1
        // de-interleaves for itself.
        const unsigned s = SymbolOf(frame, at + k) ^ (scr[static_cast<size_t>(at - 10 + k)] << 1);
        air[2 * k] = static_cast<uint16_t>(s >> 1);
        air[2 * k + 1] = static_cast<uint16_t>(s & 1u);
      }
      // Clears the channel data and sets the CRC result to -1, so values left over from the
      // previous block cannot satisfy the checks.
      demod.chan_data = ChanData{};
      demod.facch1_crc = -1;
      demod.decode_facch1(air);
      EXPECT_EQ(demod.facch1_crc, 0) << "frame " << p << " symbol " << at;
      EXPECT_EQ(demod.chan_data.message_type, 1);
      EXPECT_EQ(demod.chan_data.source_id, 0x1234);
      EXPECT_EQ(demod.chan_data.group_dest_id, 0x03E8);
      EXPECT_EQ(demod.chan_data.call_type, 1);
      EXPECT_EQ(demod.chan_data.emergency, 1);
      EXPECT_EQ(demod.chan_data.priority, 1);
      ++blocks;
    }
  }
  // Two FACCH frames with two blocks each make four blocks.
  EXPECT_EQ(blocks, 4);
}

TEST(NxdnMod, CalibrationFramesAndTheWrapThatWritesNothing) {
  NXDN_MOD m{ModParams{}};
  m.SetNxdnRate(2400);
  m.SetRan(1);
  m.SetPattern(1);
  // The calibration image is loaded by SetPattern itself, before any frame is generated.
  EXPECT_EQ(m.Image()[0], 0xCDF58D5Du) << "the image holds the calibration superframe";
  m.generate_pattern();
  // Frame 0 as listed; the SACCH words are the fresh encoding of structure 3,
  // RAN 1, data 0x00400, which differ from the listed ones in the inverted bits.
  const uint32_t listed[12] = {0xcdf58d5d, 0xfdfa0a7e, 0x8a2256e8, 0x5caadf8b, 0x26f4f283, 0x88c69a74,
                               0x28a4ecc0, 0x0823cea2, 0xec018dec, 0xda1aa0ef, 0x8a7e3b26, 0xcdf88a18};
  const uint32_t* f0 = m.LastBlock();
  for (int i = 0; i < 12; ++i) {
    // The three flipped bits are word 1 bits 24 and 4 and word 2 bit 16, all inside the SACCH
    // words.
    const uint32_t inverted = i == 1 ? (1u << 24 | 1u << 4) : i == 2 ? 1u << 16 : 0u;
    EXPECT_EQ(f0[i], listed[i] ^ inverted) << i;
    EXPECT_EQ(NXDN_MOD::CalibrationSuperframe()[i], listed[i]) << i;
  }
  // The data of each SACCH position cycles with period four, indexed by call % 4.
  const unsigned data[4] = {0x00400, 0x20000, 0x04000, 0x10000};
  for (int call = 1; call < 48; ++call) {
    m.generate_pattern();
    ASSERT_EQ(m.LastBlockWords(), 12) << call;
    const Sacch s = DecodeSacch(m.LastBlock());
    EXPECT_TRUE(s.crcOk);
    EXPECT_EQ(s.data, data[call % 4]) << call;
    EXPECT_EQ(s.structure, 3u - call % 4);
  }
  const uint32_t position = m.SuperframePosition();
  m.generate_pattern();
  // Call 49 writes nothing and leaves the superframe position unchanged. The next call starts
  // writing again, with the calibration index at 1.
  EXPECT_EQ(m.LastBlockWords(), 0) << "the 49th call";
  EXPECT_EQ(m.SuperframePosition(), position);
  m.generate_pattern();
  EXPECT_EQ(m.LastBlockWords(), 12);
  EXPECT_EQ(m.CalibrationIndex(), 1u);
  // Every word of the calibration superframe is superframe A with bits 19 + 20k inverted.
  int inverted = 0;
  // 48 words are 1536 bits. Bits 19 + 20k for k = 0 to 75 give 76 flipped bits, and the last is
  // bit 1519.
  for (int i = 0; i < 48; ++i) inverted += __builtin_popcount(NXDN_MOD::CalibrationSuperframe()[i] ^ NXDN_MOD::SuperframeA()[i]);
  EXPECT_EQ(inverted, 76) << "bits 19, 39, ..., 1519";
}

TEST(NxdnMod, PatternNumbersAndThePnStreams) {
  NXDN_MOD m{ModParams{}};
  EXPECT_EQ(m.InternalPattern(), 7);
  EXPECT_EQ(m.Image()[0], 0u) << "the constructor loads no image";
  // Modulator pattern numbers 0-4 map to these internal codes.
  const int codes[5] = {7, 8, 2, 13, 23};
  for (int p = 0; p < 5; ++p) {
    m.SetPattern(p);
    EXPECT_EQ(m.InternalPattern(), codes[p]);
    EXPECT_EQ(m.GetPattern(), p);
  }
  m.SetPattern(9);
  // An out-of-range number 9 reads back as 2.
  EXPECT_EQ(m.GetPattern(), 2);

  NXDN_MOD s{ModParams{}};
  s.SetNxdnRate(4800);
  s.SetPattern(3);
  const std::vector<uint32_t> w = modtest::Words(s, 3);
  o153::Reader ref;
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(w[static_cast<size_t>(12 * f)] >> 12, 0xCDF59u) << f;
    // The reader is not reset between frames, so bits 20-383 of each frame after the 20-bit sync
    // form one continuous PN stream across frames.
    for (int b = 20; b < 384; ++b) ASSERT_EQ(BitOf(w.data() + 12 * f, b), static_cast<uint32_t>(ref.NextBit())) << f << " " << b;
  }
  NXDN_MOD pn{ModParams{}};
  pn.SetNxdnRate(2400);
  pn.SetPattern(2);
  const std::vector<uint32_t> stream = modtest::Words(pn, 2);
  o153::Reader ref2;
  // Pattern 2 carries no sync, and every word comes straight from the PN reader from its start.
  for (size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(stream[i], ref2.NextWord()) << i;
}

// A storage whose packets are larger than a frame, as a volume recorded with a
// 200-byte maximum hands out.
class BigPacketStore : public modtest::TestStore {
 public:
  unsigned getPacket(unsigned char* buffer, unsigned size) override {
    // Records the requested size, so the test can show that only one frame is asked for even
    // though the maximum is 200.
    asked = size;
    std::fill(buffer, buffer + size, static_cast<unsigned char>(0xA5));
    // Bytes 0-47 hold their own index and any byte after them holds 0xA5. Reading 0xA5 in the
    // frame would show bytes past the first frame being used.
    for (unsigned i = 0; i < std::min(size, 48u); ++i) buffer[i] = static_cast<unsigned char>(i);
    return size;
  }
  unsigned getMaxPacketSize() override { return 200; }
  unsigned asked = 0;
};

TEST(NxdnMod, PlaybackSendsWholeFramesAndNeverAsksForMoreThanTheBuffer) {
  NXDN_MOD m{ModParams{}};
  m.SetNxdnRate(4800);
  m.SetPattern(4);
  BigPacketStore store;
  PacketPlayerInterface& player = m;
  EXPECT_EQ(player.getProtocol(), 4);
  player.usePacketStorageInterface(&store);
  EXPECT_EQ(player.startPlayback(), 0);
  for (int call = 0; call < 4; ++call) {
    m.generate_pattern();
    // 48 bytes are the 12 words of one frame, not the storage's 200-byte maximum.
    EXPECT_EQ(store.asked, 48u);
    ASSERT_EQ(m.LastBlockWords(), 12);
    // Bytes are packed big-endian: bytes 0-3 make word 0 and bytes 44-47 make word 11.
    EXPECT_EQ(m.LastBlock()[0], 0x00010203u);
    EXPECT_EQ(m.LastBlock()[11], 0x2C2D2E2Fu);
  }
  player.stopPlayback();
  m.generate_pattern();
  // After stopPlayback the modulator's own frames, starting with the sync word, come back.
  EXPECT_EQ(m.LastBlock()[0], 0xCDF59D5Du) << "the pattern's frames again";
}

// Modulator words -> word renderer -> front-end step -> NXDN demodulator.
class NxdnModLink : public ::testing::TestWithParam<int> {};

TEST_P(NxdnModLink, RenderedFramesGiveTheDemodulatorRanAndIds) {
  using namespace demodtest;
  const int rate = GetParam();
  FrontEndTables tables;
  DEMOD_PARAMS params = DemodParamsFor(kProtocolNxdn, tables.Shared());
  NXDN_DEMOD demod(&params);
  demod.SetDemodHi_Lo(rate);
  demod.SetPattern(0);

  NXDN_MOD mod{ModParams{}};
  mod.SetNxdnRate(rate);
  mod.SetPattern(0);
  mod.SetRan(37);
  mod.SetSourceUnitId(0xBEEF);
  mod.SetDestinationId(4321);
  platform::Fsk4WordSignal sig;
  sig.symbol_rate = mod.SymbolRate();
  // The renderer takes its four frequency levels from the modulator's map shadow, so the link uses
  // the transmitter's real deviation.
  for (int i = 0; i < 4; ++i) sig.map_hz[static_cast<size_t>(i)] = static_cast<int16_t>(mod.SymbolMapShadow(i));
  // Level units per hertz: 166.6 at 2400 symbols/s and half of that at 4800, the same values the
  // demodulator sets.
  sig.units_per_hz = rate == 2400 ? 166.6 : 83.3;
  sig.timing_phase = 0.3;
  platform::Fsk4WordRenderer renderer(sig);
  DemodStreamBuffers stream(params.input_samples_per_block, params.samples_per_block);
  std::mutex lock;
  std::vector<int32_t> buf(platform::Fsk4WordRenderer::kBufferWords);
  for (int b = 0; b < 40; ++b) {
    // Keeps at least 4000 symbols queued, so a render never runs short of frames.
    while (renderer.QueuedSymbols() < 4000) {
      mod.generate_pattern();
      renderer.Push(mod.LastBlock(), mod.LastBlockWords());
    }
    renderer.Render(buf.data());
    RunFrequencyBuffer(demod, kProtocolNxdn, buf.data(), stream, lock);
  }
  EXPECT_EQ(demod.detected_ran, 37);
  EXPECT_EQ(demod.chan_data.source_id, 0xBEEF);
  EXPECT_EQ(demod.chan_data.group_dest_id, 4321);
  EXPECT_EQ(demod.chan_data.call_type, 1);
}

INSTANTIATE_TEST_SUITE_P(BothRates, NxdnModLink, ::testing::Values(2400, 4800));

}  // namespace
