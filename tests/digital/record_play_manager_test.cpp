/*
 * Exercises RecordPlayManager's record, store, load and playback cycle with a scripted recorder
 * and player that share the manager's packet storage. The fixture points the manager at both and
 * creates the database folders under the test root. Every message the manager sends is drained
 * from the dispatcher queue and decoded into a command code and 32-bit payload words. Each fed
 * packet is 36 bytes, all equal to its index, so a played-back packet shows its position. Stored
 * files are checked by size: an 8-byte header plus 40 bytes per packet.
 */
#include "digital/rx/record_play_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/platform.h"
#include "tests/bus/bus_fixture.h"

namespace {

// Records what the manager asks for. askedSeconds keeps -100 until startRecord is called. A
// successful start sizes the shared storage to seconds / duration + 0.5 packets of 36 bytes: 0.3 s
// at 0.03 s gives 10, and 10 s gives 333.
class TestRecorder : public PacketRecorderInterface {
 public:
  std::string name = "P25";
  double duration = 0.03;
  int startResult = 0;
  std::atomic<double> askedSeconds{-100.0};
  std::atomic<int> stops{0};
  PacketStorageInterface* storage = nullptr;
  void usePacketStorageInterface(PacketStorageInterface* s) override { storage = s; }
  int getProtocol() override { return 0; }
  std::string getProtocolName() override { return name; }
  double getPacketDuration() override { return duration; }
  int setRecordThreshold(float) override { return 0; }
  float getRecordThreshold() override { return -40.0f; }
  int startRecord(double seconds) override {
    askedSeconds = seconds;
    if (startResult == 0) storage->setPacketStorage(static_cast<unsigned>(seconds / duration + 0.5), 36);
    return startResult;
  }
  int stopRecord() override {
    ++stops;
    return 0;
  }
};

// Counts starts and stops, and hands startResult back unchanged so a test can make the start of
// playback fail.
class TestPlayer : public PacketPlayerInterface {
 public:
  std::string name = "P25";
  int startResult = 0;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  PacketStorageInterface* storage = nullptr;
  void usePacketStorageInterface(PacketStorageInterface* s) override { storage = s; }
  int getProtocol() override { return 0; }
  std::string getProtocolName() override { return name; }
  double getPacketDuration() override { return 0.03; }
  int startPlayback() override {
    ++starts;
    storage->getNumPackets();  // as a player does from within its start
    return startResult;
  }
  int stopPlayback() override {
    ++stops;
    return 0;
  }
};

struct Sent {
  uint32_t code;
  std::vector<uint32_t> words;
};

class RecordPlayTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    // The folders above the playback folder exist on an installed system.
    std::filesystem::create_directories(platform::RootPath("/opt/kova/database"));
    m.usePacketRecorder(&recorder);
    m.usePacketPlayer(&player);
  }
  void TearDown() override {
    // Clears any fault hook a test installed so later stores are not failed, then drains whatever
    // messages the test left queued.
    platform::SetReplaceFaultHookForTest(nullptr);
    TakeAll();
    BusFixture::TearDown();
  }
  std::vector<Sent> TakeAll() {
    std::vector<Sent> out;
    // Takes each queued message and stores one big-endian 32-bit word for every word of its length
    // beyond the header, then releases the message to the dispatcher's memory.
    while (DispatcherMessage* msg = g_Dispatcher->TakeQueuedForTest()) {
      Sent s{MsgCommandCode(msg), {}};
      const uint8_t* p = MsgPayload(msg);
      for (unsigned i = 0; i + kMsgHeaderWords < MsgLength(msg); ++i) s.words.push_back(LoadBe32(p + 4 * i));
      out.push_back(s);
      ReleaseMessage(g_DispatcherMemory, msg);
    }
    return out;
  }
  // The states of the status reports sent since the last call.
  std::vector<uint32_t> Statuses() {
    std::vector<uint32_t> states;
    for (const Sent& s : TakeAll())
      if (s.code == C4FSK_RECPLAY_STATUS) states.push_back(s.words.at(0));
    return states;
  }
  std::string File(const std::string& name) {
    // Path of the stored file for a volume name, resolved under the test root.
    return platform::RootPath(PlaybackFilePath(kPlaybackFolder, name));
  }
  std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Feed(unsigned n, uint8_t first = 0) {
    for (unsigned i = 0; i < n; ++i) {
      // Packet i is 36 bytes all equal to first + i, so buf[0] after a read names the packet.
      std::vector<uint8_t> p(36, static_cast<uint8_t>(first + i));
      m.addPacket(p.data(), 36);
    }
  }
  // A finished recording of n packets (RECORD_DONE).
  void Record(unsigned n) {
    // These ASSERTs end only this helper; reaching RECORD_DONE means the packets were stored.
    ASSERT_EQ(m.startRecord(1.0), 0);
    Feed(n);
    ASSERT_EQ(m.stopRecord(), 0);
    ASSERT_EQ(m.state(), RecordPlayManager::RECORD_DONE);
    TakeAll();
  }
  TestRecorder recorder;
  TestPlayer player;
  RecordPlayManager m;
};

