// P25 demodulator: frame sync, NID and bit error rate on a bit-exact test
// pattern; link-control decoding; packet recording.
#include "digital/demod/p25/p25_demod.h"

#include <gtest/gtest.h>
#include <itpp/comm/reedsolomon.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "demod_fixture.h"
#include "tests/framework/log_capture.h"
#include "digital/demod/core/receive_steps.h"
#include "dsp/bch_63_16.h"
#include "dsp/fec_codes.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/time_of_day.h"
#include <mutex>

using namespace demodtest;

namespace {

constexpr uint32_t kNac = 0x293;
constexpr int kPattern = 3456;

// Writes count bits of value (most significant first) at bit `at`.
void PutField(std::vector<uint32_t>& w, int at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) SetBit(w.data(), at + i, static_cast<uint32_t>(value >> (count - 1 - i)) & 1u);
}

// The NID of one frame written at bit `at` (status symbol at at + 22 kept).
void PutNid(std::vector<uint32_t>& w, int at, uint32_t nac, uint32_t duid) {
  const uint64_t parity = bch_encode(static_cast<uint16_t>(nac << 4 | duid));
  PutField(w, at, nac, 12);
  PutField(w, at + 12, duid, 4);
  PutField(w, at + 16, parity >> 42, 6);
  PutField(w, at + 24, parity & ((uint64_t{1} << 42) - 1), 42);
}

// Two LDUs: sync, NID of kNac with DUID 5 and 10, pseudo-random payload.
std::vector<uint32_t> MakePattern(uint32_t nac) {
  std::vector<uint32_t> w = RandomWords((kPattern + 288 + 31) / 32 + 2, 153);
  for (int f = 0; f < 2; ++f) {
    PutField(w, 1728 * f, P25_DEMOD::kFrameSync, 48);
    PutNid(w, 1728 * f + 48, nac, f == 0 ? 5 : 10);
  }
  for (int i = 0; i < 288; ++i) SetBit(w.data(), kPattern + i, BitOf(w.data(), i));
  return w;
}

class P25Fixture : public ::testing::Test {
 protected:
  P25Fixture() : params_(DemodParamsFor(kProtocolP25, tables_.Shared())), demod(&params_) {
    Install(MakePattern(kNac));
  }
  void Install(std::vector<uint32_t> pattern) {
    pattern_ = std::move(pattern);
    table_.assign(static_cast<size_t>(kPatternShiftRows) * kPatternShiftRowWords, 0);
    BuildPatternShiftTable(pattern_.data(), kPattern + 288, table_.data());
    demod.SetPatternReference(pattern_.data(), table_.data(), kPattern, kPatternShiftRows);
  }
  // Stream bit i (the pattern repeated) into `stream`.
  void FeedBlock(const std::vector<uint32_t>& stream, int64_t start) {
    for (int i = 0; i < 288; ++i) SetBit(demod.bits.data(), i, BitOf(stream.data(), static_cast<int>(start + i)));
    demod.frame_sync_ber();
  }
  // Feeds one block; the BER values it added.
  std::vector<float> Measure(const std::vector<uint32_t>& s, int64_t start) {
    demod.stat(kStatBer) = RunningStats(150);
    FeedBlock(s, start);
    const RunningStats r = demod.stat(kStatBer).Snapshot();
    return std::vector<float>(r.readings, r.readings + r.count);
  }
  std::vector<uint32_t> Stream(int repeats) const {
    std::vector<uint32_t> s(static_cast<size_t>(repeats) * kPattern / 32 + 10, 0);
    for (int64_t i = 0; i < static_cast<int64_t>(repeats) * kPattern; ++i)
      SetBit(s.data(), static_cast<int>(i), BitOf(pattern_.data(), static_cast<int>(i % kPattern)));
    return s;
  }

  FrontEndTables tables_;
  DEMOD_PARAMS params_;
  P25_DEMOD demod;
  std::vector<uint32_t> pattern_;
  std::vector<uint32_t> table_;
};

TEST_F(P25Fixture, PatternNumbersMapBothWays) {
  const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 24}, {7, 2}, {-1, 2}};
  for (const auto& c : cases) {
    demod.SetPattern(c[0]);
    EXPECT_EQ(demod.selected_pattern, c[1]) << c[0];
    EXPECT_EQ(demod.GetPattern(), c[1] == 24 ? 3 : c[1]) << c[0];
  }
  demod.selected_pattern = 5;
  EXPECT_EQ(demod.GetPattern(), -1);
}

