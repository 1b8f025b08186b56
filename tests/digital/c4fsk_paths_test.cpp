// The receive front end's processing: PTC burst assembly, the frequency and
// magnitude paths with their display cadences, the status block with its
// limit flags and send rule, and the all-values texts.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "digital/rx/c4fsk_status.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sleeper.h"
#include "rf/demod.h"
#include "rf/demod_neighbours.h"
#include "digital/rx_fixture.h"
#include "tests/dsp/vector_levels.h"
#include "tests/framework/log_capture.h"

namespace {

using c4fsk::BurstState;

// ---- Burst assembly (no hardware) ----

constexpr int64_t kT = 10000000;  // default threshold: T/10 = 1e6
// Amplitudes (I = Q = a) of pairs with p = 2a^2: high >= T, mid in [T/10, T), low < 4999.
constexpr int32_t kHigh = 3000;  // p = 1.8e7
constexpr int32_t kMid = 1000;   // p = 2e6
constexpr int32_t kLow = 10;     // p = 200

struct Run {
  int32_t amplitude;
  int pairs;
};

std::vector<int32_t> Block(std::initializer_list<Run> runs, int pairs = c4fsk::BurstReader::kBlockWords / 2) {
  std::vector<int32_t> b(static_cast<size_t>(2 * pairs), kLow);
  int at = 0;
  for (const Run& r : runs)
    for (int i = 0; i < r.pairs && at < pairs; ++i, ++at) {
      b[static_cast<size_t>(2 * at)] = r.amplitude + (at & 1);  // odd I shows the shift
      b[static_cast<size_t>(2 * at + 1)] = -r.amplitude;
    }
  return b;
}

TEST(C4fskBurst, MinimumLengthsFollowRateAndBerState) {
  EXPECT_EQ(c4fsk::MinimumBurstWords(8000, 4, 0), 270);
  EXPECT_EQ(c4fsk::MinimumBurstWords(16000, 4, 0), 542);
  EXPECT_EQ(c4fsk::MinimumBurstWords(8000, 4, 1), 2528);
  EXPECT_EQ(c4fsk::MinimumBurstWords(16000, 4, 1), 2528);
}

TEST(C4fskBurst, AssemblyTable) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> blocks;
    bool armed;  // wentHigh 0 at the start
    int minimum;
    int want;  // stored words of the burst that ends (0: none)
  };
  const Case cases[] = {
      {"a long burst is cut at 1344 pairs", {Block({{kLow, 5}, {kHigh, 1450}})}, true, 270, 2688},
      {"an ordinary burst ends at the first low pair", {Block({{kLow, 5}, {kHigh, 300}})}, true, 270, 600},
      {"a dip below the threshold within a burst is kept", {Block({{kLow, 3}, {kHigh, 100}, {kMid, 20}, {kHigh, 50}})},
       true, 270, 340},
      {"a burst high when armed fresh waits for a low first",
       {Block({{kHigh, 200}, {kMid, 10}, {kLow, 4}, {kHigh, 400}})}, false, 270, 800},
      {"a fresh start that never falls low finds nothing", {Block({{kHigh, 1504}})}, false, 270, 0},
      {"too short for the rate", {Block({{kLow, 2}, {kHigh, 134}})}, true, 270, 0},
      {"just long enough for the rate", {Block({{kLow, 2}, {kHigh, 135}})}, true, 270, 270},
      {"BER state: 1263 pairs are too short", {Block({{kLow, 2}, {kHigh, 1263}})}, true, 2528, 0},
      {"BER state: 1264 pairs are kept", {Block({{kLow, 2}, {kHigh, 1264}})}, true, 2528, 2528},
      {"a burst continues into the next block",
       {Block({{kLow, 1404}, {kHigh, 100}}), Block({{kHigh, 200}})}, true, 270, 600},
  };
  for (const Case& c : cases) {
    BurstState s;
    s.threshold = kT;
    if (c.armed) s.wentHigh = 0;
    std::vector<int64_t> burst(2 * c4fsk::kPtcBurstPairs, 0);
    int got = 0;
    for (const auto& b : c.blocks)
      got = c4fsk::CollectBurst(s, b.data(), static_cast<int>(b.size() / 2), burst.data(), {c.minimum});
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(s.haveFullBurst, c.want > 0 ? 1 : 0) << c.what;
    EXPECT_EQ(s.storedWords, 0) << c.what;
    if (c.want > 0) {
      EXPECT_EQ(s.firstLow, 1) << c.what;
      EXPECT_EQ(s.wentHigh, 1) << c.what;
      // I >> 1 and Q >> 1 of the stored pairs (the odd I rounds down).
      EXPECT_TRUE(burst[0] == kHigh / 2 || burst[0] == (kHigh + 1) >> 1) << c.what;
      EXPECT_EQ(burst[1], -kHigh / 2) << c.what;
    }
  }
}

TEST(C4fskBurst, AfterABurstTheNextWaitsForALowAndIsFound) {
  BurstState s;
  s.wentHigh = 0;
  std::vector<int64_t> burst(2 * c4fsk::kPtcBurstPairs, 0);
  const auto first = Block({{kLow, 2}, {kHigh, 1400}});  // ends at the cap while still high
  EXPECT_EQ(c4fsk::CollectBurst(s, first.data(), 1504, burst.data(), {270}), 2688);
  s.haveFullBurst = 0;
  // The rest of that burst is passed over; the next one after a low is taken.
  const auto next = Block({{kHigh, 50}, {kLow, 10}, {kHigh, 200}});
  EXPECT_EQ(c4fsk::CollectBurst(s, next.data(), 1504, burst.data(), {270}), 400);
}

// The assembly word for word against its pair-by-pair definition, on blocks
// of random runs (high, between the thresholds, at the end power, low) and
// from random states: every stored word, the count and the state agree, at
// every vector level this processor has.
TEST(C4fskBurst, AssemblyMatchesItsDefinitionWordForWord) {
  constexpr int kLimit = 2 * c4fsk::kPtcBurstPairs - 1;
  auto reference = [&](BurstState& s, const std::vector<int32_t>& b, std::vector<int64_t>& burst, int minimum) {
    const int pairs = static_cast<int>(b.size() / 2);
    auto power = [&](int i) { return int64_t{b[2 * i]} * b[2 * i] + int64_t{b[2 * i + 1]} * b[2 * i + 1]; };
    int i = 0;
    while (s.firstLow == 1 && i < pairs) {
      if (s.wentHigh == 1) {
        if (power(i) < s.threshold / 10) s.wentHigh = 0;
      } else if (power(i) >= s.threshold) {
        s.firstLow = 0;
        break;
      }
      ++i;
    }
    if (s.firstLow != 0) return 0;
    for (; i < pairs; ++i) {
      if (power(i) > 4999 && s.storedWords <= kLimit - 1) {
        burst[s.storedWords] = int64_t{b[2 * i]} >> 1;
        burst[s.storedWords + 1] = int64_t{b[2 * i + 1]} >> 1;
        s.storedWords += 2;
      }
      if (s.storedWords > kLimit || power(i) <= 4999) {
        s.wentHigh = 1;
        s.haveFullBurst = 1;
        const int n = s.storedWords;
        s.storedWords = 0;
        s.firstLow = 1;
        if (n < minimum) s.haveFullBurst = 0;
        return n < minimum ? 0 : n;
      }
    }
    return 0;
  };
  vector_levels::AtEveryLevel([&] {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 300; ++trial) {
      // Runs of one kind; some long enough for whole groups, some a pair or two.
      std::vector<int32_t> b;
      const int pairs = trial % 3 == 0 ? 1504 : 1 + static_cast<int>(rng() % 1504);
      while (static_cast<int>(b.size()) < 2 * pairs) {
        const int kind = static_cast<int>(rng() % 10);
        const int run = kind < 6 ? 1 + static_cast<int>(rng() % 300) : 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < run && static_cast<int>(b.size()) < 2 * pairs; ++k) {
          const int32_t a = kind < 6 ? 3000 + static_cast<int32_t>(rng() % 5000) : kind < 8 ? 1000 : kind == 8 ? 49 : 0;
          b.push_back(rng() % 2 ? a : -a - 1);
          b.push_back(rng() % 2 ? a : -a);
        }
      }
      BurstState got;
      got.threshold = kT;
      got.wentHigh = static_cast<int>(rng() % 2);
      got.firstLow = trial % 4 == 0 ? 0 : 1;
      got.storedWords = got.firstLow == 0 ? 2 * static_cast<int>(rng() % c4fsk::kPtcBurstPairs) : 0;
      BurstState want = got;
      std::vector<int64_t> burstGot(2 * c4fsk::kPtcBurstPairs, -7), burstWant = burstGot;
      const int minimum = trial % 2 == 0 ? 270 : 2528;
      const int n = c4fsk::CollectBurst(got, b.data(), pairs, burstGot.data(), {minimum});
      ASSERT_EQ(n, reference(want, b, burstWant, minimum)) << "trial " << trial;
      ASSERT_EQ(burstGot, burstWant) << "trial " << trial;
      ASSERT_EQ(got.storedWords, want.storedWords) << "trial " << trial;
      ASSERT_EQ(got.firstLow, want.firstLow) << "trial " << trial;
      ASSERT_EQ(got.wentHigh, want.wentHigh) << "trial " << trial;
      ASSERT_EQ(got.haveFullBurst, want.haveFullBurst) << "trial " << trial;
    }
  });
}

