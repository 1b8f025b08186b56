// The PTC receiver in the engine process on a PTC source of the scene: its
// frequency loop, EVM and burst power read over RCI against the scene.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/command_codes.h"
#include "scene_engine_fixture.h"

namespace {

constexpr double kSourceDbm = 47.0;
constexpr int kWaitMs = 60000;

class C4fskPtcScene : public SceneEngineTest {
 protected:
  double Number(const std::string& query) { return std::strtod(Q(query).c_str(), nullptr); }
  double FrequencyError() { return Number(":c4fsk:rx:freq_err:val? 5,0"); }
  double Evm() { return Number(":c4fsk:rx:mod_fid:val? 5,0"); }
  double Power() { return Number(":c4fsk:rx:pwr:val? 5,0"); }
  // Waits until `holds` is true for what `read` gives; the last reading.
  double UntilReading(const std::function<double()>& read, const std::function<bool(double)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    double v = read();
    while (!holds(v) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = read();
    }
    return v;
  }
  // The burst power once it reads the source's level, else the last reading.
  double PowerOfTheSource() {
    return UntilReading([&] { return Power(); }, [](double v) { return std::fabs(v - kSourceDbm) <= 1.0; });
  }
  // The receiver's gain control as the peer's start-up set-up leaves it: on,
  // with the pre-amplifier chosen by it (its automatic strategy).
  void PeerSetUpGainControl() {
    ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_SET_AMP_MODE, {0}));
    ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_STATE, {1}));
    ASSERT_EQ(UntilReading([&] { return Number(":agc:state?"); }, [](double v) { return v == 1.0; }), 1.0);
  }
  // The example scene's lines: the PTC receiver on the 47 dBm source with the
  // receive level at the T/R port's highest top of scale, applied at the
  // switch-on (the default of -10 dBm would put the bursts at the sample limit).
  void SwitchOnPtc() {
    Do(":demod:state 0");
    Do(":rec:port 0");
    Do(":rec:freq 450.0");
    Do(":c4fsk:rx:ptcrate 16000");
    Do(":c4fsk:rx:config 5");
    Do(":c4fsk:rx:ptc:agc:tos 50");
    Do(":c4fsk:rx:state 5,1");
  }
  // A number of the bench's state ("key = number"); NAN when it is not there.
  double Bench(const std::string& key) {
    std::istringstream lines(engine->BenchState());
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size() + 3, key + " = ") == 0) return std::strtod(line.c_str() + key.size() + 3, nullptr);
    return NAN;
  }
  // FIFO 3's words the bench dropped because the reader fell behind (its line).
  std::string DroppedWords() {
    std::istringstream lines(engine->BenchState());
    const std::string key = "fifo_words_dropped =";
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size(), key) == 0) return line;
    return "no drop count";
  }
  // The words the bench's FIFO 3 (the PTC receiver's) dropped so far: a
  // reader held back by the host loses samples there.
  double PtcFifoDropped() {
    std::istringstream words(DroppedWords().substr(DroppedWords().find('=') + 1));
    double w = 0.0;
    for (int k = 0; k <= 3; ++k)
      if (!(words >> w)) return -1.0;
    return w;
  }
  // Waits until the bench's own time has reached `seconds`; false on time-out.
  bool UntilSimSeconds(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (engine->SimSeconds() < seconds) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

// The source on the tuned frequency: every half second of 60 s of bench time
// the frequency error stays within 20 Hz, the EVM below 5 % and the burst
// power at the source's level. Moved 300 Hz up, the loop follows it there.
TEST_F(C4fskPtcScene, FrequencyLoopHoldsTheSourceAndFollowsItsOffset) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\nkind = ptc tr 450.0 47 16000\n"));
  SwitchOnPtc();
  ASSERT_NEAR(PowerOfTheSource(), kSourceDbm, 1.0) << "no burst measured";
  ASSERT_LT(UntilReading([&] { return Evm(); }, [](double v) { return v < 5.0; }), 5.0);

  const double until = engine->SimSeconds() + 60.0;
  int failures = 0;  // enough to show a fault, not a flood of it
  for (double at = engine->SimSeconds(); at < until && failures < 5; at = engine->SimSeconds()) {
    const double error = FrequencyError(), evm = Evm(), power = Power();
    EXPECT_NEAR(error, 0.0, 20.0) << "at " << at << " s; " << DroppedWords();
    EXPECT_LT(evm, 5.0) << "at " << at << " s; " << DroppedWords();
    EXPECT_NEAR(power, kSourceDbm, 1.0) << "at " << at << " s; " << DroppedWords();
    if (std::fabs(error) > 20.0 || !(evm < 5.0) || std::fabs(power - kSourceDbm) > 1.0) ++failures;
    ASSERT_TRUE(UntilSimSeconds(at + 0.5)) << "the bench stopped at " << engine->SimSeconds() << " s";
  }

  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\nkind = ptc tr 450.0003 47 16000\n"));
  EXPECT_NEAR(UntilReading([&] { return FrequencyError(); }, [](double v) { return std::fabs(v - 300.0) <= 20.0; }), 300.0,
              20.0);
  EXPECT_LT(UntilReading([&] { return Evm(); }, [](double v) { return v < 5.0; }), 5.0);
}