TEST_F(P25Fixture, FrameSyncAcceptsThreeBitErrorsNotFour) {
  for (int errors : {3, 4}) {
    P25_DEMOD d(&params_);
    d.bits.fill(0);
    std::vector<uint32_t> w(9, 0);
    PutField(w, 100, P25_DEMOD::kFrameSync, 48);
    for (int e = 0; e < errors; ++e) SetBit(w.data(), 100 + 5 * e, BitOf(w.data(), 100 + 5 * e) ^ 1u);
    std::copy(w.begin(), w.end(), d.bits.begin());
    int found = 0;
    d.try_framesync(&found, kPattern);
    EXPECT_EQ(found, errors <= 3 ? 1 : 0) << errors;
    EXPECT_EQ(d.fs_bit_errors, errors);
    if (found) {
      EXPECT_EQ(d.BerPosition, kPattern - 100);  // block bit 100 is frame bit 0
    }
  }
}

TEST_F(P25Fixture, EarlierOfTwoEqualSyncPositionsWins) {
  std::vector<uint32_t> w(12, 0);
  PutField(w, 20, P25_DEMOD::kFrameSync ^ 1, 48);
  PutField(w, 200, P25_DEMOD::kFrameSync ^ 2, 48);
  int errors = 0, position = -1;
  demod.SearchFrameSync(w.data(), 300, &errors, &position);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(position, 20);
  demod.SearchFrameSync(w.data(), 48, &errors, &position);  // too short: nothing searched
  EXPECT_EQ(errors, 48);
}

// The stream starts mid-frame; the receive blocks keep their phase against
// the frames, which puts each frame's NID in one block (700), across two
// blocks (1528: the sync at block bit 200) or the sync itself across two
// (1480).
class P25Acquisition : public P25Fixture, public ::testing::WithParamInterface<int> {};

TEST_P(P25Acquisition, CleanStreamAcquiresDecodesNacAndMeasuresZero) {
  demod.SetPattern(0);
  demod.update_pattern();
  const std::vector<uint32_t> s = Stream(30);
  int64_t at = GetParam();
  int blocks = 0;
  while (demod.stored_nac != static_cast<int>(kNac) && blocks < 12) {
    FeedBlock(s, at);
    at += 288;
    ++blocks;
  }
  EXPECT_LT(blocks, 12);
  EXPECT_EQ(demod.stored_nac, static_cast<int>(kNac));
  FeedBlock(s, at);  // the alignment search settles
  at += 288;
  for (int b = 0; b < 300; ++b, at += 288) {
    ASSERT_EQ(Measure(s, at), std::vector<float>{0.0f}) << b;
  }
  EXPECT_EQ(demod.ber_resync, 0);
}

INSTANTIATE_TEST_SUITE_P(StartPhases, P25Acquisition, ::testing::Values(700, 1528, 1480));

// A synchronised demodulator whose block starts at pattern position `start`
// holding the pattern bits there (NID fields taken from `nid`).
class P25NidTest : public P25Fixture {
 protected:
  void Place(const std::vector<uint32_t>& source, int start, int nbits = 288) {
    demod.digNumBits = nbits;
    demod.BerPosition = start;
    demod.bits.fill(0);
    for (int i = 0; i < nbits; ++i) SetBit(demod.bits.data(), i, BitOf(source.data(), start + i));
  }
};

TEST_F(P25NidTest, NidWindowNeedsTheWholeNidInTheBlock) {
  demod.SetPattern(0);
  demod.stored_nac = 0;
  Place(pattern_, 0, 113);  // ends one bit before frame bit 114
  demod.DecodeNid();
  EXPECT_EQ(demod.stored_nac, 0);
  EXPECT_EQ(demod.duid, P25_DEMOD::kNoDuid);
  Place(pattern_, 0, 114);
  demod.DecodeNid();
  EXPECT_EQ(demod.stored_nac, static_cast<int>(kNac));
  EXPECT_EQ(demod.duid, 5);
  EXPECT_EQ(demod.pending_bits, 0);
}