// A continuous signal in the bit error rate state (frames of 1280 pairs, two
// pairs a decided bit): with no fall to start at, a frame of signal arms the
// start; later bursts begin at the frame timing, counted over the blocks the
// reader passed by. Each pair's I tells its place in the stream.
TEST(C4fskBurst, ContinuousSignalIsCutAtItsFrameTiming) {
  const c4fsk::BurstLimits ber{2528, 1280, 2};
  auto block = [](int64_t from) {
    std::vector<int32_t> b(2 * 1504);
    for (int i = 0; i < 1504; ++i) {
      b[static_cast<size_t>(2 * i)] = static_cast<int32_t>(2 * (5000 + from + i));
      b[static_cast<size_t>(2 * i + 1)] = 3000;
    }
    return b;
  };
  BurstState s;
  s.threshold = kT;
  std::vector<int64_t> burst(2 * c4fsk::kPtcBurstPairs, 0);
  EXPECT_EQ(c4fsk::CollectBurst(s, block(0).data(), 1504, burst.data(), ber), 0);
  ASSERT_EQ(c4fsk::CollectBurst(s, block(1504).data(), 1504, burst.data(), ber), 2688);
  EXPECT_EQ(s.burstStart, 1280);
  EXPECT_EQ(burst[0], 5000 + 1280);
  EXPECT_EQ(s.endedAtLimit, 1);
  // The sync word 14 bits late: the next frame starts 28 pairs later; two
  // blocks go by unread, so three frames on.
  c4fsk::FollowFrameTiming(s, ber, c4fsk::kSyncTargetBit + 14);
  EXPECT_EQ(s.frameStart, 1280 + 1280 + 28);
  s.haveFullBurst = 0;
  s.nextPair += 2 * 1504;
  const int64_t at = 1280 + 1280 + 28 + 3 * 1280;
  EXPECT_EQ(c4fsk::CollectBurst(s, block(6016).data(), 1504, burst.data(), ber), 0);
  ASSERT_EQ(c4fsk::CollectBurst(s, block(7520).data(), 1504, burst.data(), ber), 2688);
  EXPECT_EQ(s.burstStart, at);
  EXPECT_EQ(burst[0], 5000 + at);
  EXPECT_EQ(burst[2 * 1343], 5000 + at + 1343);
}

TEST(C4fskBurst, FrameTimingAfterABurst) {
  const c4fsk::BurstLimits ber{2528, 1280, 2};
  struct Case {
    const char* what;
    c4fsk::BurstLimits limits;
    uint8_t endedAtLimit;
    int syncBit;
    int64_t want;
  };
  const Case cases[] = {
      {"sync word where it is wanted", ber, 1, c4fsk::kSyncTargetBit, 1000 + 1280},
      {"sync word early", ber, 1, 0, 1000 + 1280 - 2 * c4fsk::kSyncTargetBit},
      {"no sync word: the next burst looks further on", ber, 1, -1, 1000 + 1280 + 2 * c4fsk::kSyncSearchStepBits},
      {"not demodulated: the same place in the next frame", ber, 1, c4fsk::kSyncUnknown, 1000 + 1280},
      {"a burst that fell (keyed) leaves no timing", ber, 0, c4fsk::kSyncTargetBit, -1},
      {"burst mode leaves no timing", c4fsk::BurstLimits{542, 0, 0}, 1, c4fsk::kSyncTargetBit, -1},
  };
  for (const Case& c : cases) {
    BurstState s;
    s.burstStart = 1000;
    s.endedAtLimit = c.endedAtLimit;
    c4fsk::FollowFrameTiming(s, c.limits, c.syncBit);
    EXPECT_EQ(s.frameStart, c.want) << c.what;
  }
}

TEST(C4fskBurst, SyncSearchOverTheDecidedBits) {
  struct Case {
    int at;     // first bit of the sync word, -1 none
    int bits;   // searched
    int want;
  };
  for (const Case& c : {Case{0, 672, 0}, Case{301, 672, 301}, Case{660, 672, 660}, Case{660, 671, -1},
                        Case{-1, 672, -1}}) {
    std::vector<uint32_t> w(21, 0x0);
    if (c.at >= 0)
      for (int i = 0; i < 12; ++i)
        if ((0xF33u >> (11 - i)) & 1u) w[static_cast<size_t>((c.at + i) / 32)] |= 1u << (31 - (c.at + i) % 32);
    EXPECT_EQ(c4fsk::FindSyncBit(w.data(), c.bits), c.want) << c.at << " in " << c.bits;
  }
}

// ---- Limit flags and cadences (no hardware) ----

TEST(C4fskStatus, LimitFlags) {
  const DemodLimit on{10.0f, -5.0f, 1};
  const DemodLimit off{10.0f, -5.0f, 0};
  const std::pair<float, uint32_t> rows[] = {{-6.0f, 'U'}, {11.0f, 'O'}, {0.0f, 'P'}, {10.0f, 'P'}, {-5.0f, 'P'}};
  for (const auto& r : rows) EXPECT_EQ(c4fsk::LimitFlag(r.first, on), r.second) << r.first;
  EXPECT_EQ(c4fsk::LimitFlag(-100.0f, off), uint32_t{' '});
  EXPECT_FALSE(c4fsk::Due(10, 0, 10));
  EXPECT_FALSE(c4fsk::Due(0, 0, 0));
  EXPECT_TRUE(c4fsk::Due(50, 40, 10));
  EXPECT_EQ(c4fsk::LevelDb(0, -90.309f), c4fsk::kLowestLevelDb);
  EXPECT_NEAR(c4fsk::LevelDb(1000, -90.309f), -30.309f, 1e-4);
}

TEST(C4fskStatus, SlotCodes) {
  EXPECT_EQ(c4fsk::SlotCodeFor(0x00010001u), 2);
  EXPECT_EQ(c4fsk::SlotCodeFor(0x00000001u), 0);
  EXPECT_EQ(c4fsk::SlotCodeFor(0x00010000u), 1);
  EXPECT_EQ(c4fsk::SlotCodeFor(0u), 3);
}

// ---- On the front end ----

