// The RSSI meter in the engine process, over TCP, against the virtual bench.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

class RssiEngine : public SceneEngineTest {
 protected:
  // The averaged reading once it has settled within `tolerance` of `dbm`.
  // The averaged reading once it comes within the tolerance, or the last one
  // after a minute: the loop's servo and gain control settle in their own time.
  double SettledAverage(double dbm, double tolerance) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double v = 0;
    do {
      v = std::stod(Q(":rssi:reading:avg?"));
      if (std::fabs(v - dbm) <= tolerance) break;
    } while (std::chrono::steady_clock::now() < deadline);
    return v;
  }
};

TEST_F(RssiEngine, LevelOfATransmitterAndItsSteps) {
  ASSERT_NO_FATAL_FAILURE(Start("transmitter = tr 146.52 -60\n"));
  Do(":rec:freq 146.52");
  Do(":rec:port 0");
  Do(":agc:state 1");
  Do(":rec:debug:cal:state 1");
  Do(":demod:type 5");
  Do(":demod:state 1");
  EXPECT_EQ(Q(":rssi:state?"), "0\n\n# ");
  Do(":rssi:state 1");
  EXPECT_EQ(Q(":rssi:state?"), "1\n\n# ");
  EXPECT_NEAR(SettledAverage(-60.0, 0.05), -60.0, 0.05);
  SetScene("transmitter = tr 146.52 -100\n");
  EXPECT_NEAR(SettledAverage(-100.0, 0.05), -100.0, 0.05);

  // The squelch of the speaker opens on the meter's readings.
  SetScene("transmitter = tr 146.52 -60\n");
  EXPECT_NEAR(SettledAverage(-60.0, 0.05), -60.0, 0.05);
  size_t from = engine->sim->ReceivedCount();
  Do(":speaker:source 1");
  Do(":speaker:level:squelch:level -70");
  // The source change may report the squelch as it stood (closed) before a
  // reading at the new level opens it.
  EXPECT_TRUE(engine->sim->WaitUntil(
      [from](const std::vector<peersim::Message>& all) {
        for (size_t i = from; i < all.size(); ++i)
          if (all[i].Code() == 0x42D && all[i].Word(0) == 1u) return true;
        return false;
      },
      5000))
      << "the squelch did not open";

  // Units from the peer change silently; the command echoes them.
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x20C, {1}));
  Do(":rssi:reading:units 1");
  auto echo = engine->sim->WaitFor(0x20C, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
  EXPECT_EQ(Q(":rssi:reading:dbm:val?").substr(0, 3), "-60") << "queries stay in dBm";
  Do(":rssi:state 0");
  EXPECT_EQ(Q(":rssi:state?"), "2\n\n# ");
}

// The generator looped into the receiver with no loss: the servo holds the
// seeded level and the meter reads it back through the receive path.
TEST_F(RssiEngine, ReadsTheLoopedGenerator) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, 146.53, -60.0));
  Do(":rssi:state 1");
  EXPECT_NEAR(SettledAverage(-60.0, 0.5), -60.0, 0.5) << engine->BenchState();
}

}  // namespace
