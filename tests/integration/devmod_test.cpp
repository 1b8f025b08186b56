// The modulation meter in the engine process: its commands and messages over
// TCP, and its readings of a transmitter on the virtual bench, demodulated by
// the analog demodulator and handed over through the demodulator's capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine_client_fixture.h"
#include "generator_loop.h"

namespace {

constexpr uint32_t kReadingType = 0x809, kDisplay = 0x80A, kBind = 0x80D, kRelativeEcho = 0x80F;

class DevModEngine : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-devmod-scene-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/scene";
    Scene("");
    engine = std::make_unique<EngineProcess>(std::vector<std::string>{"--sim-scene", path_});
    Launch();
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // A transmitter at 146.52 MHz into ANT (the tests select it) with
  // `modulation` lines after it; written aside and renamed, so the bench never
  // reads half a file.
  void Scene(const std::string& modulation) {
    std::string tmp = path_ + ".new";
    std::ofstream(tmp) << "transmitter = ant 146.52 -40\n" << modulation;
    ASSERT_EQ(std::rename(tmp.c_str(), path_.c_str()), 0);
  }
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }
  // Polls an averaged query until it answers within `tolerance` of `value`.
  bool Reads(const std::string& query, double value, double tolerance, std::string* last) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      *last = Q(query);
      if (std::fabs(std::atof(last->c_str()) - value) <= tolerance) return true;
    }
    return false;
  }
  std::vector<peersim::Message> Received(uint32_t code, size_t from) {
    std::vector<peersim::Message> out;
    auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back(all[i]);
    return out;
  }

 private:
  std::string dir_, path_;
};

TEST_F(DevModEngine, CommandsAndPeerMessages) {
  EXPECT_EQ(Q(":devmod:type?"), "1\n\n# ");
  EXPECT_EQ(Q(":devmod:reading:type?"), "2\n\n# ");
  EXPECT_EQ(Q(":devmod:average?"), "1\n\n# ");
  EXPECT_EQ(Q(":devmod:alarm:high:limit?"), "80.000\n\n# ") << "the FM record's format";

  // ":devmod:dbr" with 5: relative, references captured, 0x80F {1} to the peer.
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(Set(":devmod:dbr 5"), "\n# ");
  auto echo = engine->sim->WaitFor(kRelativeEcho, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
  EXPECT_EQ(Q(":devmod:dbr?"), "1\n\n# ");
  EXPECT_EQ(Q(":devmod:alarm:high:limit?"), "100.000\n\n# ") << "the FM relative record";
  EXPECT_EQ(Set(":devmod:dbr 0"), "\n# ");

  // The peer's reading type is applied without an echo; the command's is echoed.
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(kReadingType, {1}));
  EXPECT_EQ(Until(":devmod:reading:type?", "1"), "1\n\n# ");
  EXPECT_EQ(Set(":devmod:reading:type 2"), "\n# ");
  auto typed = engine->sim->WaitFor(kReadingType, 5000, from);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->Word(0), 2u);
  EXPECT_EQ(Received(kReadingType, from).size(), 1u) << "only the command's echo";

  // A type from the peer: clamped, echoed as 0x802 and the AM record follows.
  from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->Send(0x801, {7}));
  auto type = engine->sim->WaitFor(0x802, 5000, from);
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->Word(0), 1u);
  ASSERT_TRUE(engine->sim->WaitFor(kDisplay, 5000, from).has_value());
  EXPECT_EQ(Set(":devmod:type 0"), "\n# ");
  EXPECT_EQ(Q(":devmod:alarm:high:limit?"), "100.0\n\n# ") << "the AM record's format";

  // Malformed messages are refused and the service goes on serving.
  ASSERT_TRUE(engine->sim->Send(kDisplay, {1, 2, 3}));
  ASSERT_TRUE(engine->sim->Send(kBind, {0xDEADBEEFu}));
  EXPECT_TRUE(engine->WaitLine("DEV_MOD::ApplySettings err: settings record of 3 words refused, 9 needed"));
  EXPECT_TRUE(engine->WaitLine("DEV_MOD::BindInput err: unknown capture id 0xdeadbeef refused"));
  EXPECT_EQ(Set(":devmod:average 300"), "\n# ");
  EXPECT_EQ(Q(":devmod:average?"), "99\n\n# ");

  // The range commands act on the linear tables.
  EXPECT_EQ(Set(":devmod:range:fm:manual 4"), "\n# ");
  EXPECT_EQ(Q(":devmod:range:fm:range?"), "4\n\n# ");
  EXPECT_NE(Q(":devmod:range:fm:state?"), "0\n\n# ");
  EXPECT_EQ(Set(":devmod:range:fm:auto"), "\n# ");
  EXPECT_EQ(Q(":devmod:range:fm:state?"), "0\n\n# ");
  EXPECT_EQ(Q(":devmod:range:am:range?"), "-1\n\n# ");
}

