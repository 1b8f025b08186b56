// The audio input calibration: its factor rules, and whole runs in which the
// test plays the operator (Continue at each prompt) and the audio level
// meter (a reading per range); and the reference oscillator placeholder.
#include <cmath>
#include <mutex>
#include <thread>

#include "cal_fixture.h"
#include "calibration/audio_cal.h"

namespace caltest {
namespace {

TEST(AudioCalRules, FactorsAndTheirAcceptance) {
  EXPECT_EQ(audiocal::FactorOf(0, 1.6f), 0.625f);
  EXPECT_EQ(audiocal::FactorOf(4, 8.0f), 1.25f);
  EXPECT_EQ(audiocal::FactorOf(2, 0.8f), 1.0f / 0.8f);
  const struct {
    float factor;
    bool ok;
  } cases[] = {{0.75f, true},  {1.5f, true},      {1.0f, true},    {0.7499f, false},
               {1.5001f, false}, {INFINITY, false}, {NAN, false}, {-1.0f, false}};
  for (const auto& c : cases) EXPECT_EQ(audiocal::FactorAccepted(c.factor), c.ok) << c.factor;
  const uint32_t revisions[][2] = {{0, 3}, {1, 3}, {2, 5}, {9, 5}};
  for (const auto& r : revisions) EXPECT_EQ(audiocal::RangeCount(r[0]), static_cast<int>(r[1])) << r[0];
  const float values[] = {1.0f, 150.0f, 600.0f, 1000.0f, 1.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(audiocal::RangeValue(i), values[i]);
}

// Records the digitizer's input range as the step selects it.
class RangeRecorder : public bustest::LocalRecorder {
 public:
  RangeRecorder() : LocalRecorder({0x400, 0x8000000, 0x20000000}, 0x2FFF65) {}
  ~RangeRecorder() override { Detach(); }
  std::atomic<int> range{-1};
  std::atomic<int> ends{0};  // audio level meter switched off: a run ended

 protected:
  bool Keep(const Call& c) override {
    if (c.code == 0x8000043 && !c.words.empty()) range.store(static_cast<int>(c.words[0]));
    if (c.code == 0x800001F && !c.words.empty() && c.words[0] == 0) ends.fetch_add(1);
    return true;
  }
};

class AudioCalRun : public CalFixture {
 protected:
  void SetUp() override {
    CalFixture::SetUp();
    audio = dynamic_cast<AUDIO_CAL*>(sequencer->Step(2));
    ASSERT_NE(audio, nullptr);
    audio->SetRevisionSource([this] { return revision.load(); });
    ranges = std::make_unique<RangeRecorder>();
    // The audio level meter reads the reference of the range now selected.
    publisher = std::thread([this] {
      while (!quit.load()) {
        {
          std::lock_guard<std::mutex> hold(publishing);
          const int r = ranges->range.load();
          if (r >= 0 && r < 5 && !std::isnan(readings[r].load())) {
            DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(0x8000020, readings[r].load());
            publishedRange.store(r);
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  void TearDown() override {
    quit.store(true);
    if (publisher.joinable()) publisher.join();
    ranges.reset();
    CalFixture::TearDown();
  }

  // Plays the operator: confirms each prompt until the step ends. Returns
  // the number of confirmations.
  int RunAudio() {
    ranges->Take();
    from = sim_->ReceivedCount();
    const int endsBefore = ranges->ends.load();
    EXPECT_TRUE(sim_->Send(0x800038, {2, 0, 0}));
    int confirmations = 0;
    for (;;) {
      const bool seen = Eventually([&] {
        // The prompt for range N follows its selection on the local bus; the
        // stand-in meter must have seen that selection too, or it would
        // answer the confirmation with the previous range's reading.
        return ranges->ends.load() > endsBefore ||
               (sequencer->GetState(2) == 2 &&
                bustest::PeerCallsOf(*sim_, 0x440, from).size() == static_cast<size_t>(confirmations) + 1 &&
                confirmations < 5 && ranges->range.load() == confirmations &&
                (std::isnan(readings[confirmations].load()) || publishedRange.load() == confirmations));
      });
      EXPECT_TRUE(seen);
      if (!seen || ranges->ends.load() > endsBefore) break;
      // A reading of the previous range being sent right now goes out first
      // (the next one reads the new range), and readings of the previous
      // range still on the bus reach the meter before the confirmation, so
      // the step's wait discards them.
      { std::lock_guard<std::mutex> hold(publishing); }
      EXPECT_TRUE(ranges->Barrier());
      ++confirmations;
      sequencer->Continue(2);
    }
    EXPECT_TRUE(Eventually([&] { return sequencer->GetState(2) == 0 && sequencer->Pending() == 0; }));
    return confirmations;
  }
  void SetReadings(std::initializer_list<float> values) {
    int i = 0;
    for (float v : values) readings[i++].store(v);
  }
  std::vector<Call> LocalOf(const std::set<uint32_t>& codes) {
    std::vector<Call> out;
    for (const Call& c : ranges->Take())
      if (codes.count(c.code) != 0) out.push_back(c);
    return out;
  }

  AUDIO_CAL* audio = nullptr;
  std::atomic<uint32_t> revision{2};
  std::atomic<float> readings[5] = {NAN, NAN, NAN, NAN, NAN};
  std::atomic<int> publishedRange{-1};  // the range of the last reading sent
  std::mutex publishing;                 // held while the meter reads its range and sends
  std::unique_ptr<RangeRecorder> ranges;
  std::thread publisher;
  std::atomic<bool> quit{false};
  size_t from = 0;
};

std::vector<uint32_t> FloatWords(std::initializer_list<float> values) {
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(Bits(v));
  return out;
}

TEST_F(AudioCalRun, ThreeRangesOnAnEarlyBoardStoreFiveFactors) {
  revision = 1;
  SetReadings({0.8f, 1.25f, 1.0f});
  EXPECT_EQ(RunAudio(), 3);
  const std::vector<uint32_t> factors = FloatWords({1.25f, 0.8f, 1.0f, 1.0f, 1.0f});
  std::vector<uint32_t> save = {30, 5};
  save.insert(save.end(), factors.begin(), factors.end());
  std::vector<Call> want = {{0x435, {1}},       {0x800001F, {1}}, {0x8000028, {0}}, {0x800001C, {0}},
                            {0x800001D, {0}},   {0x8000046, FloatWords({1, 1, 1, 1, 1})}};
  for (uint32_t r = 0; r < 3; ++r) {
    want.push_back({0x800001E, {Bits(audiocal::RangeValue(static_cast<int>(r)))}});
    want.push_back({0x8000043, {r}});
    want.push_back({0x437, {r}});
  }
  want.push_back({0x20000001, save});
  want.push_back({0x8000046, factors});
  want.push_back({0x800001F, {0}});
  EXPECT_EQ(LocalOf({0x435, 0x437, 0x800001F, 0x8000028, 0x800001C, 0x800001D, 0x800001E, 0x8000043, 0x8000046,
                     0x8000047, 0x20000001}),
            want);
  // The step goes idle once it has sent its result; the peer reads it later.
  EXPECT_TRUE(sim_->WaitFor(0x80003F, 10000, from).has_value());
  EXPECT_EQ(Peer(from, {0x43A, 0x440, 0x80003F}),
            (std::vector<Call>{{0x43A, {0}}, {0x440, {1, 3}}, {0x43A, {1}}, {0x440, {2, 3}}, {0x43A, {2}},
                               {0x440, {3, 3}}, {0x80003F, {0}}}));
}

TEST_F(AudioCalRun, AFactorOutsideItsBoundsOrNoReadingAbortsAndReloads) {
  const struct {
    const char* what;
    std::vector<float> readings;
    int confirmations;
  } cases[] = {
      {"1.6 on range 0 gives 0.625", {1.6f}, 1},
      {"a reading of 0", {1.0f, 1.0f, 0.0f}, 3},
      {"no reading on range 1", {1.0f, NAN}, 2},
      {"0.5 on range 3 gives 2", {1.0f, 1.0f, 1.0f, 0.5f, 12.0f}, 4},
  };
  // Long enough for a loaded machine to deliver a reading, short enough
  // for the case without one.
  SetReferenceReadingTimeoutMs(1000);
  for (const auto& c : cases) {
    for (auto& r : readings) r.store(NAN);
    for (size_t i = 0; i < c.readings.size(); ++i) readings[i].store(c.readings[i]);
    EXPECT_EQ(RunAudio(), c.confirmations) << c.what;
    EXPECT_EQ(LocalOf({0x20000001, 0x8000046, 0x8000047, 0x800001F}),
              (std::vector<Call>{{0x800001F, {1}}, {0x8000046, FloatWords({1, 1, 1, 1, 1})}, {0x8000047, {0}},
                                 {0x800001F, {0}}}))
        << c.what;
    // The step goes idle once it has sent its result; the peer reads it later.
    EXPECT_TRUE(sim_->WaitFor(0x80003F, 10000, from).has_value()) << c.what;
    EXPECT_EQ(Peer(from, {0x80003F}), (std::vector<Call>{{0x80003F, {1}}})) << c.what;
  }
}

TEST_F(AudioCalRun, FiveRangesKeepTenOverTheReadingOnTheLast) {
  SetReadings({1.0f, 1.0f, 1.0f, 1.0f, 8.0f});
  EXPECT_EQ(RunAudio(), 5);
  std::vector<Call> factors = LocalOf({0x8000046});
  ASSERT_EQ(factors.size(), 2u);
  EXPECT_EQ(factors[1], (Call{0x8000046, FloatWords({1, 1, 1, 1, 1.25f})}));
  EXPECT_EQ(bustest::PeerCallsOf(*sim_, 0x440, from).back(), (Call{0x440, {5, 5}}));
}

TEST_F(AudioCalRun, EarlyContinuesAreDiscardedAndStopEndsAWait) {
  SetReadings({1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
  for (int i = 0; i < 3; ++i) sequencer->Continue(2);
  from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(0x800038, {2, 0, 0}));
  ASSERT_TRUE(Eventually([&] { return sequencer->GetState(2) == 2; }));
  // Still waiting on range 0 once everything sent so far is delivered.
  ranges->Barrier();
  EXPECT_TRUE(bustest::PeerSync(*sim_, kMarker));
  EXPECT_EQ(sequencer->GetState(2), 2);
  EXPECT_EQ(bustest::PeerCallsOf(*sim_, 0x440, from).size(), 1u);

  ASSERT_TRUE(sim_->Send(0x800044, {2}));
  ASSERT_TRUE(Eventually([&] { return ranges->ends.load() == 1 && sequencer->GetState(2) == 0; }));
  EXPECT_EQ(LocalOf({0x20000001, 0x8000047, 0x800001F}),
            (std::vector<Call>{{0x800001F, {1}}, {0x8000047, {0}}, {0x800001F, {0}}}));
  EXPECT_TRUE(bustest::PeerCallsOf(*sim_, 0x80003F, from).empty()) << "a stop is no failed calibration";
}

TEST_F(AudioCalRun, TheOscillatorStepChangesNothing) {
  recorder->Take();
  ranges->Take();
  from = sim_->ReceivedCount();
  for (uint32_t code : {0x800038u, 0x800044u, 0x800045u}) ASSERT_TRUE(sim_->Send(code, code == 0x800038u ? std::vector<uint32_t>{3, 0, 0} : std::vector<uint32_t>{3}));
  ASSERT_TRUE(Eventually([&] { return sequencer->Pending() == 0; }));
  EXPECT_EQ(sequencer->GetState(3), 0);
  EXPECT_TRUE(ranges->Take().empty());
  std::vector<Call> other = recorder->Take();
  for (const Call& c : other) EXPECT_TRUE(c.code == 0x800038 || c.code == 0x800044 || c.code == 0x800045) << c.code;
  EXPECT_TRUE(Peer(from, {0x80003F, 0x800039, 0x80003B}).empty());
}

}  // namespace
}  // namespace caltest
