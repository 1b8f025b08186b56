// The ":scope:" and ":alm:" commands over TCP against the engine with the
// peer simulator and a bench carrying a 1 V RMS tone on the external audio input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_client_fixture.h"

namespace {

class AlmEngine : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-alm-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    std::ofstream(path_) << "mfio_revision = 2\naudio_tone = 1000 1.0\ndvm = 2.5\n";
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", path_});
    Launch();
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }
  std::string dir_, path_;
};

TEST_F(AlmEngine, ScopeAndMeterCommands) {
  size_t from = engine->sim->ReceivedCount();
  Set(":scope:state 1");
  auto report = engine->sim->WaitFor(0x8000056, 5000, from);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Word(0), 1u);
  EXPECT_EQ(Q(":scope:state?"), "1\n\n# ");
  const int points = std::atoi(Q(":scope:trace:length?").c_str());
  ASSERT_GT(points, 0);
  EXPECT_EQ(Q(":scope:trace:val? " + std::to_string(points)), "0\n\n# ");
  Set(":scope:scale:horiz 0");
  const std::string high = Q(":scope:trace:highres:points?");
  EXPECT_EQ(std::count(high.begin(), high.end(), ','), 30) << high;
  Set(":scope:state 0");

  from = engine->sim->ReceivedCount();
  Set(":alm:units 3");
  auto units = engine->sim->WaitFor(0x800001C, 5000, from);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units->Word(0), 3u);
  EXPECT_EQ(Q(":alm:units?"), "3\n\n# ");
  Set(":alm:units 0");
  Set(":alm:detector -1");
  EXPECT_EQ(Q(":alm:detector?"), "4294967295\n\n# ");
  Set(":alm:detector 0");
  Set(":alm:alarm:high:limit 12.34567");
  EXPECT_EQ(Q(":alm:alarm:high:limit?"), "12.346\n\n# ");
  EXPECT_EQ(Q(":alm:reading:avg?"), "-1.000\n\n# ") << "the meter is off";
  EXPECT_EQ(Q(":alm:range:dbm:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":alm:range:volt:debug:info"), "ERROR.  Not set to valid range yet.\n\n# ");
  ASSERT_TRUE(engine->sim->Send(0x8000043, {7}));
  EXPECT_EQ(Until(":alm:range:watts:range?", "-1"), "-1\n\n# ");
  EXPECT_EQ(Q(":alm:range:dbm:state?"), "-1\n\n# ");
  Set(":alm:debug:gain:cic 1");
  EXPECT_EQ(Q(":alm:debug:gain:cic?"), "13107\n\n# ");
  Set(":alm:debug:dvm:reading");
  EXPECT_EQ(Q(":alm:state?"), "0\n\n# ") << "the debug reading returned";
}

TEST_F(AlmEngine, ReadsTheExternalAudioInput) {
  ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  Set(":extaudin:state 1");
  Set(":alm:source 0");
  Set(":alm:state 1");
  std::string last;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    last = Q(":alm:reading:avg?");
    if (std::fabs(std::atof(last.c_str()) - 1.0) <= 0.005) break;
  }
  EXPECT_NEAR(std::atof(last.c_str()), 1.0, 0.005) << last;
  // 1 V RMS into 600 ohm.
  ASSERT_TRUE(engine->sim->Send(0x800001E, {0x44160000u}));  // 600.0f
  Set(":alm:units 3");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    last = Q(":alm:reading:avg?");
    if (std::fabs(std::atof(last.c_str()) - 2.218) <= 0.02) break;
  }
  EXPECT_NEAR(std::atof(last.c_str()), 2.218, 0.02) << last;
}

}  // namespace
