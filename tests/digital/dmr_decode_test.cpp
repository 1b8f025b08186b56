// DMR burst decoding and call recording, on slots built bit by bit (the code
// words from the bench's own encoders).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "dmr_fixture.h"
#include "fsk_link.h"
#include "platform/sim/dmr_bursts.h"

namespace {

using namespace dmrtest;
using demodtest::BitOf;
using demodtest::SetBit;

// Writes the low `n` bits of `value` most significant first from bit `at`, one SetBit at a time,
// so bits outside the range keep their values; for example, Put(w, 120, centre, 48) fills slot
// bits 120 to 167.
void Put(uint32_t* w, int at, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) SetBit(w, at + i, static_cast<uint32_t>((value >> (n - 1 - i)) & 1u));
}

// Sums the nine bytes modulo 31. The tests pass either this value or (value + 1) % 31 to the
// fragment encoder to give a matching or a mismatching checksum. For example, the first test block
// sums to 445, and 445 % 31 = 11.
int Checksum(const std::array<uint8_t, 9>& b) {
  int sum = 0;
  for (uint8_t x : b) sum += x;
  return sum % 31;
}

// The centre field of a voice burst with EMB (cc, pi, lcss) and a fragment.
uint64_t EmbField(int cc, int lcss, uint32_t fragment, uint32_t emb_flips = 0) {
  // The 16-bit EMB is split around the fragment: its high byte goes to field bits 47 to 40, the
  // 32-bit fragment to bits 39 to 8, and its low byte to bits 7 to 0. `emb_flips` is XORed in
  // before the split to inject EMB bit errors.
  const uint32_t emb = platform::dmr::EncodeEmb(cc, 0, lcss) ^ emb_flips;
  return static_cast<uint64_t>(emb >> 8) << 40 | static_cast<uint64_t>(fragment) << 8 | (emb & 0xFFu);
}

// Splits the 48-bit field into data[0], which holds its top 32 bits, and the upper half of
// data[1], which holds its low 16 bits left-aligned.
DMR_DEMOD::midburstData Midburst(uint64_t field) {
  DMR_DEMOD::midburstData md;
  md.data[0] = static_cast<uint32_t>(field >> 16);
  md.data[1] = static_cast<uint32_t>(field & 0xFFFF) << 16;
  md.valid = 1;
  return md;
}

// One slot of 288 bits: CACH halves, the two payload halves (random) and the centre field.
std::array<uint32_t, 9> Slot(uint64_t centre, uint32_t seed, uint32_t cach_tail = 0, uint32_t cach_head = 0) {
  // The nine random words make 288 payload bits. The CACH tail overwrites bits 0 to 11, the centre
  // field bits 120 to 167 and the CACH head bits 276 to 287, so `seed` alone picks the remaining
  // payload.
  std::array<uint32_t, 9> w{};
  std::mt19937 rng(seed);
  for (auto& x : w) x = rng();
  Put(w.data(), 0, cach_tail, 12);
  Put(w.data(), 120, centre, 48);
  Put(w.data(), 276, cach_head, 12);
  return w;
}

// The constructor swaps in FakeClock and the destructor restores the previous function, so tests
// set the time through FakeNow without leaking it to other tests.
class DmrDecode : public ::testing::Test {
 protected:
  DmrDecode() { previous_ = platform::SetTimeOfDayFunction(&demodtest::FakeClock); }
  ~DmrDecode() override { platform::SetTimeOfDayFunction(previous_); }
  void Superframe(const std::array<uint8_t, 9>& b, int checksum, int cc) {
    const auto frag = platform::dmr::EmbeddedLcFragments(b, checksum);
    // The four LCSS values mark the first fragment, two continuations and the last fragment of the
    // embedded link control, sent in that order.
    const int lcss[4] = {1, 3, 3, 2};
    for (int i = 0; i < 4; ++i) {
      auto md = Midburst(EmbField(cc, lcss[i], frag[static_cast<size_t>(i)]));
      u.demod.deframe_voice_midburst(&md);
    }
  }
  // Both slots of a block through decode_slots.
  void Decode(uint16_t f0, const std::array<uint32_t, 9>& s0, uint16_t f1, const std::array<uint32_t, 9>& s1) {
    // The two slots are laid end to end as 18 words. fs0 and fs1 carry the sync index of each
    // slot, with 5 meaning no sync, as in the tracking tests.
    std::array<uint32_t, 18> all{};
    std::copy(s0.begin(), s0.end(), all.begin());
    std::copy(s1.begin(), s1.end(), all.begin() + 9);
    u.demod.fs0 = f0;
    u.demod.fs1 = f1;
    u.demod.decode_slots(all.data());
  }
  DmrUnderTest u;
  platform::TimeOfDayFunction previous_ = nullptr;
};