// The source's bursts come one every five FIFO blocks, every one of them
// decoded: read every 50 ms of 8 s of bench time, valid never falls back to
// 0 once it has read 1 (the blocks between two bursts are no missing
// burst). With the source gone it reads 0 within a second, and stays there.
// A reader the host holds back loses samples when FIFO 3 overflows, and the
// restart that follows starts the burst train's timing again: a 0 within a
// second after such a loss is no fault of the train's timing, as long as it
// stays below a tenth of the readings (more and the run proves nothing).
TEST_F(C4fskPtcScene, ValidHoldsOnASteadyBurstTrainAndFallsOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\nkind = ptc tr 450.0 47 16000\n"));
  SwitchOnPtc();
  auto valid = [&] { return Number(":c4fsk:rx:valid?"); };
  ASSERT_EQ(UntilReading(valid, [](double v) { return v == 1.0; }), 1.0) << "no burst decoded";
  const double until = engine->SimSeconds() + 8.0;
  struct Reading {
    double at;
    bool valid;
    double dropped;  // FIFO 3's dropped words by then (the bench states it every 0.1 s)
  };
  std::vector<Reading> readings;
  for (double at = engine->SimSeconds(); at < until; at = engine->SimSeconds()) {
    const bool isValid = valid() == 1.0;
    readings.push_back({at, isValid, PtcFifoDropped()});
    ASSERT_TRUE(UntilSimSeconds(at + 0.05)) << "the bench stopped at " << engine->SimSeconds() << " s";
  }
  const int reads = static_cast<int>(readings.size());
  int zeros = 0, afterLoss = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].valid) continue;
    // A loss shown from 1 s before this reading to 0.3 s after it.
    bool lost = false;
    for (size_t j = 1; j < readings.size(); ++j)
      lost = lost || (readings[j].dropped != readings[j - 1].dropped && readings[j].at >= readings[i].at - 1.0 &&
                      readings[j].at <= readings[i].at + 0.3);
    if (lost) {
      ++afterLoss;
    } else if (++zeros <= 5) {
      ADD_FAILURE() << "valid reads 0 at " << readings[i].at << " s; FIFO 3 had dropped " << readings[i].dropped
                    << " words";
    }
  }
  EXPECT_EQ(zeros, 0) << "of " << reads << " readings";
  EXPECT_LE(afterLoss, reads / 10) << "readings of 0 after the receiver lost samples, of " << reads;

  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\n"));
  const double gone = engine->SimSeconds();
  ASSERT_EQ(UntilReading(valid, [](double v) { return v == 0.0; }), 0.0) << "valid stays with the source gone";
  EXPECT_LT(engine->SimSeconds() - gone, 1.0) << "valid read 0 only " << engine->SimSeconds() - gone << " s later";
  const double quiet = engine->SimSeconds() + 1.0;
  for (double at = engine->SimSeconds(); at < quiet; at = engine->SimSeconds()) {
    EXPECT_EQ(valid(), 0.0) << "at " << at << " s";
    ASSERT_TRUE(UntilSimSeconds(at + 0.05)) << "the bench stopped";
  }
}

