/*
 * Drives the ARC demodulator with hand-built frames. PutArcFrame lays down the sync, type byte,
 * channel code, the coded 80-bit header (72 field bits plus a CRC8 stored bit 0 first) and a
 * 576-bit payload, and FramePair builds the call-ID frame followed by the own-ID frame. Feed
 * copies one 288-bit block into demod.bits, then calls AssembleFrame and MeasureBlockBer in that
 * order; the tests that build their own demodulator call the same pair directly. The tests cover
 * sync search and its error tolerance, pattern codes and level scaling, CRC handling, the reset of
 * acquisition, packet recording, and a rendered link through RunLink. The fixture installs a fake
 * clock and restores the previous one in its destructor.
 */
#include "digital/demod/arc/arc_demod.h"

#include <gtest/gtest.h>

#include <cmath>

#include "digital/codec/colour_codes.h"
#include "fsk_link.h"

using namespace demodtest;

namespace {

// The 40-bit sync, written most significant bit first at the frame start.
constexpr uint64_t kSync = 0xF77DFDF55Full;

// The header fields take 1, 24, 3, 2, 2, 1 and 1 bits, 34 in all, so field bits 34..71 stay zero.
struct ArcFields {
  uint32_t number, address, mode, version, format, emergency, encryption;
};

// One 768-bit frame at `at`, its control channel coded as a transmitter does.
void PutArcFrame(std::vector<uint32_t>& s, int64_t at, uint32_t type, int colour, const ArcFields& f,
                 const uint32_t* payload) {
  PutBits(s, at, kSync, 40);
  PutBits(s, at + 40, type, 8);
  PutBits(s, at + 48, kColourCodes[static_cast<size_t>(colour)], 24);
  uint16_t d[80] = {};
  auto put = [&](int from, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) d[from + i] = static_cast<uint16_t>(v >> (n - 1 - i) & 1u);
  };
  put(0, f.number, 1);
  put(1, f.address, 24);
  put(25, f.mode, 3);
  put(28, f.version, 2);
  put(30, f.format, 2);
  put(32, f.emergency, 1);
  put(33, f.encryption, 1);
  // The CRC covers the 72 field bits and is stored bit 0 first at 72..79, the order that Crc8_80
  // checks to zero in arc_mod_test.
  const uint8_t crc = ARC_CODEC::Crc8(d, 72);
  for (int i = 0; i < 8; ++i) d[72 + i] = static_cast<uint16_t>(crc >> i & 1u);
  ARC_CODEC codec;
  uint16_t out[120];
  // The 80 bits are loaded with PackSymbols, then Encode writes the 120 coded bits placed at frame
  // bits 72..191.
  codec.PackSymbols(d);
  codec.Encode(out);
  for (int k = 0; k < 120; ++k) PutBits(s, at + 72 + k, out[k], 1);
  // The payload fills bits 192..767, completing the 768-bit frame.
  for (int i = 0; i < 576; ++i) PutBits(s, at + 192 + i, BitOf(payload, i), 1);
}

// Frame number 0 (call ID) then frame number 1 (own ID).
std::vector<uint32_t> FramePair(const uint32_t* p0, const uint32_t* p1, int64_t lead = 0) {
  std::vector<uint32_t> s;
  // Both frames use channel code 22 and identical fields apart from the frame number and address.
  PutArcFrame(s, lead, 0x5C, 22, ArcFields{0, 0x123456, 3, 1, 2, 1, 1}, p0);
  PutArcFrame(s, lead + 768, 0x5C, 22, ArcFields{1, 0xFEDCBA, 3, 1, 2, 1, 1}, p1);
  return s;
}

class ArcTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tables_ exists before params_ uses
  // tables_.Shared(), and params_ is set before demod takes its address.
  ArcTest() : params_(DemodParamsFor(kProtocolArc, tables_.Shared())), demod(&params_) {
    previous_ = platform::SetTimeOfDayFunction(&FakeClock);
    FakeNow() = {100, 0};
    demod.usePacketStorageInterface(&store);
  }
  ~ArcTest() override { platform::SetTimeOfDayFunction(previous_); }
  void Feed(const std::vector<uint32_t>& s, int64_t start) {
    // Bits past the end of s are fed as zeros, so a trailing block can be short.
    for (int i = 0; i < 288; ++i) {
      const int64_t at = start + i;
      SetBit(demod.bits.data(), i, static_cast<size_t>(at / 32) < s.size() ? BitOf(s.data(), static_cast<int>(at)) : 0u);
    }
    demod.AssembleFrame(demod.bits.data());
    demod.MeasureBlockBer();
  }

  FrontEndTables tables_;
  DEMOD_PARAMS params_;
  ARC_DEMOD demod;
  RecordingStore store;
  platform::TimeOfDayFunction previous_ = nullptr;
};

TEST_F(ArcTest, SyncAtBitZeroFillsTheFrameOverThreeBlocks) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  const std::vector<uint32_t> s = FramePair(payload.data(), payload.data());
  demod.SetPattern(1);
  // Each frame needs 768 bits and blocks bring 288. After 288 bits, 480 are needed; after 576,
  // 192; after 864 the frame completes with 96 bits spare, so the next needs 672; then 384, then
  // 96.
  const int needed[] = {480, 192, 672, 384, 96};
  for (int b = 0; b < 5; ++b) {
    Feed(s, 288 * b);
    EXPECT_TRUE(demod.synchronised) << b;
    EXPECT_EQ(demod.bits_needed, needed[b]) << b;
    // The write position counts bits taken so far, most significant first: word × 32 + (31 − bit).
    EXPECT_EQ(demod.write_word * 32 + 31 - demod.write_bit, 768 - needed[b]) << b;
  }
  EXPECT_EQ(demod.sync_position, 0);
  EXPECT_EQ(demod.crc_result, 0);
  EXPECT_EQ(demod.current_frame_number, 0);
  EXPECT_EQ(demod.GetCallId(), 0x123456u);
  EXPECT_EQ(demod.GetFrameType(), 0x5Cu);
  EXPECT_EQ(demod.GetChannelCodeIndex(), 22u);
  // Record 0's payload holds 18 words (576 bits), and the two words after it stay zero.
  const uint32_t* rec = demod.codec().records[0] + kArcPayload;
  for (int w = 0; w < 18; ++w) EXPECT_EQ(rec[w], payload[static_cast<size_t>(w)]) << w;
  EXPECT_EQ(rec[18], 0u);
  EXPECT_EQ(rec[19], 0u);
}

TEST_F(ArcTest, SyncErrorsAcceptedUpToTwoAndRatedUnderPatternFive) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  for (int errors : {2, 3}) {
    std::vector<uint32_t> s = FramePair(payload.data(), payload.data(), 30);
    // Flips the sync bits at 35, 46 and 57, all inside the sync at 30..69.
    for (int e = 0; e < errors; ++e) SetBit(s.data(), 30 + 5 + 11 * e, BitOf(s.data(), 30 + 5 + 11 * e) ^ 1u);
    ARC_DEMOD d(&params_);
    d.SetPattern(5);
    for (int i = 0; i < 288; ++i) SetBit(d.bits.data(), i, BitOf(s.data(), i));
    d.AssembleFrame(d.bits.data());
    d.MeasureBlockBer();
    EXPECT_EQ(d.synchronised, errors == 2) << errors;
    // Three errors are refused, and under pattern 5 the error count is then set to 50. The rate
    // scales the count by 100/24: 2 gives 8.3333 and 50 gives 208.333.
    EXPECT_EQ(d.sync_bit_errors, errors == 2 ? 2 : 50);
    EXPECT_NEAR(LastBer(d), errors == 2 ? 8.3333f : 208.3333f, 1e-3) << errors;
    if (errors == 2) {
      EXPECT_EQ(d.sync_position, 30);
    }
  }
}

// A sync starting at bit 250 spans 250..289 and crosses the 288-bit block edge.
TEST_F(ArcTest, SyncStraddlingTwoBlocksIsNotFound) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  const std::vector<uint32_t> s = FramePair(payload.data(), payload.data(), 250);
  demod.SetPattern(1);
  Feed(s, 0);
  Feed(s, 288);
  EXPECT_FALSE(demod.synchronised);
}

