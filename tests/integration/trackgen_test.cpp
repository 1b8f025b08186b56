// The tracking generator in the engine process, over TCP, with the generator
// looped into the receiver through the bench's device under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class TrackgenEngine : public SceneEngineTest {
 protected:
  // The generator at -20 dBm looped into the receiver's T/R port.
  void StartLooped(const std::string& scene) {
    ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop(scene, 2, 150.0, -20.0));  // port 2 reaches -20 dBm
    // The level stays where the servo put it: the sweep's jumps do not wait for it.
    Do(":gen:debug:lvl:state 0");
  }
  // Waits for the end of `sweeps` whole sweeps after now.
  void WaitSweeps(int sweeps) {
    for (int k = 0; k < sweeps; ++k) {
      size_t from = engine->sim->ReceivedCount();
      ASSERT_TRUE(engine->sim->WaitFor(0x400001B, 60000, from).has_value()) << "no trace";
    }
  }
  std::vector<double> Trace(int selector) {
    std::string text = Q(":trackgen:trace? " + std::to_string(selector));
    std::vector<double> v;
    std::stringstream in(text.substr(0, text.find('\n')));
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::atof(item.c_str()));
    return v;
  }
};

TEST_F(TrackgenEngine, SweepsThroughAPadAndNormalises) {
  ASSERT_NO_FATAL_FAILURE(StartLooped("loop_loss = 10\n"));
  Do(":trackgen:points 100");
  Do(":trackgen:start 100");
  Do(":trackgen:stop 200");
  Do(":trackgen:state 1");
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(2));
  std::vector<double> live = Trace(0);
  ASSERT_EQ(live.size(), 50u);
  for (size_t i = 0; i < live.size(); ++i) EXPECT_NEAR(live[i], -30.0, 1.0) << "point " << 2 * i;

  Do(":trackgen:setref");
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(2));
  EXPECT_EQ(Q(":trackgen:type?"), "1\n\n# ");
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\ngenerator_loop = on\nloop_loss = 16\n"));
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(2));
  std::vector<double> normalised = Trace(2);
  ASSERT_EQ(normalised.size(), 50u);
  // The generator's level settles over the first few points after the jump
  // back from the stop to the start frequency.
  for (size_t i = 0; i < normalised.size(); ++i)
    EXPECT_NEAR(normalised[i], -6.0, i < 3 ? 1.0 : 0.3) << "point " << 2 * i;
  if (HasFailure()) ADD_FAILURE() << Q(":trackgen:trace? 0") << Q(":trackgen:trace? 1");

  Do(":trackgen:state 0");
}

// A band-pass of 40 MHz at 150 MHz: the absolute trace follows its response
// while the gain control steps the receiver along the skirts (a point read
// while a step is on its way to the hardware would be one step, 10 dB, off).
// A skirt point that reads -30.18 was read at the receiver's lowest gain (30 dB
// attenuation, IF amplifier off, the gain control's start setting): there the
// down-converter's gain word is at the end of its range for any level below it.
TEST_F(TrackgenEngine, AbsoluteTraceFollowsABandPass) {
  ASSERT_NO_FATAL_FAILURE(StartLooped("loop_loss = 10\n"));
  Do(":trackgen:points 100");
  Do(":trackgen:start 100");
  Do(":trackgen:stop 200");
  Do(":trackgen:state 1");
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(2));
  Do(":trackgen:type 0");
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\ngenerator_loop = on\nloop_bandpass = 150 40\n"));
  ASSERT_NO_FATAL_FAILURE(WaitSweeps(3));
  std::vector<double> live = Trace(0);
  ASSERT_EQ(live.size(), 50u);
  // On the steep skirt a point read while the level still settles after the
  // jump back from the stop to the start frequency is off by more than the
  // slope allows; those first points are not judged.
  for (size_t i = 3; i < live.size(); ++i) {
    const double x = (100.0 + 2.0 * i - 150.0) / 20.0;
    EXPECT_NEAR(live[i], -20.0 - 10.0 * std::log10(1.0 + x * x * x * x), 1.0) << "at " << 100 + 2 * i << " MHz";
  }
  Do(":trackgen:state 0");
}

}  // namespace
