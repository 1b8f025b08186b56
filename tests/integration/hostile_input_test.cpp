// Numbers and files from outside that once reached an allocation, a loop or
// signed arithmetic unchecked: a client's statement, the peer's payload words
// and the bench's scene file. Each case is followed by a statement that must
// still be answered; in the sanitizer build an overflow would have ended the
// engine by then.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/command_codes.h"
#include "platform/platform.h"
#include "scene_engine_fixture.h"
#include "setup/cal_tables.h"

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

// A NaN or an infinity in a statement sets nothing: the statement is refused
// with a line on the console, and every value reads as before. (Each of these
// once reached a float-to-integer conversion and left the setting NaN.)
TEST_F(HostileInput, NonFiniteNumbersInStatementsSetNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const struct {
    const char* set;      // a valid setting first
    const char* hostile;  // then the hostile one
    const char* query;    // reads what the first one set
    const char* value;
  } cases[] = {
      {":gen:freq 146.53", ":gen:freq 0/0", ":gen:freq?", "146.53"},
      {":rec:freq 146.52", ":rec:freq 1/0", ":rec:freq?", "146.52"},
      {":rec:freq 146.52", ":rec:freq 0/0", ":rec:freq?", "146.52"},
      {":gen:lvl:uv 100", ":gen:lvl:uv 0/0", ":gen:lvl:uv?", nullptr},
      {":analyzer:freq 100", ":analyzer:freq 0/0", ":analyzer:freq?", "100"},
      {":analyzer:freq 100", ":analyzer:debug:in_freq 0/0", ":analyzer:freq?", "100"},
      {":signaling:dtmf:decode:idle 2", ":signaling:dtmf:decode:idle 1/0", ":signaling:dtmf:decode:idle?", "2"},
      {":signaling:toneremote:decode:idle 3", ":signaling:toneremote:decode:idle 1/0",
       ":signaling:toneremote:decode:idle?", "3"},
      {":signaling:toneremote:decode:idle 3", ":signaling:toneremote:decode:idle -1/0",
       ":signaling:toneremote:decode:idle?", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostile);
    ASSERT_NO_FATAL_FAILURE(Survives(c.set));
    const std::string before = c.value != nullptr ? Until(c.query, c.value) : Q(c.query);
    if (c.value != nullptr) {
      ASSERT_EQ(before, std::string(c.value) + "\n\n# ");
    }
    ASSERT_NO_FATAL_FAILURE(Survives(c.hostile));
    const std::string command = std::string(c.hostile).substr(0, std::string(c.hostile).find(' '));
    EXPECT_TRUE(engine->WaitLine("ERROR.  RCI command " + command + ": argument 1 is not a finite number; not run."));
    EXPECT_EQ(Q(c.query), before);
  }
  // A number within range still counts: the idle time beyond the decoder's
  // block count is taken as the longest it can count.
  ASSERT_NO_FATAL_FAILURE(Survives(":signaling:dtmf:decode:idle 2^31"));
  EXPECT_EQ(Q(":signaling:dtmf:decode:idle?"), "2147483648\n\n# ");
}