TEST_F(P25NidTest, NidStraddlingTwoBlocksIsCompletedByTheSecond) {
  demod.SetPattern(0);
  // Positions 1728 .. 1827 and 1828 ..: the second NID spans both blocks.
  std::vector<uint32_t> w(12, 0);
  uint32_t nac = 0;
  demod.digNumBits = 100;
  demod.BerPosition = 1728;
  for (int i = 0; i < 100; ++i) SetBit(demod.bits.data(), i, BitOf(pattern_.data(), 1728 + i));
  EXPECT_EQ(demod.ExtractPatternBits(1776, 66, w.data()), 0);
  demod.BerPosition = 1828;
  for (int i = 0; i < 100; ++i) SetBit(demod.bits.data(), i, BitOf(pattern_.data(), 1828 + i));
  EXPECT_EQ(demod.ExtractPatternBits(1776, 66, w.data()), 1);
  EXPECT_EQ(demod.pending_bits, 100 - 14);
  EXPECT_EQ(demod.ExtractPatternBits(1700, 10, &nac), -1);
  for (int i = 0; i < 66; ++i) EXPECT_EQ(BitOf(w.data(), 96 - 66 + i), BitOf(pattern_.data(), 1776 + i)) << i;
}

TEST_F(P25NidTest, SameNacDoesNotRebuildAndLastBitOnlyInvalidatesTheNac) {
  demod.SetPattern(0);
  Place(pattern_, 0);
  demod.DecodeNid();
  ASSERT_EQ(demod.stored_nac, static_cast<int>(kNac));
  // Mark the built table; a rebuild would restore the word.
  uint32_t* table = const_cast<uint32_t*>(demod.pattern_shift_table);
  ASSERT_NE(table, table_.data());
  table[5] ^= 0xFFu;
  const uint32_t marked = table[5];
  demod.DecodeNid();
  EXPECT_EQ(table[5], marked);
  demod.update_pattern();
  EXPECT_EQ(table[5], marked ^ 0xFFu);

  std::vector<uint32_t> last = pattern_;
  SetBit(last.data(), 48 + 65, BitOf(last.data(), 48 + 65) ^ 1u);  // the 64th NID bit
  Place(last, 0);
  demod.DecodeNid();
  EXPECT_EQ(demod.stored_nac, -1);
  EXPECT_EQ(demod.nac_bit_errors, 0);
}

TEST_F(P25NidTest, NacErrorsAreCorrectedAndCounted) {
  demod.SetPattern(0);
  Place(pattern_, 0);
  demod.DecodeNid();
  std::vector<uint32_t> bad = pattern_;
  for (int b : {48, 52, 90}) SetBit(bad.data(), b, BitOf(bad.data(), b) ^ 1u);  // 2 NAC, 1 parity
  Place(bad, 0);
  demod.DecodeNid();
  EXPECT_EQ(demod.stored_nac, static_cast<int>(kNac));
  EXPECT_EQ(demod.nac_bit_errors, 2);
  EXPECT_EQ(demod.duid, 5);
}

TEST_F(P25NidTest, SyncAndNacModeAddsTheirShare) {
  demod.SetPattern(3);
  demod.stored_nac = static_cast<int>(kNac);
  std::vector<uint32_t> s = pattern_;
  for (int b : {3, 30, 50}) SetBit(s.data(), b, BitOf(s.data(), b) ^ 1u);  // 2 sync, 1 NAC
  // Previous block: the 48 bits before the frame; this block: the frame start.
  demod.prev_tail = 0;
  Place(s, 0);
  demod.stat(kStatBer) = RunningStats(150);
  demod.frame_sync_ber();
  const RunningStats r = demod.stat(kStatBer).Snapshot();
  ASSERT_EQ(r.count, 1);
  EXPECT_FLOAT_EQ(r.readings[0], 5.0f);
  EXPECT_EQ(demod.framesync_found, 0);
}

TEST_F(P25NidTest, SevenPercentPassesAndMoreResyncs) {
  demod.SetPattern(2);  // no NID step; the measurement alone
  struct Case {
    int nbits;
    int errors;
    bool passes;
  } cases[] = {{100, 7, true}, {99, 7, false}, {288, 20, true}, {288, 21, false}};
  for (const Case& c : cases) {
    demod.ber_resync = 0;
    demod.framesync_found = 1;
    demod.bit_words_per_block = (c.nbits + 31) / 32;
    Place(pattern_, 0, c.nbits);
    for (int w = c.nbits; w < demod.bit_words_per_block * 32; ++w) SetBit(demod.bits.data(), w, BitOf(table_.data(), w));
    for (int e = 0; e < c.errors; ++e) SetBit(demod.bits.data(), 2 + 3 * e, BitOf(demod.bits.data(), 2 + 3 * e) ^ 1u);
    demod.stat(kStatBer) = RunningStats(150);
    demod.frame_sync_ber();
    EXPECT_EQ(demod.ber_resync, c.passes ? 0 : 1) << c.nbits << "/" << c.errors;
    EXPECT_FLOAT_EQ(demod.stat(kStatBer).Snapshot().readings[0], c.errors * 100.0f / c.nbits);
    if (c.passes) {
      EXPECT_EQ(demod.BerPosition, c.nbits);
    }
  }
}

