// The digital receiver in the engine process on the virtual bench: a P25
// transmitter of the scene at the receiver's port, received through the
// ":c4fsk:rx:" commands over TCP.
#include <gtest/gtest.h>

#include <string>

#include "scene_engine_fixture.h"

namespace {

class C4fskRxBench : public SceneEngineTest {
 protected:
  static std::string Is(const std::string& v) { return v + "\n\n# "; }
};

// The source sits 20 dB under the receive chain's top of scale (T/R port,
// 30 dB attenuation); the peer's configuration request selects the
// down-converter program before the receiver is switched on.
TEST_F(C4fskRxBench, DecodesAP25Transmitter) {
  ASSERT_NO_FATAL_FAILURE(Start("kind = p25 tr 450.0 30 0\n"));
  Do(":rec:port 0");
  Do(":rec:freq 450.0");
  Do(":c4fsk:rx:config 0");
  Do(":c4fsk:rx:state 0,1");
  EXPECT_EQ(Q(":c4fsk:rx:state? 0"), Is("1"));
  EXPECT_EQ(Until(":c4fsk:rx:valid?", "1", 20000), Is("1"));
  EXPECT_EQ(Until(":c4fsk:rx:nac:val? 0", "293", 20000), Is("293"));
  EXPECT_NEAR(std::stod(Q(":c4fsk:rx:pwr:val? 0,0")), 30.0, 1.0);
  Do(":c4fsk:rx:state 0,0");
  EXPECT_EQ(Q(":c4fsk:rx:state? 0"), Is("0"));
}

}  // namespace
