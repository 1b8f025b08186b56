// ARIB T98 demodulator (PN15 bit error rate, patterns, frame assembly) and the
// call recorder it shares with NXDN.
#include "digital/demod/aribt98/aribt98_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/mod/aribt98_mod.h"
#include "fsk_link.h"
#include "nxdn_frames.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/time_of_day.h"

using namespace demodtest;

namespace {

// a(n + 15) = a(n) XOR a(n + 1), from a seed of 15 bits.
std::vector<uint32_t> Pn15(int nbits, uint32_t seed_bits = 0x5A3C) {
  // Holds 15 entries more than nbits, so the recurrence can fill a[15..] from the seed.
  std::vector<uint8_t> a(static_cast<size_t>(nbits) + 15);
  // Seed bit i becomes a[i], taken from the least significant bit up.
  for (int i = 0; i < 15; ++i) a[static_cast<size_t>(i)] = (seed_bits >> i) & 1u;
  for (int n = 0; n + 15 < static_cast<int>(a.size()); ++n) a[static_cast<size_t>(n + 15)] = a[n] ^ a[n + 1];
  // Words are written MSB first, with spare words so that block offsets near the end stay in
  // range.
  std::vector<uint32_t> w(static_cast<size_t>(nbits) / 32 + 2, 0);
  for (int i = 0; i < nbits; ++i) SetBit(w.data(), i, a[static_cast<size_t>(i)]);
  return w;
}

// The fake clock's current time, returned by TestNow.
platform::TimeOfDay g_now{};
platform::TimeOfDay TestNow() { return g_now; }

class AribFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order: tables_ first, then both param sets, then the two
  // demodulators that keep pointers to them.
  AribFixture()
      : params_(DemodParamsFor(kProtocolAribT98, tables_.Shared())),
        nparams_(DemodParamsFor(kProtocolNxdn, tables_.Shared())),
        demod(&params_),
        nxdn(&nparams_) {
    previous_ = platform::SetTimeOfDayFunction(&TestNow);
    g_now = {100, 0};
  }
  ~AribFixture() override { platform::SetTimeOfDayFunction(previous_); }
  // Resets the statistic to a fresh 10-slot store, so the result holds only the readings from this
  // one block.
  std::vector<float> Ber(const uint32_t* block) {
    demod.stat(kStatBer) = RunningStats(10);
    demod.pattern_ber(block);
    const RunningStats r = demod.stat(kStatBer).Snapshot();
    return std::vector<float>(r.readings, r.readings + r.count);
  }
  // Copies one 288-bit block into demod.bits. recordBits is called only while recording is active
  // and the code is 9, which is pattern 0.
  void RecordBlock(const std::vector<uint32_t>& s, int start) {
    demod.bits.fill(0);
    for (int i = 0; i < 288; ++i) SetBit(demod.bits.data(), i, BitOf(s.data(), start + i));
    if (demod.recorder.Active() && demod.selected_pattern == 9) demod.recordBits(demod.bits.data());
  }
  FrontEndTables tables_;
  DEMOD_PARAMS params_, nparams_;
  ARIBT98_DEMOD demod;
  NXDN_DEMOD nxdn;
  platform::TimeOfDayFunction previous_ = nullptr;
  RecordingStore store;
};

TEST_F(AribFixture, Pn15MeasuresZeroFromTheFirstBlockAndCountsErrors) {
  demod.SetPattern(3);
  auto s = Pn15(288 * 6);
  EXPECT_EQ(Ber(s.data()), std::vector<float>{0.0f});
  // An offset of 9 words (288 bits) is the next block, which still continues the same sequence.
  EXPECT_EQ(Ber(s.data() + 9), std::vector<float>{0.0f});
  s[18] ^= 0x00010000u;
  auto one = Ber(s.data() + 18);
  ASSERT_EQ(one.size(), 1u);
  // One flipped bit in 288 gives 100 / 288 ≈ 0.347.
  EXPECT_NEAR(one[0], 100.0 / 288, 1e-4);
  EXPECT_EQ(demod.ber_resync, 0);
  // Flips 21 bits at positions 0, 7 and 14 of words 27..33: 2100 / 288 ≈ 7.29, enough to set
  // ber_resync.
  for (int i = 0; i < 21; ++i) s[27 + i / 3] ^= 1u << (i % 3 * 7);
  auto many = Ber(s.data() + 27);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_NEAR(many[0], 2100.0 / 288, 1e-3);
  EXPECT_EQ(demod.ber_resync, 1);
  // The next block reseeds from its own bits and reads clean again.
  EXPECT_EQ(Ber(s.data() + 36), std::vector<float>{0.0f});
}