using rectest::Call;

// The values of an array message (the words before its closing word).
std::vector<uint32_t> Payload(const Call& c) {
  EXPECT_FALSE(c.words.empty());
  if (c.words.empty()) return {};
  EXPECT_EQ(c.words.back(), 0u);  // the message's closing word
  return std::vector<uint32_t>(c.words.begin(), c.words.end() - 1);
}
std::vector<std::vector<uint32_t>> Payloads(const std::vector<Call>& calls) {
  std::vector<std::vector<uint32_t>> out;
  for (const Call& c : calls) out.push_back(Payload(c));
  return out;
}

class Paths : public rxtest::RxTest {
 protected:
  void SetUp() override {
    RxTest::SetUp();
    if (HasFatalFailure()) return;
    fe = std::make_unique<C4FSK_INTERFACE>();
  }
  void TearDown() override {
    fe.reset();
    RxTest::TearDown();
  }
  // A pool buffer: header word, then samples of a slow ramp.
  std::vector<int> Buffer(DIGITAL_DEMOD* d, int seed) {
    std::vector<int> b(static_cast<size_t>(d->input_samples_per_block) + 1, 0);
    for (size_t i = 1; i < b.size(); ++i) b[i] = static_cast<int>(((i * 37 + static_cast<size_t>(seed)) % 200)) * 40 - 4000;
    return b;
  }
  std::unique_ptr<C4FSK_INTERFACE> fe;
};

// Feeds buffers until the frequency block counter reaches `blocks`; returns,
// for each display code, the counter values at which a message went out.
struct Sent {
  std::vector<uint32_t> constellation, histogram, eye;
  std::vector<size_t> constellationWords;
  std::vector<int> codes;
};

TEST_F(Paths, FrequencyDisplaysFollowTheirIntervals) {
  fe->SetDemodState(kProtocolP25, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  ASSERT_EQ(d, static_cast<DIGITAL_DEMOD*>(P25Demod));
  ASSERT_EQ(d->display_period[0], 40);
  ASSERT_EQ(d->display_period[3], 40);
  c4fsk::FrequencyPath path;
  Sent sent;
  for (int seed = 0; d->demod_freq_burst_counter.load() < 100; ++seed) {
    const uint32_t before = d->demod_freq_burst_counter.load();
    const size_t mark = PeerMark();
    const auto b = Buffer(d, seed);
    path.Process(fe.get(), d, kProtocolP25, b.data());
    const uint32_t after = d->demod_freq_burst_counter.load();
    for (const auto& w : Payloads(PeerCalls(c4fsk::RX_CONSTELLATION, mark))) {
      sent.constellation.push_back(after);
      sent.constellationWords.push_back(w.size());
      sent.codes.push_back(w.empty() ? -1 : static_cast<int>(w[0]));
    }
    for (const auto& w : Payloads(PeerCalls(c4fsk::RX_HISTOGRAM, mark))) {
      EXPECT_EQ(w.size(), 600u);
      sent.histogram.push_back(after);
    }
    for (const auto& w : Payloads(PeerCalls(c4fsk::RX_EYE, mark))) {
      EXPECT_EQ(w.size(), 576u);
      sent.eye.push_back(after);
    }
    // Each message went out in a pass whose blocks covered its block number.
    for (uint32_t due : {10u, 50u, 90u})
      if (before <= due && due < after) {
        EXPECT_TRUE(!sent.constellation.empty() && sent.constellation.back() == after) << due;
      }
    ASSERT_LT(seed, 1000);
  }
  EXPECT_EQ(sent.constellation.size(), 3u);
  EXPECT_EQ(sent.histogram, sent.constellation);
  EXPECT_EQ(sent.eye.size(), 2u);  // blocks 20 and 60
  for (size_t w : sent.constellationWords) EXPECT_EQ(w, 145u);
  for (int code : sent.codes) EXPECT_EQ(code, 2);

  // Interval 0: that display is off.
  const size_t mark = PeerMark();
  d->display_period[0] = 0;
  d->display_period[3] = 0;
  for (int seed = 0; seed < 80; ++seed) {
    const auto b = Buffer(d, seed);
    path.Process(fe.get(), d, kProtocolP25, b.data());
  }
  EXPECT_TRUE(PeerCalls(c4fsk::RX_CONSTELLATION, mark).empty());
  EXPECT_TRUE(PeerCalls(c4fsk::RX_EYE, mark).empty());
}

TEST_F(Paths, DmrWithoutActiveSlotsStillSendsCode3AndTheHistogram) {
  fe->SetDemodState(kProtocolDmr, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  ASSERT_EQ(d, static_cast<DIGITAL_DEMOD*>(DMRDemod));
  c4fsk::FrequencyPath path;
  const size_t mark = PeerMark();
  for (int seed = 0; d->demod_freq_burst_counter.load() < 12; ++seed) {
    const auto b = Buffer(d, seed);
    DMRDemod->detect_slot0 = 0;
    DMRDemod->detect_slot1 = 0;
    path.Process(fe.get(), d, kProtocolDmr, b.data());
    ASSERT_LT(seed, 100);
  }
  const auto records = Payloads(PeerCalls(c4fsk::RX_CONSTELLATION, mark));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 289u);
  EXPECT_EQ(records[0][0], 3u);
  EXPECT_EQ(PeerCalls(c4fsk::RX_HISTOGRAM, mark).size(), 1u);
}

TEST_F(Paths, MagnitudeRampAndDmrSlotPowers) {
  fe->SetDemodState(kProtocolP25, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  c4fsk::MagnitudePath path;
  size_t mark = PeerMark();
  for (int seed = 0; d->demod_mag_burst_counter.load() < 81; ++seed) {
    const auto b = Buffer(d, seed);
    path.Process(fe.get(), d, kProtocolP25, b.data());
    ASSERT_LT(seed, 1000);
  }
  auto ramps = Payloads(PeerCalls(c4fsk::RX_POWER_RAMP, mark));
  ASSERT_EQ(ramps.size(), 3u);  // blocks 0, 40, 80
  EXPECT_EQ(ramps[0].size(), 290u);
  EXPECT_EQ(ramps[0][0], 0u);
  EXPECT_EQ(fe->StatusFloat(c4fsk::kStPower), d->power);

  fe->SetDemodState(kProtocolDmr, 1);
  d = fe->CurrentDemod();
  mark = PeerMark();
  c4fsk::MagnitudePath dmr;
  // No active slot: both slot powers and the power read -70.
  for (int seed = 0; d->demod_mag_burst_counter.load() < 2; ++seed) {
    const auto b = Buffer(d, seed);
    DMRDemod->detect_slot0 = 0;
    DMRDemod->detect_slot1 = 0;
    dmr.Process(fe.get(), d, kProtocolDmr, b.data());
    ASSERT_LT(seed, 100);
  }
  EXPECT_EQ(fe->StatusFloat(c4fsk::kStDmrSlotPowerHigh), -70.0f);
  EXPECT_EQ(fe->StatusFloat(c4fsk::kStDmrSlotPowerLow), -70.0f);
  ramps = Payloads(PeerCalls(c4fsk::RX_POWER_RAMP, mark));
  ASSERT_EQ(ramps.size(), 1u);
  EXPECT_EQ(ramps[0].size(), 146u);
  EXPECT_EQ(ramps[0][0], 3u);
  // Slot 2 only: word 23 the larger of the two power averages, 25 the smaller.
  DMRDemod->detect_slot1 = 1;
  d->stat(kStatPwr).Reset(1);
  d->stat(kStatPwr2).Reset(1);
  const auto b = Buffer(d, 7);
  dmr.Process(fe.get(), d, kProtocolDmr, b.data());
  const float m1 = d->stat(kStatPwr).Mean(), m2 = d->stat(kStatPwr2).Mean();
  EXPECT_EQ(fe->StatusFloat(c4fsk::kStDmrSlotPowerHigh), std::max(m1, m2));
  EXPECT_EQ(fe->StatusFloat(c4fsk::kStDmrSlotPowerLow), std::min(m1, m2));
  EXPECT_EQ(dmr.LastSlotCode(), 1);
}

TEST_F(Paths, StatusBlockLimitFlagsValidAndSendRule) {
  fe->SetDemodState(kProtocolP25, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  d->limits[0].Set(100.0f, -100.0f, 1);  // word 1 frequency error: below
  d->limits[1].Set(5.0f, 0.0f, 1);       // word 8 fidelity: above
  d->limits[3].Set(0.0f, -50.0f, 1);     // word 6 power: inside
  d->limits[2].Set(1.0f, 0.0f, 0);       // word 14 deviation: disabled
  d->stat(kStatFreqErr).Reset(1);
  d->stat(kStatFreqErr).Add(-150.0f);
  d->evm = 7.5f;
  d->power = -20.0f;
  d->deviation = 1800.0f;
  d->display_period[4] = 10;
  d->demod_freq_burst_counter = 20;
  size_t mark = PeerMark();
  UpdateDiagnostics(fe.get());
  auto sent = Payloads(PeerCalls(c4fsk::RX_STATUS, mark));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 73u);
  EXPECT_EQ(sent[0][c4fsk::kStValid], 1u);
  EXPECT_EQ(sent[0][2], uint32_t{'U'});
  EXPECT_EQ(sent[0][9], uint32_t{'O'});
  EXPECT_EQ(sent[0][11], uint32_t{'O'});
  EXPECT_EQ(sent[0][7], uint32_t{'P'});
  EXPECT_EQ(sent[0][15], uint32_t{' '});
  EXPECT_EQ(sent[0][1], rectest::Bits(-150.0f));
  EXPECT_EQ(sent[0][10], rectest::Bits(7.5f));

  // Off the status cadence a valid block stays home; an invalid one goes out.
  d->demod_freq_burst_counter = 21;
  mark = PeerMark();
  UpdateDiagnostics(fe.get());
  EXPECT_TRUE(PeerCalls(c4fsk::RX_STATUS, mark).empty());
  d->evm = 30.0f;
  UpdateDiagnostics(fe.get());
  sent = Payloads(PeerCalls(c4fsk::RX_STATUS, mark));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][c4fsk::kStValid], 0u);
  // A counter of 5 or less is never on the cadence.
  d->evm = 1.0f;
  d->display_period[4] = 5;
  d->demod_freq_burst_counter = 5;
  mark = PeerMark();
  UpdateDiagnostics(fe.get());
  EXPECT_TRUE(PeerCalls(c4fsk::RX_STATUS, mark).empty());
}

