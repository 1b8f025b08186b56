// The DCS encoder service in the engine process: the peer's DCS messages and
// the DCS block as the virtual bench sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class SignalingEngine : public SceneEngineTest {
 protected:
  void SetUp() override {
    SceneEngineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\n", {"--sim-preset", "0x29000010=0x20000000"}));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }

  double BenchValue(const std::string& key) {
    std::stringstream state(engine->BenchState());
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(state, line))
      if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr);
    return std::nan("");
  }
  // Waits until the bench's value of `key` is within `tolerance` of `want`.
  bool WaitBenchNear(const std::string& key, double want, double tolerance, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    double v = BenchValue(key);
    while (!(std::fabs(v - want) <= tolerance) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = BenchValue(key);
    }
    if (std::fabs(v - want) <= tolerance) return true;
    ADD_FAILURE() << key << " last seen " << v << ", waiting for " << want;
    return false;
  }
  std::string BenchText(const std::string& key) {
    std::stringstream state(engine->BenchState());
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(state, line))
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
  }
  double WaitBench(const std::string& key, double want, int timeoutMs = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    double v = BenchValue(key);
    while (v != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = BenchValue(key);
    }
    return v;
  }
};

TEST_F(SignalingEngine, DcsCodeSnapsAndReachesTheBlockOnceRouted) {
  size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x1000004, {20}));
  auto echo = engine->sim->WaitFor(0x1000010, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 21u);  // 025

  // Not routed: a start leaves the block alone.
  ASSERT_TRUE(engine->sim->Send(0x1000009, {0}));
  ASSERT_TRUE(engine->sim->Send(0x1000001, {}));
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x1000004, {0x1FF}));  // a barrier: 754 back
  auto barrier = engine->sim->WaitFor(0x1000010, 5000, from);
  ASSERT_TRUE(barrier.has_value());
  EXPECT_EQ(barrier->Word(0), 492u);
  EXPECT_EQ(WaitBench("dcs_running", 0, 200), 0);
  EXPECT_NE(BenchValue("dcs_code"), 492);

  // The modulation route routes the block, which reports ready: the stored code goes in.
  client->Query(":upconverter:route:enable 1\n");
  EXPECT_EQ(WaitBench("dcs_code", 492), 492);
  ASSERT_TRUE(engine->sim->Send(0x1000001, {}));
  EXPECT_EQ(WaitBench("dcs_running", 1), 1);
}

// The running DCS block modulates the carrier; turned off, it stops.
TEST_F(SignalingEngine, DcsCodeDeviatesTheCarrierWhileRunning) {
  for (const char* line : {":upconverter:route:enable 1\n", ":upconverter:type 1\n", ":upconverter:dcs:fm 50\n",
                           ":upconverter:dcs:state 1\n"})
    EXPECT_EQ(client->Query(line), "\n# ") << line;
  EXPECT_EQ(WaitBench("dcs_code", 19), 19);  // 023, the first code
  ASSERT_TRUE(engine->sim->Send(0x1000001, {}));
  EXPECT_EQ(WaitBench("dcs_running", 1), 1);
  // The deviation follows the DCS level (percent of the 100 kHz full scale).
  EXPECT_TRUE(WaitBenchNear("generator_fm_deviation_hz", 50000.0, 5000.0, 5000));
  EXPECT_EQ(client->Query(":upconverter:dcs:fm 10\n"), "\n# ");
  EXPECT_TRUE(WaitBenchNear("generator_fm_deviation_hz", 10000.0, 1000.0, 5000));
  ASSERT_TRUE(engine->sim->Send(0x1000002, {}));
  EXPECT_EQ(WaitBench("dcs_running", 0), 0);
  EXPECT_EQ(WaitBench("generator_fm_deviation_hz", 0.0, 5000), 0.0);
}

