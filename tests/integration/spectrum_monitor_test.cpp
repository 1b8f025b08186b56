// The spectrum monitor in the engine process, over TCP, against a carrier on
// the virtual bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

using SpectrumMonitorEngine = SceneEngineTest;

TEST_F(SpectrumMonitorEngine, TraceShowsACarrierAtItsPointAndLevel) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\ntransmitter = tr 150 -40\n"));
  Do(":rec:port 0");
  Do(":agc:state 1");
  Do(":rec:debug:cal:state 1");
  Do(":demod:state 1");
  // y = level + 200, within 0..300.
  ASSERT_TRUE(engine->sim->Send(0x401A, {Bits(0), Bits(-1), Bits(1), Bits(0), Bits(0), Bits(200), Bits(0), Bits(300)}));
  Do(":spectrummonitor:span 9");
  Do(":spectrummonitor:freq 150");
  Do(":spectrummonitor:state 1");
  // The span's configuration reaches the down-converter through the demodulator's service.
  ASSERT_TRUE(engine->WaitBenchState("ddc_type = 8", 30000)) << Q(":demod:type?") << engine->BenchState();
  // The first sweep after the settings may have started before them: take the second y record.
  std::vector<uint32_t> y;
  size_t from = engine->sim->ReceivedCount();
  for (int records = 0; records < 2;) {
    auto m = engine->sim->WaitFor(0x401B, 60000, from);
    ASSERT_TRUE(m.has_value()) << "no display record";
    from = engine->sim->ReceivedCount();
    if (m->Word(0) != 1) continue;
    ++records;
    y.clear();
    for (uint32_t i = 0; i < m->Word(1) && i + 2 < m->PayloadWords(); ++i) y.push_back(m->Word(2 + i));
  }
  ASSERT_EQ(y.size(), 400u);
  auto peak = std::max_element(y.begin(), y.end(), [](uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a) < static_cast<int32_t>(b);
  });
  EXPECT_NEAR(peak - y.begin(), 200, 8);
  EXPECT_NEAR(static_cast<int32_t>(*peak) - 200, -40, 1) << [&] {
    std::string t;
    for (auto& m : engine->sim->Received())
      if (m.Code() == 0x80005 || m.Code() == 0x80006 || m.Code() == 0x4017)
        t += std::to_string(m.Code()) + ":" + std::to_string(m.Word(0)) + " ";
    return t;
  }();

  // Stopping ends the sweep with one more display, once the point being
  // read has settled (a loaded host stretches its pauses many times). The
  // stop goes once a progress report has come after the last display: a
  // sweep is then under way, and a display ends it whether the stop cuts it
  // short or not. A stop right after a sweep's display (this test reacts to
  // one) can reach the sweep thread before it starts the next sweep; the
  // thread then waits, and that display stays the last.
  for (;;) {
    from = engine->sim->ReceivedCount();
    const auto received = engine->sim->Received();
    bool withinSweep = false;
    for (size_t i = from; i-- > 0 && received[i].Code() != 0x401B;)
      if (received[i].Code() == 0x4021) {
        withinSweep = true;
        break;
      }
    if (withinSweep) break;
    ASSERT_TRUE(engine->sim->WaitFor(0x4021, 60000, from).has_value()) << "no sweep after the display";
  }
  Do(":spectrummonitor:state 0");
  EXPECT_TRUE(engine->sim->WaitFor(0x401B, 60000, from).has_value());
  EXPECT_EQ(Q(":spectrummonitor:state?"), "0\n\n# ");
}

}  // namespace
