// The tracking generator's worker and service on the receiver fixture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/message.h"
#include "hardware/spi.h"
#include "meters/rssi.h"
#include "rf/rec_fixture.h"
#include "spectrum/trackgen/trackgen.h"
#include "spectrum/trackgen/trackgen_interp.h"

namespace rectest {
namespace {

using namespace trackgen;

double DoubleOf(const std::vector<uint32_t>& w) {
  const uint64_t bits = (static_cast<uint64_t>(w.at(0)) << 32) | w.at(1);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::vector<uint32_t> Words(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
}

class TrackgenTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    thread_control_state(GATE_TRACKGEN_INTERP, 1);
    tgService = std::make_unique<TRACKGEN_INTERP>();
    tg = g_Trackgen.load();
    ASSERT_NE(tg, nullptr);
  }
  void TearDown() override {
    tgService.reset();
    RecTest::TearDown();
  }
  double Tg(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_TrackgenRciTable, command, args);
  }
  // The codes the peer received since `from`, of the tracking generator's block.
  std::vector<uint32_t> TgCodes(size_t from) {
    PeerSync();
    std::vector<uint32_t> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i)
      if ((received[i].Code() & ~0x3Fu) == 0x4000000u) out.push_back(received[i].Code());
    return out;
  }
  // Sends from the peer and waits until the service took the marker after it.
  void TgFromPeer(uint32_t code, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(sim_->Send(code, words));
    const int32_t mark = 700 + marks_++;
    ASSERT_TRUE(sim_->Send(0x4000036, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return tg->Distance() == mark; }));
  }

  std::unique_ptr<TRACKGEN_INTERP> tgService;
  TRACKGEN* tg = nullptr;
  int marks_ = 0;
};

// The frequency operations keep start and stop within 2..1000 MHz and a span
// of at least 10 kHz, and tell the peer in a fixed order.
TEST_F(TrackgenTest, FrequencyOperations) {
  struct Case {
    const char* name;
    std::function<void(TRACKGEN*, double)> op;
    double value;
    double centre, start, stop, span;
    std::vector<uint32_t> echoes;
  };
  const std::vector<uint32_t> fourEchoes = {kStart, kStop, kFreq, kSpan, kRefValid};
  const Case cases[] = {
      {"span 2000", [](TRACKGEN* t, double v) { t->set_trackgen_span(v); }, 2000, 0.0, 2.0, 1000.0, 2000.0,
       {kType, kFreq, kStart, kStop, kSpan, kRefValid}},
      {"span -10", [](TRACKGEN* t, double v) { t->set_trackgen_span(v); }, -10, 100.0, 105.0, 95.0, -10.0,
       {kType, kFreq, kStart, kStop, kSpan, kRefValid}},
      {"freq 2.5", [](TRACKGEN* t, double v) { t->set_trackgen_freq(v); }, 2.5, 2.5, 2.0, 3.0, 1.0, fourEchoes},
      {"freq 2.001", [](TRACKGEN* t, double v) { t->set_trackgen_freq(v); }, 2.001, 2.005, 2.0, 2.01, 0.01, fourEchoes},
      {"freq 999", [](TRACKGEN* t, double v) { t->set_trackgen_freq(v); }, 999, 999.0, 998.0, 1000.0, 2.0, fourEchoes},
      {"start 999.995", [](TRACKGEN* t, double v) { t->set_trackgen_start(v); }, 999.995, 999.995, 999.99, 1000.0, 0.01, fourEchoes},
      {"start past stop", [](TRACKGEN* t, double v) { t->set_trackgen_start(v); }, 110, 115.0, 110.0, 120.0, 10.0, fourEchoes},
      {"stop below start", [](TRACKGEN* t, double v) { t->set_trackgen_stop(v); }, 93, 88.0, 83.0, 93.0, 10.0, fourEchoes},
      {"stop 1.5", [](TRACKGEN* t, double v) { t->set_trackgen_stop(v); }, 1.5, 2.005, 2.0, 2.01, 0.01, fourEchoes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Centre 100, span 10 (start 95, stop 105) before each.
    tg->set_trackgen_span(10);
    tg->set_trackgen_freq(100);
    const size_t from = PeerMark();
    c.op(tg, c.value);
    EXPECT_NEAR(tg->Centre(), c.centre, 1e-9);
    EXPECT_NEAR(tg->Start(), c.start, 1e-9);
    EXPECT_NEAR(tg->Stop(), c.stop, 1e-9);
    EXPECT_NEAR(tg->Span(), c.span, 1e-9);
    EXPECT_EQ(TgCodes(from), c.echoes);
    EXPECT_EQ(tg->RefValid(), 0u);
  }
  // The RCI form echoes its value once more.
  const size_t from = PeerMark();
  Tg(":trackgen:user:span", {2000});
  auto spans = PeerCalls(kSpan, from);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(DoubleOf(spans[1].words), 2000.0);
  EXPECT_EQ(Tg(":trackgen:freq?"), 0.0);

  // N = 100 from 10 to 20 MHz: 10.0, 10.1, ..., 19.9.
  tg->set_trackgen_points(100, false);
  tg->set_trackgen_start(10);
  tg->set_trackgen_stop(20);
  for (int i : {0, 1, 50, 99}) EXPECT_NEAR(tg->PointFreq(i), 10.0 + 0.1 * i, 1e-9);
}

TEST_F(TrackgenTest, SettingsAndTheirEchoes) {
  // Point counts: the command picks 100, 200 or 400, the peer any of 100..400.
  size_t from = PeerMark();
  Tg(":trackgen:points", {250});
  EXPECT_EQ(tg->Points(), 200);
  Tg(":trackgen:points", {50});
  EXPECT_EQ(tg->Points(), 100);
  auto points = PeerCalls(kPoints, from);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].words.at(0), 200u);
  Tg(":trackgen:mode", {1});
  from = PeerMark();
  Tg(":trackgen:points", {400});
  EXPECT_EQ(tg->Points(), 100) << "refused in mode 1";
  EXPECT_TRUE(PeerCalls(kPoints, from).empty());
  Tg(":trackgen:mode", {7});
  EXPECT_EQ(tg->Mode(), 1u) << "clamped";
  TgFromPeer(0x4000030, {0});
  TgFromPeer(0x400001E, {250});
  EXPECT_EQ(tg->Points(), 250);
  EXPECT_TRUE(PeerCalls(kPoints, from).empty()) << "no echo of the peer's count";

  // Peak hold stores 1 only for 1 and echoes the argument.
  from = PeerMark();
  Tg(":trackgen:peakhold", {5});
  EXPECT_EQ(tg->PeakHold(), 0);
  auto peak = PeerCalls(kPeakHold, from);
  ASSERT_EQ(peak.size(), 1u);
  EXPECT_EQ(peak[0].words.at(0), 5u);

  // State 2 is refused; the echo still tells the present state.
  from = PeerMark();
  Tg(":trackgen:state", {2});
  EXPECT_EQ(tg->Running(), 0);
  auto state = PeerCalls(kState, from);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].words.at(0), 0u);

  // Type 1 without a reference falls back to 0 and says so.
  from = PeerMark();
  Tg(":trackgen:type", {1});
  EXPECT_EQ(tg->Type(), 0u);
  auto types = PeerCalls(kType, from);
  ASSERT_GE(types.size(), 1u);
  EXPECT_EQ(types[0].words.at(0), 0u);

  // Clamps of the RCI forms; the peer's values are stored as sent.
  Tg(":trackgen:scale", {9});
  EXPECT_EQ(tg->Scale(), 0u);
  Tg(":trackgen:velocity", {1.5});
  EXPECT_EQ(tg->Velocity(), 1.0);
  Tg(":trackgen:loss", {30});
  EXPECT_EQ(tg->Loss(), 20.0);
  Tg(":trackgen:unit:y", {3});
  EXPECT_EQ(tg->UnitY(), 0u);
  TgFromPeer(0x4000032, Words(1.5));
  EXPECT_EQ(tg->Velocity(), 1.5);
}