TEST_F(RecordPlayTest, StartRecordDurationsAndRefusals) {
  struct Case {
    double seconds;
    int result;
    double asked;
  };
  // A 25 s request is cut to 10 s before the recorder sees it. Negative and NaN lengths are
  // refused with 4 and never reach the recorder. Each answer is also sent as the first word of
  // C4FSK_RECORD_START.
  const Case cases[] = {{25.0, 0, 10.0}, {-1.0, 4, -100.0}, {std::nan(""), 4, -100.0}, {2.0, 0, 2.0}};
  for (const Case& c : cases) {
    recorder.askedSeconds = -100.0;
    EXPECT_EQ(m.startRecord(c.seconds), c.result) << c.seconds;
    EXPECT_EQ(recorder.askedSeconds.load(), c.asked) << c.seconds;
    bool sent = false;
    for (const Sent& s : TakeAll())
      if (s.code == C4FSK_RECORD_START) sent = s.words.at(0) == static_cast<uint32_t>(c.result);
    EXPECT_TRUE(sent) << c.seconds;
    // Returns the manager to IDLE so the next case starts recording afresh.
    m.reset();
  }
  RecordPlayManager bare;
  // A manager with no recorder refuses with 1.
  EXPECT_EQ(bare.startRecord(1.0), 1);
  recorder.startResult = -1;  // the front end on a protocol that cannot record
  // The recorder's own failure is returned as is and leaves the manager IDLE.
  EXPECT_EQ(m.startRecord(1.0), -1);
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
}

TEST_F(RecordPlayTest, RecordingFillsThenInputStopsAndPlaysBack) {
  ASSERT_EQ(m.startRecord(0.3), 0);  // 10 packets
  EXPECT_EQ(m.state(), RecordPlayManager::RECORDING);
  EXPECT_EQ(m.startRecord(0.3), 0) << "already recording";
  // Playback is refused with 2 while recording is under way.
  EXPECT_EQ(m.startPlayback(), 2);
  EXPECT_EQ(m.state(), RecordPlayManager::RECORDING);
  Feed(10);
  // The tenth packet fills the storage. The manager stops the recorder itself and reports
  // RECORD_FULL with a fraction of exactly 1.
  EXPECT_EQ(m.state(), RecordPlayManager::RECORD_FULL);
  EXPECT_EQ(recorder.stops.load(), 1);
  float fraction = 0;
  EXPECT_EQ(m.getStatus(&fraction), RecordPlayManager::RECORD_FULL);
  EXPECT_EQ(fraction, 1.0f);
  // In RECORD_FULL both a new recording and playback are refused with 2 until input stops.
  EXPECT_EQ(m.startRecord(1.0), 2);
  EXPECT_EQ(m.startPlayback(), 2);
  // A packet past capacity is dropped, so the count stays 10.
  Feed(1);
  EXPECT_EQ(m.volumeCount("P25"), 10u);
  // Input stopping moves a full recording to RECORD_DONE and writes the file: 8 + 10 * 40 = 408
  // bytes.
  m.inputStreamStopped();
  EXPECT_EQ(m.state(), RecordPlayManager::RECORD_DONE);
  EXPECT_EQ(ReadAll(File("P25")).size(), 8u + 10u * 40u);

  TakeAll();
  EXPECT_EQ(m.startPlayback(), 0);
  EXPECT_EQ(m.state(), RecordPlayManager::PLAYING);
  // While playing, recording is refused with 2; the second read returns packet 1.
  EXPECT_EQ(m.startRecord(1.0), 2);
  uint8_t buf[36];
  EXPECT_EQ(m.getPacket(buf, 36), 36u);
  EXPECT_EQ(m.getPacket(buf, 36), 36u);
  EXPECT_EQ(buf[0], 1);
  // Restarting rewinds the read index to 0. Ten more reads end on packet 9, after which the
  // manager stops the player and returns to RECORD_DONE, and further reads give 0 bytes.
  EXPECT_EQ(m.startPlayback(), 0) << "restarts";
  EXPECT_EQ(m.readIndex(), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.getPacket(buf, 36), 36u);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(m.state(), RecordPlayManager::RECORD_DONE);
  EXPECT_EQ(player.stops.load(), 1);
  EXPECT_EQ(m.getPacket(buf, 36), 0u);
}