// Link-control code words: bytes -> hexbits -> Reed-Solomon (independent
// encoder) -> Hamming (10,6,3), in transmission order.
std::array<uint16_t, 24> LinkControlWords(const std::vector<uint8_t>& bytes, int k) {
  const int p = 24 - k;
  std::vector<int> hex(k, 0);
  for (int i = 0; i < k; ++i) {
    int v = 0;
    for (int b = 0; b < 6; ++b) {
      const int bit = 6 * i + b;
      v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    }
    hex[i] = v;
  }
  // Full-length code of 63 symbols: shortened by leading zero data symbols.
  itpp::Reed_Solomon rs(6, p / 2, true, 1);
  const int kfull = 63 - p;
  itpp::bvec in(kfull * 6);
  in.zeros();
  // Data symbol j (ascending degree) is hexbit k-1-j.
  for (int j = 0; j < k; ++j)
    for (int b = 0; b < 6; ++b) in(j * 6 + b) = (hex[k - 1 - j] >> (5 - b)) & 1;
  const itpp::bvec cw = rs.encode(in);
  std::vector<int> poly(24);
  auto get = [&](int symbol) {
    int v = 0;
    for (int b = 0; b < 6; ++b) v = (v << 1) | static_cast<int>(cw(symbol * 6 + b).value());
    return v;
  };
  for (int i = 0; i < p; ++i) poly[i] = get(kfull + i);
  for (int j = 0; j < k; ++j) poly[p + j] = get(j);
  std::array<uint16_t, 24> words{};
  for (int i = 0; i < 24; ++i)
    words[i] = static_cast<uint16_t>(FEC_CODES::EncodeBlock(&g_Hamming10_6, static_cast<uint32_t>(poly[23 - i])));
  return words;
}

// Replaces `count` code words by the code words of other hexbits.
void HexbitErrors(std::array<uint16_t, 24>& w, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t h = (w[3 * i + 1] >> 4) ^ 0x2Du;
    w[3 * i + 1] = static_cast<uint16_t>(FEC_CODES::EncodeBlock(&g_Hamming10_6, h & 0x3Fu));
  }
}

class P25LduTest : public P25Fixture {
 protected:
  void Ldu1(const std::vector<uint8_t>& lc, int errors) {
    auto w = LinkControlWords(lc, 12);
    HexbitErrors(w, errors);
    std::copy(w.begin(), w.end(), demod.lc_codewords);
    demod.DecodeLdu1();
  }
  void Ldu2(const std::vector<uint8_t>& mi, int errors) {
    auto w = LinkControlWords(mi, 16);
    HexbitErrors(w, errors);
    std::copy(w.begin(), w.end(), demod.lc_codewords);
    demod.DecodeLdu2();
  }
};