TEST_F(DmrDecode, CentreFieldWithinSevenBitsOfAPatternIsASync) {
  for (int flips : {7, 8}) {
    // Inverts `flips` adjacent bits starting at bit 20. The assertion checks that no other centre
    // pattern is closer, so the distance is exactly `flips`: at 7 a sync is counted, at 8 it is
    // not.
    const uint64_t field = kSync[2] ^ ((1ull << flips) - 1) << 20;
    int nearest = 48;
    for (uint64_t p : DMR_DEMOD::kCentrePatterns) nearest = std::min(nearest, std::popcount(field ^ p));
    ASSERT_EQ(nearest, flips);
    DmrUnderTest t;
    t.demod.color_code = 11;
    auto md = Midburst(field);
    t.demod.deframe_voice_midburst(&md);
    EXPECT_EQ(t.demod.sync_bit_errors, flips);
    EXPECT_EQ(t.demod.sync_ber_ready, flips == 7 ? 1 : 0) << flips;
    if (flips == 7) {
      EXPECT_EQ(t.demod.color_code, 11);  // no EMB read
    }
  }
}

TEST_F(DmrDecode, EmbeddedLinkControlAndItsChecksum) {
  // As the expectations read it, byte 0 (0x83) gives PF 1 and FLCO 3, bytes 3 to 5 give channel 1,
  // and bytes 6 to 8 (0x003039) give unit 12345.
  const std::array<uint8_t, 9> b = {0x83, 0x10, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x30, 0x39};
  Superframe(b, Checksum(b), 7);
  EXPECT_EQ(u.demod.color_code, 7);
  EXPECT_EQ(u.demod.chan_id, 1);
  EXPECT_EQ(u.demod.unit_id, 12345);
  EXPECT_EQ(u.demod.lc_pf, 1);
  EXPECT_EQ(u.demod.lc_flco, 3);
  EXPECT_EQ(u.demod.lc_fid, 0x10);
  EXPECT_EQ(u.demod.lc_service_options, 0xC0);
  EXPECT_EQ(u.demod.lc_emergency, 1);
  EXPECT_EQ(u.demod.lc_privacy, 1);

  // Another checksum: no addresses, the other fields still change.
  const std::array<uint8_t, 9> c = {0x00, 0x22, 0x40, 0x00, 0x00, 0x64, 0x00, 0x00, 0x05};
  // The wrong checksum clears only the addresses to -1; FID and service options are still taken
  // from this block.
  Superframe(c, (Checksum(c) + 1) % 31, 3);
  EXPECT_EQ(u.demod.chan_id, -1);
  EXPECT_EQ(u.demod.unit_id, -1);
  EXPECT_EQ(u.demod.lc_flco, 0);
  EXPECT_EQ(u.demod.lc_fid, 0x22);
  EXPECT_EQ(u.demod.lc_service_options, 0x40);
  EXPECT_EQ(u.demod.lc_emergency, 0);
}