// os.exit from a client or from the peer's development line stops the engine
// the orderly way, with the status asked for: it once ran the process's exit
// handlers under the feet of the running service threads (a crash).
TEST_F(HostileInput, OsExitStopsTheEngineInOrder) {
  const struct {
    bool fromPeer;
    const char* chunk;
    int status;
  } cases[] = {{false, "os.exit(3)", 3}, {false, "x = 1 os.exit() x = 2", 0}, {true, "os.exit(5)\n", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (c.fromPeer)
      ASSERT_TRUE(engine->sim->SendText(cmd::GENERAL_RCI_LINE_DEV, {0x800099}, c.chunk));
    else
      ASSERT_TRUE(client->Send(std::string(c.chunk) + "\n"));
    EXPECT_EQ(engine->WaitExit(), c.status) << engine->Stderr();
    EXPECT_TRUE(engine->WaitLine("main returning", 0));
    EXPECT_EQ(engine->Stderr().find("Sanitizer"), std::string::npos) << engine->Stderr();
    client.reset();
    engine.reset();
  }
}

// A chunk that leaves a missing global raising when read (the reply's
// RciResult is one) gets an empty reply, and the engine serves on: the read
// once raised outside any protected call, and Lua's panic ended the process.
TEST_F(HostileInput, AChunkThatBreaksTheGlobalsCannotEndTheEngine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(client->Query("setmetatable(_G, {__index = function() error('no') end})\n"), "\n# ");
  EXPECT_EQ(client->Query(":lua:header\n"), kHeaderReply);
  EXPECT_EQ(client->Query("setmetatable(_G, nil)\n"), "\n# ");
  EXPECT_EQ(Q("1 + 1"), "2\n\n# ");
}

// The peer's receiver settings that carry NaN or infinity set nothing: the
// analyzer's raw frames keep their level word (a NaN once made it 0x80000000).
TEST_F(HostileInput, NonFiniteReceiverSettingsFromThePeerSetNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Survives(":rec:freq 100"));
  ASSERT_EQ(Until(":rec:freq?", "100"), "100\n\n# ");
  ASSERT_NO_FATAL_FAILURE(Survives(":analyzer:freq 100"));
  ASSERT_NO_FATAL_FAILURE(Survives(":analyzer:span 1000000"));
  ASSERT_NO_FATAL_FAILURE(Survives(":analyzer:state 1"));
  auto levelWord = [&] {
    auto m = engine->sim->WaitFor(0x1000002A, 30000, engine->sim->ReceivedCount());
    return m.has_value() && m->PayloadWords() >= 2 ? m->Word(1) : 0x80000000u;
  };
  const uint32_t level = levelWord();
  ASSERT_NE(level, 0x80000000u);
  const uint32_t nan = Bits(NAN), inf = Bits(INFINITY), minusInf = Bits(-INFINITY);
  const struct {
    uint32_t code;
    std::vector<uint32_t> words;
  } cases[] = {
      {cmd::REC_SET_NORMALIZE_OFFSETS, {nan, nan}},
      {cmd::REC_SET_NORMALIZE_OFFSETS, {inf, minusInf}},
      {cmd::REC_SET_FREQ, {0x7FF80000u, 0u}},  // a NaN double
      {cmd::REC_SET_FREQ, {0xFFF00000u, 0u}},  // minus infinity
  };
  int pad = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(engine->sim->Send(c.code, c.words));
    // The receiver's service takes its messages in order: once it has taken a
    // pad after the hostile message and the pad back, it has taken that one.
    ASSERT_TRUE(engine->sim->Send(cmd::REC_SET_EXT_PAD, {Bits(static_cast<float>(pad))}));
    ASSERT_EQ(Until(":rec:extpad?", std::to_string(pad)), std::to_string(pad) + "\n\n# ");
    ASSERT_TRUE(engine->sim->Send(cmd::REC_SET_EXT_PAD, {Bits(0.0f)}));
    ASSERT_EQ(Until(":rec:extpad?", "0"), "0\n\n# ");
    ++pad;
    EXPECT_EQ(Q(":rec:freq?"), "100\n\n# ");
    levelWord();  // a frame begun before the pad came back
    EXPECT_EQ(levelWord(), level);
  }
}