TEST_F(ArcTest, PatternNumbersAndSymbolConversion) {
  // SetPattern maps the numbers 0..9 to these codes and clears synchronised each time.
  const int codes[10] = {2, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  for (int n = 0; n < 10; ++n) {
    demod.synchronised = true;
    demod.SetPattern(n);
    EXPECT_EQ(demod.selected_pattern, codes[n]);
    EXPECT_EQ(demod.GetPattern(), n);
    EXPECT_FALSE(demod.synchronised);
  }
  // An out-of-range number falls back to pattern 0's code 2.
  demod.SetPattern(10);
  EXPECT_EQ(demod.selected_pattern, 2);
  EXPECT_EQ(demod.GetPattern(), 0);

  // At 166.6 units per Hz: 2160 Hz gives 359856, 720 Hz gives 119952, and the threshold is at 1440
  // Hz (239904), midway between the inner and outer levels.
  EXPECT_EQ(demod.symbolConversion(166.6f), 0);
  EXPECT_EQ(demod.level_outer_pos, 359856);
  EXPECT_EQ(demod.level_outer_neg, -359856);
  EXPECT_EQ(demod.level_inner_pos, 119952);
  EXPECT_EQ(demod.level_inner_neg, -119952);
  EXPECT_EQ(demod.slice_threshold, 239904);
  // Zero, negative, NaN and infinite scales return -1 and leave the levels and units_per_hz as
  // they were.
  for (float bad : {0.0f, -3.0f, NAN, INFINITY}) {
    EXPECT_EQ(demod.symbolConversion(bad), -1) << bad;
    EXPECT_EQ(demod.level_outer_pos, 359856);
    EXPECT_EQ(demod.units_per_hz, 166.6f);
  }
}

TEST_F(ArcTest, CrcFailureOfFrameZeroDropsSyncButFrameOneIsNotChecked) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  // Frame 0 with a wrong CRC but a correctable code word: built from a block
  // whose CRC bits were altered before encoding.
  std::vector<uint32_t> s = FramePair(payload.data(), payload.data());
  // Overwrites the coded header at `at` with one carrying the given frame number and address bit
  // d[5] set.
  auto recode = [&](int64_t at, int number) {
    uint16_t d[80] = {};
    d[0] = static_cast<uint16_t>(number);
    d[5] = 1;
    d[79] = 1;  // not the CRC of the fields
    ARC_CODEC c;
    uint16_t out[120];
    c.PackSymbols(d);
    c.Encode(out);
    for (int k = 0; k < 120; ++k) PutBits(s, at + 72 + k, out[k], 1);
  };
  recode(0, 0);
  recode(768, 1);
  demod.SetPattern(1);
  // Three blocks (864 bits) cover all of frame 0.
  for (int b = 0; b < 3; ++b) Feed(s, 288 * b);
  EXPECT_NE(demod.crc_result, 0);
  EXPECT_FALSE(demod.synchronised);
  EXPECT_EQ(demod.GetCallId(), 0u);

  ARC_DEMOD d(&params_);
  d.SetPattern(1);
  // A second demodulator starts at frame 1 (bit 768). It stops once bits_needed is 672, meaning a
  // frame has just completed with 96 bits spare.
  for (int b = 0; b < 6; ++b) {
    for (int i = 0; i < 288; ++i) SetBit(d.bits.data(), i, BitOf(s.data(), 768 + 288 * b + i));
    d.AssembleFrame(d.bits.data());
    if (d.bits_needed == 672) break;
  }
  // The header passes because frame 1's CRC is not checked.
  EXPECT_EQ(d.crc_result, 0);
  EXPECT_EQ(d.current_frame_number, 1);
  EXPECT_EQ(d.GetOwnId(), 1u << 19);  // d1..d24 = 000010...0
}

