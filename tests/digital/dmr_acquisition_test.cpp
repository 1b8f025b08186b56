// DMR burst acquisition and slot tracking, on blocks built symbol by symbol
// (four equal samples per symbol, no pulse shaping).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "dmr_fixture.h"

namespace {

using namespace dmrtest;

// Blocks of a burst stream whose centre fields start at sample `position` of
// every block, with a carrier offset in Hz.
class RectSource {
 public:
  RectSource(BurstStream stream, int position, double hz) : stream_(std::move(stream)), hz_(hz) {
    lead_ = ((264 - position) % 576 + 576) % 576;
  }
  void SetOffset(double hz) { hz_ = hz; }
  // The first `count` +3 and the first `count` -3 symbols of every sync of
  // `type` are sent at 7/8 of the outer deviation (1701 Hz): they slice right
  // on the carrier and 500 Hz beside it only on one side.
  void WeakenSync(int type, int count) {
    int plus = 0, minus = 0;
    for (int i = 0; i < 24; ++i) {
      const int level = SyncLevel(kSync[type], i);
      weak_[static_cast<size_t>(i)] = (level == 3 && plus++ < count) || (level == -3 && minus++ < count);
    }
  }
  std::vector<int> Block() {
    std::vector<int> b(576 + 3);
    for (int i = 0; i < 576; ++i) {
      const int64_t symbol = (n_ + i + lead_) / 4;
      while (static_cast<int64_t>(levels_.size()) <= symbol) levels_.push_back(stream_.Next());
      const int k = static_cast<int>(symbol % 144) - 66;  // symbol of the centre field
      const bool weak = k >= 0 && k < 24 && weak_[static_cast<size_t>(k)];
      const int level = LevelValue(levels_[static_cast<size_t>(symbol)]);
      b[static_cast<size_t>(i)] = (weak ? level / 8 * 7 : level) + static_cast<int>(std::lround(hz_ * kUnitsPerHz));
    }
    n_ += 576;
    return b;
  }