// The peer's code and run toggle: the run state goes to 1, the bench's
// sequencer plays the three digits and the run states return to 0.
TEST_F(SignalingEngine, ToneSequentialCodePlaysOnTheSequencer) {
  EXPECT_EQ(client->Query(":upconverter:route:enable 1\n"), "\n# ");  // the tone generators reach the hardware
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x100009C, {0x42480000}));  // AM 50 %
  ASSERT_TRUE(engine->sim->Send(0x100009E, {0x40A00000}));  // FM 5 kHz
  ASSERT_TRUE(engine->sim->SendText(0x1000092, {0}, "123"));
  ASSERT_TRUE(engine->sim->Send(0x10000A2, {}));
  ASSERT_TRUE(engine->sim->WaitFor(0x10000A5, 15000, from).has_value());
  std::vector<uint32_t> modStates, afStates;
  for (const auto& m : engine->sim->Received()) {
    if (m.Code() == 0x10000A3) modStates.push_back(m.Word(0));
    if (m.Code() == 0x10000A5) afStates.push_back(m.Word(0));
  }
  EXPECT_EQ(modStates, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(afStates, (std::vector<uint32_t>{0}));

  ASSERT_TRUE(engine->WaitBenchState("tone_steps = 3"));
  ASSERT_TRUE(engine->WaitBenchState("tone_busy = 0"));
  const double hz[3] = {1060, 1160, 1270};
  for (int i = 0; i < 3; ++i) {
    std::istringstream step(BenchText("tone_step_" + std::to_string(i + 1)));
    double f = 0;
    unsigned gain = 0, ms = 0, gap = 0;
    int generator = -1;
    step >> f >> gain >> ms >> gap >> generator;
    EXPECT_NEAR(f, hz[i], 0.1) << i;
    EXPECT_NE(gain, 0u) << i;
    EXPECT_EQ(ms, 70u) << i;
    EXPECT_EQ(gap, 0u) << i;
    EXPECT_GE(generator, 0) << i;
  }
}

// The two-tone call on the audio path: the audio generator's tones reach the
// external audio output one after the other, as the sequencer plays them.
TEST_F(SignalingEngine, TwoToneCallOnTheAudioOutput) {
  for (const char* line : {":fgen:enable 1\n", ":fgen:state 1, 0\n", ":fgen:state 2, 0\n", ":extaudout:source 3\n",
                           ":extaudout:state 1\n"})
    EXPECT_EQ(client->Query(line), "\n# ") << line;
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x100004C, {0x3F800000}));  // 1 V
  ASSERT_TRUE(engine->sim->Send(0x1000082, {0x447A0000}));  // tone A 1000 Hz
  ASSERT_TRUE(engine->sim->Send(0x1000084, {0x44FA0000}));  // tone B 2000 Hz
  ASSERT_TRUE(engine->sim->Send(0x1000086, {1500}));
  ASSERT_TRUE(engine->sim->Send(0x1000088, {1500}));
  ASSERT_TRUE(engine->sim->Send(0x100008A, {100}));
  ASSERT_TRUE(engine->sim->Send(0x100004E, {}));
  auto on = engine->sim->WaitFor(0x100004F, 5000, from);
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->Word(0), 1u);
  EXPECT_TRUE(WaitBenchNear("ext_audio_out_hz", 1000.0, 5.0));
  EXPECT_TRUE(WaitBenchNear("ext_audio_out_hz", 2000.0, 5.0));
  // The end: both run states 0 and the generator off.
  ASSERT_TRUE(engine->WaitBenchState("tone_busy = 0"));
  std::vector<uint32_t> afStates;
  for (int waited = 0; waited < 5000 && afStates.size() < 2; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    afStates.clear();
    const auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == 0x100004F) afStates.push_back(all[i].Word(0));
  }
  EXPECT_EQ(afStates, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(WaitBench("ext_audio_out_hz", 0.0, 5000), 0.0);
  ASSERT_TRUE(engine->WaitBenchState("tone_steps = 2"));
  std::istringstream a(BenchText("tone_step_1")), b(BenchText("tone_step_2"));
  double fa = 0, fb = 0;
  unsigned gain = 0, ma = 0, mb = 0, ga = 0, gb = 0;
  a >> fa >> gain >> ma >> ga;
  b >> fb >> gain >> mb >> gb;
  EXPECT_NEAR(fa, 1000.0, 0.1);
  EXPECT_NEAR(fb, 2000.0, 0.1);
  EXPECT_EQ(ma, 1500u);
  EXPECT_EQ(mb, 1500u);
  EXPECT_EQ(ga, 100u);
  EXPECT_EQ(gb, 100u);
}