TEST_F(TrackgenTest, TraceTextsHoldEveryOtherPoint) {
  tg->set_trackgen_points(200, false);
  const std::string maxHold = tg->TraceText(3);
  EXPECT_EQ(std::count(maxHold.begin(), maxHold.end(), ','), 99);
  EXPECT_EQ(maxHold.substr(0, 14), "-160.00,-160.0");
  EXPECT_EQ(tg->TraceText(4), "");
  EXPECT_EQ(tg->TraceText(-1), "");
  const std::string dtf = tg->DtfText();
  EXPECT_EQ(std::count(dtf.begin(), dtf.end(), ','), 100);
}

// The peer's messages: a short distance-to-fault trace is refused, a whole
// one is kept; the demodulator's type picks the level offset.
TEST_F(TrackgenTest, PeerMessages) {
  std::vector<uint32_t> trace(101);
  for (int i = 0; i < 101; ++i) trace[i] = FloatWord(static_cast<float>(i));
  TgFromPeer(0x400003D, std::vector<uint32_t>(trace.begin(), trace.begin() + 50));
  EXPECT_EQ(tg->DtfText().substr(0, 10), "0.00,0.00,");
  TgFromPeer(0x400003D, trace);
  EXPECT_EQ(tg->DtfText().substr(0, 10), "0.00,1.00,");
  ASSERT_TRUE(sim_->Send(0x80006, {12}));
  ASSERT_TRUE(Eventually([&] { return tg->ConfigIndex() == 12u; }));
}