TEST_F(AribFixture, BlocksLongerThanTheReferenceAreRefused) {
  const auto s = Pn15(1700);
  demod.digNumBits = 1601;
  // With more than 1600 bits the block yields no reading; at exactly 1600 it reads zero.
  EXPECT_TRUE(Ber(s.data()).empty());
  demod.digNumBits = 1600;
  EXPECT_EQ(Ber(s.data()), std::vector<float>{0.0f});
}

TEST_F(AribFixture, PatternsAndThreshold) {
  for (int p = 0; p < 4; ++p) {
    demod.SetPattern(p);
    // Pattern p selects code 9 + p.
    EXPECT_EQ(demod.selected_pattern, 9 + p);
    EXPECT_EQ(demod.GetPattern(), p);
  }
  demod.SetPattern(7);
  EXPECT_EQ(demod.GetPattern(), 2);
  // The call returns -1, yet the new threshold is stored and read back.
  EXPECT_EQ(demod.setRecordThreshold(-50.0f), -1);
  EXPECT_EQ(demod.getRecordThreshold(), -50.0f);
  EXPECT_EQ(demod.getProtocol(), 3);
  EXPECT_EQ(demod.getProtocolName(), "ARIBT98");
}

TEST_F(AribFixture, StartRecordSizesPackets) {
  demod.usePacketStorageInterface(&store);
  nxdn.usePacketStorageInterface(&store);
  struct Case {
    PacketRecorderInterface* r;
    int rate;
    double seconds;
    int packets;
  };
  // Ten seconds gives 125 packets for ARIB and for NXDN at 2400, and 250 at 4800. At 2400, 0.1 s
  // gives 2 packets. Every packet is 48 bytes.
  const Case cases[] = {{&demod, 0, 10.0, 125}, {&nxdn, 2400, 10.0, 125}, {&nxdn, 4800, 10.0, 250},
                        {&nxdn, 2400, 0.1, 2}};
  for (const Case& c : cases) {
    if (c.rate != 0) nxdn.SetDemodHi_Lo(c.rate);
    store.sized = -1;
    EXPECT_EQ(c.r->startRecord(c.seconds), 0);
    EXPECT_EQ(store.sized, c.packets);
    EXPECT_EQ(store.packet_size, 48);
  }
  // Negative, NaN and infinite durations size nothing and leave the recorder idle.
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    demod.stopRecord();
    store.sized = -1;
    demod.startRecord(bad);
    EXPECT_EQ(store.sized, -1);
    EXPECT_FALSE(demod.recorder.Active());
  }
}

TEST_F(AribFixture, WithoutStorageNothingIsRecorded) {
  demod.SetPattern(0);
  // Without storage, startRecord still returns 0 but the recorder stays inactive.
  EXPECT_EQ(demod.startRecord(10.0), 0);
  EXPECT_FALSE(demod.recorder.Active());
  const std::vector<uint32_t> frame(12, 0xCDF59000u);
  demod.power = 0.0f;
  demod.recorder.Offer(frame.data(), 48, 0.0f);
  EXPECT_FALSE(demod.recorder.inVoiceRecordCall);
}

