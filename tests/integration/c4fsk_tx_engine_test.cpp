// The digital transmitter in the engine process: ":c4fsk:tx:" commands over
// TCP against the peer simulator and the virtual bench.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

class C4fskTxEngine : public SceneEngineTest {};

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
  // The analog modulation route is off while the digital one runs.
  EXPECT_EQ(Q(":c4fsk:tx:state 0,0"), "\n# ");
  EXPECT_EQ(Q(":c4fsk:tx:state? 0"), "0\n\n# ");
}

}  // namespace