// Stopping with no packets stores a header-only file and returns to IDLE rather than RECORD_DONE.
// A second stop finds nothing (2), and playback of the empty volume is refused with 3.
TEST_F(RecordPlayTest, StopBeforeAnyPacketStoresEmptyFile) {
  ASSERT_EQ(m.startRecord(1.0), 0);
  EXPECT_EQ(m.stopRecord(), 0);
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
  EXPECT_EQ(ReadAll(File("P25")), std::string("\0\0\0\0\0\0\0\x24", 8));
  EXPECT_EQ(m.stopRecord(), 2) << "nothing to stop";
  EXPECT_EQ(m.startPlayback(), 3) << "empty volume";
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
}

TEST_F(RecordPlayTest, PlaybackRefusalsAndStopInIdle) {
  Record(3);
  // The player's failure code is passed through, and the manager stays IDLE.
  player.startResult = 7;
  EXPECT_EQ(m.startPlayback(), 7);
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
  // A player with an empty protocol name is refused with 2.
  player.name = "";  // PTC
  EXPECT_EQ(m.startPlayback(), 2);
  TakeAll();
  // Stopping playback when none runs still succeeds and sends exactly one PLAYBACK_STOP carrying
  // 0.
  EXPECT_EQ(m.stopPlayback(), 0);
  std::vector<Sent> sent = TakeAll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, C4FSK_PLAYBACK_STOP);
  EXPECT_EQ(sent[0].words.at(0), 0u);
  // Without a player, playback is refused with 1, and for protocol 0 the capability queries report
  // play 0 and record 1.
  m.usePacketPlayer(nullptr);
  EXPECT_EQ(m.startPlayback(), 1);
  EXPECT_EQ(m.isPlayCapable(0), 0);
  EXPECT_EQ(m.isRecordCapable(0), 1);
}

TEST_F(RecordPlayTest, StopDuringPlaybackAndResetKeepFile) {
  Record(3);
  ASSERT_EQ(m.startPlayback(), 0);
  TakeAll();
  // Stopping playback returns to RECORD_DONE, so the same recording can be played again.
  EXPECT_EQ(m.stopPlayback(), 0);
  EXPECT_EQ(m.state(), RecordPlayManager::RECORD_DONE);
  EXPECT_EQ(player.stops.load(), 1);
  ASSERT_EQ(m.startPlayback(), 0);
  TakeAll();
  // Reset during playback reports RECORD_DONE and then IDLE, and empties the in-memory volume. The
  // stored file of 8 + 3 * 40 bytes stays.
  EXPECT_EQ(m.reset(), 0);
  EXPECT_EQ(Statuses(), (std::vector<uint32_t>{RecordPlayManager::RECORD_DONE, RecordPlayManager::IDLE}));
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
  EXPECT_EQ(m.volumeCount("P25"), 0u);
  EXPECT_EQ(ReadAll(File("P25")).size(), 8u + 3u * 40u);
}

