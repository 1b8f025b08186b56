// The averaged readings ("reading:avg?") of meters that take no readings: the
// query holds the only RCI slot, so a meter that is off answers its
// no-reading value at once instead of polling out its whole time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "scene_engine_fixture.h"

namespace {

class MeterWait : public SceneEngineTest {};

TEST_F(MeterWait, MetersThatAreOffAnswerAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start("seed = 1\ntransmitter = tr 146.52 -30\n"));
  // The longest windows: each query used to poll for 45 s or more.
  struct Case {
    const char* average;
    const char* query;
    const char* answer;
  } cases[] = {
      {":alm:average 100", ":alm:reading:avg?", "-1.000"},
      {":rfpow:average 99", ":rfpow:reading:dbm:avg?", "-1.0"},
      {":rfpow:average 99", ":rfpow:reading:watt:avg?", "-1.00"},
      {":rssi:average 99", ":rssi:reading:avg?", "-1.00"},
      {":rssi:average 99", ":rssi:reading:watt:avg?", "-1.00"},
      {":rferr:average 99", ":rferr:reading:avg?", "-1.000"},
  };
  for (const Case& c : cases) {
    Do(c.average);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Q(c.query), std::string(c.answer) + "\n\n# ") << c.query;
    // Generous for a loaded sanitizer build, far below the old waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.query;
  }
  EXPECT_EQ(Q(":rssi:state?"), "0\n\n# ") << "the meters stayed off";
}

}  // namespace