TEST_F(DmrDecode, EmbWithThreeErrorsGivesNoColourCodeAndContinuationsWrap) {
  // 0x8101 flips EMB bits 15, 8 and 0, one error more than two. The colour code becomes -1 while
  // LCSS is read raw. Nine continuations then check that emb_lc_index stays within 0 to 3, and a
  // clean EMB restores colour code 7.
  auto md = Midburst(EmbField(7, 1, 0x12345678, 0x8101));
  u.demod.deframe_voice_midburst(&md);
  EXPECT_EQ(u.demod.color_code, -1);
  EXPECT_EQ(u.demod.lcss, 1);  // from the uncorrected data
  for (int i = 0; i < 9; ++i) {
    auto cont = Midburst(EmbField(7, 3, static_cast<uint32_t>(i)));
    u.demod.deframe_voice_midburst(&cont);
    EXPECT_GE(u.demod.emb_lc_index, 0);
    EXPECT_LT(u.demod.emb_lc_index, 4);
  }
  EXPECT_EQ(u.demod.color_code, 7);
}

TEST_F(DmrDecode, PatternSelection) {
  const struct {
    int index, selected, answer;
  } cases[] = {{0, 3, 0}, {1, 4, 1}, {2, 5, 2}, {3, 6, 3}, {4, 25, 4}, {7, 6, 3}, {-1, 6, 3}};
  for (const auto& c : cases) {
    u.demod.SetPattern(c.index);
    EXPECT_EQ(u.demod.selected_pattern, c.selected) << c.index;
    EXPECT_EQ(u.demod.GetPattern(), c.answer) << c.index;
  }
  u.demod.selected_pattern = 9;
  EXPECT_EQ(u.demod.GetPattern(), -1);
}

TEST_F(DmrDecode, TestPatterns) {
  const DmrTestPatterns& p = DmrTestPatterns::Get();
  // The voice pattern repeats the 511-bit sequence. The errored copy differs at bits 99, 199 and
  // so on through 1199 (12 bits), plus bit 1295, which makes 13.
  EXPECT_EQ(p.o153[0] >> 0, 0xFF83DF17u);
  for (int i = 0; i < DmrTestPatterns::kVoiceBits; ++i)
    ASSERT_EQ(BitOf(p.voice, i), BitOf(p.o153, i % 511)) << i;
  int differing = 0;
  for (int i = 0; i < DmrTestPatterns::kVoiceBits; ++i)
    if (BitOf(p.voice, i) != BitOf(p.voice_errored, i)) {
      ++differing;
      EXPECT_TRUE(i == 1295 || (i + 1) % 100 == 0) << i;
    }
  EXPECT_EQ(differing, 13);
  EXPECT_EQ(p.frame[0], 0xCEA8FE83u);
  EXPECT_EQ(p.frame[2], 0x0A000000u);
}

TEST_F(DmrDecode, PatternOfTheBlockBySyncTypes) {
  // Slot 0 holds a voice burst and slot 1 a data burst. Each case pairs the selected pattern and
  // sync types with the pattern length expected, while digNumBits stays 216 throughout.
  const auto voice = Slot(EmbField(1, 0, 0), 1), data = Slot(kSync[1], 2);
  const struct {
    int selected;
    uint16_t f0, f1;
    int length;
  } cases[] = {{5, 2, 1, 1296}, {5, 1, 5, 511}, {5, 5, 5, 0}, {4, 1, 5, 1296}, {3, 5, 5, 72}, {6, 2, 5, 0}};
  for (const auto& c : cases) {
    DmrUnderTest t;
    t.demod.selected_pattern = c.selected;
    t.demod.pattern_length = 0;
    t.demod.fs0 = c.f0;
    t.demod.fs1 = c.f1;
    std::array<uint32_t, 18> all{};
    std::copy(voice.begin(), voice.end(), all.begin());
    std::copy(data.begin(), data.end(), all.begin() + 9);
    t.demod.decode_slots(all.data());
    EXPECT_EQ(t.demod.pattern_length, c.length) << c.selected << " " << c.f0 << " " << c.f1;
    EXPECT_EQ(t.demod.digNumBits, 216);
  }
}