TEST_F(RecordPlayTest, RecordedLengthAndFractions) {
  ASSERT_EQ(m.startRecord(10.0), 0);  // 333 packets
  Feed(100);
  float fraction = 0;
  EXPECT_EQ(m.getStatus(&fraction), RecordPlayManager::RECORDING);
  // 100 of 333 packets gives a fraction of about 0.3003.
  EXPECT_NEAR(fraction, 100.0f / 333.0f, 1e-6);
  std::vector<Sent> sent = TakeAll();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().code, C4FSK_RECPLAY_STATUS);
  // The last status carries 30 and 3000. These agree with 100 of 333 packets as a whole percentage
  // and with 100 packets of 0.03 s in milliseconds.
  EXPECT_EQ(sent.back().words.at(1), 30u);
  EXPECT_EQ(sent.back().words.at(2), 3000u);
  m.stopRecord();
  ASSERT_EQ(m.startRecord(0.3), 0);  // sized smaller: capacity stays 333
  Feed(5);
  m.getStatus(&fraction);
  // The fraction is 5 over the earlier capacity of 333, not over 10.
  EXPECT_NEAR(fraction, 5.0f / 333.0f, 1e-6);
}

TEST_F(RecordPlayTest, VolumesByRecorderNameAndStartLoad) {
  // Each recorder name gets its own stored file.
  recorder.name = "NXDN_4800";
  Record(2);
  recorder.name = "NXDN_9600";
  Record(3);
  recorder.name = "ARC";
  Record(4);
  for (const char* n : {"NXDN_4800", "NXDN_9600", "ARC"}) EXPECT_FALSE(ReadAll(File(n)).empty()) << n;
  RecordPlayManager fresh;
  // A fresh manager loads the two NXDN volumes from their files but not ARC, and loading ARC by
  // name fails with -1. Protocol 4 is named NXDN, and 10 has no name.
  fresh.loadAllBuffers();
  EXPECT_EQ(fresh.volumeCount("NXDN_4800"), 2u);
  EXPECT_EQ(fresh.volumeCount("NXDN_9600"), 3u);
  EXPECT_EQ(fresh.volumeCount("ARC"), 0u);
  EXPECT_EQ(fresh.loadBuffer("ARC"), -1) << "no volume of that name yet";
  EXPECT_EQ(fresh.getProtocolName(4), "NXDN");
  EXPECT_EQ(fresh.getProtocolName(10), "");
}

TEST_F(RecordPlayTest, HostileFileLeavesVolumeEmpty) {
  Record(2);
  {
    std::ofstream out(File("DMR"), std::ios::binary);
    // An 8-byte file unlike a stored one is refused: that volume stays empty while P25's own file
    // still loads.
    out << std::string("\xFF\xFF\xFF\xFF\0\0\0\x24", 8);
  }
  RecordPlayManager fresh;
  EXPECT_EQ(fresh.loadBuffer("DMR"), -1);
  EXPECT_EQ(fresh.volumeCount("DMR"), 0u);
  EXPECT_GT(fresh.loadBuffer("P25"), 0);
}

TEST_F(RecordPlayTest, InterruptedStoreKeepsOldFile) {
  Record(2);
  const std::string before = ReadAll(File("P25"));
  // The hook reports a fault at the rename step of the platform's file replacement. The stop then
  // answers kStoreFailed, the old file is untouched, the five packets stay in memory, only an IDLE
  // status is sent and no playback starts.
  platform::SetReplaceFaultHookForTest([](const char* step, const std::string&) {
    return std::string(step) == "rename";
  });
  ASSERT_EQ(m.startRecord(1.0), 0);
  Feed(5);
  TakeAll();
  EXPECT_EQ(m.stopRecord(), RecordPlayManager::kStoreFailed);
  EXPECT_EQ(ReadAll(File("P25")), before);
  EXPECT_EQ(m.volumeCount("P25"), 5u) << "the recording stays in memory";
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE) << "not reported as recorded";
  EXPECT_EQ(Statuses(), std::vector<uint32_t>{RecordPlayManager::IDLE});
  EXPECT_EQ(player.starts.load(), 0) << "no automatic playback of an unstored recording";
}