TEST_F(AribFixture, CallOpensAtThresholdAndEndsAfterMoreThanAWholeSecond) {
  demod.usePacketStorageInterface(&store);
  demod.startRecord(10.0);
  const std::vector<uint32_t> frame(12, 0x12345678u);
  // The call opens at 10.9 s with a frame at -40.
  g_now = {10, 900000};
  demod.recorder.Offer(frame.data(), 48, -40.0f);
  ASSERT_TRUE(demod.recorder.inVoiceRecordCall);
  ASSERT_EQ(store.packets.size(), 1u);
  // At 11.5 s, 0.6 s later, the call is still open and the -41 frame adds no packet.
  g_now = {11, 500000};
  demod.recorder.Offer(frame.data(), 48, -41.0f);
  demod.recorder.CheckTimeout(-41.0f, 0);
  EXPECT_TRUE(demod.recorder.inVoiceRecordCall);
  EXPECT_EQ(store.packets.size(), 1u);
  // At 12.0 s, 1.1 s after the opening frame, CheckTimeout ends the call.
  g_now = {12, 0};
  demod.recorder.CheckTimeout(-41.0f, 0);
  EXPECT_FALSE(demod.recorder.inVoiceRecordCall);
  EXPECT_EQ(store.stopped, 1);
}

TEST_F(AribFixture, FramesFoundByTheirSyncAreRecordedByteForByte) {
  demod.usePacketStorageInterface(&store);
  demod.SetPattern(0);
  demod.power = -20.0f;
  demod.startRecord(10.0);
  std::vector<uint32_t> s(80, 0);
  std::vector<std::vector<uint32_t>> frames;
  for (int f = 0; f < 3; ++f) {
    frames.push_back(RandomWords(12, 50 + static_cast<uint32_t>(f)));
    // Writes the sync 0xCDF59 into the top 20 bits of each 384-bit frame.
    frames.back()[0] = (frames.back()[0] & 0xFFFu) | (0xCDF59u << 12);
    // Frames start at 50, 440 and 830, 390 bits apart, so 6 bits separate them.
    for (int i = 0; i < 384; ++i) SetBit(s.data(), 50 + 390 * f + i, BitOf(frames.back().data(), i));
  }
  // Six blocks (1728 bits) cover the last frame, which ends at bit 1214.
  for (int b = 0; b < 6; ++b) RecordBlock(s, 288 * b);
  ASSERT_EQ(store.packets.size(), 3u);
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 48; ++i)
      EXPECT_EQ(store.packets[static_cast<size_t>(f)][static_cast<size_t>(i)],
                static_cast<unsigned char>(frames[static_cast<size_t>(f)][i / 4] >> (24 - 8 * (i % 4))));
  // Other patterns assemble nothing.
  for (int p = 1; p < 4; ++p) {
    demod.SetPattern(p);
    for (int b = 0; b < 6; ++b) RecordBlock(s, 288 * b);
  }
  EXPECT_EQ(store.packets.size(), 3u);
}

TEST_F(AribFixture, AfterStopACallEndsAtTheFirstLowFrameOrThroughTheBlockCheck) {
  nxdn.usePacketStorageInterface(&store);
  nxdn.SetPattern(0);
  nxdn.startRecord(10.0);
  // Cleared so the Offer below opens the call.
  nxdn.recorder.waiting_first_fs = false;
  const std::vector<uint32_t> frame(12, 0);
  nxdn.recorder.Offer(frame.data(), 48, -30.0f);
  ASSERT_TRUE(nxdn.recorder.inVoiceRecordCall);
  nxdn.stopRecord();
  // After stopRecord, a -60 frame ends the NXDN call at once.
  nxdn.recorder.Offer(frame.data(), 48, -60.0f);
  EXPECT_FALSE(nxdn.recorder.inVoiceRecordCall);
  EXPECT_EQ(store.stopped, 1);

  demod.usePacketStorageInterface(&store);
  demod.startRecord(10.0);
  demod.recorder.Offer(frame.data(), 48, -30.0f);
  demod.stopRecord();
  demod.power = -60.0f;
  // The clock starts at 100 s, so at 101 s, one second after the frame, the call is still open.
  g_now = {101, 0};
  demod.recorder.CheckTimeout(demod.power, 0);
  EXPECT_TRUE(demod.recorder.inVoiceRecordCall);
  // At 102 s CheckTimeout ends it; the count of 2 includes the NXDN stop above, since both use the
  // same store.
  g_now = {102, 0};
  demod.recorder.CheckTimeout(demod.power, 0);
  EXPECT_FALSE(demod.recorder.inVoiceRecordCall);
  EXPECT_EQ(store.stopped, 2);
}

