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

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(AnalyzerEngine, StreamsRawFramesAndMirrorsSettings) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.sim->WaitConnected(5000));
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
