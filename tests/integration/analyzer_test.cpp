// The spectrum analyzer in the engine process: started over TCP it streams
// raw frames to the peer, which show the bench's carrier at its level; the
// mirrored settings reach the peer; a trace from the peer is answered as text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "engine_process.h"
#include "rci_client.h"
#include "scene_engine_fixture.h"
#include "tools/peersim/analyzer_peer.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(AnalyzerEngine, StreamsRawFramesAndMirrorsSettings) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.sim->WaitConnected(30000));
  RciClient client(engine.RciPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_FALSE(client.ReadReply().empty());

  size_t from = engine.sim->ReceivedCount();
  client.Query(":analyzer:avg 150\n");
  auto avg = engine.sim->WaitFor(0x10000023, 5000, from);
  ASSERT_TRUE(avg.has_value());
  EXPECT_EQ(avg->Word(0), 99u);
  EXPECT_EQ(client.Query("RciResult = :analyzer:avg?\n"), "99\n\n# ");

  // A peer trace whose count word is 3.6 leaves four values.
  ASSERT_TRUE(engine.sim->Send(0x1000000F, {Bits(3.6f), Bits(-1.0f), Bits(-2.0f), Bits(-3.0f), Bits(-4.5f)}));
  std::string reply;
  for (int i = 0; i < 200 && reply != "-1.00,-2.00,-3.00,-4.50\n\n# "; ++i)
    reply = client.Query("RciResult = :analyzer:trace:amplitude?\n");
  EXPECT_EQ(reply, "-1.00,-2.00,-3.00,-4.50\n\n# ");

  client.Query(":analyzer:freq 100\n");
  client.Query(":analyzer:span 1000000\n");
  from = engine.sim->ReceivedCount();
  client.Query(":analyzer:state 1\n");
  auto first = engine.sim->WaitFor(0x1000002A, 10000, from);
  ASSERT_TRUE(first.has_value());
  const auto start = std::chrono::steady_clock::now();
  size_t next = engine.sim->ReceivedCount();
  for (int frame = 0; frame < 3; ++frame) {
    auto m = engine.sim->WaitFor(0x1000002A, 10000, next);
    ASSERT_TRUE(m.has_value());
    // One segment: the count word, the level word and 1024 I/Q pairs.
    EXPECT_GE(m->PayloadWords(), 2050u);
    EXPECT_EQ(m->Word(0), 1u);
    next = engine.sim->ReceivedCount();
  }
  const double perFrame =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 3;
  EXPECT_GE(perFrame, 300.0);  // paced on the FPGA counter, not as fast as possible
  client.Query(":analyzer:state 0\n");
  EXPECT_EQ(client.Query("RciResult = :analyzer:state?\n"), "0\n\n# ");

  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(engine.Stderr().find("Sanitizer"), std::string::npos) << engine.Stderr();
}

}  // namespace

namespace {

// A -30 dBm carrier 100 kHz above the analyzer's centre on the bench.
class AnalyzerScene : public SceneEngineTest {};

// The carrier's level in one raw frame: the power of the Hann-windowed
// spectrum in the nine bins around the carrier, minus the frame's level word
// (hundredths of a dB) and the window's gain.
double CarrierDbm(const std::vector<uint32_t>& words, double carrierBin) {
  constexpr int kN = 1024;
  const int32_t levelWord = static_cast<int32_t>(words[1]);
  double power = 0.0;
  for (int k = static_cast<int>(std::lround(carrierBin)) - 4; k <= std::lround(carrierBin) + 4; ++k) {
    std::complex<double> x = 0.0;
    for (int n = 0; n < kN; ++n) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (n + 1) / kN);
      const std::complex<double> s(static_cast<int32_t>(words[2 + 2 * n]), static_cast<int32_t>(words[3 + 2 * n]));
      x += w * s * std::polar(1.0, -2 * M_PI * k * n / kN);
    }
    power += std::norm(x);
  }
  return 10.0 * std::log10(power) - levelWord / 100.0 - 10.0 * std::log10(0.375);
}

TEST_F(AnalyzerScene, RawFrameShowsTheCarrierAtItsLevel) {
  ASSERT_NO_FATAL_FAILURE(Start("noise_floor = -80\ntransmitter = tr 100.1 -30\n"));
  Do(":rec:port 0");
  Do(":rec:freq 100");
  Do(":analyzer:freq 100");
  Do(":analyzer:span 1000000");
  size_t from = engine->sim->ReceivedCount();
  Do(":analyzer:state 1");
  // 1 MHz span: R 20, FIR output rate 80 MHz / 60, 1024 bins.
  const double bin = 100e3 / (80e6 / 60.0 / 1024.0);
  double dbm = -999.0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto m = engine->sim->WaitFor(0x1000002A, 5000, from);
    ASSERT_TRUE(m.has_value());
    from = engine->sim->ReceivedCount();
    ASSERT_GE(m->PayloadWords(), 2050u);
    ASSERT_EQ(m->Word(0), 1u);
    std::vector<uint32_t> words(2050);
    for (size_t i = 0; i < words.size(); ++i) words[i] = m->Word(i);
    dbm = CarrierDbm(words, bin);
    if (std::fabs(dbm + 30.0) <= 1.0) break;  // the gain control may still be settling
  }
  EXPECT_NEAR(dbm, -30.0, 1.0);
  Do(":analyzer:state 0");
}

}  // namespace

