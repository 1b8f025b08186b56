// The RF frequency error and burst signal strength meters in the engine
// process, over TCP, against the virtual bench.
#include <gtest/gtest.h>

#include <cstdio>

#include "scene_engine_fixture.h"

namespace {

using MeterEngine = SceneEngineTest;

TEST_F(MeterEngine, FrequencyErrorOfATransmitter) {
  ASSERT_NO_FATAL_FAILURE(Start("transmitter = ant 146.521 -40\n"));
  Do(":rec:port 1");
  Do(":rec:freq 146.52");
  Do(":demod:state 1");
  Do(":rferr:state 1");
  EXPECT_EQ(Until(":rferr:reading:val?", "1.000", 15000), "1.000\n\n# ") << "1 kHz above the tuned frequency";
  // The reports to the peer carry the indicator while the demodulator is on.
  size_t from = engine->sim->ReceivedCount();
  auto report = engine->sim->WaitFor(0x102, 5000, from);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Word(5), 1u);
  Do(":demod:state 0");
  // A report taken before the switch may still be on its way: the next ones drop the indicator.
  from = engine->sim->ReceivedCount();
  for (int n = 0; n < 5; ++n) {
    report = engine->sim->WaitFor(0x102, 5000, from);
    ASSERT_TRUE(report.has_value());
    if (report->Word(5) == 0u) break;
    from = engine->sim->ReceivedCount();
  }
  EXPECT_EQ(report->Word(5), 0u);
  Do(":rferr:relative 0");
  EXPECT_EQ(Until(":rferr:reading:val?", "146521.000", 15000), "146521.000\n\n# ") << "the received frequency";
  Do(":rferr:relative 1");
  SetScene("transmitter = ant 146.519 -40\n");
  EXPECT_EQ(Until(":rferr:reading:val?", "-1.000", 15000), "-1.000\n\n# ");

  // The command path refuses gates below 0.1 s.
  Do(":rferr:interval 0.05");
  EXPECT_EQ(Q(":rferr:interval?"), "1\n\n# ");
  Do(":rferr:state 0");
  EXPECT_EQ(Q(":rferr:state?"), "0\n\n# ");
}

TEST_F(MeterEngine, PeakOfABurstTransmitter) {
  ASSERT_NO_FATAL_FAILURE(Start("transmitter = tr 146.52 30\nburst = 10 40\n"));
  Do(":rec:freq 146.52");
  Do(":rec:port 0");
  EXPECT_EQ(Until(":rec:port?", "0"), "0\n\n# ");
  // Gain control off, 30 dB of attenuation, no IF gain, no pre-amplifier: top of scale 50 dBm on T/R.
  EXPECT_EQ(Q(":agc:state?"), "0\n\n# ");
  Do(":rec:debug:stepatten 30");
  Do(":rec:debug:ifamp 0");
  Do(":rec:debug:rfamp 0");
  EXPECT_EQ(Until(":agc:tos?", "50"), "50\n\n# ");
  EXPECT_EQ(Q(":sigstr:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":sigstr:meas:newpeak?"), "-1000.00,-1.00\n\n# ") << "nothing attached: at once";
  Do(":demod:type 28");
  Do(":demod:state 1");
  EXPECT_EQ(Until(":sigstr:state?", "1"), "1\n\n# ");
  EXPECT_EQ(Q(":debug:sigstr:offset?"), "98.55\n\n# ");

  std::string answer = client->Query("RciResult = :sigstr:meas:newpeak?\n", 90000);
  double peak = 0, raw = 0;
  ASSERT_EQ(std::sscanf(answer.c_str(), "%lf,%lf", &peak, &raw), 2) << answer;
  EXPECT_NEAR(peak, 30.0, 0.05);
  EXPECT_NEAR(raw, 6.55, 0.05);
  double analysed = std::stod(Q(":sigstr:meas:currsamples?"));
  EXPECT_GT(analysed, 50000) << "more than the samples required";
}

}  // namespace
