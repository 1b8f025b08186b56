// The signaling decoders in the engine process: the encoders modulate the
// generator, which the bench loops into the receiver; the demodulator's
// captures feed the decoders, whose messages reach the peer and whose
// readings the commands return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine_client_fixture.h"
#include "generator_loop.h"
#include "scene_file.h"
#include "framework/message.h"

namespace {

constexpr uint32_t kEncodeState = 0x1000020;
constexpr uint32_t kEncodeMessage = 0x1000022;
constexpr uint32_t kEncodeMark = 0x1000024;
constexpr uint32_t kEncodeSpace = 0x1000026;
constexpr uint32_t kEncodeIdle = 0x1000028;
constexpr uint32_t kDecodeState = 0x1000034;
constexpr uint32_t kDecodeMessage = 0x1000036;
constexpr uint32_t kDecodeLastMessage = 0x1000037;
constexpr uint32_t kToneRemoteState = 0x1000059;
constexpr uint32_t kToneRemoteTone = 0x100005B;
constexpr uint32_t kToneRemoteSelect = 0x100005C;
constexpr uint32_t kToneSequentialMessage = 0x10000B9;
constexpr uint32_t kToneSequentialClear = 0x10000BA;
constexpr uint32_t kToneSequentialAfRunState = 0x10000A5;
constexpr uint32_t kDcsDecodeCode = 0x100003B;

class SignalingDecodeLoop : public EngineClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-sigdec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/scene";
    std::ofstream(path_) << "dump_state = on\ngenerator_loop = on\n";
    engine = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--sim-preset", "0x29000010=0x20000000", "--sim-scene", path_});
    ASSERT_NO_FATAL_FAILURE(Launch());
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Set(const std::string& command) { return client->Query(command + "\n"); }
  void WriteScene(const std::string& text) { ASSERT_TRUE(WriteSceneFile(path_, text)); }
  // Writes the scene and waits until the bench runs it.
  void ChangeScene(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(WriteScene(text));
    ASSERT_TRUE(engine->WaitBenchState(SceneHashLine(text))) << engine->BenchState();
  }

  // The generator, FM, looped into the receiver, which demodulates.
  void LoopTheGenerator() {
    auto set = [this](const std::string& c) { return Set(c); };
    ASSERT_NO_FATAL_FAILURE(generator_loop::TuneGenerator(*engine, set));
    generator_loop::Demodulate(set);
  }

  // Texts of `code` the peer received from its `from`-th message on.
  std::vector<std::string> Texts(uint32_t code, size_t from) {
    std::vector<std::string> out;
    auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back(all[i].Text());
    return out;
  }
  // Waits until the peer has received `text` under `code`.
  bool WaitText(uint32_t code, const std::string& text, size_t from, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t seen = engine->sim->ReceivedCount();
      for (const std::string& t : Texts(code, from))
        if (t == text) return true;
      engine->sim->WaitFor(code, 200, seen);
    }
    return false;
  }

 private:
  std::string dir_, path_;
};