TEST_F(Paths, AllValuesTexts) {
  char out[512];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(GetAllValP25(3, out, sizeof out), 1);
  EXPECT_STREQ(out, "");

  fe->SetDemodState(kProtocolP25, 1);
  P25Demod->stat(kStatFreqErr).Reset(2);
  P25Demod->stat(kStatFreqErr).Add(10.0f);
  P25Demod->stat(kStatFreqErr).Add(30.0f);
  P25Demod->stored_nac = 0x293;
  P25Demod->lc_talk_group = 0xABC;
  P25Demod->lc_kid = 7;
  ASSERT_EQ(GetAllValP25(0, out, sizeof out), 0);
  std::string text(out);
  EXPECT_EQ(text.rfind("2.000000E+01,", 0), 0u) << text;
  // Eight common fields, then the nine P25 fields (talk group fifth, key id last).
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t at; (at = text.find(',', from)) != std::string::npos; from = at + 1) fields.push_back(text.substr(from, at - from));
  fields.push_back(text.substr(from));
  ASSERT_EQ(fields.size(), 17u) << text;
  EXPECT_EQ(fields[7], "293");
  EXPECT_EQ(fields[12], "ABC");
  EXPECT_EQ(fields[16], "7");
  ASSERT_EQ(GetAllValP25(1, out, sizeof out), 0);
  EXPECT_EQ(std::string(out).rfind("3.000000E+01,", 0), 0u) << out;
  ASSERT_EQ(GetAllValP25(2, out, sizeof out), 0);
  EXPECT_EQ(std::string(out).rfind("1.000000E+01,", 0), 0u) << out;

  // The text is bounded by the caller's size.
  char small[20];
  ASSERT_EQ(GetAllValP25(0, small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  char dmr[512];
  ASSERT_EQ(GetAllValDmr(0, dmr, sizeof dmr), 0);
  char nxdn[512];
  ASSERT_EQ(GetAllValNxdn(0, nxdn, sizeof nxdn), 0);
  EXPECT_NE(std::string(nxdn).find(",12C0,"), std::string::npos) << nxdn;  // rate 4800
}

// ---- The FIFO reader on the simulated FIFO 3 ----

constexpr uint32_t kFifo3Port = 0x2920001Cu;

// FIFO words of (I, Q) pairs as the converter delivers them (the read shifts right by 2).
std::vector<uint32_t> FifoWords(std::initializer_list<Run> runs, int pairs) {
  const auto block = Block(runs, pairs);
  std::vector<uint32_t> w(block.size());
  for (size_t i = 0; i < block.size(); ++i) w[i] = static_cast<uint32_t>(block[i] * 4);
  return w;
}

TEST_F(Paths, ReaderWaitsOutStartUpThenAssemblesABurst) {
  fe->SetPtcRate(8000);
  fe->SetDemodState(kProtocolPtc, 1);
  ASSERT_TRUE(fe->PtcRunning());
  // FIFO 3 interrupts, also after the capture service's acknowledgements.
  TDM_FIFO_READ_DEF::AckIrqAll();
  ASSERT_EQ(FpgaRead(0x29200004u) >> 24 & 0x1Du, 0x1Du);
  const auto data = FifoWords({{kLow, 100}, {kHigh, 600}}, 4096);
  fpga->PushFifo(kFifo3Port, data.data(), data.size());
  const size_t level = fpga->FifoLevel(kFifo3Port);
  ASSERT_GE(level, 6016u);
  c4fsk::BurstReader reader;
  for (int i = 0; i < 401; ++i) reader.Pass(fe.get());
  EXPECT_EQ(fpga->FifoLevel(kFifo3Port), level);
  EXPECT_EQ(fe->startupCount, 401);
  const uint32_t counter = PTCDemod->demod_iq_burst_counter;
  reader.Pass(fe.get());
  // One block with the burst, then the block read right after the pick.
  EXPECT_EQ(fpga->FifoLevel(kFifo3Port), level - 6016u);
  // The burst handed on: 600 pairs halved, nothing after them.
  EXPECT_EQ(PTCDemod->iq_fifo_buffer, fe->FifoBlock());
  EXPECT_EQ(fe->PtcBurst()[2 * 599 + 1], -kHigh / 2);
  EXPECT_EQ(fe->PtcBurst()[2 * 600 + 1], 0);
  EXPECT_EQ(PTCDemod->demod_iq_burst_counter, counter + 1);
  EXPECT_EQ(fe->Burst().haveFullBurst, 0);
  EXPECT_EQ(reader.NoBurstCount(), 0);
}

// Counted blocks are those at counter 17, 18, 19 of every 20: at 8000
// symbols/s the 13th (block 97) resets, at other rates the 25th (block 177).
TEST_F(Paths, ReaderWithoutBurstsSendsAnEmptyConstellationAndResets) {
  const std::pair<int, int> rows[] = {{8000, 97}, {16000, 177}};
  for (const auto& [rate, resetAt] : rows) {
    SCOPED_TRACE(rate);
    fe->SetPtcRate(rate);
    fe->SetDemodState(kProtocolPtc, 1);
    fe->startupCount = 1000;
    PTCDemod->constellation_message.fill(5);
    const auto quiet = FifoWords({{kLow, 1504}}, 2048);
    fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());
    fe->ServeBurstReset();
    const size_t mark = PeerMark();
    c4fsk::BurstReader reader;
    PTCDemod->demod_iq_burst_counter = 0;
    int passes = 0;
    int most = 0;
    // The converter keeps feeding while the reader waits, as on the bench:
    // a pass that finds FIFO 3's status not yet raised (the capture
    // service's interrupt task acknowledges the same register) and restarts
    // the FIFO, which empties it, must see it fill again.
    std::atomic<bool> feeding{true};
    std::thread converter([&] {
      while (feeding.load()) {
        if (fpga->FifoLevel(kFifo3Port) == 0) fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (; passes < 200; ++passes) {
      reader.Pass(fe.get());
      fpga->PushFifo(kFifo3Port, quiet.data(), 3008);
      if (passes % 20 >= 17) {
        EXPECT_EQ(fe->StatusWord(c4fsk::kStValid), 0u) << passes;
      }
      most = std::max(most, reader.NoBurstCount());
      if (most > 0 && reader.NoBurstCount() == 0) break;
    }
    feeding.store(false);
    converter.join();
    EXPECT_EQ(passes, resetAt);
    EXPECT_EQ(most, rate == 8000 ? 12 : 24);
    const auto sent = Payloads(PeerCalls(c4fsk::RX_CONSTELLATION, mark));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), static_cast<size_t>(2 * PTCDemod->constellation_symbols));
    for (uint32_t w : sent[0]) ASSERT_EQ(w, 0u);
    EXPECT_EQ(reader.NoBurstCount(), 0);
    // resetFifo ran: the burst assembly is asked to start again.
    EXPECT_TRUE(fe->ServeBurstReset());
    fe->SetDemodState(kProtocolPtc, 0);
    while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
  }
}

// In the bit error rate state a continuous signal's bursts come at its frame
// timing, most passes reading a block before the next one is due: such a
// block at a counted place neither clears valid nor counts as one without a
// burst; once the timing is gone it does both.
TEST_F(Paths, ReaderBlockBeforeAFrameTimedBurstIsNotMissingOne) {
  fe->SetPtcRate(16000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  PTCDemod->ptc_ber_state = 1;
  TDM_FIFO_READ_DEF::AckIrqAll();
  const auto quiet = FifoWords({{kLow, 4096}}, 4096);
  fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());
  c4fsk::BurstReader reader;
  for (int64_t due : {int64_t{1} << 40, int64_t{-1}}) {
    SCOPED_TRACE(due);
    fe->Burst().frameStart = due;
    fe->SetStatusWord(c4fsk::kStValid, 1);
    PTCDemod->demod_iq_burst_counter = 17;
    reader.Pass(fe.get());
    EXPECT_EQ(PTCDemod->demod_iq_burst_counter, 18u);
    EXPECT_EQ(fe->StatusWord(c4fsk::kStValid), due >= 0 ? 1u : 0u);
    EXPECT_EQ(reader.NoBurstCount(), due >= 0 ? 0 : 1);
  }
  fe->SetDemodState(kProtocolPtc, 0);
  while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
}

// A train of keyed bursts (one every five blocks, as the bench sends them):
// a block at a counted place before the next burst is due at the train's
// spacing keeps valid and counts no missing burst; once the burst is overdue
// (more than a block after its latest end), or with no spacing known (one
// burst only, or bursts farther apart than the counting cycle), it clears
// valid and counts.
TEST_F(Paths, ReaderBlockBeforeATrainsNextBurstIsNotMissingOne) {
  fe->SetPtcRate(16000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  TDM_FIFO_READ_DEF::AckIrqAll();
  const auto quiet = FifoWords({{kLow, 4096}}, 4096);
  fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());
  constexpr int64_t kBlock = 1504;
  constexpr int64_t kSpacing = 5 * kBlock;
  struct Case {
    const char* what;
    int64_t spacing;     // between the two bursts taken
    int64_t blockStart;  // of the block read, after the last burst's start
    bool due;
  };
  const Case cases[] = {
      {"a block between the bursts", kSpacing, 3 * kBlock, true},
      {"the block where the next burst begins", kSpacing, kSpacing - 10, true},
      {"the block from the next burst's latest end", kSpacing, kSpacing + c4fsk::kPtcBurstPairs, true},
      {"the next burst overdue", kSpacing, kSpacing + c4fsk::kPtcBurstPairs + 1, false},
      {"bursts a counting cycle apart", 20 * kBlock, 3 * kBlock, true},
      {"bursts farther apart", 20 * kBlock + 1, 3 * kBlock, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c4fsk::BurstReader reader;
    c4fsk::BurstState& s = fe->Burst();
    s.Restart();
    s.burstStart = 100000;
    c4fsk::FollowBurstTrain(s);
    EXPECT_EQ(s.burstSpacing, -1) << "one burst has no spacing";
    s.burstStart += c.spacing;
    c4fsk::FollowBurstTrain(s);
    s.nextPair = s.burstStart + c.blockStart;
    fe->SetStatusWord(c4fsk::kStValid, 1);
    PTCDemod->demod_iq_burst_counter = 17;
    reader.Pass(fe.get());
    EXPECT_EQ(PTCDemod->demod_iq_burst_counter, 18u);
    EXPECT_EQ(fe->StatusWord(c4fsk::kStValid), c.due ? 1u : 0u);
    EXPECT_EQ(reader.NoBurstCount(), c.due ? 0 : 1);
    fpga->PushFifo(kFifo3Port, quiet.data(), 3008);
  }
  fe->SetDemodState(kProtocolPtc, 0);
  while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
}

// The slot-select and interrupt-control writes of one FIFO 3 restart, in order:
// FIFO 3 off, then FIFO 3 on input 48 with FIFOs 0-2 off, then its interrupt on.
void ExpectFifo3Restart(const std::vector<platform::FpgaWriteRecord>& writes, size_t from, const char* what) {
  SCOPED_TRACE(what);
  // Acknowledgements (status bits written) are the capture service's or the reader's.
  std::vector<platform::FpgaWriteRecord> mine;
  for (size_t i = from; i < writes.size(); ++i)
    if (writes[i].address == 0x29200000u || (writes[i].address == 0x29200004u && (writes[i].value & 0x02020202u) == 0))
      mine.push_back(writes[i]);
  ASSERT_GE(mine.size(), 3u);
  EXPECT_EQ(mine[0].address, 0x29200000u);
  EXPECT_EQ(mine[0].value >> 24 & 0x3Fu, 63u);
  EXPECT_EQ(mine[1].address, 0x29200000u);
  EXPECT_EQ(mine[1].value >> 24 & 0x3Fu, 48u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(mine[1].value >> (8 * n) & 0x3Fu, 63u) << n;
  EXPECT_EQ(mine[2].address, 0x29200004u);
  EXPECT_EQ(mine[2].value, 0x1D1C1C1Cu);
}

// Counts the interrupt-on writes of FIFO 3 restarts in `writes`.
int Fifo3Restarts(const std::vector<platform::FpgaWriteRecord>& writes) {
  return static_cast<int>(std::count_if(writes.begin(), writes.end(), [](const platform::FpgaWriteRecord& w) {
    return w.address == 0x29200004u && w.value == 0x1D1C1C1Cu;
  }));
}

// Records the test thread's waits; FIFO 3 gets `block` once, at the first
// wait of 500 us.
struct RefillOnWait {
  static inline platform::SimFpga* fpga = nullptr;
  static inline std::vector<uint32_t> block;
  static inline bool pushed = false;
  static inline bool acknowledge = false;  // the capture service acknowledges after the push
  static void Wait(uint64_t micros) {
    rectest::RecordWait(micros);
    if (std::this_thread::get_id() != rectest::g_testThread || pushed || micros != 500) return;
    fpga->PushFifo(kFifo3Port, block.data(), block.size());
    pushed = true;
    if (acknowledge) TDM_FIFO_READ_DEF::AckIrqAll();
  }
};

// An overflow found before the first read restarts FIFO 3 (after 1 ms): the
// burst assembly starts again, the frequency correction returns to 0, and the
// block is then read and acknowledged, which clears the overflow. The reader
// learns of the overflow from the flag, or, when the capture service's
// acknowledgement of every FIFO has cleared the flag first, from what that
// acknowledgement met: the half burst never joins words after the gap. The
// flag of the overflow answered stays set until the reader's own
// acknowledgement; the capture service meeting it meanwhile restarts nothing.
TEST_F(Paths, ReaderRestartsFifo3OnOverflow) {
  struct Case {
    const char* name;
    bool clearedByCaptureService;
  };
  for (const Case& c : {Case{"flag", false}, Case{"acknowledged by the capture service", true}}) {
    SCOPED_TRACE(c.name);
    fe->SetPtcRate(8000);
    fe->SetDemodState(kProtocolPtc, 1);
    fe->startupCount = 1000;
    (void)TDM_FIFO_READ_DEF::TakeClearedOverflow(3);
    // FIFO 3 fills beyond its depth while its interrupt is off: no FIFO event
    // wakes the capture service.
    TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x01000000u, 0u);
    const auto quiet = FifoWords({{kLow, 1504}}, 4098);
    fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());  // 8196 words: 4 beyond the depth
    ASSERT_EQ(FpgaRead(0x29200004u) & 0x22000000u, 0x20000000u);
    if (c.clearedByCaptureService) {
      TDM_FIFO_READ_DEF::AckIrqAll();
      ASSERT_EQ(FpgaRead(0x29200004u) & 0x20000000u, 0u) << "the acknowledgement clears the flag";
    }
    // Half a burst collected, and a correction applied.
    c4fsk::BurstState& burst = fe->Burst();
    burst.firstLow = 0;
    burst.wentHigh = 0;
    burst.storedWords = 400;
    PTCDemod->frequency_correction = 120.0f;
    fe->Channel(0)->SetFreqOffset(120.0f);
    fpga->ClearTrace();
    ClearWaits();
    // The restart empties FIFO 3; it fills again while the reader waits.
    RefillOnWait::fpga = fpga;
    RefillOnWait::block = FifoWords({{kLow, 1504}}, 2048);
    RefillOnWait::pushed = false;
    RefillOnWait::acknowledge = c.clearedByCaptureService;
    platform::SetSleepFunction(&RefillOnWait::Wait);
    c4fsk::BurstReader reader;
    reader.Pass(fe.get());
    platform::SetSleepFunction(&rectest::RecordWait);
    EXPECT_TRUE(RefillOnWait::pushed);
    const auto writes = fpga->Trace();
    ExpectFifo3Restart(writes, 0, "overflow");
    EXPECT_EQ(Fifo3Restarts(writes), 1);
    ASSERT_FALSE(Waits().empty());
    EXPECT_EQ(Waits().front(), 1000u);
    EXPECT_EQ(PTCDemod->frequency_correction, 0.0f);
    EXPECT_NEAR(fe->Channel(0)->GetNcoFreq(), -1e6 * fe->IfFreq(), 20.0) << "the converter keeps the old offset";
    // Looking for a start with wentHigh set, the block's first low pair armed
    // it (collecting on, that low pair would have ended the half burst instead).
    EXPECT_EQ(burst.firstLow, 1);
    EXPECT_EQ(burst.wentHigh, 0);
    EXPECT_EQ(burst.storedWords, 0);
    EXPECT_EQ(fpga->FifoLevel(kFifo3Port), RefillOnWait::block.size() - 3008u);
    EXPECT_EQ(FpgaRead(0x29200004u) & 0x20000000u, 0u);
    // The next block, without a new overflow, is read without a restart.
    fpga->PushFifo(kFifo3Port, RefillOnWait::block.data(), 3008);
    fpga->ClearTrace();
    reader.Pass(fe.get());
    EXPECT_EQ(Fifo3Restarts(fpga->Trace()), 0);
    EXPECT_EQ(fpga->FifoLevel(kFifo3Port), RefillOnWait::block.size() - 3008u);
    fe->SetDemodState(kProtocolPtc, 0);
    while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
  }
}

// The interrupt-control register holds every FIFO's enable: the reader's
// acknowledgement after a FIFO 3 restart is written under the registers'
// lock from the shadow, so an enable that another thread (the capture
// service, here switching FIFO 0's interrupt on) writes meanwhile stays in
// the register. The other thread's change is made between the reader's look
// at the shadow and its write, or waits for the write.
TEST_F(Paths, ReaderAcknowledgementAfterARestartKeepsAnotherThreadsEnable) {
  fe->SetPtcRate(8000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  (void)TDM_FIFO_READ_DEF::TakeClearedOverflow(3);
  TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x01000001u, 0u);  // FIFO 3's interrupt off (no capture event), FIFO 0's off
  const auto quiet = FifoWords({{kLow, 1504}}, 4098);
  fpga->PushFifo(kFifo3Port, quiet.data(), quiet.size());  // beyond the depth: the overflow restarts FIFO 3
  ASSERT_NE(FpgaRead(0x29200004u) & 0x20000000u, 0u);
  RefillOnWait::fpga = fpga;
  RefillOnWait::block = FifoWords({{kLow, 1504}}, 2048);
  RefillOnWait::pushed = false;
  RefillOnWait::acknowledge = false;
  platform::SetSleepFunction(&RefillOnWait::Wait);
  std::thread enabler;
  std::atomic<bool> enabled{false};
  fpga->SetBeforeWrite([&](uint32_t address, uint32_t value) {
    if (address != 0x29200004u || (value & 0x02000000u) == 0 || enabler.joinable() ||
        std::this_thread::get_id() != rectest::g_testThread)
      return;
    enabler = std::thread([&] {
      TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x1u, 0x1u);
      enabled = true;
    });
    // Done at once when nothing holds the registers' lock; else it waits for
    // this write, and the bound only ends the wait for what cannot come.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!enabled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  fpga->ClearTrace();
  c4fsk::BurstReader reader;
  reader.Pass(fe.get());
  fpga->SetBeforeWrite(nullptr);
  platform::SetSleepFunction(&rectest::RecordWait);
  ASSERT_TRUE(enabler.joinable()) << "no acknowledgement after the restart";
  enabler.join();
  EXPECT_EQ(Fifo3Restarts(fpga->Trace()), 1);
  EXPECT_EQ(TDM_FIFO_READ_DEF::IrqCtrlShadow() & 0x1u, 0x1u);
  EXPECT_EQ(fpga->LastWritten(0x29200004u) & 0x1u, 0x1u) << "the register lost FIFO 0's enable";
  TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x1u, 0u);
  fe->SetDemodState(kProtocolPtc, 0);
  while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
}

// FIFO 3 gets the next of `pushes` at each wait of 500 us of the test's
// thread, with its data-ready flag raised as its interrupt would raise it
// (while the interrupt is off, no FIFO event wakes the capture service).
struct PushOnWait {
  static inline platform::SimFpga* fpga = nullptr;
  static inline std::vector<std::vector<uint32_t>> pushes;
  static inline size_t next = 0;
  // With `whenEmpty`, the next push waits for an empty FIFO 3 and the flag is
  // raised at every such wait: what each read takes does not depend on
  // whether the flag was still up from the FIFO's own interrupt.
  static inline bool whenEmpty = false;
  static void Wait(uint64_t micros) {
    rectest::RecordWait(micros);
    if (std::this_thread::get_id() != rectest::g_testThread || micros != 500) return;
    if (!whenEmpty && next >= pushes.size()) return;
    if (next < pushes.size() && (!whenEmpty || fpga->FifoLevel(kFifo3Port) == 0)) {
      fpga->PushFifo(kFifo3Port, pushes[next].data(), pushes[next].size());
      ++next;
    }
    fpga->RaiseBits(0x29200004u, 0x02000000u);
  }
};

// Acknowledging a block also clears FIFO 3's overflow flag. An overflow that
// came after the reader read the status (while it waited for the block, here
// a converter catching up at once) or that the stages' drain acknowledged
// while the burst was worked on lost words the reader never saw: it must
// restart FIFO 3 and drop the frame timing, not cut the next burst of a
// continuous signal where the lost words put a frame start.
TEST_F(Paths, ReaderRestartsFifo3OnAnOverflowAnAcknowledgementCleared) {
  const auto overfull = FifoWords({{kLow, 1504}}, 4098);  // 8196 words: 4 beyond the depth
  const auto refill = FifoWords({{kLow, 1504}}, 2048);     // the interrupt threshold's 4096 words
  for (const bool drained : {false, true}) {
    SCOPED_TRACE(drained ? "acknowledged by the drain" : "came while the reader waited");
    fe->SetPtcRate(16000);
    fe->SetDemodState(kProtocolPtc, 1);
    fe->startupCount = 1000;
    PTCDemod->ptc_ber_state = 1;
    (void)TDM_FIFO_READ_DEF::TakeClearedOverflow(3);
    ASSERT_EQ(fpga->FifoLevel(kFifo3Port), 0u);
    // The capture service, woken by the FIFO's event, might acknowledge the
    // overflow first (and keep it): with FIFO 3's interrupt off, only the
    // reader and the drain meet it.
    TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x01000000u, 0u);
    std::vector<int32_t> drainBlock(3008);
    if (drained) {
      fpga->PushFifo(kFifo3Port, overfull.data(), overfull.size());
      fpga->RaiseBits(0x29200004u, 0x02000000u);
      ASSERT_NE(FpgaRead(0x29200004u) & 0x20000000u, 0u);
      PTCDemod->iq_fifo_buffer = drainBlock.data();
      PTCDemod->DrainFifo();
      ASSERT_EQ(FpgaRead(0x29200004u) & 0x20000000u, 0u) << "the acknowledgement clears the flag";
      PushOnWait::pushes = {refill, refill};
    } else {
      PushOnWait::pushes = {overfull, refill, refill};
    }
    // A continuous signal's next frame is due far ahead.
    fe->Burst().frameStart = int64_t{1} << 40;
    PushOnWait::fpga = fpga;
    PushOnWait::next = 0;
    fpga->ClearTrace();
    platform::SetSleepFunction(&PushOnWait::Wait);
    c4fsk::BurstReader reader;
    reader.Pass(fe.get());
    reader.Pass(fe.get());
    platform::SetSleepFunction(&rectest::RecordWait);
    EXPECT_EQ(Fifo3Restarts(fpga->Trace()), 1);
    EXPECT_EQ(fe->Burst().frameStart, -1);
    EXPECT_FALSE(TDM_FIFO_READ_DEF::TakeClearedOverflow(3)) << "taken by the reader";
    fe->SetDemodState(kProtocolPtc, 0);
    while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
  }
}

