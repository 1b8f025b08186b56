// The digitizer in the engine on a revision-2 bench, driven by the peer
// simulator as the scope screen drives it: its calibration load, the external
// audio input's trace, the DVM after normalisation and the DVM overload.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_process.h"
#include "framework/message.h"

namespace {

constexpr uint32_t kScopeParam = 0x800003A;
constexpr uint32_t kTrace = 0x800000A;
constexpr int kPoints = 250;  // sweep 4

class EngineDigitizer : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-digitizer-XXXXXX";
    dir_ = mkdtemp(tmpl);
    scene_ = dir_ + "/scene";
    WriteScene(5.0);
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", scene_});
    // The external audio input's gains for loads 0..4.
    std::string db = engine->Root() + "/opt/kova/database";
    ASSERT_EQ(system(("mkdir -p '" + db + "/audio_in_data'").c_str()), 0);
    FILE* f = std::fopen((db + "/audio_in_data/data.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1.000000\t0.900000\t0.800000\t0.700000\t0.600000\n", f);
    std::fclose(f);
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    unlink(scene_.c_str());
    rmdir(dir_.c_str());
  }

  void WriteScene(double dvmVolts) {
    std::string tmp = scene_ + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // 1 kHz at 1 V peak on the external audio input.
    std::fprintf(f, "mfio_revision = 2\naudio_tone = 1000 0.70710678\ndvm = %.3f\n", dvmVolts);
    std::fclose(f);
    ASSERT_EQ(std::rename(tmp.c_str(), scene_.c_str()), 0);
  }

  void Param(uint32_t sub, uint32_t value) { ASSERT_TRUE(engine->sim->Send(kScopeParam, {sub, value})); }

  // The next `count` traces the peer receives at or after `from`.
  std::vector<std::vector<float>> Traces(size_t from, int count) {
    std::vector<std::vector<float>> out;
    while (static_cast<int>(out.size()) < count) {
      auto m = engine->sim->WaitFor(kTrace, 10000, from);
      if (!m) break;
      std::vector<float> t;
      for (int i = 0; i < kPoints && i < static_cast<int>(m->PayloadWords()); ++i) t.push_back(m->Float(i));
      out.push_back(t);
      // Past this message.
      auto all = engine->sim->Received();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].Code() == kTrace) {
          from = i + 1;
          break;
        }
    }
    return out;
  }

  std::string dir_, scene_;
  std::unique_ptr<EngineProcess> engine;
};

TEST_F(EngineDigitizer, CalibrationAudioTraceDvmAndOverload) {
  // The calibration pass loads the seeded gains and the digitizer answers.
  size_t from = engine->sim->ReceivedCount();
  engine->sim->SetPeerState(8);
  auto status = engine->sim->WaitFor(0x10050, 30000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0) & 0x100u, 0u) << "the digitizer's bit is clear";
  auto gains = engine->sim->WaitFor(0x8000046, 0, from);
  ASSERT_TRUE(gains.has_value());
  EXPECT_FLOAT_EQ(gains->Float(0), 1.0f);
  EXPECT_FLOAT_EQ(gains->Float(4), 0.6f);

  // External audio input on: its capture reaches the digitizer (bit 2 of the sources present).
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x435, {1}));
  auto present = engine->sim->WaitFor(0x8000004, 10000, from);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->Word(0) & 0x5u, 0x5u);

  // Scope on source 2, its conversion (17), sweep 4, auto, rising, level 0.
  Param(18, 2);
  Param(17, 0);
  Param(16, 4);
  Param(10, 1);
  Param(7, 1);
  Param(8, FloatWord(0.0f));
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x8000008, {1}));
  ASSERT_TRUE(engine->sim->WaitFor(0x800000F, 10000, from).has_value());
  auto traces = Traces(from, 3);
  ASSERT_EQ(traces.size(), 3u);
  for (const auto& t : traces) {
    ASSERT_EQ(t.size(), static_cast<size_t>(kPoints));
    EXPECT_LT(t[124], 0.0f);
    EXPECT_GE(t[125], 0.0f);
    EXPECT_LE(t[125], 0.13f);
    EXPECT_NEAR(*std::max_element(t.begin(), t.end()), 1.0f, 0.02f);
  }

  // The DVM: normalisation takes the front end's offset out of the 5 V trace.
  Param(18, 0);
  Param(16, 4);
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x800003B, {}));
  ASSERT_TRUE(engine->sim->WaitFor(0x8000053, 15000, from).has_value());
  from = engine->sim->ReceivedCount();
  traces = Traces(from, 2);
  ASSERT_EQ(traces.size(), 2u);
  const auto& dvm = traces.back();  // wholly captured after the normalisation
  ASSERT_EQ(dvm.size(), static_cast<size_t>(kPoints));
  for (float v : dvm) ASSERT_NEAR(v, 5.0f, 0.02f);

  // 12 V is beyond the 10 V range: one overload report.
  from = engine->sim->ReceivedCount();
  WriteScene(12.0);
  auto overload = engine->sim->WaitFor(0x8000051, 10000, from);
  ASSERT_TRUE(overload.has_value());
  EXPECT_EQ(overload->Word(0), 1u);
}

}  // namespace