TEST_F(ArcTest, TenFramesWithoutExactSyncResetAcquisition) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  std::vector<uint32_t> s;
  for (int f = 0; f < 12; ++f)
    PutArcFrame(s, 768 * f, 1, 0, ArcFields{static_cast<uint32_t>(f % 2), 5, 0, 0, 0, 0, 0}, payload.data());
  // Flipping bit 1 of each sync leaves every frame one error short of exact.
  for (int f = 0; f < 12; ++f) SetBit(s.data(), 768 * f + 1, BitOf(s.data(), 768 * f + 1) ^ 1u);  // one sync error each
  demod.SetPattern(1);
  int resets = 0;
  bool was = false;
  // The 12 frames give 12 × 768 / 288 = 32 blocks.
  for (int64_t at = 0; at + 288 <= 768 * 12; at += 288) {
    Feed(s, at);
    if (was && !demod.synchronised) ++resets;
    was = demod.synchronised;
  }
  EXPECT_EQ(resets, 1);
}

TEST_F(ArcTest, RecordingSizesAndStoresValidFrames) {
  const struct {
    double seconds;
    int packets;
  } cases[] = {{0.16, 2}, {0.0799, 1}, {-1.0, -1}};
  for (const auto& c : cases) {
    store.sized = -1;
    demod.startRecord(c.seconds);
    EXPECT_EQ(store.sized, c.packets) << c.seconds;
  }
  EXPECT_EQ(demod.getProtocol(), 10);
  EXPECT_EQ(demod.getProtocolName(), "ARC");
  EXPECT_EQ(demod.getPacketDuration(), 0.08);
  const std::vector<uint32_t> p0 = SequenceBits(576, 0), p1 = SequenceBits(576, 200);
  const std::vector<uint32_t> s = FramePair(p0.data(), p1.data());
  demod.startRecord(1.0);
  demod.power = -20.0f;
  demod.SetPattern(1);
  // Six blocks (1728 bits) cover both 768-bit frames.
  for (int b = 0; b < 6; ++b) Feed(s, 288 * b);
  ASSERT_EQ(store.packets.size(), 2u);
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 36; ++b) {
      const uint32_t* p = k == 0 ? p0.data() : p1.data();
      unsigned char expected = 0;
      // Builds each expected byte from eight payload bits, most significant first.
      for (int i = 0; i < 8; ++i) expected = static_cast<unsigned char>(expected << 1 | BitOf(p, 8 * b + i));
      ASSERT_EQ(store.packets[k][b], expected) << k << " " << b;
    }
  EXPECT_TRUE(demod.inVoiceRecordCall());
}

// Renderer -> front-end step -> demodulator.
TEST_F(ArcTest, RenderedFramesDecodeMeasureZeroAndRecord) {
  const std::vector<uint32_t> payload = SequenceBits(576);
  const std::vector<uint32_t> s = FramePair(payload.data(), payload.data());
  // The 576-bit payload is the reference the bit error rate is measured against.
  demod.SetPatternReference(payload.data(), nullptr, 576, 0);
  demod.SetPattern(1);
  // The threshold is set far below the signal so that frames are stored.
  demod.setRecordThreshold(-500.0f);
  demod.startRecord(20.0);
  std::vector<float> rates;
  RunLink(demod, kProtocolArc, params_, 2160.0, s, 1536, 80, [&](int) { rates.push_back(LastBer(demod)); });
  EXPECT_EQ(demod.GetCallId(), 0x123456u);
  EXPECT_EQ(demod.GetOwnId(), 0xFEDCBAu);
  EXPECT_EQ(demod.GetCommsFormat(), 2u);
  EXPECT_EQ(demod.GetVersion(), 1u);
  EXPECT_EQ(demod.GetEmergencyPriority(), 1u);
  EXPECT_EQ(demod.GetEncryption(), 1u);
  EXPECT_EQ(demod.GetFrameType(), 0x5Cu);
  EXPECT_EQ(demod.GetChannelCodeIndex(), 22u);
  ASSERT_EQ(rates.size(), 80u);
  // The first 20 blocks are left for settling; every reading after them must be zero.
  for (size_t i = 20; i < rates.size(); ++i) ASSERT_EQ(rates[i], 0.0f) << i;
  ASSERT_GE(store.packets.size(), 20u);
  for (const auto& packet : store.packets)
    for (int b = 0; b < 36; ++b) {
      unsigned char expected = 0;
      for (int i = 0; i < 8; ++i) expected = static_cast<unsigned char>(expected << 1 | BitOf(payload.data(), 8 * b + i));
      ASSERT_EQ(packet[b], expected) << b;
    }
}

}  // namespace
