// Numbers and files from outside that once reached an allocation, a loop or
// signed arithmetic unchecked: a client's statement, the peer's payload words
// and the bench's scene file. Each case is followed by a statement that must
// still be answered; in the sanitizer build an overflow would have ended the
// engine by then.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/command_codes.h"
#include "scene_engine_fixture.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

const std::string kHeaderReply = "7Q00 RCI Based upon Lua 5.1.3\n\n# ";

class HostileInput : public EngineClientTest {
 protected:
  void Start() {
    engine = std::make_unique<EngineProcess>();
    Launch();
  }
  // The statement is run, and the engine answers the next one.
  void Survives(const std::string& statement) {
    EXPECT_EQ(client->Query(statement + "\n", 30000), "\n# ") << statement;
    ASSERT_EQ(client->Query(":lua:header\n", 30000), kHeaderReply) << "no answer after " << statement;
  }
};

const char* const kHuge[] = {"2^31", "-2^31", "1/0", "-1/0", "1e308", "0/0"};

TEST_F(HostileInput, TheAgcAverageSizeIsBoundedAndARefusedSizeKeepsTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Q(":agc:debug:avg:size?"), "10\n\n# ");
  for (const char* size : {"2^31", "1/0", "1e308", "1001"}) {
    ASSERT_NO_FATAL_FAILURE(Survives(std::string(":agc:debug:avg:size ") + size));
    EXPECT_EQ(Q(":agc:debug:avg:size?"), "10\n\n# ") << size;
  }
  EXPECT_TRUE(engine->WaitLine("AGC::set_avg_size size 2147483647 refused, at most 1000"));
  EXPECT_TRUE(engine->WaitLine("AGC::set_avg_size size 1001 refused, at most 1000"));
  // The largest size is taken, and the gain control goes on reading with it.
  ASSERT_NO_FATAL_FAILURE(Survives(":agc:debug:avg:size 1000"));
  EXPECT_EQ(Q(":agc:debug:avg:size?"), "1000\n\n# ");
  ASSERT_NO_FATAL_FAILURE(Survives(":agc:state 1"));
  ASSERT_NO_FATAL_FAILURE(Survives(":agc:state 0"));
}

TEST_F(HostileInput, ExtremeNumbersInStatementsAreServedAndTheEngineAnswersOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> statements;
  for (const char* row : {":vswr:marker:enable", ":vswr:marker:delta", ":vswr:marker:left", ":vswr:marker:right",
                          ":vswr:marker:lpk", ":vswr:marker:rpk", ":vswr:marker:lmin", ":vswr:marker:rmin",
                          ":vswr:marker:min", ":vswr:marker:max", ":vswr:marker:x?", ":vswr:marker:y?",
                          ":vswr:marker:delta:x?", ":vswr:marker:delta:y?"})
    for (const char* n : {"-2^31", "2^31"}) statements.push_back(std::string(row) + " " + n + ", " + n);
  for (const char* n : kHuge) {
    for (const char* row : {":c4fsk:rx:ptcrate", ":c4fsk:rx:nxdnrate", ":c4fsk:rx:arc:debug:symconv",
                            ":debug:lua:dumpnum"})
      statements.push_back(std::string(row) + " " + n);
    statements.push_back(std::string(":setup:date:new 1, 1, ") + n);
  }
  for (const std::string& s : statements) {
    // Queries answer a value; only the engine's answer to the next statement matters.
    ASSERT_TRUE(client->Send("RciResult = nil; " + s + "\n")) << s;
    EXPECT_NE(client->ReadReply(30000), "") << s;
    ASSERT_EQ(client->Query(":lua:header\n", 30000), kHeaderReply) << "no answer after " << s;
  }
  // The rates were set back to what a receiver runs at.
  ASSERT_NO_FATAL_FAILURE(Survives(":c4fsk:rx:ptcrate 16000"));
  EXPECT_EQ(Q(":c4fsk:rx:ptcrate?"), "16000\n\n# ");
}

