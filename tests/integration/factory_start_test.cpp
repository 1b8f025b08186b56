// A fresh run as scripts/run makes it: the run root gets its tables from the
// factory calibration (factorycal), the peer simulator plays the peer's
// start-up, and the measurements read the scene's truth with no set-up
// commands beyond their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "factory_tables.h"
#include "scene_engine_fixture.h"

namespace {

class FactoryStart : public SceneEngineTest {
 protected:
  double BenchValue(const std::string& key) {
    std::istringstream state(engine->BenchState());
    std::string line;
    while (std::getline(state, line))
      if (line.rfind(key + " = ", 0) == 0) return std::atof(line.c_str() + key.size() + 3);
    return NAN;
  }
  // Polls an averaged query until it reads within `tolerance` of `want`; the last reading.
  double Reading(const std::string& query, double want, double tolerance) {
    double v = NAN;
    for (int i = 0; i < 60; ++i) {
      v = std::atof(Q(query).c_str());
      if (std::fabs(v - want) <= tolerance) break;
    }
    return v;
  }
  // The generator's level at its port once it is within 0.2 dB of `want`
  // on `port`, or what it is after the bound.
  double GeneratorLevel(int port, double want) {
    double dbm = NAN;
    for (int i = 0; i < 3000; ++i) {
      dbm = BenchValue("generator_dbm");
      if (BenchValue("generator_port") == port && std::fabs(dbm - want) <= 0.2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return dbm;
  }
};

// Makes the factory tables before the tests that start from them: ctest runs
// it first (the fixture factory_tables of extra.cmake), so that those tests do
// not wait on the tables' lock in slots of a parallel run while factorycal works.
TEST(FactoryTablesSetup, FactorycalMakesTheTables) {
  std::string error;
  ASSERT_TRUE(factory_tables::Make(&error)) << error;
}

TEST_F(FactoryStart, AFreshRunReadsTheScene) {
  ASSERT_NO_FATAL_FAILURE(StartAsRun("dump_state = on\ntransmitter = ant 146.52 -50\n"));

  // RSSI of the scene's transmitter on ANT.
  Do(":rec:freq 146.52");
  Do(":rec:port 1");
  Do(":rssi:state 1");
  EXPECT_NEAR(Reading(":rssi:reading:avg?", -50.0, 0.1), -50.0, 0.1);
  Do(":rssi:state 0");

  // Generator levels at the bench port. The ANT port's range ends at -90 dBm:
  // a lower level is held there.
  const struct {
    int port;
    double level, expected;
  } levels[] = {{1, -80, -80}, {1, -50, -50}, {0, -110, -110}, {0, -50, -50}, {1, -110, -90}};
  for (const auto& c : levels) {
    Do(":gen:port " + std::to_string(c.port));
    Do(":gen:freq 146.53");
    Do(":gen:dcpwr 1");
    Do(":gen:lvl:dbm " + std::to_string(c.level));
    EXPECT_NEAR(GeneratorLevel(c.port, c.expected), c.expected, 0.2)
        << "port " << c.port << " level " << c.level << "\n" << engine->BenchState();
  }
  Do(":gen:dcpwr 0");

  // The RF power meter on T/R.
  Do(":rfpow:state 1");
  for (double dbm : {10.0, 30.0}) {
    ChangeScene("dump_state = on\ntransmitter = tr 146.52 " + std::to_string(dbm) + "\n");
    EXPECT_NEAR(Reading(":rfpow:reading:avg?", dbm, 0.2), dbm, 0.2);
  }

  // A calibrated start loads every table and the meters find their curves.
  for (const std::string& line : engine->Lines()) {
    EXPECT_EQ(line.find("TRIG_CALS"), std::string::npos) << line;
    EXPECT_EQ(line.find("Freq_Response err"), std::string::npos) << line;
  }
}

}  // namespace
