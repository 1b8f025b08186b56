// The generator looped into the receiver on the bench (scene key
// "generator_loop = on"): the generator on T/R at 146.53 MHz and -20 dBm with
// FM modulation, the receiver on T/R demodulating it. For engine tests on MF
// I/O board revision 2.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine_process.h"

namespace generator_loop {

// Sends an RCI line and returns the reply.
using SetFn = std::function<std::string(const std::string&)>;

// The generator tuned, on, FM (after the SPI service has read the RF board's version).
inline void TuneGenerator(EngineProcess& engine, const SetFn& set) {
  ASSERT_TRUE(engine.sim->Send(0x10003F, {1, 1000}));
  EXPECT_EQ(set(":gen:dcpwr 1"), "\n# ");
  EXPECT_EQ(set(":upconverter:route:enable 1"), "\n# ");
  EXPECT_EQ(set(":gen:port 0"), "\n# ");
  EXPECT_EQ(set(":rec:port 0"), "\n# ");
  EXPECT_EQ(set(":gen:lvl:dbm -20"), "\n# ");
  // One command tunes it.
  EXPECT_EQ(set(":gen:freq 146.53"), "\n# ");
  ASSERT_TRUE(engine.WaitBenchState("generator_mhz = 146.530000")) << engine.BenchState();
  EXPECT_EQ(set(":upconverter:type 1"), "\n# ");
}

// The receiver at the generator's frequency, demodulating FM (type 3).
inline void Demodulate(const SetFn& set) {
  EXPECT_EQ(set(":rec:freq 146.53"), "\n# ");
  EXPECT_EQ(set(":demod:type 3"), "\n# ");
  EXPECT_EQ(set(":demod:state 1"), "\n# ");
}

}  // namespace generator_loop