TEST_F(DmrDecode, CachTactAndSlotType) {
  // TACT data AT 1, TC 0, LCSS 2 at CACH bits 0, 4, 8, 12, 14, 18, 22.
  const uint32_t tact = platform::dmr::EncodeTact(1, 0, 2);
  for (int flip : {-1, 0, 2}) {  // none, a parity bit, a data bit
    const uint32_t word = flip < 0 ? tact : tact ^ (1u << flip);
    uint32_t cach = 0;
    const int at[7] = {0, 4, 8, 12, 14, 18, 22};
    // TACT bit 6 - i goes to CACH bit at[i], counted from the top of the 24-bit CACH. Any flipped
    // bit clears tact_valid, yet AT, TC and LCSS still read 1, 0 and 2.
    for (int i = 0; i < 7; ++i) cach |= ((word >> (6 - i)) & 1u) << (23 - at[i]);
    // Slot type: colour code 9, data type 3.
    const uint32_t slot_type = platform::dmr::EncodeSlotType(9, 3);
    // The CACH's low 12 bits become this slot's tail, and its high 12 are preloaded into cach_bits
    // as the earlier half. The 20-bit slot type is split around the sync, at bits 110 to 119 and
    // 168 to 177.
    auto slot = Slot(kSync[1], 5, cach & 0xFFF);
    Put(slot.data(), 110, slot_type >> 10, 10);
    Put(slot.data(), 168, slot_type & 0x3FF, 10);
    u.demod.color_code = 0;
    u.demod.cach_bits = cach >> 12;
    Decode(1, slot, 5, slot);
    EXPECT_EQ(u.demod.tact_at, 1) << flip;
    EXPECT_EQ(u.demod.tact_tc, 0) << flip;
    EXPECT_EQ(u.demod.tact_lcss, 2) << flip;
    EXPECT_EQ(u.demod.tact_valid, flip < 0 ? 1 : 0) << flip;
    EXPECT_EQ(u.demod.color_code, 9);
    EXPECT_EQ(u.demod.detect_type, 1);
    EXPECT_EQ(u.demod.sync_bit_errors, 0);
    EXPECT_EQ(u.demod.cach_bits, 0u);  // the next CACH's first half
  }
}

TEST_F(DmrDecode, SlotTypeWithFourErrorsKeepsTheColourCode) {
  auto slot = Slot(kSync[1], 6);
  // Four errors in the slot type leave detect_type at 0 and the colour code unchanged.
  Put(slot.data(), 110, 0x00F, 10);  // the zero word with four errors
  Put(slot.data(), 168, 0, 10);
  u.demod.color_code = 5;
  Decode(5, slot, 1, slot);
  EXPECT_EQ(u.demod.detect_type, 0);
  EXPECT_EQ(u.demod.color_code, 5);
}

// ---- Recording ----

TEST_F(DmrDecode, StartRecordSizesSixPacketsPerSuperframe) {
  const struct {
    double seconds;
    int packets;
    bool enabled;
  } cases[] = {{0.36, 6, true}, {0.4, 12, true}, {0.3599, 6, true}, {0.0, 0, true}, {-1.0, -1, false},
               {std::nan(""), -1, false}};
  // 0.36 s and 0.3599 s both size 6 packets and 0.4 s sizes 12, so the size rounds up to whole
  // superframes. Zero sizes nothing but still enables recording. A negative or NaN duration never
  // sizes the store (sized stays -1) and leaves recording off.
  for (const auto& c : cases) {
    DmrUnderTest t;
    demodtest::RecordingStore store;
    t.demod.usePacketStorageInterface(&store);
    EXPECT_EQ(t.demod.startRecord(c.seconds), 0);
    EXPECT_EQ(store.sized, c.packets) << c.seconds;
    EXPECT_EQ(t.demod.recorder().Enabled(), c.enabled) << c.seconds;
    if (c.enabled) {
      EXPECT_EQ(store.packet_size, 36);
    }
  }
  DmrUnderTest none;
  none.demod.startRecord(1.0);
  EXPECT_FALSE(none.demod.recorder().Enabled());
}

