// The digital transmitter in the engine process: ":c4fsk:tx:" commands over
// TCP against the peer simulator and the virtual bench.
#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "scene_engine_fixture.h"

namespace {

constexpr uint32_t kGenFreqEcho = 0x2001;
constexpr uint32_t kStateEcho = 0x80220;

double DoubleOf(const peersim::Message& m) {
  const uint64_t bits = (static_cast<uint64_t>(m.Word(0)) << 32) | m.Word(1);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

class C4fskTxEngine : public SceneEngineTest {
 protected:
  // A line of the bench's state file ("" when absent).
  std::string BenchLine(const std::string& key) {
    std::stringstream state(engine->BenchState());
    std::string line;
    const std::string prefix = key + " =";
    while (std::getline(state, line))
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
  }
  double BenchNumber(const std::string& key) { return std::strtod(BenchLine(key).c_str(), nullptr); }
};

TEST_F(C4fskTxEngine, StateOnBuildsTheTransmitRouteAndRetunesTheGenerator) {
  ASSERT_NO_FATAL_FAILURE(Start("dump_state = on\n"));
  ASSERT_EQ(Q(":gen:freq 450.125"), "\n# ");
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_EQ(Q(":c4fsk:tx:state 0,1"), "\n# ");
  auto state = engine->sim->WaitFor(kStateEcho, 5000, from);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Word(0), 0u);
  EXPECT_EQ(state->Word(1), 1u);
  // The retune ends on the requested frequency, announced to the peer.
  double last = 0.0;
  int echoes = 0;
  for (const peersim::Message& m : engine->sim->Received())
    if (m.Code() == kGenFreqEcho) last = DoubleOf(m), ++echoes;
  EXPECT_GE(echoes, 2);
  EXPECT_DOUBLE_EQ(last, 450.125);
  EXPECT_EQ(Q(":c4fsk:tx:state? 0"), "1\n\n# ");
  EXPECT_EQ(Q(":c4fsk:debug:tx:fifo:state? 0"), "1\n\n# ");
  EXPECT_EQ(Q(":c4fsk:debug:tx:fifo:interrupt:state? 0"), "1\n\n# ");
  EXPECT_EQ(Q(":c4fsk:debug:cic:rate? 0"), "5000\n\n# ");
  EXPECT_EQ(Q(":c4fsk:debug:tx:buffs? 0"), "29\n\n# ");

  // The bench drains the FIFO at the symbol clock; the refills keep it from
  // running empty over ten seconds of symbols.
  const double startSymbols = BenchNumber("duc_fifo_symbols");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (BenchNumber("duc_fifo_symbols") < startSymbols + 48000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(BenchNumber("duc_fifo_symbols"), startSymbols + 48000);
  EXPECT_EQ(BenchNumber("duc_fifo_runs_empty"), 0.0);
  EXPECT_GE(BenchNumber("duc_fifo_interrupts"), 10.0);
  EXPECT_EQ(Q(":c4fsk:debug:tx:fifo:errorflag? 0"), "0\n\n# ");
  // P25 pattern 0 on the carrier: four deviations at 4800 symbols/s.
  EXPECT_EQ(BenchNumber("duc_fifo_symbol_rate"), 4800.0);
  EXPECT_EQ(BenchLine("duc_fifo_levels_hz"), " -1800 -600 600 1800");
  // The analog modulation route is off while the digital one runs.
  EXPECT_EQ(Q(":c4fsk:tx:state 0,0"), "\n# ");
  EXPECT_EQ(Q(":c4fsk:tx:state? 0"), "0\n\n# ");
}

}  // namespace
