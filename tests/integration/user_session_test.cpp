// A user's session as scripts/run starts it (a factory-calibrated root, the
// peer simulator playing the peer's start-up set-up), driven over RCI and
// read against the scene's truth and the engine's console: the instrument
// says ready once the peer's set-up has landed and what the user sends from
// then on stays as sent; the analog demodulator and the digital receiver
// share the down-converter without one silently taking it from the other;
// the audio function generator beside the modulation chain the peer switches
// on, the external audio input's loads, and a console that stays quiet in
// normal use.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "run_start_fixture.h"

namespace {

// The ext audio output's input report: six words, the number of sources that
// have an input and their numbers.
constexpr uint32_t kExtOutInputsReport = 0x434;
constexpr uint32_t kModulationSource = 2;

// An example scene of scenes/: its text and the RCI lines it lists ("# rci:").
struct Scene {
  std::string text;
  std::vector<std::string> lines;
};
Scene ReadScene(const std::string& name) {
  std::ifstream in(std::string(build_paths::kSourceDir) + "/scenes/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  Scene scene{text.str(), {}};
  std::istringstream lines(scene.text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("# rci: ", 0) == 0) scene.lines.push_back(line.substr(7));
  return scene;
}

class UserSession : public RunStartTest {
 protected:
  double Number(const std::string& query) {
    const std::string answer = Q(query);
    return answer.size() > 4 ? std::strtod(answer.c_str(), nullptr) : NAN;
  }
  // The query's number once it is within `tolerance` of `value`, else the last one.
  double Settled(const std::string& query, double value, double tolerance) {
    double v = NAN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      v = Number(query);
      if (std::fabs(v - value) <= tolerance) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return v;
  }
  // Waits until the modulation chain has announced its summer to the
  // external audio output: the peer's set-up switched the chain on.
  bool WaitModulationRouted() {
    size_t from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto report = engine->sim->WaitFor(kExtOutInputsReport, 1000, from);
      if (!report) continue;
      from = engine->sim->ReceivedCount();
      for (uint32_t i = 1; i <= report->Word(0) && i < 6; ++i)
        if (report->Word(i) == kModulationSource) return true;
    }
    return false;
  }
  static std::string Is(const std::string& value) { return value + "\n\n# "; }
  // The console lines that hold `text`.
  std::vector<std::string> ConsoleLines(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : engine->Lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
};

// The audio function generator looped through the external audio output into
// the input (scenes/audio-loop.txt) reads its 1 V, whether its lines come
// before the peer's set-up switches the modulation chain on or after it. Each
// route routes four tone generators and the FPGA has four: neither may leave
// the other without its blocks, nor say so on the console.
class UserSessionAudioLoop : public UserSession, public testing::WithParamInterface<bool> {};

TEST_P(UserSessionAudioLoop, ReadsItsGeneratorBesideTheModulationChain) {
  const bool linesFirst = GetParam();
  const Scene scene = ReadScene("audio-loop.txt");
  ASSERT_FALSE(scene.lines.empty());
  auto sendLines = [&] {
    for (const std::string& line : scene.lines) Do(line);
  };
  ASSERT_NO_FATAL_FAILURE(StartAsRun(scene.text, linesFirst ? std::function<void()>(sendLines) : nullptr));
  ASSERT_TRUE(WaitModulationRouted()) << "the peer's set-up did not switch the modulation chain on";
  if (!linesFirst) sendLines();
  EXPECT_NEAR(Settled(":alm:reading:avg?", 1.0, 0.05), 1.0, 0.05);
  EXPECT_EQ(ConsoleLines("GetAvailableResource"), std::vector<std::string>{});
  EXPECT_EQ(ConsoleLines("missing hw"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Order, UserSessionAudioLoop, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("LinesBeforeThePeersSetUp") : std::string("LinesAfterThePeersSetUp");
});

// A 1 V tone on the external audio input reads 1 V on every input load, on
// the audio level meter and on the scope. Load 4 divides the input by 10 in
// the hardware; the digitizer undoes it with the load the input has.
TEST_F(UserSession, TheExternalAudioInputReadsItsToneOnEveryLoad) {
  ASSERT_NO_FATAL_FAILURE(StartAsRun("mfio_revision = 2\nboard_version = 1\naudio_tone = 1000 1.0\n"));
  // The scope on the input (source 2), 250 points of 768 samples: the trace
  // is triggered on the tone's falling zero crossing at point 125, so points
  // 112 and 137, a quarter of the 50-sample period away, hold its peaks.
  for (const char* line : {":extaudin:state 1", ":alm:source 0", ":alm:state 1", ":scope:source 2",
                           ":scope:scale:horiz 4", ":scope:state 1"})
    Do(line);
  const double peak = std::sqrt(2.0);
  for (int load : {0, 1, 2, 3, 4, 0, 4}) {
    Do(":extaudin:load " + std::to_string(load));
    EXPECT_NEAR(Settled(":alm:reading:avg?", 1.0, 0.05), 1.0, 0.05) << "load " << load;
    EXPECT_NEAR(Settled(":scope:trace:val? 112", peak, 0.05), peak, 0.05) << "load " << load;
    EXPECT_NEAR(Settled(":scope:trace:val? 137", -peak, 0.05), -peak, 0.05) << "load " << load;
  }
}

// 0 dBm into ANT with the pre-amplifier on: the top of scale is -10 dBm with
// all 30 dB of the step attenuator in, and the signal stays above it. The
// gain control has no step left to take and asks for none: the receiver
// would refuse 40 dB, and the strategy a gain of -40, at every pass.
TEST_F(UserSession, TheGainControlAsksForNoStepBeyondTheAttenuator) {
  ASSERT_NO_FATAL_FAILURE(
      StartAsRun("mfio_revision = 2\nboard_version = 1\ntransmitter = ant 146.52 0\ndump_state = on\n"));
  for (const char* line : {":rec:port 1", ":rec:freq 146.52", ":agc:rfamp_mode 2"}) Do(line);
  ASSERT_TRUE(engine->WaitBenchState("receiver_preamp = 1")) << engine->BenchState();
  ASSERT_TRUE(engine->WaitBenchState("receiver_attenuation_db = 30")) << engine->BenchState();
  ASSERT_TRUE(engine->WaitBenchState("top_of_scale_dbm = -10.0")) << engine->BenchState();
  EXPECT_EQ(Until(":agc:tos?", "-10"), "-10\n\n# ");
  ASSERT_TRUE(engine->WaitSimTime(1.0));
  EXPECT_EQ(Q(":rec:debug:stepatten?"), "30\n\n# ");
  EXPECT_EQ(ConsoleLines("SetStepAtten Err"), std::vector<std::string>{});
  EXPECT_EQ(ConsoleLines("SetGain gain:"), std::vector<std::string>{});
}

// The DVM scene's oscilloscope (scenes/dvm.txt) shows its 2 V on the short
// sweeps, whose captures hold no more samples than the trace keeps: nothing
// to reduce, and nothing said on the console while the scope runs.
TEST_F(UserSession, TheScopeOnShortSweepsReducesNothingAndSaysNothing) {
  const Scene scene = ReadScene("dvm.txt");
  ASSERT_FALSE(scene.lines.empty());
  ASSERT_NO_FATAL_FAILURE(StartAsRun(scene.text));
  for (const std::string& line : scene.lines) Do(line);
  for (int sweep : {4, 0}) {
    Do(":scope:scale:horiz " + std::to_string(sweep));
    EXPECT_NEAR(Settled(":scope:trace:val? 5", 2.0, 0.05), 2.0, 0.05) << "sweep " << sweep;
    // The text trace of the same capture.
    const std::string points = Q(":scope:trace:highres:points?");
    EXPECT_NEAR(std::strtod(points.c_str(), nullptr), 2.0, 0.05) << points.substr(0, 40);
  }
  EXPECT_EQ(ConsoleLines("nothing to decimate"), std::vector<std::string>{});
}

// What the user sends at once after "ready" is not overridden by the peer's
// set-up, and the first averaged reading is one of the user's set-up.
TEST_F(UserSession, LinesSentAtReadyKeepTheirValues) {
  ASSERT_NO_FATAL_FAILURE(StartAsRun("dump_state = on\ntransmitter = tr 146.52 -50\n"));
  Do(":demod:type 9");
  Do(":rec:freq 146.52");
  Do(":rssi:state 1");
  EXPECT_NEAR(Number(":rssi:reading:avg?"), -50.0, 0.2);
  ASSERT_TRUE(engine->WaitSimTime(2.0));
  EXPECT_EQ(Q(":demod:type?"), Is("9"));
  EXPECT_TRUE(engine->WaitBenchState("ddc_type = 9", 5000)) << engine->BenchState();
}

// A demodulation type sent while the digital receiver runs leaves the
// receiver its down-converter program; the type loads once the receiver is
// off, and the receiver's program is back when it switches on again.
TEST_F(UserSession, DemodTypeLoadLeavesTheDigitalReceiverItsProgram) {
  ASSERT_NO_FATAL_FAILURE(StartAsRun("dump_state = on\nmfio_revision = 2\nboard_version = 1\nkind = p25 tr 450.0 30\n"));
  for (const char* line : {":demod:state 0", ":rec:port 0", ":rec:freq 450.0", ":c4fsk:rx:config 0", ":c4fsk:rx:state 0,1"})
    Do(line);
  auto receiving = [&](const char* when) {
    ASSERT_EQ(Until(":c4fsk:rx:valid?", "1", 60000), Is("1")) << when;
    ASSERT_TRUE(engine->WaitBenchState("ddc_type = 21", 5000)) << when << "\n" << engine->BenchState();
    // A clean link over two seconds of bench time.
    ASSERT_TRUE(engine->WaitSimTime(1.0));
    const double start = engine->SimSeconds();
    while (engine->SimSeconds() < start + 2.0) {
      EXPECT_EQ(Q(":c4fsk:rx:valid?"), Is("1")) << when;
      EXPECT_EQ(Number(":c4fsk:rx:ber:val? 0,0"), 0.0) << when;
      if (HasFailure()) return;
    }
    EXPECT_EQ(Q(":c4fsk:rx:nac:val? 0"), Is("293")) << when;
  };
  ASSERT_NO_FATAL_FAILURE(receiving("at the switch-on"));

  for (const char* type : {"5", "3"}) {
    Do(std::string(":demod:type ") + type);
    EXPECT_EQ(Q(":demod:type?"), Is(type));
    ASSERT_NO_FATAL_FAILURE(receiving((std::string("after :demod:type ") + type).c_str()));
  }

  // Off, the converter takes the analog type the user asked for last.
  Do(":c4fsk:rx:state 0,0");
  EXPECT_TRUE(engine->WaitBenchState("ddc_type = 3", 5000)) << engine->BenchState();
  // A type loaded while the receiver is off is replaced by the receiver's
  // program when it switches on again.
  Do(":demod:type 5");
  EXPECT_TRUE(engine->WaitBenchState("ddc_type = 5", 5000)) << engine->BenchState();
  Do(":c4fsk:rx:state 0,1");
  ASSERT_NO_FATAL_FAILURE(receiving("switched on again"));
}

}  // namespace
