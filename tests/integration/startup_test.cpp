// The engine process against the peer simulator: start-up lines, ping,
// calibration-load pass, stop order and shutdown on peer close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine_process.h"

namespace {

// Keeps, in output order, only the lines that start with "main ", "Inside ", "fpga_system_ver" or
// "Endian", so other log output from the engine cannot shift the positions that CheckLines
// compares.
std::vector<std::string> ProgressLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind("main ", 0) == 0 || l.rfind("Inside ", 0) == 0 || l.rfind("fpga_system_ver", 0) == 0 ||
        l.rfind("Endian", 0) == 0)
      out.push_back(l);
  }
  return out;
}

// Lists every expected progress line in the order printed; the sequence is compared literally, so
// entries such as main 16 before main 15 and the repeated main 39 to 41 must match the engine
// exactly.
std::vector<std::string> ExpectedLines(bool standard) {
  std::vector<std::string> v = {"Inside main ----- ", "STAMP", "Endian test: l"};
  const char* creation[] = {
      "main 1 start Dispatcher_Memory", "main 2 start dispatcher", "main 3 start SpiInterp",
      "main 4 start setupInterp", "main 5 start luaInterp", "main 6 start databaseInterp",
      "main 7 start Parametric_Master", "main 8 start AudioInterp", "main 9 start RecInterp",
      "main 10 start Ports", "main 11 start GenInterp", "main 12 start ModInterp", "main 13 start VswrInterp",
      "main 14 start RssiInterp", "main 16 start DevmodInterp", "main 15 start demodInterp",
      "main 17 start RfErrInterp", "main 18 start c4fskRxInterp"};
  v.insert(v.end(), std::begin(creation), std::end(creation));
  // The system version decides these two lines, which fall between main 18 and main 19: "a0" with
  // "Inside Standard system", or "55" with "Inside PTC system".
  v.push_back(standard ? "fpga_system_ver is : a0" : "fpga_system_ver is : 55");
  v.push_back(standard ? "Inside Standard system" : "Inside PTC system");
  const char* rest[] = {
      "main 19 start c4fskTxInterp", "main 20 start DistSinadInterp", "main 21 start Rfpowinterp",
      "main 21b start Extrfpwrinterp", "main 21b2 start Extrnsrfpwrinterp", "main 21c start DMMinterp",
      "main 21c2 start SNRinterp", "main 21d start FREQLISTinterp", "main 22 start Testinterp",
      "main 23 start Cal_Interp", "main 24 start NormalizeInterp", "main 25 start Afcounter_interp",
      "main 26 start Analyzer_interp", "main 27 start Freqfind_interp", "main 28 start TrackGen_interp",
      "main 28b start WideAnalyzer_interp", "main 28c start SigStrength_interp", "main 29 start statInterp",
      "main 30 start dcsInterp", "main 31 start dcsDecodeInterp", "main 33 start DigitizerInterp",
      "main 34 start DtmfEncodeInterp", "main 35 start DtmfDecodeInterp", "main 36 start twoToneSeqEncodeInterp",
      "main 37 start twoToneSeqDecodeInterp toneRemoteEncodeInterp",
      "main 38 start toneRemoteDecodeInterp toneSequentialEncodeInterp toneSequentialDecodeInterp",
      "main 39 socket_connect", "main 40 FPGA_late_init", "main 41 SPI config", "main 39 rfpower config",
      "main 40 Analyzer config", "main 41 TrackGen config", "main 41b WideAnalyzer config",
      "main 42 Afcounter config", "main 42b SigStrength config", "main 43 Dcs config", "main 44 Dtmf config",
      "main 45 start calibration load", "main 46 start rci_init", "main 47 done rci_init", "main returning"};
  v.insert(v.end(), std::begin(rest), std::end(rest));
  return v;
}

// Compares the filtered lines with the expected list entry by entry; the size assertion runs first
// and stops the check on a mismatch, so the loop never indexes past either vector.
void CheckLines(EngineProcess& engine, bool standard) {
  auto got = ProgressLines(engine.Lines());
  auto expected = ExpectedLines(standard);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The "STAMP" entry is matched only by its "main " prefix, since that line's full text is not
    // fixed by the test.
    if (expected[i] == "STAMP")
      EXPECT_EQ(got[i].rfind("main ", 0), 0u) << "build stamp line";
    else
      EXPECT_EQ(got[i], expected[i]) << "line " << i;
  }
}

