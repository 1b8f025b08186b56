// The spectrum analyzer in the engine process: started over TCP it streams
// raw frames to the peer; the mirrored settings reach the peer; a trace from
// the peer is answered as text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "engine_process.h"
#include "rci_client.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(AnalyzerEngine, StreamsRawFramesAndMirrorsSettings) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.sim->WaitConnected(5000));
  RciClient client(engine.RciPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_FALSE(client.ReadReply().empty());

  size_t from = engine.sim->ReceivedCount();
  client.Query(":analyzer:avg 150\n");
  auto avg = engine.sim->WaitFor(0x10000023, 5000, from);
  ASSERT_TRUE(avg.has_value());
  EXPECT_EQ(avg->Word(0), 99u);
  EXPECT_EQ(client.Query("RciResult = :analyzer:avg?\n"), "99\n\n# ");

  // A peer trace whose count word is 3.6 leaves four values.
  ASSERT_TRUE(engine.sim->Send(0x1000000F, {Bits(3.6f), Bits(-1.0f), Bits(-2.0f), Bits(-3.0f), Bits(-4.5f)}));
  std::string reply;
  for (int i = 0; i < 200 && reply != "-1.00,-2.00,-3.00,-4.50\n\n# "; ++i)
    reply = client.Query("RciResult = :analyzer:trace:amplitude?\n");
  EXPECT_EQ(reply, "-1.00,-2.00,-3.00,-4.50\n\n# ");

  client.Query(":analyzer:freq 100\n");
  client.Query(":analyzer:span 1000000\n");
  from = engine.sim->ReceivedCount();
  client.Query(":analyzer:state 1\n");
  auto first = engine.sim->WaitFor(0x1000002A, 10000, from);
  ASSERT_TRUE(first.has_value());
  const auto start = std::chrono::steady_clock::now();
  size_t next = engine.sim->ReceivedCount();
  for (int frame = 0; frame < 3; ++frame) {
    auto m = engine.sim->WaitFor(0x1000002A, 10000, next);
    ASSERT_TRUE(m.has_value());
    // One segment: the count word, the level word and 1024 I/Q pairs.
    EXPECT_GE(m->PayloadWords(), 2050u);
    EXPECT_EQ(m->Word(0), 1u);
    next = engine.sim->ReceivedCount();
  }
  const double perFrame =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 3;
  EXPECT_GE(perFrame, 300.0);  // paced on the FPGA counter, not as fast as possible
  client.Query(":analyzer:state 0\n");
  EXPECT_EQ(client.Query("RciResult = :analyzer:state?\n"), "0\n\n# ");

  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(engine.Stderr().find("Sanitizer"), std::string::npos) << engine.Stderr();
}

}  // namespace
