// The peer meter mirrors in the engine process: created at start-up, set and
// queried over TCP, fed by the peer, and deleted at shutdown.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_process.h"
#include "rci_client.h"

namespace {

std::vector<uint32_t> DoubleWords(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return {static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
}

TEST(PeerMirrorEngine, FourMirrorsServeFromStartToShutdown) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  int port = engine.RciPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(engine.sim->WaitConnected(30000));
  RciClient client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_FALSE(client.ReadReply().empty());

  EXPECT_EQ(client.Query("RciResult = :snr:meter:aver?\n"), "1\n\n# ");
  EXPECT_EQ(client.Query("RciResult = :dmm:meter:volts:dc:aver?\n"), "1\n\n# ");
  EXPECT_EQ(client.Query("RciResult = :extrnsrfpwr:burst:period?\n"), "0\n\n# ");

  size_t from = engine.sim->ReceivedCount();
  client.Query(":extrfpwr:CCDF:limit 2.5\n");
  auto sent = engine.sim->WaitFor(0x14005, 5000, from);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->Word(0), DoubleWords(2.5)[0]);
  EXPECT_EQ(client.Query("RciResult = :extrfpwr:ccdf:limit?\n"), "2.5\n\n# ");

  // A short reading is refused; the next whole one is stored.
  ASSERT_TRUE(engine.sim->Send(0x18212, {0x40240000}));
  ASSERT_TRUE(engine.sim->Send(0x18212, DoubleWords(-3.75)));
  std::string reply;
  for (int i = 0; i < 200 && reply != "-3.75\n\n# "; ++i)
    reply = client.Query("RciResult = :extrnsrfpwr:fwd:reading:val?\n");
  EXPECT_EQ(reply, "-3.75\n\n# ");

  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(engine.Stderr().find("Sanitizer"), std::string::npos) << engine.Stderr();
  bool refused = false;
  for (const auto& line : engine.Lines())
    refused |= line.find("EXTRNSRFPWR_INTERP::CmdTask fwd_reading (18212) with 1 payload words, 2 needed") !=
               std::string::npos;
  EXPECT_TRUE(refused);
}

}  // namespace