// The modulation path in FM: the carrier's deviation follows the playing
// tone remote step, and falls to 0 when the sequence has ended.
TEST_F(SignalingEngine, ToneRemoteDeviatesTheCarrier) {
  for (const char* line : {":upconverter:route:enable 1\n", ":upconverter:type 1\n"})
    EXPECT_EQ(client->Query(line), "\n# ") << line;
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x100006E, {0x40A00000}));  // FM 5 kHz
  for (uint32_t index : {1u, 2u, 3u}) {
    ASSERT_TRUE(engine->sim->Send(0x1000060, {index, 0x447A0000}));      // 1000 Hz
    ASSERT_TRUE(engine->sim->Send(0x1000062, {index, index == 3 ? 2000u : 100u}));
  }
  ASSERT_TRUE(engine->sim->Send(0x1000064, {1, 0xC1A00000}));  // tone 1 at -20 dB
  ASSERT_TRUE(engine->sim->Send(0x1000072, {}));
  EXPECT_TRUE(WaitBenchNear("generator_fm_deviation_hz", 5000.0, 150.0, 5000));
  ASSERT_TRUE(engine->sim->WaitFor(0x1000075, 10000, from).has_value());
  EXPECT_EQ(WaitBench("generator_fm_deviation_hz", 0.0, 5000), 0.0);
  ASSERT_TRUE(engine->WaitBenchState("tone_steps = 3"));
  std::istringstream first(BenchText("tone_step_1")), third(BenchText("tone_step_3"));
  double f1 = 0, f3 = 0;
  unsigned g1 = 0, g3 = 0;
  first >> f1 >> g1;
  third >> f3 >> g3;
  EXPECT_NEAR(f1, 1000.0, 0.1);
  EXPECT_NEAR(f3, 1000.0, 0.1);
  EXPECT_NEAR(static_cast<double>(g1) / g3, 0.1, 0.01);  // -20 dB
}

// A DTMF digit held down puts its two tones on the carrier.
TEST_F(SignalingEngine, DtmfKeyDeviatesTheCarrier) {
  for (const char* line : {":upconverter:route:enable 1\n", ":upconverter:type 1\n"})
    EXPECT_EQ(client->Query(line), "\n# ") << line;
  ASSERT_TRUE(engine->sim->Send(0x100002A, {0x40000000}));  // low tone 2 kHz
  ASSERT_TRUE(engine->sim->Send(0x100002E, {0x40000000}));  // high tone 2 kHz
  ASSERT_TRUE(engine->sim->Send(0x100001D, {'5'}));
  // Two tones of 2 kHz each: the peak lies between one tone's and their sum.
  EXPECT_TRUE(WaitBenchNear("generator_fm_deviation_hz", 3000.0, 1100.0, 5000));
  ASSERT_TRUE(engine->sim->Send(0x100001E, {}));
  EXPECT_EQ(WaitBench("generator_fm_deviation_hz", 0.0, 5000), 0.0);
}

// The ":signaling:dcs:" commands reach the block the bench reads.
TEST_F(SignalingEngine, DcsCommandsDriveTheBlock) {
  EXPECT_EQ(client->Query(":signaling:dcs:getcode?\n"), "0\n\n# ");  // not routed yet
  for (const char* line : {":upconverter:route:enable 1\n", ":upconverter:type 1\n", ":signaling:dcs:setcode 20\n"})
    EXPECT_EQ(client->Query(line), "\n# ") << line;
  EXPECT_EQ(WaitBench("dcs_code", 21), 21);  // 025
  EXPECT_EQ(client->Query(":signaling:dcs:getcode?\n"), "21\n\n# ");
  EXPECT_EQ(client->Query(":signaling:dcs:start\n"), "\n# ");
  EXPECT_EQ(WaitBench("dcs_running", 1), 1);
  EXPECT_EQ(client->Query(":signaling:dcs:state?\n"), "1\n\n# ");
  EXPECT_EQ(client->Query(":signaling:dcs:turnoff\n"), "\n# ");
  EXPECT_EQ(WaitBench("dcs_running", 0), 0);
  EXPECT_EQ(client->Query(":signaling:dcs:state?\n"), "0\n\n# ");
}

}  // namespace