TEST_F(DevModEngine, ReadsFmDeviationAndAmDepthOfATransmitter) {
  Scene("fm = 1000 5000\n");
  EXPECT_EQ(Set(":rec:port 1"), "\n# ");
  EXPECT_EQ(Set(":rec:freq 146.52"), "\n# ");
  EXPECT_EQ(Set(":demod:type 3"), "\n# ");
  EXPECT_EQ(Set(":demod:state 1"), "\n# ");
  std::string last;
  EXPECT_TRUE(Reads(":devmod:reading:avg?", 5.0, 0.010, &last)) << last;
  EXPECT_TRUE(Reads(":devmod:reading:val?", 5.0, 0.010, &last)) << last;
  EXPECT_TRUE(Reads(":devmod:reading:peak2peak?", 5.0, 0.010, &last)) << last;
  EXPECT_TRUE(Reads(":devmod:reading:max?", 5.0, 0.010, &last)) << last;
  EXPECT_TRUE(Reads(":devmod:reading:min?", -5.0, 0.010, &last)) << last;

  Scene("am = 1000 50\n");
  EXPECT_EQ(Set(":demod:type 9"), "\n# ");
  EXPECT_EQ(Set(":devmod:type 0"), "\n# ");
  EXPECT_TRUE(Reads(":devmod:reading:avg?", 50.0, 0.5, &last)) << last;

  // Switched off: one last report shows no input.
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(Set(":demod:state 0"), "\n# ");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool noInput = false;
  while (!noInput && std::chrono::steady_clock::now() < deadline) {
    for (const peersim::Message& m : Received(0x803, from)) noInput |= m.Word(5) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(noInput);
  EXPECT_EQ(Q(":devmod:reading:avg?"), "-1.0\n\n# ") << "no blocks come";
}

// The wide FM types each load their own channel filter, so the bench
// demodulates at the type's full scale. Each step lowers the deviation, so an
// average still holding the previous step's readings, or a type read at
// another type's (smaller) full scale, which reads high, never passes.
TEST_F(DevModEngine, WideFmTypesReadTheScenesDeviation) {
  EXPECT_EQ(Set(":rec:port 1"), "\n# ");
  EXPECT_EQ(Set(":rec:freq 146.52"), "\n# ");
  EXPECT_EQ(Set(":demod:state 1"), "\n# ");
  struct Step {
    int type;
    double kHz;
  };
  for (const Step& step : {Step{7, 4.0}, Step{5, 3.0}, Step{6, 2.0}}) {
    Scene("fm = 1000 " + std::to_string(static_cast<int>(step.kHz * 1000)) + "\n");
    EXPECT_EQ(Set(":demod:type " + std::to_string(step.type)), "\n# ");
    std::string last;
    EXPECT_TRUE(Reads(":devmod:reading:avg?", step.kHz, step.kHz * 0.005, &last)) << "type " << step.type << ": " << last;
  }
}

// Every AM type (9..17) gives the meter the same full scale, whichever
// program it loads: 14 and 15 load the program shape of FM types 5 and 6, 16
// a wide one. Each step changes the depth, so an average still holding the
// previous step's readings never passes.
TEST_F(DevModEngine, AmTypesReadTheScenesDepth) {
  EXPECT_EQ(Set(":rec:port 1"), "\n# ");
  EXPECT_EQ(Set(":rec:freq 146.52"), "\n# ");
  EXPECT_EQ(Set(":devmod:type 0"), "\n# ");
  EXPECT_EQ(Set(":demod:state 1"), "\n# ");
  struct Step {
    int type;
    int percent;
  };
  for (const Step& step : {Step{14, 50}, Step{9, 60}, Step{15, 40}, Step{13, 50}, Step{16, 30}}) {
    Scene("am = 1000 " + std::to_string(step.percent) + "\n");
    EXPECT_EQ(Set(":demod:type " + std::to_string(step.type)), "\n# ");
    std::string last;
    EXPECT_TRUE(Reads(":devmod:reading:avg?", step.percent, 0.5, &last)) << "type " << step.type << ": " << last;
  }
}

// The generator looped into the receiver on MF I/O board revision 2: tone
// generator 1 frequency-modulates the carrier by 5 kHz and the meter reads it
// through the receiver and the analog demodulator.
class DevModLoop : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-devmod-loop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/scene";
    std::ofstream(path_) << "dump_state = on\ngenerator_loop = on\n";
    engine = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--sim-preset", "0x29000010=0x20000000", "--sim-scene", path_});
    Launch();
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }

 private:
  std::string dir_, path_;
};

TEST_F(DevModLoop, ReadsTheGeneratorsToneDeviation) {
  auto set = [this](const std::string& c) { return Set(c); };
  ASSERT_NO_FATAL_FAILURE(generator_loop::TuneGenerator(*engine, set));
  EXPECT_EQ(Set(":upconverter:fgen1:freq 1000"), "\n# ");
  EXPECT_EQ(Set(":upconverter:fgen1:state 1"), "\n# ");
  EXPECT_EQ(Set(":upconverter:fgen1:fm 5"), "\n# ");
  generator_loop::Demodulate(set);
  // 5 kHz within 2 %.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string last;
  bool reads = false;
  while (!reads && std::chrono::steady_clock::now() < deadline) {
    last = Q(":devmod:reading:avg?");
    reads = std::fabs(std::atof(last.c_str()) - 5.0) <= 0.1;
  }
  EXPECT_TRUE(reads) << last << engine->BenchState();
}

}  // namespace
