// A user's session as scripts/run starts it: the instrument says ready once
// the peer's start-up set-up has landed, and what the user sends from then
// on stays as sent; the analog demodulator and the digital receiver share
// the down-converter without one silently taking it from the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "run_start_fixture.h"

namespace {

class RunStartSession : public RunStartTest {
 protected:
  double Number(const std::string& query) {
    const std::string answer = Q(query);
    return answer.size() > 4 ? std::strtod(answer.c_str(), nullptr) : NAN;
  }
  static std::string Is(const std::string& value) { return value + "\n\n# "; }
};

// What the user sends at once after "ready" is not overridden by the peer's
// set-up, and the first averaged reading is one of the user's set-up.
TEST_F(RunStartSession, LinesSentAtReadyKeepTheirValues) {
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
TEST_F(RunStartSession, DemodTypeLoadLeavesTheDigitalReceiverItsProgram) {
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
