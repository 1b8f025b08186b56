// The receiver's gain control in the engine process, over TCP, with the
// generator looped into the receiver on the virtual bench.
#include <gtest/gtest.h>

#include <string>

#include "scene_engine_fixture.h"

namespace {

class AgcEngine : public SceneEngineTest {
 protected:
  int AttenuatorRefusals() {
    int n = 0;
    for (const std::string& line : engine->Lines())
      if (line.find("SetStepAtten Err") != std::string::npos) ++n;
    return n;
  }
};

// The gain control restarts while the SPI service is still busy (relay pulses
// of the port protection take it about 15 ms each), with the hardware at full
// gain and a -5 dBm carrier far above the detector's window. Its reset to the
// least gain reaches the hardware only after the pulses: until then every
// reading still shows the full gain. Steering on those readings steps past the
// attenuator's end (a burst of refusals at 40 dB); the control waits for its
// settings to reach the hardware instead, then settles.
TEST_F(AgcEngine, ARestartBehindABusySpiServiceStepsOnlyOnReadingsOfTheGainItSet) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("loop_loss = 0\n", 2, 146.52, -5.0));
  Do(":agc:state 0");
  Do(":rec:debug:stepatten 0");
  Do(":rec:debug:ifamp 50");
  ASSERT_TRUE(engine->WaitBenchState("receiver_attenuation_db = 0")) << engine->BenchState();
  ASSERT_TRUE(engine->WaitBenchState("receiver_if_gain_db = 50")) << engine->BenchState();
  const int before = AttenuatorRefusals();

  for (int i = 0; i < 12; ++i) Do(":rec:port:protection 0");
  Do(":agc:state 1");
  Do(":rec:freq 146.52");

  // The gain control comes to rest with the hardware at the gain it set:
  // two bench seconds pass (the pulses take well under one), then the
  // published attenuation is the hardware's.
  ASSERT_TRUE(engine->WaitSimTime(2.0)) << engine->BenchState();
  const std::string atten = client->Query(":rec:debug:stepatten?\n");
  const std::string db = atten.substr(0, atten.find('\n'));
  EXPECT_TRUE(engine->WaitBenchState("receiver_attenuation_db = " + db)) << atten << engine->BenchState();
  EXPECT_EQ(AttenuatorRefusals(), before) << engine->BenchState();
}

}  // namespace