TEST_F(P25LduTest, Ldu1FieldsByFormatAndErrorCount) {
  Ldu1({0x00, 0x90, 0x80, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0xEF}, 5);
  EXPECT_EQ(demod.lc_format, 0);
  EXPECT_EQ(demod.lc_mfid, 0x90);
  EXPECT_EQ(demod.lc_service_options, 0x80);
  EXPECT_EQ(demod.lc_emergency, 1);
  EXPECT_EQ(demod.lc_talk_group, 0x1234);
  EXPECT_EQ(demod.lc_source, 0xABCDEF);

  Ldu1({0x00, 0x01, 0x00, 0x00, 0x55, 0x66, 0x11, 0x22, 0x33}, 6);  // at the code's limit: rejected
  EXPECT_EQ(demod.lc_talk_group, 0x1234);
  EXPECT_EQ(demod.lc_source, 0xABCDEF);
  EXPECT_EQ(demod.lc_mfid, 0x90);

  Ldu1({0x03, 0x00, 0x40, 0x77, 0x88, 0x99, 0x01, 0x02, 0x03}, 0);
  EXPECT_EQ(demod.lc_format, 3);
  EXPECT_EQ(demod.lc_destination, 0x778899);
  EXPECT_EQ(demod.lc_source, 0x010203);
  EXPECT_EQ(demod.lc_talk_group, 0x1234);
  EXPECT_EQ(demod.lc_emergency, 0);

  Ldu1({0x44, 0x05, 0x81, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 1);
  EXPECT_EQ(demod.lc_format, 0x44);
  EXPECT_EQ(demod.lc_mfid, 5);
  EXPECT_EQ(demod.lc_service_options, 0x81);
  EXPECT_EQ(demod.lc_emergency, 1);
  EXPECT_EQ(demod.lc_destination, 0x778899);
  EXPECT_EQ(demod.lc_source, 0x010203);
  EXPECT_EQ(demod.lc_talk_group, 0x1234);
}

TEST_F(P25LduTest, Ldu2AcceptsFourHexbitErrorsNotFive) {
  std::vector<uint8_t> mi(12, 0x5A);
  mi[9] = 0x84;
  mi[10] = 0x12;
  mi[11] = 0x34;
  Ldu2(mi, 4);
  EXPECT_EQ(demod.lc_algid, 0x84);
  EXPECT_EQ(demod.lc_kid, 0x1234);
  mi[9] = 0xAA;
  mi[10] = 0x00;
  mi[11] = 0x01;
  Ldu2(mi, 5);
  EXPECT_EQ(demod.lc_algid, 0x84);
  EXPECT_EQ(demod.lc_kid, 0x1234);
}

platform::TimeOfDay g_now{};
platform::TimeOfDay TestNow() { return g_now; }

class P25RecordTest : public P25Fixture {
 protected:
  P25RecordTest() {
    previous_ = platform::SetTimeOfDayFunction(&TestNow);
    g_now = {100, 0};
    demod.usePacketStorageInterface(&store);
  }
  ~P25RecordTest() override { platform::SetTimeOfDayFunction(previous_); }
  void Feed(const std::vector<uint32_t>& stream, int64_t start) {
    for (int i = 0; i < 288; ++i) SetBit(demod.bits.data(), i, BitOf(stream.data(), static_cast<int>(start + i)));
    demod.processBitsForRecord();
  }
  // An LDU1 frame, its copy as recorded would hold it (1728 bits), preceded by
  // `lead` filler bits.
  std::vector<uint32_t> Frames(int frames, int lead) {
    std::vector<uint32_t> s(static_cast<size_t>(frames * 1728 + lead + 600) / 32 + 2, 0);
    for (int f = 0; f < frames; ++f)
      for (int i = 0; i < 1728; ++i) SetBit(s.data(), lead + 1728 * f + i, BitOf(pattern_.data(), i));
    return s;
  }
  platform::TimeOfDayFunction previous_ = nullptr;
  RecordingStore store;
};

TEST_F(P25RecordTest, StartRecordSizesWholeFrames) {
  const struct {
    double seconds;
    int packets;
    bool active;
  } cases[] = {{0.18, 6, true}, {0.2, 12, true}, {0.1799, 6, true}, {-1.0, -1, false}, {NAN, -1, false},
               {INFINITY, -1, false}};
  for (const auto& c : cases) {
    store.sized = -1;
    demod.stopRecord();
    demod.startRecord(c.seconds);
    EXPECT_EQ(store.sized, c.packets) << c.seconds;
    EXPECT_EQ(demod.recordActive(), c.active) << c.seconds;
  }
  EXPECT_EQ(store.packet_size, 36);
  P25_DEMOD alone(&params_);
  alone.startRecord(1.0);
  EXPECT_FALSE(alone.recordActive());
}

TEST_F(P25RecordTest, SyncWithTwoErrorsStartsAFrameThreeDoNot) {
  for (int errors : {2, 3}) {
    demod.startRecord(1.0);
    std::vector<uint32_t> s = Frames(1, 100);
    for (int e = 0; e < errors; ++e) SetBit(s.data(), 100 + 7 * e, BitOf(s.data(), 100 + 7 * e) ^ 1u);
    Feed(s, 0);
    EXPECT_EQ(demod.look4fs, errors <= 2 ? 0 : 1) << errors;
    if (errors <= 2) {
      EXPECT_EQ(demod.fsStart, 100);
    }
  }
}

TEST_F(P25RecordTest, RecordedPacketsEqualTheReceivedLduBits) {
  demod.power = -40.0f;  // exactly the threshold: a call begins
  demod.startRecord(1.0);
  const std::vector<uint32_t> s = Frames(3, 250);
  for (int64_t at = 0; at + 288 <= 3 * 1728 + 250 + 288; at += 288) Feed(s, at);
  EXPECT_TRUE(demod.inVoiceRecordCall);
  ASSERT_GE(store.packets.size(), 12u);
  for (size_t k = 0; k < 12; ++k) {
    for (int b = 0; b < 36; ++b) {
      unsigned char expected = 0;
      for (int i = 0; i < 8; ++i)
        expected = static_cast<unsigned char>(expected << 1 | BitOf(pattern_.data(), static_cast<int>((k % 6) * 288 + 8 * b + i)));
      ASSERT_EQ(store.packets[k][b], expected) << k << " " << b;
    }
  }
}

TEST_F(P25RecordTest, GathererLeavesTheCollectorsDuidAlone) {
  demod.startRecord(1.0);
  demod.duid = 5;  // an LDU1 being collected by the measurement
  std::vector<uint32_t> s = Frames(1, 100);
  PutField(s, 100 + 60, 10, 4);  // the gatherer sees an LDU2
  Feed(s, 0);
  EXPECT_EQ(demod.record_duid, 10);
  EXPECT_EQ(demod.duid, 5);
}

TEST_F(P25RecordTest, LowPowerEndsACallOnlyAfterMoreThanOneWholeSecond) {
  demod.startRecord(10.0);
  demod.power = -30.0f;
  g_now = {10, 900000};
  const std::vector<uint32_t> s = Frames(1, 0);
  demod.processRecordPacket(s.data(), 216);
  ASSERT_TRUE(demod.inVoiceRecordCall);
  EXPECT_EQ(store.packets.size(), 6u);
  demod.power = -50.0f;
  g_now = {11, 500000};
  demod.inputStreamStopped();
  EXPECT_TRUE(demod.inVoiceRecordCall);
  g_now = {12, 0};
  demod.inputStreamStopped();
  EXPECT_FALSE(demod.inVoiceRecordCall);
  EXPECT_EQ(store.stopped, 1);
}

TEST_F(P25RecordTest, SelectorNinetyFourDumpsPacedBlocksAndChangesNothing) {
  const std::vector<uint32_t> s = Frames(3, 250);
  const int blocks = (3 * 1728 + 250) / 288 + 1;
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Run {
    std::string out;
    std::vector<std::vector<unsigned char>> packets;
  };
  // A demodulator made on the stepped clock records the stream with a debug mask and selector.
  const auto record = [&](uint32_t mask, int selector) {
    P25_DEMOD d(&params_);
    RecordingStore st;
    d.usePacketStorageInterface(&st);
    d.power = -30.0f;
    d.DebugStages = selector;
    LogCapture capture(mask);
    d.startRecord(1.0);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < 288; ++i) SetBit(d.bits.data(), i, BitOf(s.data(), 288 * b + i));
      d.processBitsForRecord();
    }
    // Recording off, 5 s on.
    d.stopRecord();
    g_now = {105, 0};
    for (int b = 0; b < 25; ++b) d.processBitsForRecord();
    g_now = {100, 0};
    return Run{capture.Take(), st.packets};
  };
  const Run quiet = record(LOG_ERROR, 0);
  const Run dumped = record(LOG_TRACE | LOG_ERROR, 94);
  const Run untraced = record(LOG_ERROR, 94);
  ASSERT_EQ(quiet.packets.size(), 18u);
  EXPECT_EQ(dumped.packets, quiet.packets);
  EXPECT_EQ(untraced.packets, quiet.packets);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(untraced.out, "");

  // While recording, the search for the first sync starts the dump, and it
  // goes on block by block until the 5 s have run.
  const std::string& out = dumped.out;
  const size_t stop = out.find("P25_DEMOD::stopRecord");
  ASSERT_NE(stop, std::string::npos) << out;
  const std::string recording = out.substr(0, stop), after = out.substr(stop);
  EXPECT_EQ(count(recording, "processBitsForRecord look4fs:"), blocks);
  EXPECT_GE(count(recording, "processBitsForRecord look4fs: true"), 3);
  char first_words[32];
  std::snprintf(first_words, sizeof first_words, "%08X %08X", s[0], s[1]);
  EXPECT_NE(recording.find(first_words), std::string::npos);
  EXPECT_EQ(count(recording, "set DUID to 5"), 3);
  EXPECT_EQ(count(recording, "<5 sec pause>"), 0);
  // Then the count runs on from 1 to 20 and the dump pauses.
  EXPECT_EQ(count(after, "processBitsForRecord look4fs:"), 19);
  EXPECT_EQ(count(after, "<5 sec pause>\n"), 1);
  EXPECT_GT(after.rfind("<5 sec pause>"), after.rfind("processBitsForRecord look4fs:"));
}