TEST_F(HostileInput, ATopOfScaleBeyondAnyNumberFromThePeerEndsAtTheTableEdges) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Manual gain control with the pre-amplifier off, on T/R (loss -20 dB).
  ASSERT_NO_FATAL_FAILURE(Survives(":agc:rfamp_mode 1"));
  ASSERT_NO_FATAL_FAILURE(Survives(":agc:mode 0"));
  const struct {
    float tos;
    const char* expected;  // attenuation 30 at the top; IF gain 50 at the bottom
  } cases[] = {{-1e30f, "-30"}, {1e30f, "50"}, {-INFINITY, "-30"}, {INFINITY, "50"}, {NAN, "0"}};
  for (const auto& c : cases) {
    size_t from = engine->sim->ReceivedCount();
    ASSERT_TRUE(engine->sim->Send(cmd::REC_AGC_SET_TOS, {Bits(c.tos)}));
    ASSERT_TRUE(engine->sim->WaitFor(0x1029, 30000, from).has_value()) << c.tos;
    EXPECT_EQ(Until(":agc:tos?", c.expected, 30000), std::string(c.expected) + "\n\n# ") << c.tos;
  }
}

class HostileScene : public SceneEngineTest {
 protected:
  // Waits until the engine's standard error holds `text` (the bench reports
  // scene problems there).
  bool WaitStderr(const std::string& text) {
    for (int waited = 0; waited < 60000; waited += 10) {
      if (engine->Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

std::string Transmitters(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "transmitter = ant " + std::to_string(100 + i * 0.01) + " -50\n";
  return text;
}

TEST_F(HostileScene, TooManySourcesAreRefusedAndThePreviousSceneStays) {
  const std::string first = "dump_state = on\nnoise_floor = -140\n" + Transmitters(2);
  ASSERT_NO_FATAL_FAILURE(Start(first));
  ASSERT_NO_FATAL_FAILURE(ChangeScene(first + "temperature = 31\n"));
  const std::string running = engine->BenchState();
  const std::string hash = running.substr(running.find("scene_hash = "), 29);

  ASSERT_NO_FATAL_FAILURE(SetScene("dump_state = on\n" + Transmitters(20000)));
  ASSERT_TRUE(WaitStderr("20000 transmitters, at most 64: scene refused, the previous scene stays"))
      << engine->Stderr();
  EXPECT_EQ(client->Query(":lua:header\n"), kHeaderReply);
  EXPECT_TRUE(engine->WaitBenchState(hash)) << "the previous scene runs on\n" << engine->BenchState();

  // Each kind of repeated source has the same limit; 64 of them are taken.
  std::string tones;
  for (int i = 0; i < 65; ++i) tones += "audio_tone = " + std::to_string(100 + i) + " 0.01\n";
  ASSERT_NO_FATAL_FAILURE(SetScene("dump_state = on\n" + tones));
  EXPECT_TRUE(WaitStderr("65 audio tones, at most 64: scene refused")) << engine->Stderr();
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\n" + Transmitters(64)));
}

// Calibration points from the peer whose detector words are far beyond the
// detector's 16 bits: the servo follows the spline through them, limited,
// and goes on.
TEST_F(HostileScene, TheServoRunsOnWithDetectorPointsBeyondAnyReading) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, 146.53, -60.0));
  const std::string before = Q(":gen:debug:lvl:alc?");
  ASSERT_TRUE(engine->sim->Send(0x2012, {2, Bits(100.0f), 2000, 0xFFFFFFF0u, Bits(1000.0f), 2000, 0xFFFFFFF0u}));
  ASSERT_NE(before, "4095\n\n# ");
  // The target is far above any reading: the servo drives the DAC to its top.
  EXPECT_EQ(Until(":gen:debug:lvl:alc?", "4095", 60000), "4095\n\n# ");
  EXPECT_EQ(client->Query(":lua:header\n"), kHeaderReply);
}

}  // namespace