// One carrier reads alike through the gain-step boundary, and a configuration
// outside the table has no offset.
TEST_F(TrackgenTest, DetectorLevelIsTheMetersConversion) {
  const float below = DetectorLevel((11u << 11) | 2047u, 5);
  const float above = DetectorLevel(12u << 11, 5);
  EXPECT_NEAR(above - below, -0.0021f, 0.001f);
  EXPECT_NEAR(DetectorLevel(12u << 11, 5) - DetectorLevel(12u << 11, 0), 16.15f - 14.00f, 1e-4);
  EXPECT_FLOAT_EQ(DetectorLevel(12u << 11, 40), DetectorLevel(12u << 11, 20));
  EXPECT_TRUE(std::isfinite(DetectorLevel(rssi::kNoChannelWord, 5)));
}

// A level is formed once the receiver's published gain is on the hardware:
// while a gain step is on its way to the SPI service the detector word still
// belongs to the gain before it. Where no service ever wrote a receiver gain
// (as in this fixture until the test writes one) a level is one read.
TEST_F(TrackgenTest, LevelWaitsForAGainStepOnItsWay) {
  SPI* spi = g_Spi.load();
  ASSERT_NE(spi, nullptr);
  float level = 0.0f;
  rec->SetStepAtten(10);  // never written
  ClearWaits();
  tg->get_trackgen_level(&level);
  EXPECT_TRUE(Waits().empty()) << "no gain path: nothing to wait for";

  spi->Rec_Step_Atten(10);  // as the SPI service writes it
  rec->SetStepAtten(20);    // on its way
  ClearWaits();
  std::atomic<bool> written{false}, formed{false};
  std::thread service([&] {
    // Writes the step once the level has paused for it (or was formed without).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Waits().empty() && !formed.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    written.store(true);
    spi->Rec_Step_Atten(20);
  });
  tg->get_trackgen_level(&level);
  const bool writtenBeforeTheLevel = written.load();
  formed.store(true);
  service.join();
  EXPECT_TRUE(writtenBeforeTheLevel) << "the level did not wait for the step";
  EXPECT_FLOAT_EQ(level, DetectorLevel(rssi::kNoChannelWord, tg->ConfigIndex()));
}

// A reference sweep ends valid, switches to the normalised trace and sends
// zeros; stopping still outputs the partial sweep once.
TEST_F(TrackgenTest, ReferenceSweepGivesAZeroNormalisedTrace) {
  tg->set_trackgen_points(100, false);
  tg->set_trackgen_start(100);
  tg->set_trackgen_stop(110);
  tg->set_trackgen_state(1);
  tg->set_trackgen_reference();
  size_t from = PeerMark();
  tg->Sweep();
  EXPECT_EQ(tg->Type(), 1u);
  EXPECT_EQ(tg->RefValid(), 1u);
  std::vector<uint32_t> codes = TgCodes(from);
  std::vector<uint32_t> tail(codes.end() - 3, codes.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{kRefValid, kType, kTrace}));
  auto traces = PeerCalls(kTrace, from);
  ASSERT_EQ(traces.size(), 1u);
  ASSERT_GE(traces[0].words.size(), 100u);  // the array builder's length has one word more
  for (int i = 0; i < 100; ++i) EXPECT_EQ(WordFloat(traces[0].words[i]), 0.0f) << i;
  // The restart at the first point (the reference request) reports 0 again.
  std::vector<uint32_t> progress;
  for (const Call& c : PeerCalls(kProgress, from)) progress.push_back(c.words.at(0));
  EXPECT_EQ(progress, (std::vector<uint32_t>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));

  // A receive port change restarts the sweep (the restart resets the type).
  TgFromPeer(0x1003, {1});
  from = PeerMark();
  tg->Sweep();
  EXPECT_EQ(TgCodes(from).at(1), kType);

  tg->set_trackgen_state(0);
  from = PeerMark();
  tg->Sweep();
  EXPECT_EQ(PeerCalls(kTrace, from).size(), 1u);
}

// Settings and queries from another thread while the sweep thread runs
// (ThreadSanitizer build: no race); the sweep goes on and stops on request.
using TrackgenTsan = TrackgenTest;
TEST_F(TrackgenTsan, SettingsWhileSweeping) {
  thread_control_state(GATE_TRACKGEN_SWEEP, 1);
  tg->set_trackgen_points(100, false);
  tg->InitHardware();
  tg->set_trackgen_state(1);
  size_t from = PeerMark();
  for (int k = 0; k < 50; ++k) {
    tg->set_trackgen_freq(100.0 + k);
    tg->SetPeakHold(k % 2, true);
    tg->ResetPeak();
    tg->set_trackgen_type(k % 2);
    EXPECT_FALSE(tg->TraceText(k % 4).empty());
  }
  ASSERT_TRUE(Eventually([&] { return !PeerCalls(kTrace, from).empty(); })) << "a sweep ended";
  tg->set_trackgen_state(0);
  EXPECT_EQ(tg->Running(), 0);
  EXPECT_EQ(tg->ControlShadow() & 0xC0000000u, 0x40000000u) << "init bit kept, run bit low";
}

}  // namespace
}  // namespace rectest
