// The cable test in the engine process against the virtual bench's
// reflection bridge: calibration steps with the scene's open, short and load,
// then measurements whose values, progress, trace and end reach the peer, a
// settings change that restarts a running sweep with its delayed echo, the
// self test's sweep, and a second start that loads the saved calibration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_process.h"
#include "framework/command_codes.h"
#include "rci_client.h"
#include "scene_file.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVswrLoadBit = 0x20;
constexpr uint32_t kPdLoadBit = 0x80;
constexpr int kMeasureTimeoutMs = 90000;
const char* const kSavedTables[] = {"vswr_open_data", "vswr_short_data", "vswr_fifty_data", "swr_pd_data",
                                    "swr_pd_freq_data"};

class VswrEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-vswr-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    ASSERT_TRUE(WriteSceneFile(path_, "kind = vswr_dut open\ndump_state = on\ntemperature = 20\n"));
  }
  void TearDown() override {
    StopEngine();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the engine (with the database of `seedRoot` when given) and does
  // what the peer does when it comes up: it asks for the versions, so the
  // generator learns the RF board's version, and routes the up-converter, so
  // the generator's residual IF reaches the bridge.
  void StartEngine(const std::string& seedRoot = "") {
    engine = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--sim-scene", path_, "--cal-load-timeout-ms", "500"});
    // The instrument's file system has the standards' table folders.
    const fs::path to = fs::path(engine->Root()) / "opt/kova/database";
    for (const char* table : {"vswr_open_data", "vswr_short_data", "vswr_fifty_data"}) fs::create_directories(to / table);
    if (!seedRoot.empty()) {
      fs::copy(fs::path(seedRoot) / "opt/kova/database", to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    client = std::make_unique<RciClient>(engine->RciPort());
    ASSERT_TRUE(client->Connected());
    ASSERT_FALSE(client->ReadReply().empty());
    const size_t from = engine->sim->ReceivedCount();
    ASSERT_TRUE(engine->sim->Send(0x100E2, {}));
    ASSERT_TRUE(engine->sim->WaitFor(0x10014, 5000, from).has_value()) << "no RF version reported";
    client->Query(":upconverter:route:enable 1\n");
    client->Query(":vswr:debug:sweeprate 2000\n");
    client->Query(":vswr:runmode 1\n");
  }
  // `ended` runs once the process has gone, before its root is removed.
  void StopEngine(const std::function<void()>& ended = nullptr) {
    if (engine == nullptr) return;
    client.reset();
    engine->sim->CloseLink();
    EXPECT_EQ(engine->WaitExit(), 0);
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    if (ended) ended();
    engine.reset();
  }

  // Puts the device on the bridge and waits until the bench has read it.
  void Dut(const std::string& device) {
    ++sceneVersion_;
    const std::string temperature = std::to_string(20 + sceneVersion_);
    ASSERT_TRUE(WriteSceneFile(path_, "kind = vswr_dut " + device + "\ndump_state = on\ntemperature = " + temperature + "\n"));
    ASSERT_TRUE(engine->WaitBenchState("temperature = " + temperature + ".00"));
  }
  double Number(const std::string& query) { return std::atof(client->Query("RciResult = " + query + "\n").c_str()); }
  // The 256 displayed points of a trace query.
  std::vector<double> Trace(const std::string& query) {
    std::vector<double> y;
    for (int i = 0; i < 256; ++i) y.push_back(Number(query + " " + std::to_string(i)));
    return y;
  }
  // Starts one measurement and waits for its end at the peer; the index of
  // the first message it sent.
  size_t Measure() {
    const size_t from = engine->sim->ReceivedCount();
    client->Query(":vswr:state 1\n");
    EXPECT_TRUE(engine->sim->WaitFor(0x8063, kMeasureTimeoutMs, from).has_value()) << "no measurement finished";
    return from;
  }
  // The progress values the peer saw from `from` on (up to `to`).
  std::vector<int> Progress(size_t from, size_t to = SIZE_MAX) {
    std::vector<int> steps;
    const auto all = engine->sim->Received();
    for (size_t i = from; i < all.size() && i < to; ++i)
      if (all[i].Code() == 0x803C) steps.push_back(static_cast<int>(all[i].Word(0)));
    return steps;
  }
  // Index of the first message with the code from `from` on (the count when none).
  size_t IndexOf(uint32_t code, size_t from) {
    const auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) return i;
    return all.size();
  }
  void Calibrate() {
    const char* devices[3] = {"open", "short", "load"};
    for (int step = 1; step <= 3; ++step) {
      ASSERT_NO_FATAL_FAILURE(Dut(devices[step - 1]));
      client->Query(":vswr:postprocess " + std::to_string(step) + "\n");
      client->Query(":vswr:meas:type 5\n");
      const size_t from = Measure();
      auto done = engine->sim->WaitFor(0x8011, 30000, from);
      ASSERT_TRUE(done.has_value());
      EXPECT_EQ(done->Float(0), static_cast<float>(step));
      EXPECT_EQ(done->Float(1), 513.0f);
    }
  }
  // VSWR of a 0.5 reflection on the bridge: the middle point and every point of the trace.
  void ExpectHalfReflection() {
    client->Query(":vswr:meas:type 0\n");
    const size_t from = Measure();
    EXPECT_NEAR(Number(":vswr:val?"), 3.0, 0.1);
    const std::vector<double> trace = Trace(":vswr:trace:vswr?");
    const auto near = std::count_if(trace.begin(), trace.end(), [](double v) { return std::fabs(v - 3.0) <= 0.05; });
    std::string off;
    for (size_t i = 0; i < trace.size(); ++i)
      if (std::fabs(trace[i] - 3.0) > 0.05) off += " " + std::to_string(i) + ":" + std::to_string(trace[i]);
    EXPECT_EQ(near, 256) << "points within 0.05 of VSWR 3; the others:" << off;
    auto done = engine->sim->WaitFor(0x8063, 30000, from);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->Word(0), 0u) << "no unstable detector points";
  }

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;
  std::string dir_, path_;

 private:
  int sceneVersion_ = 0;
};