// Frame bit of LDU collector bit b (status symbols skipped every 70 bits).
int CollectorFrameBit(int b) {
  int fb = 114, cnt = 42;
  for (int i = 0; i < b; ++i) {
    ++fb;
    if (++cnt > 69) {
      fb += 2;
      cnt = 0;
    }
  }
  return fb;
}

// Renderer -> per-buffer step -> P25 demodulator, sending the test pattern
// (with an LDU1 link control in its first frame) over and over.
class P25Link : public P25Fixture {
 protected:
  P25Link() {
    std::vector<uint32_t> pat = MakePattern(kNac);
    const auto words = LinkControlWords({0x00, 0x00, 0x00, 0x00, 0x0B, 0xEE, 0x12, 0x34, 0x56}, 12);
    static constexpr int kGroups[6] = {288, 472, 656, 840, 1024, 1208};
    for (int g = 0; g < 6; ++g)
      for (int c = 0; c < 4; ++c)
        for (int b = 0; b < 10; ++b)
          SetBit(pat.data(), CollectorFrameBit(kGroups[g] + 10 * c + b), (words[4 * g + c] >> (9 - b)) & 1u);
    for (int i = 0; i < 288; ++i) SetBit(pat.data(), kPattern + i, BitOf(pat.data(), i));
    Install(pat);
    demod.SetPattern(0);
    demod.update_pattern();
  }
  void Run(int buffers, double flip_rate, int nac_from_bit = -1, uint32_t new_nac = 0) {
    platform::Fsk4Signal sig;
    sig.symbol_rate = 4800;
    sig.units_per_hz = 83.3;
    sig.deviation_hz = 1800;
    sig.timing_phase = 0.37;
    demod.units_per_hz = 83.3f;
    demod.freq_input_limit = 800.0f;
    std::mt19937 rng(99);
    std::bernoulli_distribution flip(flip_rate);
    std::vector<uint32_t> other = pattern_;
    if (nac_from_bit >= 0) {
      PutNid(other, 48, new_nac, 5);
      PutNid(other, 1776, new_nac, 10);
    }
    int64_t sent = 0;
    platform::Fsk4Renderer renderer(sig, [&] {
      const std::vector<uint32_t>& src = nac_from_bit >= 0 && sent >= nac_from_bit ? other : pattern_;
      uint32_t d = 0;
      for (int k = 0; k < 2; ++k, ++sent) d = d << 1 | (BitOf(src.data(), static_cast<int>(sent % kPattern)) ^ (flip(rng) ? 1u : 0u));
      return platform::DibitLevel(d);
    });
    DemodStreamBuffers stream(params_.input_samples_per_block, params_.samples_per_block);
    std::mutex lock;
    std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
    for (int b = 0; b < buffers; ++b) {
      renderer.Render(buf.data());
      RunFrequencyBuffer(demod, kProtocolP25, buf.data(), stream, lock, [&](int) {
        const RunningStats r = demod.stat(kStatBer).Snapshot();
        per_block.push_back(r.count > 0 ? r.readings[(r.writeIndex + r.length - 1) % r.length] : -1.0f);
        nacs.push_back(demod.stored_nac);
      });
    }
  }
  std::vector<float> per_block;
  std::vector<int> nacs;
};