 private:
  BurstStream stream_;
  double hz_;
  int lead_ = 0;
  int64_t n_ = 0;
  std::vector<int> levels_;
  std::array<bool, 24> weak_{};
};

BurstStream BaseStation(int type = 1, uint32_t seed = 5) {
  return BurstStream([type](int64_t) { return type; }, [](int64_t) { return true; }, seed);
}
BurstStream NoSync(uint32_t seed = 6) {
  return BurstStream([](int64_t) { return -1; }, [](int64_t) { return true; }, seed);
}

struct Driver : DmrUnderTest {
  std::vector<int> work = std::vector<int>(288);
  void Feed(const std::vector<int>& block) {
    demod.process_block(block.data(), work.data(), demod.bits.data());
    ++demod.demod_freq_burst_counter;
  }
};

// Random background levels for the search copy, with `pattern` written at
// symbol `at` of the samples of `phase` (every fourth sample from it) and
// `flips` bits of it inverted.
void PlacePattern(DMR_DEMOD& d, int type, int at, int phase, int flips) {
  uint64_t p = kSync[type];
  for (int k = 0; k < flips; ++k) p ^= uint64_t{1} << (3 * k + 1);
  for (int i = 0; i < 24; ++i) d.dmr_corr_buffer[static_cast<size_t>(4 * (at + i) + phase)] = LevelValue(SyncLevel(p, i));
}
void RandomCorr(DMR_DEMOD& d, uint32_t seed) {
  std::mt19937 rng(seed);
  static const int kLevels[4] = {3, 1, -1, -3};
  for (int& x : d.dmr_corr_buffer) x = LevelValue(kLevels[rng() % 4]);
}

TEST(DmrSearch, ThresholdAndFirstCandidateWins) {
  struct Place {
    int type, at, phase, flips;
  };
  struct Case {
    const char* name;
    std::vector<Place> places;
    bool found;
    int position;  // in the search copy
  };
  const Case cases[] = {
      {"five bits differ", {{0, 40, 0, 5}}, true, 160},
      {"six bits differ", {{0, 40, 0, 6}}, false, 0},
      {"phase 0 before an earlier phase 2", {{1, 100, 0, 0}, {1, 10, 2, 0}}, true, 400},
      {"lower word first", {{2, 20, 0, 2}, {0, 60, 0, 2}}, true, 80},
      {"a strictly better later candidate", {{2, 20, 0, 3}, {3, 60, 0, 1}}, true, 240},
      {"a sync in the older block's tail", {{3, 2, 2, 0}}, true, 10},
      {"phase 1 is not searched", {{0, 50, 1, 0}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DmrUnderTest t;
    RandomCorr(t.demod, 77);
    for (const Place& p : c.places) PlacePattern(t.demod, p.type, p.at, p.phase, p.flips);
    int16_t pos[2] = {0, 0};
    EXPECT_EQ(t.demod.search_burst_sync(576, pos, 4), c.found);
    if (!c.found) {
      EXPECT_EQ(pos[0], DMR_DEMOD::kNoPosition);
      continue;
    }
    const int expected = c.position < 96 ? c.position - 96 + 576 : c.position - 96;
    EXPECT_EQ(pos[0], expected);
  }
}

TEST(DmrAcquisition, ConfirmationNeedsTwoMatchingDetections) {
  // Each search looks at the block before the newest one.
  Driver t;
  RectSource src(BaseStation(), 300, 0.0);
  t.Feed(src.Block());
  t.Feed(src.Block());
  EXPECT_EQ(t.demod.acquiring.load(), 1);
  src.SetOffset(-1500.0);
  t.Feed(src.Block());  // first search (0 Hz block): one detection
  EXPECT_EQ(t.demod.acquiring.load(), 1);
  EXPECT_EQ(t.demod.acq_cntr, 1u);
  EXPECT_EQ(t.demod.acq_detect[0], 300);
  // The same position at another frequency step does not confirm.
  t.Feed(src.Block());
  EXPECT_EQ(t.demod.acquiring.load(), 1);
  EXPECT_EQ(t.demod.acq_cntr, 2u);
  EXPECT_EQ(t.demod.acq_detect[1], 300);
  EXPECT_NE(t.demod.acq_freq[0], t.demod.acq_freq[1]);
  // The same position and step as the last one does.
  t.Feed(src.Block());
  EXPECT_EQ(t.demod.acquiring.load(), 0);
  EXPECT_EQ(t.demod.detect_pos[0], 300);
  EXPECT_EQ(t.demod.detect_pos[1], 300);
  EXPECT_EQ(t.demod.acquisition_offset.load(), 60);
  // -1500 Hz matches at steps 6 and 7 (+1000 and +1500 Hz applied): the
  // earlier of the two is taken.
  EXPECT_EQ(t.demod.acquisition_freq, -1000);
  EXPECT_FLOAT_EQ(t.demod.frequency_correction, -1000.0f);
  // Confirmed on counter 4 (even): no block is skipped.
  EXPECT_EQ(t.demod.skip_next_block, 0);
}

TEST(DmrAcquisition, OffsetAndFrequencyOfTheConfirmedDetection) {
  struct Case {
    const char* name;
    int position;
    double hz;
    int weak;  // weak outer sync symbols of each sign
    int offset, freq;
  };
  // All seven steps are searched; the step whose sync differs in the fewest
  // bits wins and, of steps tied at that distance, the middle one (the earlier
  // of two). A clean sync still slices right 500 Hz off its carrier, so the
  // first step within the threshold would lock up to 650 Hz off.
  const Case cases[] = {
      {"on the carrier: steps 3, 4, 5 match", 300, 0.0, 0, 60, 0},
      {"-400 Hz: steps 4, 5, 6 match", 100, -400.0, 0, 436, -500},
      {"+1500 Hz: steps 1, 2 match", 300, 1500.0, 0, 60, 1500},
      {"-900 Hz: steps 5, 6, 7 match", 200, -900.0, 0, 536, -1000},
      // Steps 3 and 5 see three bits differ (within the threshold), step 4 none.
      {"an earlier step within the threshold, a later one exact", 300, 0.0, 3, 60, 0},
      {"the same 500 Hz up", 300, 500.0, 3, 60, 500},
      // Syncs that end in the search copy's last 96 samples (the copy's
      // samples 480-575 and beyond): every sample of the copy is searched at
      // the step's offset, so these read the carrier as the others do.
      {"on the carrier, 6 symbols in the last 96 samples", 408, 0.0, 0, 168, 0},
      {"on the carrier, 23 symbols in the last 96 samples", 476, 0.0, 0, 236, 0},
      {"-400 Hz, 15 symbols in the last 96 samples", 444, -400.0, 0, 204, -500},
      {"+900 Hz, 21 symbols in the last 96 samples", 468, 900.0, 0, 228, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver t;
    RectSource src(BaseStation(), c.position, c.hz);
    src.WeakenSync(1, c.weak);
    int fed = 0;
    while (t.demod.acquiring.load() == 1 && fed < 10) {
      t.Feed(src.Block());
      ++fed;
    }
    EXPECT_EQ(fed, 4);
    EXPECT_EQ(t.demod.acquisition_offset.load(), c.offset);
    EXPECT_EQ(t.demod.acquisition_freq, c.freq);
  }
}

TEST(DmrAcquisition, ConfirmationOnAnOddCounterSkipsOneBlock) {
  Driver t;
  RectSource src(BaseStation(), 300, 0.0);
  for (int i = 0; i < 4; ++i) t.Feed(src.Block());  // confirmed on counter 3
  ASSERT_EQ(t.demod.acquiring.load(), 0);
  EXPECT_EQ(t.demod.skip_next_block, 1);
  EXPECT_EQ(t.demod.last_detect_slot0, 3u);
  const int offset = t.demod.acquisition_offset.load();
  t.Feed(src.Block());  // counter 4: dropped
  EXPECT_EQ(t.demod.skip_next_block, 0);
  EXPECT_EQ(t.demod.first_track_block, 1);
  t.Feed(src.Block());  // 5: odd, not processed
  EXPECT_EQ(t.demod.first_track_block, 1);
  t.Feed(src.Block());  // 6: the first tracked block
  EXPECT_EQ(t.demod.first_track_block, 0);
  EXPECT_EQ(t.demod.acquisition_offset.load(), offset);  // the syncs sit where expected
}

TEST(DmrAcquisition, NineProcessedBlocksWithoutSyncReset) {
  for (const bool sync_between : {false, true}) {
    SCOPED_TRACE(sync_between);
    Driver t;
    t.demod.demod_freq_burst_counter = 1;  // confirmed on counter 4: nothing skipped
    RectSource good(BaseStation(), 300, 0.0);
    RectSource none(NoSync(), 300, 0.0);
    for (int i = 0; i < 4; ++i) {
      t.Feed(good.Block());
      none.Block();
    }
    ASSERT_EQ(t.demod.acquiring.load(), 0);
    int processed = 0;
    while (t.demod.acquiring.load() == 0 && processed < 40) {
      const uint32_t counter = t.demod.demod_freq_burst_counter;
      // Processed blocks fall on counters 6, 8, ...; the window of the fifth
      // (counter 14) takes its second slot from the block of counter 13.
      const std::vector<int> g = good.Block(), n = none.Block();
      t.Feed(sync_between && counter == 13 ? g : n);
      if ((counter & 1u) == 0) ++processed;
    }
    // The first tracked block reports no slot, so it counts as well.
    EXPECT_EQ(processed, sync_between ? 14 : 9);
    EXPECT_EQ(t.demod.dmr_retry, 1);
    EXPECT_EQ(t.demod.blocks_seen, 0u);
  }
}

TEST(DmrAcquisition, TimingSweep) {
  struct Case {
    float t, step;
    uint32_t counter;
    int stepacq;
    float expected_t, expected_step;
  };
  const Case cases[] = {
      {0.0f, 0.1f, 6, 1, 0.1f, 0.1f},      // first run with the initial step
      {0.2f, -0.04f, 12, 1, 0.16f, -0.04f},  // inside: the step stays
      {-0.7f, -0.04f, 6, 1, -0.66f, 0.04f},
      {0.5f, 0.04f, 6, 1, 0.46f, -0.04f},
      {1.5f, -0.04f, 6, 1, 0.04f, 0.04f},   // outside -1..1: restart at 0
      {0.2f, 0.1f, 7, 1, 0.2f, 0.1f},       // not a multiple of step_modulo
  };
  for (const Case& c : cases) {
    DmrUnderTest t;
    t.demod.sync_timing_mem.last_output = c.t;
    t.demod.sweep_step = c.step;
    t.demod.demod_freq_burst_counter = c.counter;
    t.demod.SweepTiming();
    EXPECT_NEAR(t.demod.sync_timing_mem.last_output, c.expected_t, 1e-6f) << c.t << " " << c.counter;
    EXPECT_NEAR(t.demod.sweep_step, c.expected_step, 1e-6f);
  }
  // Blocks without a sync sweep the timing only while stepacq is set; with it
  // clear the window offset keeps its value too.
  for (const int stepacq : {1, 0}) {
    Driver t;
    t.demod.stepacq = stepacq;
    t.demod.acquisition_offset = 123;
    RectSource none(NoSync(), 0, 0.0);
    for (int i = 0; i < 13; ++i) t.Feed(none.Block());
    if (stepacq == 1) {
      EXPECT_NE(t.demod.sync_timing_mem.last_output, 0.0f);
      EXPECT_EQ(t.demod.acquisition_offset.load(), 0);
    } else {
      EXPECT_EQ(t.demod.sync_timing_mem.last_output, 0.0f);
      EXPECT_EQ(t.demod.acquisition_offset.load(), 123);
    }
  }
}

// ---- Tracking ----

// A tracked window (1152 samples, zero elsewhere) with a sync of `type` in
// half `slot` whose symbols sit at samples start + 4i of the half.
struct Window {
  std::vector<int> s = std::vector<int>(1152 + 8, 0);
  Window& Sync(int slot, int type, int start) {
    for (int i = 0; i < 24; ++i) s[static_cast<size_t>(576 * slot + start + 4 * i)] = LevelValue(SyncLevel(kSync[type], i));
    return *this;
  }
};

struct Tracker : DmrUnderTest {
  Tracker() {
    demod.acquiring = 0;
    demod.first_track_block = 0;
    demod.acquisition_offset = 100;
    demod.demod_freq_burst_counter = 50;
  }
  std::vector<int> work = std::vector<int>(288);
  void Run(const Window& w) { demod.process_slot_pair(w.s.data(), work.data()); }
};

TEST(DmrTracking, WindowFollowsTheSyncs) {
  struct Case {
    const char* name;
    int start0, start1;  // -1: no sync in that half
    int adjust;
  };
  const Case cases[] = {
      {"slot 0 at phase 0", 238, -1, -2},
      {"slot 0 at phase 3", 241, -1, 1},
      {"slot 0 only at d = -8, phase 1", 233, -1, -7},
      {"shifts -1 and +2 round to 1", 242, 239, 1},
      {"shifts -1 and -2 round to -2", 239, 238, -2},
      {"slot 1 alone keeps its nominal shift", -1, 241, 1},
      {"slot 1 found only in the try d = +8", -1, 250, 10},
      {"nothing", -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker t;
    Window w;
    if (c.start0 >= 0) w.Sync(0, 1, c.start0);
    if (c.start1 >= 0) w.Sync(1, 3, c.start1);
    t.Run(w);
    EXPECT_EQ(t.demod.slot_timing_adjust, c.adjust);
    EXPECT_EQ(t.demod.acquisition_offset.load(), 100 + c.adjust);
    EXPECT_EQ(t.demod.detect_slot0.load(), c.start0 >= 0 ? 1 : 0);
    EXPECT_EQ(t.demod.detect_slot1.load(), c.start1 >= 0 ? 1 : 0);
    EXPECT_EQ(t.demod.fs0.load(), c.start0 >= 0 ? 1 : 5);
    EXPECT_EQ(t.demod.sync_detected, (c.start0 >= 0 || c.start1 >= 0) ? 1 : 0);
  }
}

TEST(DmrTracking, FiveDifferingBitsAreNoSlotSync) {
  DmrUnderTest t;
  for (const int flips : {4, 5}) {
    uint64_t p = kSync[0];
    for (int k = 0; k < flips; ++k) p ^= uint64_t{1} << (5 * k);
    std::vector<int> s(96);
    for (int i = 0; i < 96; ++i) s[static_cast<size_t>(i)] = LevelValue(SyncLevel(p, i / 4));
    uint16_t fs = 9;
    int16_t phase = 9;
    EXPECT_EQ(t.demod.detect_slot_sync(s.data(), &fs, &phase), flips == 4);
    EXPECT_EQ(fs, flips == 4 ? 0 : 5);
  }
}

TEST(DmrTracking, VoiceSuperframeHold) {
  Tracker t;
  t.demod.demod_freq_burst_counter = 100;
  Window voice;
  voice.Sync(0, 1, 240).Sync(1, 2, 240);
  t.Run(voice);
  EXPECT_EQ(t.demod.last_detect_slot1, 100u);
  Window data_only;
  data_only.Sync(0, 1, 240);
  for (uint32_t c = 102; c <= 110; c += 2) {
    t.demod.demod_freq_burst_counter = c;
    t.Run(data_only);
    EXPECT_EQ(t.demod.detect_slot1.load(), 1) << c;
    EXPECT_EQ(t.demod.fs1.load(), 2) << c;
  }
  t.demod.demod_freq_burst_counter = 112;
  t.Run(data_only);
  EXPECT_EQ(t.demod.detect_slot1.load(), 0);
  t.Run(voice);
  EXPECT_EQ(t.demod.detect_slot1.load(), 1);
  // A data sync is not held.
  EXPECT_EQ(t.demod.last_detect_slot0, 0u);

  // No hold while the counter is at most 12.
  Tracker early;
  early.demod.demod_freq_burst_counter = 4;
  early.Run(voice);
  early.demod.demod_freq_burst_counter = 6;
  early.Run(data_only);
  EXPECT_EQ(early.demod.detect_slot1.load(), 0);
}

TEST(DmrTracking, FirstTrackedBlockOnlyCorrectsTiming) {
  Tracker t;
  t.demod.first_track_block = 1;
  t.demod.last_detect_slot0 = 45;
  Window w;
  w.Sync(0, 0, 239).Sync(1, 0, 239);
  t.Run(w);
  EXPECT_EQ(t.demod.acquisition_offset.load(), 99);
  EXPECT_EQ(t.demod.first_track_block, 0);
  EXPECT_EQ(t.demod.detect_slot0.load(), 0);
  EXPECT_EQ(t.demod.detect_slot1.load(), 0);
  EXPECT_EQ(t.demod.last_detect_slot0, 0u);
  EXPECT_EQ(t.demod.sync_detected, 0);
}

TEST(DmrTracking, TimingErrorDetectorWeights) {
  // One weighted sample (symbol 12 of slot 0) against a difference of 100000
  // around it; every other sample is 0 (weight -1 against no difference).
  struct Case {
    int sample;
    int weight;
  };
  for (const Case& c : {Case{357048, 1}, Case{357049, 3}, Case{1, 1}, Case{0, -1}, Case{-357049, -3}}) {
    Tracker t;
    Window w;
    w.Sync(0, 1, 240);
    w.s[48] = c.sample;
    w.s[46] = -100000;
    t.Run(w);
    const float expected = static_cast<float>(c.weight * 100000.0 / (535572.0 * 20.0) / 20.0);
    EXPECT_FLOAT_EQ(t.demod.timing_error, expected) << c.sample;
  }
}

TEST(DmrTracking, WindowLeavingTheBufferResetsTheAcquisition) {
  Driver t;
  RectSource src(BaseStation(), 250, 0.0);
  for (int i = 0; i < 4; ++i) t.Feed(src.Block());
  ASSERT_EQ(t.demod.acquiring.load(), 0);
  ASSERT_EQ(t.demod.acquisition_offset.load(), 12);  // phase 0 (sample 252) is met first
  // Pretend the timing has drifted to the buffer's start: the next shift of
  // -2 would read before it.
  t.demod.acquisition_offset = 0;
  src = RectSource(BaseStation(), 238, 0.0);
  for (int i = 0; i < 6 && t.demod.window_lost_count == 0; ++i) t.Feed(src.Block());
  EXPECT_EQ(t.demod.window_lost_count, 1u);
  EXPECT_EQ(t.demod.acquiring.load(), 1);
  EXPECT_EQ(t.demod.acquisition_offset.load(), 0);
}

}  // namespace