TEST_F(VswrEngine, CalibratedBridgeMeasuresReflectionReturnLossAndDistanceToFault) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(Calibrate());

  ASSERT_NO_FATAL_FAILURE(Dut("reflection 0.5 0"));
  size_t from = engine->sim->ReceivedCount();
  ASSERT_NO_FATAL_FAILURE(ExpectHalfReflection());
  EXPECT_EQ(Progress(from), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  auto trace = engine->sim->WaitFor(0x8024, 30000, from);
  ASSERT_TRUE(trace.has_value());
  EXPECT_EQ(trace->Word(0), 1u);
  EXPECT_EQ(trace->Word(1), 256u);
  // 175 - 35 * 3 = 70 lies above the default geometry's 50: the row is limited.
  EXPECT_EQ(trace->Word(2 + 128), 50u);

  client->Query(":vswr:meas:type 2\n");
  Measure();
  EXPECT_NEAR(Number(":vswr:val?"), 6.0, 0.3) << "return loss of a 0.5 reflection, dB";

  // At 90 degrees the correction leans on the short's standard near the top
  // of the band, where its trace crosses 0 degrees 13 points before its end.
  ASSERT_NO_FATAL_FAILURE(Dut("reflection 0.5 90"));
  ASSERT_NO_FATAL_FAILURE(ExpectHalfReflection());

  // 20 ft of cable (6.096 m, velocity 0.66) open at its end: 0.163 ft a bin over the full band.
  ASSERT_NO_FATAL_FAILURE(Dut("cable 6.096 0.66 0.3 open"));
  client->Query(":vswr:meas:type 1\n");
  Measure();
  const std::vector<double> dtf = Trace(":vswr:trace:dtf?");
  const auto peak = std::max_element(dtf.begin(), dtf.end()) - dtf.begin();
  EXPECT_NEAR(static_cast<double>(peak), 123.0, 1.0);
}