TEST_F(P25Link, CleanSignalSyncsDecodesAndMeasuresZero) {
  Run(540, 0.0);
  ASSERT_GE(per_block.size(), 520u);
  size_t first_zero = 0;
  while (first_zero < per_block.size() && per_block[first_zero] != 0.0f) ++first_zero;
  EXPECT_LT(first_zero, 12u);
  EXPECT_EQ(demod.stored_nac, static_cast<int>(kNac));
  for (size_t i = first_zero; i < first_zero + 500; ++i) ASSERT_EQ(per_block[i], 0.0f) << i;
  EXPECT_EQ(demod.lc_talk_group, 0x0BEE);
  EXPECT_EQ(demod.lc_source, 0x123456);
}

// Every LDU of a clean stream is collected and decoded at any phase of the
// receive blocks against the frames: the NID whole in one block (700), the
// sync across two (1480), the NID across two after an LDU2 (1528) or after an
// LDU1 (3256, 3270). A NID across two blocks that ends a collection has its
// sync in the first of them, while the collector still runs.
TEST_F(P25Link, EveryLduIsDecodedAtAnyBlockPhase) {
  // LDU2 carries an encryption sync of algorithm 0x80, key 0x1234.
  std::vector<uint32_t> pat = pattern_;
  const auto es = LinkControlWords({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x12, 0x34}, 16);
  for (int c = 0; c < 24; ++c)
    for (int b = 0; b < 10; ++b)
      SetBit(pat.data(), 1728 + CollectorFrameBit(288 + 184 * (c / 4) + 10 * (c % 4) + b), (es[c] >> (9 - b)) & 1u);
  Install(pat);
  const std::vector<uint32_t> s = Stream(10);
  for (const int start : {700, 1480, 1528, 3256, 3270}) {
    SCOPED_TRACE(start);
    P25_DEMOD d(&params_);
    d.SetPatternReference(pattern_.data(), table_.data(), kPattern, kPatternShiftRows);
    d.SetPattern(0);
    d.update_pattern();
    int decoded = 0;
    constexpr int kBlocks = 9 * 12;  // nine superframes, 18 LDUs
    for (int b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < 288; ++i) SetBit(d.bits.data(), i, BitOf(s.data(), start + 288 * b + i));
      const int collecting = d.ldu_collecting, collected = d.ldu_collected;
      d.frame_sync_ber();
      if (collecting && (!d.ldu_collecting || d.ldu_collected < collected)) ++decoded;
    }
    EXPECT_GE(decoded, 16);
    EXPECT_EQ(d.lc_talk_group, 0x0BEE);
    EXPECT_EQ(d.lc_source, 0x123456);
    EXPECT_EQ(d.lc_algid, 0x80);
    EXPECT_EQ(d.lc_kid, 0x1234);
  }
}