// An overflow the reader learns of while it works on a burst (the block
// read after the pick, or the one after the burst was processed, meets the
// overflow that the previous acknowledgement cleared) is only traced there,
// but the next pass restarts FIFO 3 before it collects another block: the
// start of a burst before the gap (200 pairs, I = 3000, at the end of the
// three blocks FIFO 3 held when it overflowed) never joins the words after
// it (300 pairs, I = 3500), which come once the FIFO is empty.
TEST_F(Paths, ReaderRestartsFifo3AfterAnOverflowMetWhileABurstIsWorkedOn) {
  constexpr int32_t kAfterGap = 3500;
  const auto after = FifoWords({{kAfterGap, 300}}, 1504);
  struct Case {
    const char* name;
    uint32_t counter;                   // above 1: the burst is processed and a third block read
    std::vector<uint32_t> before;       // FIFO 3 when the first pass starts
    std::vector<uint32_t> overflowing;  // three blocks, pushed at the first wait
  };
  const Case cases[] = {
      {"met by the block after the pick", 0, {},
       FifoWords({{kLow, 100}, {kHigh, 600}, {kLow, 3612}, {kHigh, 200}}, 4512)},
      {"met by the block after the processing", 5, FifoWords({{kLow, 100}, {kHigh, 600}}, 1504),
       FifoWords({{kLow, 4312}, {kHigh, 200}}, 4512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe->SetPtcRate(8000);
    fe->SetDemodState(kProtocolPtc, 1);
    fe->startupCount = 1000;
    fe->Burst().Restart();
    PTCDemod->demod_iq_burst_counter = c.counter;
    (void)TDM_FIFO_READ_DEF::TakeClearedOverflow(3);
    ASSERT_EQ(fpga->FifoLevel(kFifo3Port), 0u);
    TDM_FIFO_READ_DEF::UpdateIrqCtrl(0x01000000u, 0u);
    if (!c.before.empty()) {
      fpga->PushFifo(kFifo3Port, c.before.data(), c.before.size());
      fpga->RaiseBits(0x29200004u, 0x02000000u);
    }
    PushOnWait::fpga = fpga;
    PushOnWait::pushes = {c.overflowing, after};
    PushOnWait::next = 0;
    PushOnWait::whenEmpty = true;
    fpga->ClearTrace();
    platform::SetSleepFunction(&PushOnWait::Wait);
    c4fsk::BurstReader reader;
    reader.Pass(fe.get());
    const uint32_t taken = PTCDemod->demod_iq_burst_counter;
    const int64_t firstI = fe->PtcBurst()[0];
    for (int pass = 0; pass < 2; ++pass) reader.Pass(fe.get());
    platform::SetSleepFunction(&rectest::RecordWait);
    PushOnWait::whenEmpty = false;
    EXPECT_EQ(PushOnWait::next, 2u) << "the words after the gap were read";
    EXPECT_EQ(taken, c.counter + 1) << "the burst before the overflow is taken";
    EXPECT_EQ(firstI, kHigh / 2);
    EXPECT_EQ(Fifo3Restarts(fpga->Trace()), 1);
    int joined = 0;
    for (int i = 0; i < c4fsk::kPtcBurstPairs; ++i) joined += fe->PtcBurst()[2 * i] == kAfterGap / 2 ? 1 : 0;
    EXPECT_EQ(joined, 0) << "pairs after the gap stored in a burst";
    fe->SetDemodState(kProtocolPtc, 0);
    while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
  }
}

// The waits of the test's thread; FIFO 3 gets data once the reader has
// waited 50 times after its first restart (resetFifo's own waits included).
struct EmptyFifoWaits {
  static inline std::vector<uint64_t> waits;
  static inline platform::SimFpga* fpga = nullptr;
  static inline std::vector<uint32_t> data;
  static inline bool pushed = false;
  static void Wait(uint64_t micros) {
    std::this_thread::yield();
    if (std::this_thread::get_id() != rectest::g_testThread) return;
    waits.push_back(micros);
    const auto restart = std::find(waits.begin(), waits.end(), 10000u);
    if (!pushed && restart != waits.end() && waits.end() - restart > 50) {
      fpga->PushFifo(kFifo3Port, data.data(), data.size());
      pushed = true;
    }
  }
};

// An empty FIFO: after 201 waits of 500 us the reader waits 10 ms and calls
// resetFifo, which empties FIFO 3; the wait count starts again, so the FIFO
// refills and its block is read without another restart.
TEST_F(Paths, ReaderResetsAnEmptyFifoAfter201Waits) {
  fe->SetPtcRate(8000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  ASSERT_EQ(fpga->FifoLevel(kFifo3Port), 0u);
  EmptyFifoWaits::waits.clear();
  EmptyFifoWaits::fpga = fpga;
  EmptyFifoWaits::data = FifoWords({{kLow, 1504}}, 2048);
  EmptyFifoWaits::pushed = false;
  platform::SetSleepFunction(&EmptyFifoWaits::Wait);
  const size_t mark = PeerMark();
  c4fsk::BurstReader reader;
  reader.Pass(fe.get());
  platform::SetSleepFunction(&rectest::RecordWait);

  const auto& waits = EmptyFifoWaits::waits;
  std::vector<uint64_t> want(201, 500);
  want.push_back(10000);
  ASSERT_GE(waits.size(), want.size());
  EXPECT_EQ(std::vector<uint64_t>(waits.begin(), waits.begin() + static_cast<long>(want.size())), want);
  EXPECT_TRUE(EmptyFifoWaits::pushed);
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 10000u), 1);
  // The count started again at the restart: the words pushed after 50 more
  // waits were read within the next full wait, whenever the simulated FIFO's
  // status shows them (a loaded host can take a few more polls).
  EXPECT_GT(reader.WaitCount(), 0);
  EXPECT_LT(reader.WaitCount(), 201);
  // resetFifo reloads the PTC configuration, which the peer is told of.
  EXPECT_EQ(PeerCalls(cmd::DEMOD_FPGA_REPLY, mark).size(), 1u);
  EXPECT_EQ(fpga->FifoLevel(kFifo3Port), EmptyFifoWaits::data.size() - 3008u);
}

// The scheduler state of a thread of this process ('R', 'S', 'D', ...).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The reader holds demod_mutex while the demodulator processes a burst, so a
// protocol switch waits until the burst is done. The reader is held inside
// process_block where the PTC demodulator marks the start of its phase
// correction on the debug marker register. process_block itself reads and
// drops every FIFO 3 block that is ready while it works, so the reader's read
// after it waits for new data until the switch stops PTC.
TEST_F(Paths, ReaderProcessesABurstUnderDemodMutexAndASwitchWaitsForIt) {
  constexpr uint32_t kMarkerRegister = 0x2900001Cu;
  constexpr uint32_t kPhaseCorrectionMark = 0x00000F01u;
  fe->SetPtcRate(8000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  PTCDemod->demod_iq_burst_counter = 2;  // past the first two bursts: this one is processed
  // A burst in the first block; the second block is read right after the pick.
  const auto data = FifoWords({{kLow, 100}, {kHigh, 600}}, 4096);
  fpga->PushFifo(kFifo3Port, data.data(), data.size());

  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  const int observer = fpga->AddWriteObserver([&](uint32_t address, uint32_t value) {
    if (address != kMarkerRegister || value != kPhaseCorrectionMark) return;
    std::unique_lock<std::mutex> hold(m);
    if (inside) return;
    inside = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
  });
  auto letGo = [&] {
    std::lock_guard<std::mutex> hold(m);
    release = true;
    cv.notify_all();
  };
  const size_t mark = PeerMark();
  std::thread reader([&] {
    c4fsk::BurstReader r;
    r.Pass(fe.get());
  });
  {
    std::unique_lock<std::mutex> hold(m);
    const bool reached = cv.wait_for(hold, std::chrono::seconds(20), [&] { return inside; });
    EXPECT_TRUE(reached) << "the burst never reached process_block";
    if (!reached) {
      hold.unlock();
      fe->SetDemodState(kProtocolPtc, 0);  // ends the reader's waits
      reader.join();
      fpga->RemoveWriteObserver(observer);
      return;
    }
  }

  // process_block runs: demod_mutex is held.
  const bool free = demod_mutex.try_lock();
  if (free) demod_mutex.unlock();
  EXPECT_FALSE(free) << "process_block runs without demod_mutex";

  // A switch to another protocol shuts PTC down under demod_mutex: it must
  // still be waiting when it sleeps, with PTC running.
  std::atomic<pid_t> switchTid{0};
  std::atomic<bool> switched{false};
  std::thread change([&] {
    switchTid = gettid();
    fe->SetDemodState(kProtocolP25, 0);
    switched = true;
  });
  EXPECT_TRUE(bustest::Eventually([&] {
    const pid_t tid = switchTid.load();
    if (tid == 0) return false;
    const char state = ThreadState(tid);
    return switched.load() || !fe->PtcRunning() || state == 'S' || state == 'D';
  }));
  EXPECT_TRUE(fe->PtcRunning()) << "the switch went ahead during process_block";
  EXPECT_FALSE(switched.load());

  letGo();
  change.join();
  reader.join();
  fpga->RemoveWriteObserver(observer);
  EXPECT_TRUE(switched.load());
  EXPECT_FALSE(fe->PtcRunning());
  // The burst was processed to its end: its constellation went out, as long
  // as the burst left the record.
  const auto sent = Payloads(PeerCalls(c4fsk::RX_CONSTELLATION, mark));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), static_cast<size_t>(2 * PTCDemod->constellation_symbols));
}