// With the receiver's gain control on (the peer's set-up), switching PTC on
// hands the receive level to the PTC receiver at once: the bench's receiver
// stays at the requested top of scale, and every burst reads the source's
// level from the first one on (the smallest and the largest reading).
TEST_F(C4fskPtcScene, ReceiveLevelHoldsFromSwitchOnWithTheGainControlOn) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\nkind = ptc tr 450.0 47 16000\n"));
  ASSERT_NO_FATAL_FAILURE(PeerSetUpGainControl());
  SwitchOnPtc();
  // The bench's state written after the switch-on.
  ASSERT_TRUE(UntilSimSeconds(engine->SimSeconds() + 0.3)) << "the bench stopped";
  const double until = engine->SimSeconds() + 3.0;
  int failures = 0;
  for (double at = engine->SimSeconds(); at < until && failures < 5; at = engine->SimSeconds()) {
    const double tos = Bench("top_of_scale_dbm");
    EXPECT_EQ(tos, 50.0) << "at " << at << " s";
    if (tos != 50.0) ++failures;
    ASSERT_TRUE(UntilSimSeconds(at + 0.25)) << "the bench stopped at " << engine->SimSeconds() << " s";
  }
  ASSERT_NEAR(PowerOfTheSource(), kSourceDbm, 1.0) << "no burst measured";
  EXPECT_NEAR(Number(":c4fsk:rx:pwr:val? 5,2"), kSourceDbm, 1.0) << "smallest burst power";
  EXPECT_NEAR(Number(":c4fsk:rx:pwr:val? 5,1"), kSourceDbm, 1.0) << "largest burst power";
  EXPECT_LT(UntilReading([&] { return Evm(); }, [](double v) { return v < 5.0; }), 5.0);
  EXPECT_NEAR(UntilReading([&] { return FrequencyError(); }, [](double v) { return std::fabs(v) <= 20.0; }), 0.0, 20.0);
}

// The peer's demodulation type loads land on the running receiver (as its
// start-up set-up does after a user's early lines): the readings go on
// following the source (moved 150 Hz up), and once it is gone nothing reads
// valid and no burst reading stays.
TEST_F(C4fskPtcScene, ReadingsFollowTheSourceAfterDemodulatorLoadsAndClearWhenItGoes) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\nkind = ptc tr 450.0 47 16000\n"));
  SwitchOnPtc();
  ASSERT_NEAR(PowerOfTheSource(), kSourceDbm, 1.0) << "no burst measured";
  // A load meets the reader at any point of its pass: several of them.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(engine->sim->Send(cmd::DEMOD_CONFIG216, {5}));
    ASSERT_TRUE(UntilSimSeconds(engine->SimSeconds() + 0.4)) << "the bench stopped";
  }
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\nkind = ptc tr 450.00015 47 16000\n"));
  EXPECT_NEAR(UntilReading([&] { return FrequencyError(); }, [](double v) { return std::fabs(v - 150.0) <= 20.0; }), 150.0,
              20.0);
  EXPECT_NEAR(PowerOfTheSource(), kSourceDbm, 1.0);

  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\n"));
  EXPECT_GT(UntilReading([&] { return std::fabs(Power() - kSourceDbm); }, [](double v) { return v > 10.0; }), 10.0)
      << "the burst power stays";
  EXPECT_GT(UntilReading([&] { return std::fabs(FrequencyError() - 150.0); }, [](double v) { return v > 20.0; }), 20.0)
      << "the frequency error stays";
  const double until = engine->SimSeconds() + 1.0;
  for (double at = engine->SimSeconds(); at < until; at = engine->SimSeconds()) {
    EXPECT_EQ(Number(":c4fsk:rx:valid?"), 0.0) << "at " << at << " s";
    ASSERT_TRUE(UntilSimSeconds(at + 0.1)) << "the bench stopped";
  }
}

}  // namespace
