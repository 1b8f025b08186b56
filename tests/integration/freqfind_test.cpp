// The frequency list and the frequency finder in the engine process, over TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "engine_process.h"
#include "rci_client.h"
#include "run_start_fixture.h"

namespace {

class FreqEngine : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-freqfind-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    std::ofstream(path_) << "transmitter = ant 146.5237 -40\n";
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--cal-load-timeout-ms", "500", "--sim-scene", path_});
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->sim->WaitConnected(30000));
    client = std::make_unique<RciClient>(engine->RciPort());
    ASSERT_TRUE(client->Connected());
    ASSERT_FALSE(client->ReadReply().empty());
  }
  void TearDown() override {
    client.reset();
    engine.reset();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Q(const std::string& q) { return client->Query(q + "\n", 30000); }
  // Asks `q` until it answers `want`, for up to a minute.
  bool Until(const std::string& q, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Q(q) != want)
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }

  std::unique_ptr<EngineProcess> engine;
  std::unique_ptr<RciClient> client;

 private:
  std::string dir_, path_;
};

TEST_F(FreqEngine, ListAndFinderCommandsOverTcp) {
  EXPECT_EQ(Q(":freqlist:list?"), "\n\n# ");
  EXPECT_EQ(Q(":freqlist:indexname \"Ch 9\""), "\n# ");
  EXPECT_TRUE(engine->WaitLine("freqlist_indexname"));
  EXPECT_EQ(Q(":freqlist:indexname?"), "Index0\n\n# ");
  // Start above stop: nothing is searched, the receiver's frequency is the answer.
  EXPECT_EQ(Q(":rec:freq 146.5237"), "\n# ");
  // The receiver's service tunes after the command has returned.
  ASSERT_TRUE(Until(":rec:freq?", "146.5237\n\n# ")) << Q(":rec:freq?");
  EXPECT_EQ(Q(":freqfind:start 0.5"), "\n# ");
  EXPECT_EQ(Q(":freqfind:start?"), "2\n\n# ");
  EXPECT_EQ(Q(":freqfind:stop 150"), "\n# ");
  EXPECT_EQ(Q(":freqfind:start 160"), "\n# ");
  EXPECT_EQ(Q(":freqfind:peak?"), "146.525\n\n# ");
}

// The detector scan over 140-150 MHz finds the transmitter's 1 MHz step (at
// 146.5 or 147.5 MHz: the bench's IF passband is flat over +-1 MHz and the
// detector's noise picks one); the analyzer's 5 MHz and 1 MHz peak searches
// then place it within a few kHz, and the 5 kHz raster gives 146.525 MHz. The
// analyzer and the gain control are left as they were.
TEST_F(FreqEngine, SearchFindsTheTransmitterOnTheBench) {
  EXPECT_EQ(Q(":rec:freq 140"), "\n# ");
  EXPECT_EQ(Q(":rec:port 1"), "\n# ");  // ANT, where the transmitter is
  // Nothing at 140 MHz: the gain control opens the attenuator, as it stands
  // before a search on the instrument.
  EXPECT_EQ(Q(":agc:state 1"), "\n# ");
  ASSERT_TRUE(Until(":rec:atten?", "0\n\n# ")) << Q(":rec:atten?");
  EXPECT_EQ(Q(":freqfind:channel_boundary 0.005"), "\n# ");
  EXPECT_EQ(Q(":freqfind:start 140"), "\n# ");
  EXPECT_EQ(Q(":freqfind:stop 150"), "\n# ");
  EXPECT_EQ(Q(":freqfind:peak?"), "146.525\n\n# ");
  EXPECT_EQ(Q(":analyzer:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":agc:state?"), "1\n\n# ");
  // The analyzer is left centred on the result.
  EXPECT_TRUE(Until(":analyzer:freq?", "146.525\n\n# ")) << Q(":analyzer:freq?");
}

// A run as scripts/run starts it: the peer's start-up leaves the gain control
// on and an FM demodulator running, and the receiver has never been tuned, so
// its narrow IF filter is selected. Each search, five for each transmitter,
// answers the transmitter's channel on the 5 kHz raster, wherever in its 1 MHz
// step the detector scan finds it (up to 0.84 MHz off here, which the 5 MHz
// peak search sees and a 1 MHz one does not).
class FreqFinderAsRun : public RunStartTest {};

TEST_F(FreqFinderAsRun, EverySearchAnswersTheTransmittersChannel) {
  struct Row {
    std::string mhz, channel;
  };
  const Row rows[] = {{"146.5237", "146.525"}, {"143.3361", "143.335"}, {"141.2012", "141.2"}};
  auto scene = [](const Row& row) {
    return "dump_state = on\nmfio_revision = 2\nboard_version = 1\ntransmitter = ant " + row.mhz + " -40\n";
  };
  ASSERT_NO_FATAL_FAILURE(StartAsRun(scene(rows[0])));
  Do(":rec:port 1");
  Do(":freqfind:channel_boundary 0.005");
  Do(":freqfind:start 140");
  Do(":freqfind:stop 150");
  for (const Row& row : rows) {
    ASSERT_NO_FATAL_FAILURE(ChangeScene(scene(row)));
    for (int search = 1; search <= 5; ++search)
      EXPECT_EQ(client->Query(":freqfind:peak?\n", 120000), row.channel + "\n\n# ")
          << "transmitter at " << row.mhz << " MHz, search " << search;
  }
}

}  // namespace
