// The spectrum monitor's worker and service on the receiver fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/command_codes.h"
#include "framework/message.h"
#include "rf/rec_fixture.h"
#include "spectrum/monitor/wideanalyzer.h"
#include "spectrum/monitor/wideanalyzer_interp.h"

namespace rectest {
namespace {

using namespace wideanalyzer;

// Joins two words, high word first, into a double's bits. Fewer than two words makes at() throw
// std::out_of_range.
double DoubleOf(const std::vector<uint32_t>& w) {
  const uint64_t bits = (static_cast<uint64_t>(w.at(0)) << 32) | w.at(1);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Adds the spectrum monitor service on the receiver fixture, the worker read from g_WideAnalyzer,
// and helpers that read what reached the peer.
class MonitorTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    // If the base setup failed fatally, the gate and service are left alone.
    if (HasFatalFailure()) return;
    // The gate is opened before the service is made.
    thread_control_state(GATE_WIDEANALYZER_INTERP, 1);
    waService = std::make_unique<WIDEANALYZER_INTERP>();
    wa = g_WideAnalyzer.load();
    ASSERT_NE(wa, nullptr);
  }
  void TearDown() override {
    waService.reset();
    RecTest::TearDown();
  }
  double Sm(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_SpectrumMonitorRciTable, command, args);
  }
  // Masking with ~0x3F keeps codes 0x4000 through 0x403F, in the order received.
  std::vector<uint32_t> Codes(size_t from) {
    PeerSync();
    std::vector<uint32_t> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i)
      if ((received[i].Code() & ~0x3Fu) == 0x4000u) out.push_back(received[i].Code());
    return out;
  }
  // The words of each kDisplay call from index `from` on.
  std::vector<std::vector<uint32_t>> Displays(size_t from) {
    std::vector<std::vector<uint32_t>> out;
    for (const Call& c : PeerCalls(kDisplay, from)) out.push_back(c.words);
    return out;
  }

  std::unique_ptr<WIDEANALYZER_INTERP> waService;
  WIDEANALYZER* wa = nullptr;
};

TEST_F(MonitorTest, FrequencyOperations) {
  // Span 998 MHz about 100 MHz: the centre is raised to 501.
  size_t from = PeerMark();
  // A span of 998 centred at 100 would start below 2, so centre 501 gives 2 to 1000.
  Sm(":spectrummonitor:span", {13});
  EXPECT_EQ(wa->Centre(), 501.0);
  EXPECT_EQ(wa->Start(), 2.0);
  EXPECT_EQ(wa->Stop(), 1000.0);
  // Each frequency change echoes freq, start, stop and span, in that order.
  EXPECT_EQ(Codes(from), (std::vector<uint32_t>{kFreq, kStart, kStop, kSpan}));
  // Index 14 is refused; the window is still worked out and echoed.
  from = PeerMark();
  // Index 13 stays, and the echo still carries it.
  Sm(":spectrummonitor:span", {14});
  EXPECT_EQ(wa->SpanIndex(), 13u);
  EXPECT_EQ(Codes(from), (std::vector<uint32_t>{kFreq, kStart, kStop, kSpan}));
  EXPECT_EQ(PeerCalls(kSpan, from).at(0).words.at(0), 13u);

  // The peer's span setting reaches the service (the whole block is subscribed).
  ASSERT_TRUE(sim_->Send(0x4016, {7}));
  // A span index sent by the peer reaches the service.
  ASSERT_TRUE(Eventually([&] { return wa->SpanIndex() == 7u; }));
  Sm(":spectrummonitor:start", {10.7});
  // At span index 7 the window is 10 MHz: start 10.7 is cut to 10, giving stop 20 and centre 15.
  EXPECT_EQ(wa->Start(), 10.0) << "whole MHz";
  EXPECT_EQ(wa->Stop(), 20.0);
  EXPECT_EQ(wa->Centre(), 15.0);
  Sm(":spectrummonitor:freq", {10.7});
  // The centre keeps its fraction: 10.7 ± 5.
  EXPECT_NEAR(wa->Centre(), 10.7, 1e-9);
  EXPECT_NEAR(wa->Start(), 5.7, 1e-9);
  from = PeerMark();
  Sm(":spectrummonitor:stop", {3});
  // A stop of 3 would put the start below 2, so the window becomes 2 to 12. The second kStop echo
  // carries the 12.
  EXPECT_EQ(wa->Start(), 2.0);
  EXPECT_EQ(wa->Stop(), 12.0);
  auto stops = PeerCalls(kStop, from);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(DoubleOf(stops[1].words), 12.0);
}