// Every wait of the test's thread feeds FIFO 3 another block.
struct FeedOnWait {
  static inline platform::SimFpga* fpga = nullptr;
  static inline std::vector<uint32_t> block;
  static void Wait(uint64_t) {
    std::this_thread::yield();
    if (std::this_thread::get_id() == rectest::g_testThread) fpga->PushFifo(kFifo3Port, block.data(), block.size());
  }
};

// The reader's debug stages print their lines under the trace bit; the dump
// of the input block prints once and clears the stage.
TEST_F(Paths, ReaderDebugStagesPrintTheirLines) {
  struct Row {
    int stage;
    std::vector<uint32_t> data;
    uint32_t counter;
    std::vector<std::string> lines;
    int stageAfter;
  };
  const auto quiet = FifoWords({{kLow, 1504}}, 2048);
  const Row rows[] = {
      {6, quiet, 0, {"fifo block read after "}, 6},
      {32, quiet, 0, {"in(0)=", "in(3007)="}, 0},
      {76, quiet, 17, {"no burst in block 17, count 1 "}, 76},
      {77, FifoWords({{kLow, 100}, {kHigh, 50}}, 2048), 0, {"less than 10 msec of data ... error!  100, 270 , 0 "}, 77},
      {33, FifoWords({{kLow, 100}, {kHigh, 600}}, 4096), 2, {"burst processed: power "}, 33},
  };
  fe->SetPtcRate(8000);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->startupCount = 1000;
  FeedOnWait::fpga = fpga;
  FeedOnWait::block = std::vector<uint32_t>(quiet.begin(), quiet.begin() + 3008);
  platform::SetSleepFunction(&FeedOnWait::Wait);  // the read after a processed burst finds a block
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stage);
    while (fpga->FifoLevel(kFifo3Port) > 0) (void)FpgaRead(kFifo3Port);
    fe->Burst().Restart();
    fpga->PushFifo(kFifo3Port, r.data.data(), r.data.size());
    PTCDemod->demod_iq_burst_counter = r.counter;
    PTCDemod->DebugStages = r.stage;
    c4fsk::BurstReader reader;
    LogCapture log(LOG_TRACE);
    reader.Pass(fe.get());
    const std::string out = log.Take();
    for (const std::string& line : r.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(PTCDemod->DebugStages, r.stageAfter);
    PTCDemod->DebugStages = 0;
  }
  platform::SetSleepFunction(&rectest::RecordWait);
}

}  // namespace
