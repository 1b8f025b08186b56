// The receiver calibration: its grid, mode and retry rules, and whole runs
// against a stand-in receiver whose RSSI follows a known response, with the
// peer or the external meter supplying the reference.
#include <cmath>
#include <map>
#include <thread>

#include "cal_fixture.h"
#include "calibration/rec_cal.h"

namespace caltest {
namespace {

// --- grid, mode and retry rules ----------------------------------------------

TEST(RecCalGrid, PointsFromStartByStepHeldAtStop) {
  // The default grid runs from 2 to 1000 by 20 and has 51 points: 2, then 20, 40 and so on, ending
  // exactly at 1000.
  std::vector<float> defaults = reccal::Grid(2.0f, 20.0f, 1000.0f);
  ASSERT_EQ(defaults.size(), 51u);
  EXPECT_EQ(std::vector<float>(defaults.begin(), defaults.begin() + 4), (std::vector<float>{2, 20, 40, 60}));
  EXPECT_EQ(defaults[49], 980.0f);
  EXPECT_EQ(defaults[50], 1000.0f);

  // Rows show the stop always closing the grid (30, 20, 100 ends 90, 100). A start beyond the stop
  // collapses to the stop alone, and a zero or NaN step leaves only the start.
  const struct {
    float start, step, stop;
    std::vector<float> want;
  } cases[] = {
      {30, 20, 110, {30, 50, 70, 90, 110}},
      {30, 20, 100, {30, 50, 70, 90, 100}},
      {10, 20, 45, {10, 20, 40, 45}},
      {100, 20, 100, {100}},
      {120, 20, 100, {100}},
      {30, 0, 100, {30}},
      {30, NAN, 100, {30}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reccal::Grid(c.start, c.step, c.stop), c.want) << c.start << " " << c.step << " " << c.stop;
  // A step too small for the span stops the grid at kMaxPoints.
  EXPECT_EQ(reccal::Grid(2.0f, 1e-6f, 1000.0f).size(), static_cast<size_t>(reccal::kMaxPoints));
}

// Rows give (receiver port, generator port) to mode: 0/2 is mode 0, 1/2 is mode 1, 0/0 is mode 2,
// and every other pair, including negative ports, gives -1.
TEST(RecCalRules, ModeOfPortsAndRetryBounds) {
  const int modes[][3] = {{0, 2, 0}, {1, 2, 1}, {0, 0, 2}, {1, 0, -1}, {0, 1, -1}, {1, 1, -1}, {-1, 2, -1}, {0, -1, -1}};
  for (const auto& m : modes) EXPECT_EQ(reccal::ModeOfPorts(m[0], m[1]), m[2]) << m[0] << " " << m[1];

  // A value is retried only beyond ±10 dB or when NaN; exactly ±10 is kept.
  const struct {
    float value;
    bool retry;
  } values[] = {{10.0f, false}, {-10.0f, false}, {0.0f, false}, {10.01f, true}, {-10.01f, true}, {NAN, true}};
  for (const auto& v : values) EXPECT_EQ(reccal::ValueNeedsRetry(v.value), v.retry) << v.value;

  // Rows retry when the amp-off reading exceeds 10, the amp-on reading exceeds 30, the gain falls
  // outside 10 to 30, or a reading is NaN.
  const struct {
    float off, on;
    bool retry;
  } gains[] = {{-30, -20, false}, {-30, 0, false}, {10, 30, false}, {10.5f, 30, true}, {5, 30.5f, true},
               {-30, -20.01f, true}, {-30, 0.01f, true}, {-30, NAN, true}};
  for (const auto& g : gains) EXPECT_EQ(reccal::GainNeedsRetry(g.off, g.on, g.on - g.off), g.retry) << g.off << " " << g.on;
}

// --- whole runs ----------------------------------------------------------------

// A receiver looped to the generator through a loss that falls gently with
// frequency; the RSSI meter publishes what it would read every millisecond.
// With the pre-amplifier on (amp mode 2) the reading rises by `gains`.
class StandInReceiver : public RecCalHardware {
 public:
  int ReceiverPort() override { return receiverPort.load(); }
  int GeneratorPort() override { return generatorPort.load(); }
  void GeneratorSetFreq(double) override {}
  // Each tune counts one visit per frequency; the visit count picks which fixed reading Rssi
  // returns, so retries can see new values.
  void ReceiverSetFreq(double mhz) override {
    std::lock_guard<std::mutex> hold(lock);
    ++visits[mhz];
    this->mhz = mhz;
  }
  void AgcRestart() override {}
  void AgcSetAmpMode(int mode) override { ampMode.store(mode); }
  // The captured offset is stored as `value` for the tests to compare.
  void CalPointCapture(int index, float mhz, float offset) override {
    std::lock_guard<std::mutex> hold(lock);
    captures.push_back({index, mhz, offset});
  }

  // Worked example: at 40 MHz the loss is -20.08 dB and the reference -5.04 dBm, so the modeled
  // RSSI is -25.12.
  static double Loss(double mhz) { return -20.0 - 0.002 * mhz; }
  static double Reference(double mhz) { return -5.0 - 0.001 * mhz; }
  // NaN: the meter publishes nothing.
  float Rssi() {
    std::lock_guard<std::mutex> hold(lock);
    if (silent) return NAN;
    // Frequencies with fixed readings override the model.
    auto it = table.find(mhz);
    if (it != table.end()) {
      const std::vector<float>& v = it->second;
      // At least visit 1, so a frequency reached only through Tune, which counts no visit, reads
      // its first entry.
      const size_t visit = static_cast<size_t>(std::max(visits[mhz], 1));
      // Past the last entry, the last reading repeats.
      const float r = v[std::min(visit, v.size()) - 1];
      auto g = gains.find(mhz);
      // The gain is added only in amp mode 2 and only where a gain is listed.
      if (ampMode.load() != 2 || g == gains.end()) return r;
      return r + g->second[std::min(visit, g->second.size()) - 1];
    }
    return static_cast<float>(Reference(mhz) + Loss(mhz));
  }
  // Sets the frequency without counting a visit; used for frequencies tuned by message.
  void Tune(double value) {
    std::lock_guard<std::mutex> hold(lock);
    mhz = value;
  }

  struct Capture {
    int index;
    float mhz;
    float value;
  };
  // Ports 0 and 2 select mode 0 by default; tests change them to reach modes 1 and 2.
  std::atomic<int> receiverPort{0};
  std::atomic<int> generatorPort{2};
  std::atomic<int> ampMode{1};
  std::mutex lock;
  double mhz = 0.0;
  bool silent = false;
  std::map<double, int> visits;
  // Fixed readings per frequency and visit (amp off), and gains per visit.
  std::map<double, std::vector<float>> table;
  std::map<double, std::vector<float>> gains;
  std::vector<Capture> captures;
};

// Follows the frequency the step tunes by message (the 40 MHz reference).
class TuneRecorder : public bustest::LocalRecorder {
 public:
  TuneRecorder(StandInReceiver& rx)
      : LocalRecorder({0x200, 0x1000, 0x2000, 0x40000, 0x80000, 0x800000}, 0x2FFF64), rx_(rx) {}
  ~TuneRecorder() override { Detach(); }

 protected:
  bool Keep(const Call& c) override {
    if (c.code == 0x1001 && c.words.size() >= 2) rx_.Tune(DoubleOf(c.words[0], c.words[1]));
    return true;
  }

 private:
  StandInReceiver& rx_;
};

class RecCalRun : public CalFixture {
 protected:
  void SetUp() override {
    CalFixture::SetUp();
    // Step 1 is the receiver step; the test fails here if it is a different type.
    rec = dynamic_cast<REC_CAL*>(sequencer->Step(1));
    ASSERT_NE(rec, nullptr);
    rec->SetHardware(&rx);
    tunes = std::make_unique<TuneRecorder>(rx);
    publisher = std::thread([this] {
      while (!quit.load()) {
        float r = rx.Rssi();
        if (!std::isnan(r)) DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(0x202, r);
        // A meter's pace, not a flood: on a loaded machine a backlog of
        // readings taken before a retune or an amplifier switch would reach
        // the step after its pause and settle on the old value.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    AnswerReferences();
  }
  void TearDown() override {
    // The publisher is stopped and joined before the recorder and fixture go away, so no reading
    // is sent during teardown.
    quit.store(true);
    if (publisher.joinable()) publisher.join();
    tunes.reset();
    CalFixture::TearDown();
  }

  // The peer measures the generator's level at the frequency it was told
  // last, on request, and names step 1.
  void AnswerReferences() {
    // The peer remembers the last frequency it was told, so the next reference matches it.
    sim_->SetAnswer(0x1001, [this](peersim::PeerSimulator&, const peersim::Message& m) {
      peerMhz.store(DoubleOf(m.Word(0), m.Word(1)));
    });
    // References alternate between the two reply codes, with word 0 naming step 1.
    sim_->SetAnswer(0x1034, [this](peersim::PeerSimulator& s, const peersim::Message&) {
      const double mhz = peerMhz.load();
      s.Send((++answers % 2) != 0 ? 0x1032 : 0x2028, {1, Bits(static_cast<float>(StandInReceiver::Reference(mhz)))});
    });
  }

  // Starts the receiver step and waits for its result at the peer.
  std::optional<uint32_t> Run(int flag, int arg, size_t* from) {
    *from = sim_->ReceivedCount();
    // Drops local calls from earlier runs so LocalOf sees only this run.
    tunes->Take();
    // A start carries the step (1), the flag and the argument.
    EXPECT_TRUE(sim_->Send(0x800038, {1, static_cast<uint32_t>(flag), static_cast<uint32_t>(arg)}));
    auto result = sim_->WaitFor(0x80003B, 30000, *from);
    if (!result) return std::nullopt;
    // Waits for the step to return to idle, so the next run or case does not start while it still
    // runs.
    EXPECT_TRUE(Eventually([&] { return sequencer->GetState(1) == 0; }));
    // Word 0 of the result is the mode or failure code the test compares.
    return result->Word(0);
  }
  std::vector<Call> LocalOf(const std::set<uint32_t>& codes) {
    std::vector<Call> out;
    for (const Call& c : tunes->Take())
      if (codes.count(c.code) != 0) out.push_back(c);
    return out;
  }

  StandInReceiver rx;
  REC_CAL* rec = nullptr;
  std::unique_ptr<TuneRecorder> tunes;
  std::thread publisher;
  std::atomic<bool> quit{false};
  std::atomic<int> answers{0};
  std::atomic<double> peerMhz{0.0};
};

const std::set<uint32_t> kSetupCodes = {0x2007, 0x2002, 0x2008, 0x2004, 0x2006, 0x2003, 0x40002, 0x40006, 0x40020,
                                        0x40001, 0x8000B, 0x80005, 0x80004, 0x1028, 0x1027, 0x1002, 0x20C, 0x20E,
                                        0x201, 0x1024, 0x1014, 0x1003, 0x1008, 0x101D, 0x1016, 0x101C};
// The set-up calls every run must begin with, in this order.
const std::vector<Call> kSetup = {
    {0x2007, {1}},  {0x2002, {2}},   {0x2008, {4}},  {0x2004, {1}},  {0x2006, {0}}, {0x2003, {Bits(-5.0f)}},
    {0x40002, {1}}, {0x40006, {1}},  {0x40020, {1}}, {0x40001, {1}}, {0x8000B, {1}}, {0x80005, {5}},
    {0x80004, {1}}, {0x1028, {1}},   {0x1027, {0}},  {0x1002, {1}},  {0x20C, {0}},  {0x20E, {4}},
    {0x201, {1}},   {0x1024, {1}},   {0x1014, {1}}};
// The tear-down calls every run must end with, even when it fails.
const std::vector<Call> kFinish = {{0x2007, {0}}, {0x1002, {0}},  {0x8000B, {0}}, {0x80004, {0}}, {0x1028, {2}},
                                   {0x201, {0}},  {0x40020, {0}}, {0x40006, {0}}, {0x1024, {1}},  {0x1014, {0}}};

std::vector<Call> Join(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RecCalRun, TrResponseFromThePeersReadingsOverTheDefaultGrid) {
  size_t from = 0;
  std::atomic<int> during{-1};
  // Records the step's state when the peer gets 0x1033, to prove the step is running then.
  sim_->SetAnswer(0x1033, [&](peersim::PeerSimulator&, const peersim::Message&) { during = sequencer->GetState(1); });
  EXPECT_EQ(Run(0, 0, &from), 0u);
  EXPECT_EQ(during.load(), 1);

  std::vector<StandInReceiver::Capture> captures = rx.captures;
  ASSERT_EQ(captures.size(), 51u);
  for (size_t i = 0; i < captures.size(); ++i) {
    const double f = i == 0 ? 2.0 : i * 20.0;
    EXPECT_EQ(captures[i].index, static_cast<int>(i));
    EXPECT_EQ(captures[i].mhz, static_cast<float>(f));
    // The reference cancels out, so each offset is the loss relative to 40 MHz. At 1000 MHz that
    // is -22 - (-20.08) = -1.92.
    EXPECT_NEAR(captures[i].value, StandInReceiver::Loss(f) - StandInReceiver::Loss(40.0), 0.01) << f;
  }
  std::vector<Call> local = LocalOf(kSetupCodes);
  ASSERT_GE(local.size(), kSetup.size() + 4);
  EXPECT_EQ(std::vector<Call>(local.begin(), local.begin() + kSetup.size()), kSetup);
  const size_t m = kSetup.size();
  // After set-up come the mode (0), then 0x1008 with 20.0, the -5 dBm level, and 0x101D with about
  // 20.08, the negated 40 MHz loss.
  EXPECT_EQ(local[m], (Call{0x1003, {0}}));
  EXPECT_EQ(local[m + 1], (Call{0x1008, {Bits(20.0f)}}));
  EXPECT_EQ(local[m + 2], (Call{0x2003, {Bits(-5.0f)}}));
  ASSERT_EQ(local[m + 3].code, 0x101Du);
  EXPECT_NEAR(WordFloat(local[m + 3].words[0]), -StandInReceiver::Loss(40.0), 0.01);
  EXPECT_EQ(std::vector<Call>(local.begin() + m + 4, local.end()),
            Join({{0x1016, {0}}, {0x101C, {0}}}, kFinish));

  std::vector<Call> asks = Peer(from, {0x1033, 0x1034, 0x80003B});
  // One 0x1033, then 52 reading requests indexed 0 to 51 (each naming 52), then the result.
  ASSERT_EQ(asks.size(), 54u);
  EXPECT_EQ(asks[0], (Call{0x1033, {0}}));
  for (int i = 0; i <= 51; ++i) EXPECT_EQ(asks[1 + i], (Call{0x1034, {static_cast<uint32_t>(i), 52}}));
  EXPECT_EQ(asks.back(), (Call{0x80003B, {0}}));
}

TEST_F(RecCalRun, MeterPathRetriesAValueBeyondTenDbOnce) {
  // Reference -5 dBm everywhere; rssi40 -30: 20 MHz gives exactly 10.0,
  // 60 MHz 10.01 then, on the retry, 10.02 (stored as measured).
  rx.receiverPort = 1;
  // With rssi40 at -30, 20 MHz gives -20 + 30 = 10.0, kept. 60 MHz gives 10.01 and is retried
  // once, reading -19.98 on the second visit.
  rx.table = {{40.0, {-30.0f}}, {20.0, {-20.0f}}, {60.0, {-19.99f, -19.98f}}};
  rec->SetGrid(20.0f, 20.0f, 60.0f);
  sim_->SetAnswer(0x800042, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    if (m.Text() == "read1?\r\n") s.SendText(0x800043, {0}, "-5.000000e+00\n");
  });
  size_t from = 0;
  // Receiver port 1 with generator port 2 selects mode 1, the meter path.
  EXPECT_EQ(Run(1, 0, &from), 1u);
  ASSERT_EQ(rx.captures.size(), 3u);
  EXPECT_EQ(rx.captures[0].value, 10.0f);
  EXPECT_EQ(rx.visits[20.0], 1);
  EXPECT_EQ(rx.visits[60.0], 2);
  EXPECT_NEAR(rx.captures[2].value, 10.02f, 1e-4);
  std::vector<Call> local = LocalOf({0x1003, 0x1008, 0x101E, 0x1016});
  // 25.0 is the -5 dBm meter reference minus the -30 RSSI at 40 MHz.
  EXPECT_EQ(local, (std::vector<Call>{{0x1003, {1}}, {0x1008, {Bits(-20.0f)}}, {0x101E, {Bits(25.0f)}}, {0x1016, {0}}}));
  EXPECT_TRUE(Peer(from, {0x1033, 0x1034}).empty()) << "the meter, not the peer, measures";
}

TEST_F(RecCalRun, PreAmplifierGainWithOneRetryPerPoint) {
  // Gains of exactly 10 and 30 dB are kept; 9 dB at 60 MHz is measured again.
  rx.generatorPort = 0;
  // Amp-off readings are -30 everywhere. 60 MHz has two visits because its first gain (9 dB) is
  // below 10 and is measured again, giving 20.
  rx.table = {{20.0, {-30.0f}}, {40.0, {-30.0f}}, {60.0, {-30.0f, -30.0f}}, {80.0, {-30.0f}}};
  rx.gains = {{20.0, {10.0f}}, {40.0, {30.0f}}, {60.0, {9.0f, 20.0f}}, {80.0, {25.0f}}};
  rec->SetGrid(20.0f, 20.0f, 80.0f);
  size_t from = 0;
  // Generator port 0 with receiver port 0 selects mode 2, the pre-amplifier gain.
  EXPECT_EQ(Run(0, 0, &from), 2u);
  ASSERT_EQ(rx.captures.size(), 4u);
  const float want[] = {10.0f, 30.0f, 20.0f, 25.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rx.captures[i].value, want[i]) << i;
  EXPECT_EQ(rx.visits[20.0], 1);
  EXPECT_EQ(rx.visits[60.0], 2);
  EXPECT_EQ(rx.visits[40.0], 2) << "the 60 MHz retry steps to 40 (80 is the stop) and back";
  EXPECT_EQ(rx.visits[80.0], 1);
  std::vector<Call> asks = Peer(from, {0x1033, 0x1034});
  // No index-0 request here, and index 3 (60 MHz) is asked twice because of its retry.
  EXPECT_EQ(asks, (std::vector<Call>{{0x1033, {0}}, {0x1034, {1, 52}}, {0x1034, {2, 52}}, {0x1034, {3, 52}},
                                     {0x1034, {3, 52}}, {0x1034, {4, 52}}}));
  std::vector<Call> local = LocalOf({0x1009, 0x100A, 0x1016, 0x101C, 0x101D});
  // The gain run sends 0x1009 and 0x100A with 10 and saves with 0x1016 and 0x101C, but sends no
  // 0x101D.
  EXPECT_EQ(local, (std::vector<Call>{{0x1009, {10}}, {0x100A, {10}}, {0x1016, {0}}, {0x101C, {0}}}));
}

TEST_F(RecCalRun, NoModeOrNoReadingRunsTheFinishAndSavesNothing) {
  const struct {
    const char* what;
    int receiverPort, generatorPort, arg;
    bool peerSilent, rssiSilent;
    uint32_t mode;
  } cases[] = {
      {"ports of no mode, arg 7", 1, 0, 7, false, false, 7},
      {"a silent peer", 0, 2, 0, true, false, 0},
      {"a silent RSSI meter", 1, 2, 0, false, true, 1},
  };
  // Short timeout so the silent cases end quickly; the three-point grid keeps each case short.
  SetReferenceReadingTimeoutMs(200);
  rec->SetGrid(20.0f, 20.0f, 60.0f);
  for (const auto& c : cases) {
    rx.receiverPort = c.receiverPort;
    rx.generatorPort = c.generatorPort;
    {
      // The publisher thread reads `silent` under the same lock.
      std::lock_guard<std::mutex> hold(rx.lock);
      rx.silent = c.rssiSilent;
    }
    if (c.peerSilent)
      sim_->RemoveAnswer(0x1034);
    else
      AnswerReferences();
    size_t from = 0;
    // The no-mode case reports its argument (7), the silent peer 0, and the silent RSSI meter 1,
    // the mode it reached.
    EXPECT_EQ(Run(0, c.arg, &from), c.mode) << c.what;
    EXPECT_TRUE(rx.captures.empty()) << c.what;
    std::vector<Call> local = LocalOf(kSetupCodes);
    ASSERT_GE(local.size(), kFinish.size()) << c.what;
    // However the run fails, it must end with the full tear-down and never save (0x1016, 0x101C).
    EXPECT_EQ(std::vector<Call>(local.end() - kFinish.size(), local.end()), kFinish) << c.what;
    for (const Call& call : local) EXPECT_TRUE(call.code != 0x1016 && call.code != 0x101C) << c.what;
    EXPECT_EQ(sequencer->GetState(1), 0) << c.what;
  }
}

TEST_F(RecCalRun, AStopEndsAfterThePointWithNothingSaved) {
  sim_->SetAnswer(0x1034, [this](peersim::PeerSimulator& s, const peersim::Message& m) {
    // The stop for step 1 arrives with point 3's request, and that point still completes: three
    // captures, no save.
    if (m.Word(0) == 3) s.Send(0x800044, {1});
    s.Send(0x1032, {1, Bits(-5.0f)});
  });
  size_t from = 0;
  EXPECT_EQ(Run(0, 0, &from), 0u);
  EXPECT_EQ(rx.captures.size(), 3u);
  EXPECT_TRUE(LocalOf({0x1016, 0x101C}).empty());
}

}  // namespace
}  // namespace caltest