namespace {

std::vector<double> Numbers(const std::string& reply) {
  std::vector<double> out;
  const char* p = reply.c_str();
  char* end = nullptr;
  for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
    out.push_back(v);
    p = end;
    if (*p != ',') break;
    ++p;
  }
  return out;
}

// A carrier as the trace shows it: the frequency of the strongest point
// within `searchMhz` of `nearMhz`, and the power of that point and its three
// neighbours on either side (the window spreads a carrier over a few bins).
struct Seen {
  double mhz = 0.0;
  double dbm = -999.0;
};
Seen CarrierNear(const std::vector<double>& freq, const std::vector<double>& level, double nearMhz,
                 double searchMhz) {
  Seen seen;
  int peak = -1;
  for (size_t i = 0; i < level.size(); ++i)
    if (std::fabs(freq[i] - nearMhz) <= searchMhz && (peak < 0 || level[i] > level[peak])) peak = static_cast<int>(i);
  if (peak < 0) return seen;
  double mw = 0.0;
  for (int i = std::max(0, peak - 3); i <= std::min<int>(static_cast<int>(level.size()) - 1, peak + 3); ++i)
    mw += std::pow(10.0, level[i] / 10.0);
  seen.mhz = freq[peak];
  seen.dbm = 10.0 * std::log10(mw);
  return seen;
}

// The peer simulator turns the raw frames into the trace: a -40 dBm carrier
// and one 40 dB below it show at their frequencies (within a bin of the
// 768-point trace) and levels at a one-segment narrow span, a one-segment
// wide span and the ten-segment 50 MHz span.
TEST_F(AnalyzerScene, PeerTraceShowsTheSceneCarriers) {
  struct Case {
    int span;
    double strong, weak;  // MHz; segments of 50 MHz are centred 2.5 MHz off a 5 MHz raster
  };
  const Case cases[] = {
      {20000, 99.9948, 99.9979},
      {1000000, 99.74, 99.89},
      {50000000, 87.7, 97.3},
  };
  auto scene = [](const Case& c) {
    char text[160];
    std::snprintf(text, sizeof text, "dump_state = on\nnoise_floor = -100\ntransmitter = tr %.4f -40\ntransmitter = tr %.4f -80\n",
                  c.strong, c.weak);
    return std::string(text);
  };
  ASSERT_NO_FATAL_FAILURE(Start(scene(cases[0])));
  peersim::InstallAnalyzerAnswers(*engine->sim, 0);  // 768 points of one bin
  Do(":rec:port 0");
  Do(":rec:freq 100");
  Do(":agc:state 1");  // the gain control sets the receiver for the input
  Do(":analyzer:freq 100");
  Do(":analyzer:trace:length 0");
  Do(":analyzer:state 1");
  for (const Case& c : cases) {
    SCOPED_TRACE("span " + std::to_string(c.span));
    ASSERT_NO_FATAL_FAILURE(ChangeScene(scene(c)));
    Do(":analyzer:span " + std::to_string(c.span));
    const double bin = c.span / 768.0 / 1e6;
    Seen strong, weak;
    std::vector<double> level, freq;
    // Traces of the old span and a gain control still settling go by first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      level = Numbers(Q(":analyzer:trace:amplitude?"));
      freq = Numbers(Q(":analyzer:trace:frequency?"));
      if (level.size() != 768 || freq.size() != 768) continue;
      if (std::fabs(freq[767] - freq[0] - c.span / 1e6) > bin) continue;
      strong = CarrierNear(freq, level, c.strong, 20 * bin);
      weak = CarrierNear(freq, level, c.weak, 20 * bin);
      seen = std::fabs(strong.mhz - c.strong) <= bin && std::fabs(strong.dbm + 40.0) <= 1.0 &&
             std::fabs(weak.mhz - c.weak) <= bin && std::fabs(weak.dbm + 80.0) <= 1.0;
    }
    EXPECT_NEAR(strong.mhz, c.strong, bin);
    EXPECT_NEAR(strong.dbm, -40.0, 1.0);
    EXPECT_NEAR(weak.mhz, c.weak, bin);
    EXPECT_NEAR(weak.dbm, -80.0, 1.0);
    // Away from the carriers the trace shows the noise, far below the weak one.
    const Seen between = CarrierNear(freq, level, (c.strong + c.weak) / 2, 5 * bin);
    EXPECT_LT(between.dbm, -95.0);
  }
  Do(":analyzer:state 0");
}

}  // namespace