// A root without the database folder: the playback folder cannot be made, and
// both the answer and the status say the recording was not stored.
TEST_F(RecordPlayTest, MissingDatabaseFolderFailsTheStop) {
  // Guards the removal: the database folder is deleted only when the root is a test root and not
  // the real filesystem root.
  ASSERT_NE(platform::GetSettings().root, "/");
  std::filesystem::remove_all(platform::RootPath("/opt/kova/database"));
  ASSERT_EQ(m.startRecord(1.0), 0);
  Feed(3);
  TakeAll();
  EXPECT_EQ(m.stopRecord(), RecordPlayManager::kStoreFailed);
  // No file is made, the state is IDLE, and the RECORD_STOP answer carries kStoreFailed.
  EXPECT_FALSE(std::filesystem::exists(File("P25")));
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
  bool stopAnswer = false;
  for (const Sent& sent : TakeAll())
    if (sent.code == C4FSK_RECORD_STOP) {
      stopAnswer = true;
      EXPECT_EQ(sent.words.at(0), static_cast<uint32_t>(RecordPlayManager::kStoreFailed));
    }
  EXPECT_TRUE(stopAnswer);
}

TEST_F(RecordPlayTest, DumpTextAndPlaybackPositionKept) {
  ASSERT_EQ(m.startRecord(1.0), 0);
  std::vector<uint8_t> a(36);
  for (int i = 0; i < 36; ++i) a[i] = static_cast<uint8_t>(i);
  // One full packet of bytes 0..35 and one packet of 5 bytes.
  m.addPacket(a.data(), 36);
  const uint8_t b[5] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  m.addPacket(b, 5);
  m.stopRecord();
  ASSERT_EQ(m.startPlayback(), 0);
  uint8_t buf[36];
  m.getPacket(buf, 36);
  // The dump prints each packet as a numbered line of up to eight 32-bit hex groups, continued on
  // an indented line.
  EXPECT_EQ(m.formatPackets(0, 0),
            "000: 00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F\n"
            "     20212223\n"
            "001: AABBCCDD EE050607\n");
  // A start index equal to the stored count is rejected with a message. Neither dump moves the
  // read index or changes the state.
  EXPECT_EQ(m.formatPackets(0, 2), "Start Packet 2 exceeds stored packets 2\n");
  EXPECT_EQ(m.readIndex(), 1u);
  EXPECT_EQ(m.state(), RecordPlayManager::PLAYING);
}

TEST_F(RecordPlayTest, AutomaticPlaybackOnlyWhenNotManual) {
  // With manual playback off, input stopping after a recording starts the player at once.
  m.setManualPlayback(0);
  ASSERT_EQ(m.startRecord(1.0), 0);
  Feed(2);
  m.inputStreamStopped();
  EXPECT_EQ(m.state(), RecordPlayManager::PLAYING);
  EXPECT_EQ(player.starts.load(), 1);
}

// Runs recording input, playback reads and control calls on three threads at once, for a thread
// sanitizer to check. The test itself requires only that reset reaches IDLE.
TEST_F(RecordPlayTest, ThreadsTogetherTsan) {
  Record(5);
  std::atomic<bool> done{false};
  std::thread rec([&] {
    std::vector<uint8_t> p(36, 1);
    while (!done) {
      m.addPacket(p.data(), 36);
      m.inputStreamStopped();
    }
  });
  std::thread play([&] {
    uint8_t buf[36];
    while (!done) {
      m.getPacket(buf, 36);
      m.getNumPackets();
    }
  });
  // Each round makes every control call. Return values are ignored because the other threads
  // change the state between calls.
  for (int i = 0; i < 200; ++i) {
    m.startRecord(0.3);
    m.startPlayback();
    m.getStatus(nullptr);
    m.displayPackets(0, 0);
    m.stopPlayback();
    m.stopRecord();
    TakeAll();
  }
  done = true;
  rec.join();
  play.join();
  m.reset();
  EXPECT_EQ(m.state(), RecordPlayManager::IDLE);
}

}  // namespace