TEST_F(MonitorTest, DisplayConversionAndRecords) {
  // g1 2, g5 10, g6 0 and g7 200 give row = g5 - g1·dBm, limited to g6..g7.
  const float g[8] = {0, 2.0f, 1.0f, 0, 0, 10.0f, 0.0f, 200.0f};
  ASSERT_TRUE(sim_->Send(0x401A, [&] {
    std::vector<uint32_t> w;
    for (float v : g) w.push_back(FloatWord(v));
    return w;
  }()));
  // The service takes it in order: a points setting after it shows when it is done.
  ASSERT_TRUE(sim_->Send(0x401E, {400}));
  ASSERT_TRUE(Eventually([&] { return wa->DisplayCount() == 400; }));

  std::vector<float> trace(kTracePoints, -40.0f);
  trace[1] = std::numeric_limits<float>::quiet_NaN();
  trace[2] = -1000.0f;
  trace[3] = 1e30f;
  size_t from = PeerMark();
  // The first 20 calls send an x record and a y record; the 21st sends only a y record.
  for (int k = 0; k < 21; ++k) wa->send_wideanalyzer_display(trace.data());
  auto records = Displays(from);
  ASSERT_EQ(records.size(), 41u) << "20 x records, then y records only";
  const std::vector<uint32_t>& x = records[0];
  EXPECT_EQ(x.at(0), 0u);
  EXPECT_EQ(x.at(1), 400u);
  // The x values run 0..399.
  EXPECT_EQ(x.at(2 + 399), 399u);
  const std::vector<uint32_t>& y = records[1];
  EXPECT_EQ(y.at(0), 1u);
  // 10 - 2 × (-40) = 90.
  EXPECT_EQ(static_cast<int32_t>(y.at(2)), 90) << "-40 dBm at g1 2, g5 10";
  EXPECT_EQ(static_cast<int32_t>(y.at(3)), 0) << "not a number: the bottom";
  // -1000 dBm gives 2010, cut to 200; 1e30 gives a huge negative row, cut to 0.
  EXPECT_EQ(static_cast<int32_t>(y.at(4)), 200) << "clamped to g7";
  EXPECT_EQ(static_cast<int32_t>(y.at(5)), 0) << "clamped to g6";
  EXPECT_EQ(records[40].at(0), 1u);

  // Point settings.
  Sm(":spectrummonitor:debug:points", {1000});
  // 1000 points set the trace length too, but not the display count; 10 points are refused.
  EXPECT_EQ(wa->DisplayPoints(), 1000);
  EXPECT_EQ(wa->TraceLength(), 1000);
  EXPECT_EQ(wa->DisplayCount(), 400);
  Sm(":spectrummonitor:debug:points", {10});
  EXPECT_EQ(wa->DisplayPoints(), 1000);
  // 1001 is refused, while 300 sets the display count.
  Sm(":spectrummonitor:debug:tracelen", {1001});
  EXPECT_EQ(wa->TraceLength(), 1000);
  Sm(":spectrummonitor:debug:tracelen", {300});
  EXPECT_EQ(wa->DisplayCount(), 300);
  Sm(":spectrummonitor:debug:sleep", {600000});
  // 600000 is limited to 500000.
  EXPECT_EQ(wa->Sleep(), 500000);
}

// Each span row measures its points in groups; a span whose configuration
// differs has the down-converter reconfigured before the sweep starts over.
TEST_F(MonitorTest, SweepsMeasureTheRowsPointsAndReconfigure) {
  wa->set_wideanalyzer_state(1);
  size_t from = PeerMark();
  wa->Sweep();
  std::vector<uint32_t> progress;
  for (const Call& c : PeerCalls(kProgress, from)) progress.push_back(c.words.at(0));
  // Span 0 has 10 points, one progress report per point in steps of 10.
  EXPECT_EQ(progress, (std::vector<uint32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << "span 0: 10 points";
  std::vector<uint32_t> tail = Codes(from);
  // Keeps only the last three codes the sweep sent.
  tail.erase(tail.begin(), tail.end() - 3);
  EXPECT_EQ(tail, (std::vector<uint32_t>{kPoints, kDisplay, kDisplay}));

  struct Step {
    uint32_t span;
    std::vector<uint32_t> config;  // DEMOD_CONFIG216 sent, if any
    size_t progress;
  };
  // Each span's config word, if one is sent, and the number of progress reports expected.
  const Step steps[] = {{5, {3}, 200}, {5, {}, 200}, {7, {7}, 100}, {8, {7}, 200}, {10, {8}, 400}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.span);
    wa->set_wideanalyzer_span(s.span);
    from = PeerMark();
    wa->Sweep();
    std::vector<uint32_t> sent;
    for (const Call& c : PeerCalls(cmd::DEMOD_CONFIG216, from)) sent.push_back(c.words.at(0));
    EXPECT_EQ(sent, s.config);
    auto p = PeerCalls(kProgress, from);
    ASSERT_EQ(p.size(), s.progress) << "the restart at point 0 measures it again without a report";
    EXPECT_EQ(p.back().words.at(0), 100u);
  }
  ASSERT_TRUE(Eventually([&] { return wa->ConfigIndex() == 8u; })) << "the local copy reached the service";

  // A receive port change restarts the sweep: the restart sets the points too.
  from = PeerMark();
  wa->Sweep();
  EXPECT_EQ(PeerCalls(kPoints, from).size(), 1u);
  // 0x1003 {1} changes the receive port. 0x4005 {3} then sets the scale and shows when both have
  // been taken.
  ASSERT_TRUE(sim_->Send(0x1003, {1}));
  ASSERT_TRUE(sim_->Send(0x4005, {3}));  // taken after it by the same service
  ASSERT_TRUE(Eventually([&] { return wa->Scale() == 3u; }));
  from = PeerMark();
  wa->Sweep();
  EXPECT_EQ(PeerCalls(kPoints, from).size(), 2u);

  // Stopped: the sweep ends at once and still sends its display.
  wa->set_wideanalyzer_state(0);
  from = PeerMark();
  wa->Sweep();
  // One progress report, and two display records, x then y, because the points were set again.
  EXPECT_EQ(PeerCalls(kProgress, from).size(), 1u);
  EXPECT_EQ(Displays(from).size(), 2u) << "the points setting restarts the x records";
}

}  // namespace
}  // namespace rectest