TEST_F(VswrEngine, SettingsChangeRestartsARunningSweepAndTheSelfTestSweeps) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // (A bare load reflects too little for the coarse capture's reference point.)
  ASSERT_NO_FATAL_FAILURE(Dut("reflection 0.5 0"));
  client->Query(":vswr:meas:type 0\n");
  client->Query(":vswr:runmode 2\n");
  size_t from = engine->sim->ReceivedCount();
  client->Query(":vswr:state 1\n");
  // The user capture (step 6) takes 513 detector periods, far longer than the echo's delay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMeasureTimeoutMs);
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no user capture began";
    auto progress = engine->sim->WaitFor(0x803C, kMeasureTimeoutMs, from);
    ASSERT_TRUE(progress.has_value());
    from = IndexOf(0x803C, from) + 1;
    if (progress->Word(0) == 60u) break;
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->sim->Send(0x8001, {0x40790000u, 0}));  // centre 400 MHz
  auto echo = engine->sim->WaitFor(0x8060, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 0.4);
  EXPECT_EQ(echo->Word(0), 0x40790000u);
  // The running measurement ends at its next point and the next one starts
  // at once, without a start request.
  ASSERT_TRUE(engine->sim->WaitFor(0x8063, kMeasureTimeoutMs, from).has_value());
  const size_t end = IndexOf(0x8063, from);
  const std::vector<int> cut = Progress(from, end);
  EXPECT_EQ(std::find(cut.begin(), cut.end(), 70), cut.end()) << "the measurement went on after the change";
  auto next = engine->sim->WaitFor(0x803C, 5000, end + 1);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Word(0), 0u);
  client->Query(":vswr:state 0\n");
  EXPECT_EQ(Number(":vswr:freq?"), 400.0);
  EXPECT_EQ(Number(":vswr:start?"), 2.0);
  EXPECT_EQ(Number(":vswr:stop?"), 798.0);

  // The SWR self test's start messages run the raw self-test sweep (the
  // echoes of its frequency messages are let by first: they would restart it).
  client->Query(":vswr:runmode 1\n");
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x803B, {4}));
  ASSERT_TRUE(engine->sim->Send(0x8034, {0x40000000u, 0}));  // 2.0 MHz
  ASSERT_TRUE(engine->sim->Send(0x8035, {0x408F4000u, 0}));  // 1000.0 MHz
  for (;;) {  // the echo that carries the new stop
    auto settings = engine->sim->WaitFor(0x8060, 5000, from);
    ASSERT_TRUE(settings.has_value());
    from = IndexOf(0x8060, from) + 1;
    if (settings->Word(6) == 0x408F4000u) break;
  }
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x8004, {1}));
  ASSERT_TRUE(engine->sim->WaitFor(0x8063, kMeasureTimeoutMs, from).has_value());
  EXPECT_EQ(Progress(from), (std::vector<int>{0, 30, 60, 80, 100}));
  EXPECT_TRUE(engine->sim->WaitFor(0x8024, 30000, from).has_value());
  EXPECT_EQ(Number(":vswr:complete?"), 80.0);
  EXPECT_EQ(Number(":vswr:meas:type?"), 4.0);
}

TEST_F(VswrEngine, SavedCalibrationLoadsAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(Calibrate());
  client->Query(":vswr:cal:save\n");
  client->Query(":vswr:debug:database:pd:save\n");
  const fs::path database = fs::path(engine->Root()) / "opt/kova/database";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const char* table : kSavedTables) {
    while (!fs::exists(database / table / "data.txt")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << table << " not saved";
      usleep(20000);
    }
  }
  // The database is copied once the engine has ended: a file it was still
  // writing (aside, then renamed into place) vanished under the copy.
  const std::string firstRoot = dir_ + "/first";
  StopEngine([&] {
    fs::create_directories(firstRoot + "/opt/kova");
    fs::copy(database, firstRoot + "/opt/kova/database", fs::copy_options::recursive);
  });

  ASSERT_NO_FATAL_FAILURE(StartEngine(firstRoot));
  const size_t from = engine->sim->ReceivedCount();
  engine->sim->SetPeerState(8);
  auto status = engine->sim->WaitFor(cmd::SETUP_CAL_LOAD_STATUS, 30000, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0) & (kVswrLoadBit | kPdLoadBit), 0u) << std::hex << status->Word(0);
  // The recalled standards correct the bridge without a new calibration.
  ASSERT_NO_FATAL_FAILURE(Dut("reflection 0.5 0"));
  ASSERT_NO_FATAL_FAILURE(ExpectHalfReflection());
}

}  // namespace