class DmrRecord : public DmrDecode {
 protected:
  // Every recording test starts with the store attached, a 10 s recording open and a -40 dB
  // threshold.
  DmrRecord() {
    u.demod.usePacketStorageInterface(&store);
    u.demod.startRecord(10.0);
    u.demod.setRecordThreshold(-40.0f);
  }
  // A voice burst goes in slot 0 with slot 1 empty. The seed varies the payload, the EMB fragment
  // and the CACH tail, so consecutive packets differ.
  void Voice(uint32_t seed) { Decode(2, Slot(EmbField(1, 0, seed), seed, seed & 0xFFF, 0x5A5), 5, Slot(0, 0)); }
  demodtest::RecordingStore store;
};

TEST_F(DmrRecord, PacketsAreTheSlotBitsInTransmissionOrder) {
  demodtest::FakeNow() = {100, 0};
  u.demod.power = -80.0f;  // the first burst starts a call whatever the power
  const auto slot = Slot(EmbField(1, 0, 7), 77, 0xABC, 0x123);
  Decode(5, Slot(0, 0), 2, slot);
  ASSERT_EQ(store.packets.size(), 1u);
  ASSERT_EQ(store.packets[0].size(), 36u);
  // Packet bytes hold the slot bits most significant first: bit i is bit 7 - i % 8 of byte i / 8.
  for (int i = 0; i < 288; ++i) ASSERT_EQ((store.packets[0][i / 8] >> (7 - i % 8)) & 1, BitOf(slot.data(), i)) << i;
  EXPECT_TRUE(u.demod.inVoiceRecordCall());
  Decode(3, Slot(kSync[3], 1), 5, Slot(0, 0));  // MS data sync
  EXPECT_FALSE(u.demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 1);
}

// The call starts at 10.9 s. Low blocks before 12.0 s are not counted. From 12.0 s three low
// blocks count, a block exactly at the threshold neither counts nor resets, and the fourth low
// block ends the call.
TEST_F(DmrRecord, LowPowerEndsTheCallAtTheFourthBlockAfterTheFirstWholeSecond) {
  demodtest::FakeNow() = {10, 900000};
  u.demod.power = -30.0f;
  Voice(1);
  u.demod.power = -50.0f;
  demodtest::FakeNow() = {11, 990000};
  for (int i = 0; i < 10; ++i) u.demod.processRecordPacket();
  EXPECT_TRUE(u.demod.inVoiceRecordCall());
  demodtest::FakeNow() = {12, 0};
  for (int i = 0; i < 3; ++i) u.demod.processRecordPacket();
  u.demod.power = -40.0f;  // at the threshold: neither counts nor restarts
  u.demod.processRecordPacket();
  EXPECT_EQ(u.demod.low_power_count, 3);
  EXPECT_TRUE(u.demod.inVoiceRecordCall());
  u.demod.power = -50.0f;
  u.demod.processRecordPacket();
  EXPECT_FALSE(u.demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 1);
  EXPECT_EQ(u.demod.low_power_count, 0);
}

// After stopRecord a strong burst keeps the call open but stores no packet. A burst below the
// threshold then ends the call, and inputStreamStopped runs once.
TEST_F(DmrRecord, AfterStopALowBurstEndsTheCallAndAStrongOneStoresNothing) {
  demodtest::FakeNow() = {100, 0};
  u.demod.power = -30.0f;
  Voice(1);
  u.demod.stopRecord();
  Voice(2);
  EXPECT_TRUE(u.demod.inVoiceRecordCall());
  EXPECT_EQ(store.packets.size(), 1u);
  u.demod.power = -60.0f;
  Voice(3);
  EXPECT_FALSE(u.demod.inVoiceRecordCall());
  EXPECT_EQ(store.stopped, 1);
  EXPECT_EQ(store.packets.size(), 1u);
}

}  // namespace