TEST_F(SignalingDecodeLoop, DecodesTheEncodersMessageThroughTheReceiver) {
  ASSERT_NO_FATAL_FAILURE(LoopTheGenerator());
  const std::string message = "0123456789ABCD#*";
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_TRUE(engine->sim->SendText(kEncodeMessage, {0}, message));
  ASSERT_TRUE(engine->sim->Send(kEncodeMark, {100}));
  ASSERT_TRUE(engine->sim->Send(kEncodeSpace, {100}));
  ASSERT_TRUE(engine->sim->Send(kEncodeIdle, {FloatWord(2.0f)}));
  ASSERT_TRUE(engine->sim->Send(kDecodeState, {1}));
  ASSERT_TRUE(engine->sim->Send(kEncodeState, {1}));

  // The message grows one digit at a time from the first digit of a burst.
  // The bench runs on the host's clock: a stalled host can swallow a mark or
  // a space of a burst, so the encoder's repetitions give the test more than
  // one burst to see whole.
  std::vector<std::string> growing;
  for (size_t n = 1; n <= message.size(); ++n) growing.push_back(message.substr(0, n));
  size_t whole = std::string::npos;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  std::vector<std::string> texts;
  while (whole == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const size_t seen = engine->sim->ReceivedCount();
    texts = Texts(kDecodeMessage, from);
    for (size_t i = 0; i + growing.size() <= texts.size() && whole == std::string::npos; ++i)
      if (std::equal(growing.begin(), growing.end(), texts.begin() + static_cast<std::ptrdiff_t>(i))) whole = i;
    if (whole == std::string::npos) engine->sim->WaitFor(kDecodeMessage, 500, seen);
  }
  ASSERT_NE(whole, std::string::npos) << ::testing::PrintToString(texts);
  const size_t afterWhole = engine->sim->ReceivedCount();

  // After the encoder's idle gap (2 s, longer than the decoder's 1 s) the next
  // burst starts a new message, and the whole one goes out as the last message.
  EXPECT_TRUE(WaitText(kDecodeLastMessage, message, afterWhole, 15000))
      << ::testing::PrintToString(Texts(kDecodeLastMessage, from));
  // It goes out with the new message's first digit.
  std::string before;
  auto all = engine->sim->Received();
  for (size_t i = afterWhole; i < all.size() && all[i].Code() != kDecodeLastMessage; ++i)
    if (all[i].Code() == kDecodeMessage) before = all[i].Text();
  EXPECT_EQ(before.size(), 1u) << before;
}

TEST_F(SignalingDecodeLoop, ToneRemoteReadsTheExternalAudioInput) {
  ASSERT_TRUE(engine->sim->Send(kToneRemoteSelect, {1}));
  ASSERT_TRUE(engine->sim->Send(kToneRemoteState, {1}));
  EXPECT_EQ(Set(":extaudin:state 1"), "\n# ");
  // A 1750 Hz tone on the input for 0.4 s of the bench's time, then none: the
  // tone is reported when it ends.
  const size_t from = engine->sim->ReceivedCount();
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\naudio_tone = 1750 0.5\n"));
  ASSERT_TRUE(engine->WaitSimTime(0.4));
  EXPECT_TRUE(Texts(kToneRemoteTone, from).empty()) << "nothing while the tone lasts";
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\n"));
  std::optional<peersim::Message> report = engine->sim->WaitFor(kToneRemoteTone, 60000, from);
  ASSERT_TRUE(report.has_value()) << engine->BenchState();
  EXPECT_EQ(report->Text(), "1757.8 Hz 1750.0 Hz err 0.4 % ");
}

TEST_F(SignalingDecodeLoop, ToneRemoteHearsTheAudioGeneratorThroughTheAudioLoop) {
  ASSERT_NO_FATAL_FAILURE(ChangeScene("dump_state = on\naudio_loop = on\n"));
  ASSERT_TRUE(engine->sim->Send(kToneRemoteSelect, {1}));
  ASSERT_TRUE(engine->sim->Send(kToneRemoteState, {1}));
  for (const char* line : {":fgen:freq 1, 2050", ":fgen:level 1, 0.5", ":fgen:enable 1", ":extaudout:source 3",
                           ":extaudout:state 1", ":extaudin:state 1"})
    EXPECT_EQ(Set(line), "\n# ") << line;
  const size_t from = engine->sim->ReceivedCount();
  // The tone lasts 0.4 s of the bench's time (its state may be 0.1 s old).
  EXPECT_EQ(Set(":fgen:state 1, 1"), "\n# ");
  ASSERT_TRUE(engine->WaitSimTime(0.5));
  EXPECT_TRUE(Texts(kToneRemoteTone, from).empty()) << "nothing while the tone lasts";
  EXPECT_EQ(Set(":fgen:state 1, 0"), "\n# ");
  std::optional<peersim::Message> report = engine->sim->WaitFor(kToneRemoteTone, 60000, from);
  ASSERT_TRUE(report.has_value()) << engine->BenchState();
  EXPECT_EQ(report->Text(), "2050.8 Hz 2075.0 Hz err 1.2 % ");
}