TEST(EngineStartup, StandardSystemPingCalibrationPassAndPeerClose) {
  // A 50 ms load timeout makes each unanswered calibration-load request fail quickly, so the whole
  // pass ends well inside the 10 s waits below.
  EngineProcess engine({"--cal-load-timeout-ms", "50"});
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.WaitLine("main 47 done rci_init"));
  ASSERT_TRUE(engine.sim->WaitConnected(30000));

  // The ping carries 41, and the engine's answer on the same code carries 42.
  ASSERT_TRUE(engine.sim->Send(0x800012, {41}));
  auto pong = engine.sim->WaitFor(0x800012, 5000);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->Word(0), 42u);

  // Nothing of the pass reaches the peer before it reports state 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A zero timeout only looks at messages already received, after the 200 ms pause.
  EXPECT_FALSE(engine.sim->WaitFor(0x10027, 0).has_value());
  // The index is taken before the peer state changes, so the three waits consider only messages
  // sent after state 8.
  size_t from = engine.sim->ReceivedCount();
  engine.sim->SetPeerState(8);
  auto version = engine.sim->WaitFor(0x10027, 10000, from);
  auto status = engine.sim->WaitFor(0x10050, 10000, from);
  auto done = engine.sim->WaitFor(0x800054, 10000, from);
  // All three waits search from the same index and pass in any arrival order; the order itself is
  // checked separately below.
  ASSERT_TRUE(version && status && done);
  // Only the digitizer answers: without its table the database gives it unit gains.
  EXPECT_EQ(status->Word(0), 0x1FEu & ~0x100u) << "no other service answered a load request";
  // In this order.
  std::vector<uint32_t> order;
  for (const auto& m : engine.sim->Received())
    if (m.Code() == 0x10027 || m.Code() == 0x10050 || m.Code() == 0x800054) order.push_back(m.Code());
  EXPECT_EQ(order, (std::vector<uint32_t>{0x10027, 0x10050, 0x800054}));
  EXPECT_TRUE(engine.sim->WaitConnected(100));
  // The state write follows the last message: poll the link channel for it.
  std::vector<uint32_t> states;
  // Polls for up to 500 × 10 ms, about 5 s, until the last reported engine state is 7.
  for (int i = 0; i < 500; ++i) {
    states = engine.sim->EngineStates();
    if (!states.empty() && states.back() == 7u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), 7u) << "NFS start reported as link state 7";

  // Closing the link ends the engine with exit code 0; the lines are checked only after exit, so
  // the output is complete.
  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
  CheckLines(engine, true);
  // The peer's close is one plain line, not an error number.
  auto lines = engine.Lines();
  // Exactly one line reports the peer's close.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "D_CLIENT::dispatcher_client_receive: the peer closed the link"), 1);
  for (const auto& l : lines) EXPECT_EQ(l.find("recError"), std::string::npos) << l;
  // Any sanitizer report on stderr fails the test and is printed with the failure.
  EXPECT_EQ(engine.Stderr().find("Sanitizer"), std::string::npos) << engine.Stderr();
}

TEST(EngineStartup, OtherSystemVersionRunsWithoutRecordPlayback) {
  // Presetting this register to 0x55 yields the "fpga_system_ver is : 55" and PTC lines that
  // CheckLines(false) expects.
  EngineProcess engine({"--sim-preset", "0x29D00048=0x55"});
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.WaitLine("main 47 done rci_init"));
  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
  CheckLines(engine, false);
}

TEST(EngineStartup, StopOrderEndsThePassAtOnce) {
  // With 5 s per request a full pass would take 40 s.
  EngineProcess engine({"--cal-load-timeout-ms", "5000"});
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.WaitLine("main 47 done rci_init"));
  ASSERT_TRUE(engine.sim->WaitConnected(30000));
  engine.sim->SetPeerState(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pass is waiting on its first answer
  // Sent while the pass waits on its first answer; the status must then arrive within 5 s, far
  // under the 40 s a full pass would take.
  ASSERT_TRUE(engine.sim->Send(0x800037, {2}));
  auto status = engine.sim->WaitFor(0x10050, 5000);
  ASSERT_TRUE(status.has_value()) << "the stop made every remaining request fail at once";
  // The expected word here has bit 0x100 set, unlike the first test's 0x1FE & ~0x100 (0xFE).
  EXPECT_EQ(status->Word(0), 0x1FEu);
  EXPECT_TRUE(engine.sim->WaitFor(0x800054, 30000).has_value());
  engine.sim->CloseLink();
  EXPECT_EQ(engine.WaitExit(), 0);
}

}  // namespace

// The standard system loads the stored playback files at start: a refused file
// is reported once and start-up goes on; the PTC system has no manager and
// reads no file.
TEST(EngineStartup, PlaybackFilesLoadOnlyOnTheStandardSystem) {
  // Each system runs in a fresh engine with its own root, so the file written for one run does not
  // carry over.
  for (bool standard : {true, false}) {
    EngineProcess engine(standard ? std::vector<std::string>{}
                                  : std::vector<std::string>{"--sim-preset", "0x29D00048=0x55"});
    // The folder is created before Start so the file already exists when start-up loads playback
    // files.
    const std::string folder = engine.Root() + "/opt/kova/database/playback";
    std::filesystem::create_directories(folder);
    // Building the std::string with an explicit length of 8 keeps the embedded zero bytes, which a
    // plain C string would cut at the first zero.
    std::ofstream(folder + "/P25.dat", std::ios::binary) << std::string("\xFF\xFF\xFF\xFF\0\0\0\x24", 8);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(engine.WaitLine("main 47 done rci_init")) << standard;
    auto lines = engine.Lines();
    // A refusal is counted as a line naming both loadBuffer and P25.dat: one is expected on the
    // standard system and none on the PTC system.
    auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("RecordPlayManager::loadBuffer") != std::string::npos && l.find("P25.dat") != std::string::npos;
    });
    EXPECT_EQ(refused, standard ? 1 : 0) << standard;
    engine.sim->CloseLink();
    EXPECT_EQ(engine.WaitExit(), 0);
  }
}