TEST_F(AribFixture, RenderedPn15ReadsZero) {
  platform::Fsk4Signal sig;
  sig.symbol_rate = 2400;
  sig.units_per_hz = 166.6;
  sig.deviation_hz = 945;
  sig.timing_phase = 0.3;
  demod.units_per_hz = 166.6f;
  demod.SetPattern(3);
  // 32767 is the PN15 period; sent wraps on it, so the sequence repeats seamlessly.
  const auto pn = Pn15(32767 * 2);
  int64_t sent = 0;
  platform::Fsk4Renderer r(sig, [&] {
    uint32_t d = 0;
    // Two bits per symbol, the earlier bit becoming the high bit of the dibit.
    for (int k = 0; k < 2; ++k, ++sent) d = d << 1 | BitOf(pn.data(), static_cast<int>(sent % 32767));
    return platform::DibitLevel(d);
  });
  DemodStreamBuffers stream(params_.input_samples_per_block, params_.samples_per_block);
  std::mutex lock;
  std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
  std::vector<float> last;
  for (int b = 0; b < 60; ++b) {
    r.Render(buf.data());
    RunFrequencyBuffer(demod, kProtocolAribT98, buf.data(), stream, lock, [&](int) {
      const RunningStats st = demod.stat(kStatBer).Snapshot();
      // Takes the newest reading in the ring, the one just before writeIndex.
      last.push_back(st.readings[(st.writeIndex + st.length - 1) % st.length]);
    });
  }
  ASSERT_GT(last.size(), 40u);
  // Only the last 20 blocks are checked, after the loop has settled.
  for (size_t i = last.size() - 20; i < last.size(); ++i) EXPECT_EQ(last[i], 0.0f) << i;
}

}  // namespace

// The transmitter's stored frames (pattern 0) rendered at timing phases a
// fiftieth of a symbol apart, against the receiver's pattern 0: once settled,
// every block decides without a bit error. A timing estimate near the middle
// of two samples used to hold the loop there, picking each sample in turn,
// and one symbol in every second block was decided wrong (0.347 %).
TEST_F(AribFixture, StoredFramesDecideWithoutErrorsAtEveryTimingPhase) {
  const uint32_t* image = ARIBT98_MOD::StoredImage(0);
  for (int step = 0; step < 50; ++step) {
    // Fifty phases from 0.00 to 0.98 in steps of 0.02 symbol.
    const double phase = step / 50.0;
    SCOPED_TRACE(testing::Message() << "timing phase " << phase);
    ARIBT98_DEMOD d(&params_);
    d.SetPattern(0);
    // Measures against the 1536-bit stored image, the same image the renderer loops over.
    d.SetPatternReference(image, nullptr, 1536, 0);
    platform::Fsk4Signal sig;
    sig.symbol_rate = 2400;
    sig.units_per_hz = 166.6;
    sig.deviation_hz = 945;
    sig.timing_phase = phase;
    int64_t sent = 0;
    platform::Fsk4Renderer r(sig, [&] {
      uint32_t bits = 0;
      for (int k = 0; k < 2; ++k, ++sent) bits = bits << 1 | BitOf(image, static_cast<int>(sent % 1536));
      return platform::DibitLevel(bits);
    });
    DemodStreamBuffers stream(params_.input_samples_per_block, params_.samples_per_block);
    std::mutex lock;
    std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
    int blocks = 0, errored = 0;
    for (int b = 0; b < 200; ++b) {
      r.Render(buf.data());
      RunFrequencyBuffer(d, kProtocolAribT98, buf.data(), stream, lock, [&](int) {
        // The first 100 blocks are left for settling; each later block with a nonzero rate counts
        // as errored.
        if (++blocks > 100) errored += LastBer(d) != 0.0f;
      });
    }
    // Makes sure enough blocks came through for the 100-block wait to leave a real sample.
    ASSERT_GT(blocks, 150);
    EXPECT_EQ(errored, 0) << "of " << blocks - 100 << " blocks";
  }
}