// The tone sequential code "123" (protocol 0) played on the FM carrier by
// commands reads back from the decoder on the demodulated audio.
TEST_F(SignalingDecodeLoop, ToneSequentialCodeOnTheCarrierReadsBackOverRci) {
  // Selecting the source first: it clears the slot's capture until the
  // demodulator announces its capture when it is switched on.
  EXPECT_EQ(Set(":signaling:tonesequential:decode:source 0"), "\n# ");
  ASSERT_NO_FATAL_FAILURE(LoopTheGenerator());
  for (const char* line :
       {":signaling:tonesequential:encode:fmlevel 3", ":signaling:tonesequential:encode:mod:protocol 0",
        ":signaling:tonesequential:encode:mod:code \"123\"", ":signaling:tonesequential:decode:state 1"})
    EXPECT_EQ(Set(line), "\n# ") << line;
  EXPECT_EQ(Set(":signaling:tonesequential:encode:mod:code?"), "123\n\n# ");
  EXPECT_EQ(Set(":signaling:tonesequential:decode:source?"), "0\n\n# ");
  // The bench runs on the host's clock: a stalled host can lose a block, so
  // a run that did not read back whole is cleared and played again.
  bool whole = false;
  std::vector<std::string> texts;
  double ended = -1.0;  // bench time at which the last run ended
  for (int attempt = 0; attempt < 3 && !whole; ++attempt) {
    ASSERT_TRUE(engine->sim->Send(kToneSequentialClear, {}));
    const size_t from = engine->sim->ReceivedCount();
    EXPECT_EQ(Set(":signaling:tonesequential:encode:run 1"), "\n# ");
    whole = WaitText(kToneSequentialMessage, "123", from, 10000);
    for (const std::string& t : Texts(kToneSequentialMessage, from)) texts.push_back(t);
    // The run ends with its run state 0 (the audio path's comes last).
    ASSERT_TRUE(engine->sim->WaitFor(kToneSequentialAfRunState, 15000, from).has_value());
    ended = engine->SimSeconds();
  }
  ASSERT_TRUE(whole) << ::testing::PrintToString(texts);
  // The stored message is the code and then its separator, which the decoder
  // adds once no tone has come for 80 ms (the third silent 40 ms block). The
  // separator is due 0.3 s of bench time after the run ended (the bench's
  // state may be 0.1 s old); the decoder may still be a block or two behind
  // the bench, so the code alone may answer until then, and nothing else.
  ASSERT_GE(ended, 0.0);
  ASSERT_TRUE(engine->WaitSimTime(0.3));
  std::string stored = Set(":signaling:tonesequential:decode:message?");
  for (int i = 0; i < 100 && stored == "123\n\n# " && engine->SimSeconds() < ended + 1.0; ++i) {
    usleep(20000);
    stored = Set(":signaling:tonesequential:decode:message?");
  }
  EXPECT_EQ(stored, "123-\n\n# ");
}

// The DCS code 023 sent on the FM carrier by commands locks the DCS decoder on
// the demodulator's data path: index 0 goes to the peer and reads back.
TEST_F(SignalingDecodeLoop, DcsCodeOnTheCarrierLocksTheDecoder) {
  ASSERT_NO_FATAL_FAILURE(LoopTheGenerator());
  const size_t from = engine->sim->ReceivedCount();
  for (const char* line : {":upconverter:dcs:fm 1", ":upconverter:dcs:state 1", ":signaling:dcs:setcode 19",
                           ":signaling:dcs:start", ":dcs:decode:state 1"})
    EXPECT_EQ(Set(line), "\n# ") << line;
  EXPECT_TRUE(engine->WaitBenchState("dcs_running = 1", 5000)) << engine->BenchState();
  std::vector<std::string> codes;
  bool locked = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!locked && std::chrono::steady_clock::now() < deadline) {
    const size_t seen = engine->sim->ReceivedCount();
    codes.clear();
    auto all = engine->sim->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == kDcsDecodeCode) codes.push_back(std::to_string(all[i].Word(0)));
    locked = std::find(codes.begin(), codes.end(), "0") != codes.end();
    if (!locked) engine->sim->WaitFor(kDcsDecodeCode, 500, seen);
  }
  ASSERT_TRUE(locked) << ::testing::PrintToString(codes);
  EXPECT_EQ(Set(":dcs:decode:getcode?"), "0\n\n# ");
}

}  // namespace