TEST_F(P25Link, OnePercentFlippedBitsMeasuresOnePercent) {
  Run(300, 0.01);
  double sum = 0;
  int n = 0;
  for (size_t i = 40; i < per_block.size(); ++i, ++n) sum += per_block[i];
  EXPECT_NEAR(sum / n, 1.0, 0.2);
}

TEST_F(P25Link, NacChangeRebuildsTheReference) {
  Run(300, 0.0, 3456 * 10, 0x5A1);
  EXPECT_EQ(demod.stored_nac, 0x5A1);
  // Within a frame (6 blocks) of the change the rate is back at 0.
  size_t change = 0;
  while (change < nacs.size() && nacs[change] != 0x5A1) ++change;
  ASSERT_LT(change, nacs.size());
  for (size_t i = change + 6; i < per_block.size(); ++i) ASSERT_EQ(per_block[i], 0.0f) << i;
}

TEST_F(P25Link, RecordingAlongsideTheMeasurementKeepsLdu1Decoding) {
  RecordingStore store;
  demod.usePacketStorageInterface(&store);
  demod.setRecordThreshold(-500.0f);
  demod.startRecord(60.0);
  Run(300, 0.0);
  EXPECT_EQ(demod.lc_talk_group, 0x0BEE);
  EXPECT_EQ(demod.lc_source, 0x123456);
  EXPECT_GE(store.packets.size(), 12u * 20u);  // both LDUs of about 25 patterns
  demod.stopRecord();
}

TEST_F(P25Link, InvertedReferenceBitsMatchASignalCarryingThem) {
  // The signal carries the fixed inversions of pattern 1 in its NIDs.
  std::vector<uint32_t> inverted = pattern_;
  auto flip = [&](int bit) { SetBit(inverted.data(), bit, BitOf(inverted.data(), bit) ^ 1u); };
  // Parity bit j (47..0 from the first sent) of the NID at w: bit w + 16 + (47 - j), past the status symbol.
  auto parity_bit = [](int w, int j) { const int k = 47 - j; return w + 16 + k + (k >= 6 ? 2 : 0); };
  flip(48 + 11);
  flip(parity_bit(48, 34));
  flip(parity_bit(48, 14));
  flip(1776 + 3);
  flip(parity_bit(1776, 22));
  flip(parity_bit(1776, 2));
  pattern_ = inverted;  // what the renderer sends (the reference NIDs are rebuilt below)
  demod.SetPattern(1);
  demod.stored_nac = static_cast<int>(kNac);
  demod.update_pattern();
  Run(200, 0.0);
  size_t first_zero = 0;
  while (first_zero < per_block.size() && per_block[first_zero] != 0.0f) ++first_zero;
  ASSERT_LT(first_zero, 40u);
  for (size_t i = first_zero; i < per_block.size(); ++i) ASSERT_EQ(per_block[i], 0.0f) << i;
}

}  // namespace