// The file "RciServer" that the server removes at start lies in the engine's
// root folder, never in the folder it was started from.
TEST_F(HostileInput, TheStaleServerFileIsRemovedUnderTheRootOnly) {
  char folder[] = "/tmp/kova-workdir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string outside = std::string(folder) + "/RciServer";
  std::FILE* f = std::fopen(outside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x\n", f);
  std::fclose(f);
  engine = std::make_unique<EngineProcess>();
  engine->workDir = folder;
  const std::string inside = engine->Root() + "/RciServer";
  f = std::fopen(inside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_NE(access(inside.c_str(), F_OK), 0) << "the root's stale file is removed";
  EXPECT_EQ(access(outside.c_str(), F_OK), 0) << "the file in the working folder stays";
  unlink(outside.c_str());
  rmdir(folder);
}

// A calibration table that holds "nan" or "inf" is a malformed table: the
// recall reports it and sends nothing (it once sent NaN and infinity floats).
TEST_F(HostileInput, ACalibrationTableOfNonFiniteNumbersIsNotSent) {
  engine = std::make_unique<EngineProcess>();
  const struct {
    int table;
    uint32_t reply;
    const char* text;
  } cases[] = {{12, 0x400015, "2\nnan inf\n2.0 3.0\n"}, {23, 0x101F, "1\t-inf\t3.0\n4 5.0 6.0\n7 8.0 1e39\n"}};
  std::string paths[2];
  for (int i = 0; i < 2; ++i) {
    const std::string saved = platform::GetSettings().root;
    platform::GetSettings().root = engine->Root();
    paths[i] = CalTableDataPath(cases[i].table);
    platform::GetSettings().root = saved;
    for (size_t k = 1; k < paths[i].size(); ++k)
      if (paths[i][k] == '/') mkdir(paths[i].substr(0, k).c_str(), 0755);
    std::FILE* f = std::fopen(paths[i].c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(cases[i].text, f);
    std::fclose(f);
  }
  ASSERT_NO_FATAL_FAILURE(Launch());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].table);
    const size_t from = engine->sim->ReceivedCount();
    ASSERT_TRUE(engine->sim->Send(cmd::DATABASE_RECALL, {static_cast<uint32_t>(cases[i].table), cases[i].reply}));
    // The report comes once the file is read, where the reply would have been sent.
    bool reported = false;
    for (int waited = 0; waited < 60000 && !reported; waited += 10) {
      for (const std::string& line : engine->Lines())
        if (line.find("format err " + paths[i] + ":") != std::string::npos) reported = true;
      if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reported);
    EXPECT_FALSE(engine->sim->WaitFor(cases[i].reply, 0, from).has_value()) << "a table of NaN or infinity was sent";
  }
}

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
  // Waits until the engine's standard error holds `text` from byte `from` on
  // (the bench reports scene problems there).
  bool WaitStderr(const std::string& text, size_t from = 0) {
    for (int waited = 0; waited < 60000; waited += 10) {
      if (engine->Stderr().find(text, from) != std::string::npos) return true;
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

// A scene file that cannot be read any more (gone, a folder, a FIFO, a
// symbolic link loop, a device) is reported once, the scene running stays and
// the bench runs on (a FIFO is never waited on); once the file is back, a new
// scene is taken. (Each of these was once passed over without a word.)
TEST_F(HostileScene, AnUnreadableSceneFileIsReportedAndTheSceneStays) {
  std::string scene = "dump_state = on\ntemperature = 31\n";
  ASSERT_NO_FATAL_FAILURE(Start(scene));
  ASSERT_TRUE(engine->WaitBenchState(SceneHashLine(scene))) << engine->BenchState();
  const std::string path = ScenePath();
  const struct {
    const char* what;
    std::function<bool()> make;
    const char* why;
  } cases[] = {
      {"missing", [] { return true; }, "No such file or directory"},
      {"folder", [&] { return mkdir(path.c_str(), 0755) == 0; }, "not a regular file"},
      {"FIFO", [&] { return mkfifo(path.c_str(), 0644) == 0; }, "not a regular file"},
      {"link loop", [&] { return symlink(path.c_str(), path.c_str()) == 0; }, "Too many levels of symbolic links"},
      {"device", [&] { return symlink("/dev/zero", path.c_str()) == 0; }, "not a regular file"},
  };
  int temperature = 32;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t seen = engine->Stderr().size();
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(c.make());
    const std::string report = "sim scene: cannot read " + path + ": " + c.why + "; the previous scene stays\n";
    ASSERT_TRUE(WaitStderr(report, seen)) << engine->Stderr();
    ASSERT_TRUE(engine->WaitSimTime(0.5));
    const std::string err = engine->Stderr().substr(seen);
    EXPECT_EQ(err.find(report), err.rfind(report)) << "reported once\n" << err;
    EXPECT_TRUE(engine->WaitBenchState(SceneHashLine(scene))) << engine->BenchState();
    EXPECT_EQ(client->Query(":lua:header\n"), kHeaderReply);
    if (rmdir(path.c_str()) != 0) unlink(path.c_str());
    scene = "dump_state = on\ntemperature = " + std::to_string(temperature++) + "\n";
    ASSERT_NO_FATAL_FAILURE(ChangeScene(scene));
  }
}

// A number beyond anything a bench holds (infinity and NaN included) or a
// NUL byte refuses the whole scene with a message; the previous one stays.
// (These were once taken without a word: "dvm = 1e308" read as 10 V.)
TEST_F(HostileScene, NumbersBeyondAnyBenchAndNulBytesRefuseTheScene) {
  const std::string first = "dump_state = on\ntemperature = 31\ndvm = 2\n";
  ASSERT_NO_FATAL_FAILURE(Start(first));
  ASSERT_TRUE(engine->WaitBenchState(SceneHashLine(first))) << engine->BenchState();
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {"dvm = 1e308", "dvm 1e308 is beyond -1000..1000 V"},
      {"transmitter = ant 1e308 1e308", "transmitter 1e308 is beyond -100000..100000 MHz"},
      {"transmitter = tr 146.52 1e308", "transmitter 1e308 is beyond -400..400 dBm"},
      {"temperature = 1e308", "temperature 1e308 is beyond -1000..1000 degrees C"},
      {"temperature = nan", "temperature nan is beyond -1000..1000 degrees C"},
      {std::string("dvm = 3\0 junk", 13), "a NUL byte in the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string text = "dump_state = on\ntemperature = 40\n" + c.line + "\n";
    const std::string aside = ScenePath() + ".new";
    std::FILE* f = std::fopen(aside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    ASSERT_EQ(std::rename(aside.c_str(), ScenePath().c_str()), 0);
    ASSERT_TRUE(WaitStderr("sim scene " + ScenePath() + ":3: " + c.why + ": scene refused, the previous scene stays\n"))
        << engine->Stderr();
    ASSERT_TRUE(engine->WaitSimTime(0.2));
    EXPECT_TRUE(engine->WaitBenchState(SceneHashLine(first))) << engine->BenchState();
    EXPECT_TRUE(engine->WaitBenchState("temperature = 31.00")) << engine->BenchState();
  }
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
