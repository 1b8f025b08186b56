// The tone remote, two-tone sequential and tone sequential encoders on the
// modulation chain, with the simulated tone sequencer recording the steps
// they load (its time is moved by the tests).
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/tone_sequencer.h"
#include "platform/sim/sim_tone_sequencer.h"
#include "signaling/encoder_fixture.h"
#include "signaling/tone_remote_encode.h"
#include "signaling/tone_remote_encode_interp.h"
#include "signaling/tone_sequential_encode.h"
#include "signaling/tone_sequential_encode_interp.h"
#include "signaling/two_tone_seq_encode.h"
#include "tests/framework/log_capture.h"

namespace sigtest {
namespace {

using platform::SimToneStep;
using W = TONE_SEQUENTIAL_ENCODE;

// One expected step: frequency (Hz), duration and gap (ms); `silent` for a
// step with its generator off.
struct Want {
  double hz;
  uint32_t ms;
  uint32_t gap;
  // A silent step must have a zero gain word; any other step with a positive frequency must have a
  // nonzero one, while 0 Hz leaves the gain unchecked.
  bool silent = false;
};

// SetUp lets the tone generators reach the hardware and looks up the sequencer model of the
// simulated fpga; when that lookup fails, the test body does not run.
class ToneEncoders : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    if (HasFatalFailure()) return;
    u->Enable(1);  // the tone generators reach the hardware
    model = platform::SimToneSequencerOf(*fpga);
    ASSERT_NE(model, nullptr);
  }

  // Runs `w` on `path` until the sequencer plays, returns the loaded steps,
  // then lets the sequence end and waits for the encoder to be idle.
  std::vector<SimToneStep> Play(TONE_SEQUENCE_ENCODER& w, int path) {
    // The start count taken before Run lets the wait tell this run's start from earlier ones.
    const uint64_t starts = model->Starts();
    w.Run(path);
    EXPECT_TRUE(Eventually([&] { return model->Starts() > starts; }));
    // The steps are copied before Finish so they show only what this run loaded.
    std::vector<SimToneStep> steps = model->Steps();
    Finish();
    // An owner count of zero shows the encoder gave the sequencer back, so the next Play can claim
    // it.
    EXPECT_TRUE(Eventually([&] { return w.GetRunMode() == 0 && TONE_SEQUENCER::OwnerCount() == 0; }));
    return steps;
  }
  // Moves the sequencer's time past anything loaded.
  void Finish() { model->SetTimeNs(model->TimeNs() + 1'000'000'000'000); }

  // Compares step by step with a 0.1 Hz tolerance on frequency; every step must use the first
  // step's generator, and that generator must be nonnegative.
  void ExpectSteps(const std::vector<SimToneStep>& got, const std::vector<Want>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].FreqHz(), want[i].hz, 0.1) << what << " step " << i;
      EXPECT_EQ(got[i].durationMs, want[i].ms) << what << " step " << i;
      EXPECT_EQ(got[i].gapMs, want[i].gap) << what << " step " << i;
      if (want[i].silent) {
        EXPECT_EQ(got[i].gainWord, 0u) << what << " step " << i;
      } else if (want[i].hz > 0) {
        EXPECT_NE(got[i].gainWord, 0u) << what << " step " << i;
      }
      EXPECT_EQ(got[i].generator, got[0].generator) << what << " step " << i;
    }
    if (!got.empty()) {
      EXPECT_GE(got[0].generator, 0) << what;
    }
  }

  platform::SimToneSequencer* model = nullptr;
};

TEST_F(ToneEncoders, ToneSequentialStepsPerCodeCharacter) {
  struct Case {
    const char* what;
    int protocol;
    const char* code;
    float shiftPercent;
    int leadIn;
    int modGap;
    std::vector<Want> want;
  };
  // One step per code character from the protocol's table: a shift of +10 % turns 1124 Hz into
  // 1236.4 Hz, -150 % gives 0 Hz, a character with no tone becomes a silent step carrying the
  // modulation gap, the lead-in adds 200 ms to the first step (33 + 200 = 233), lower case plays
  // as upper case, an empty user table gives 0 Hz and 0 ms, and an empty code loads nothing.
  const Case cases[] = {
      {"protocol 6 digits", 6, "12345", 0, 0, 0,
       {{1124, 100, 0}, {1197, 100, 0}, {1275, 100, 0}, {1358, 100, 0}, {1446, 100, 0}}},
      {"shift +10 %", 6, "12", 10, 0, 0, {{1236.4, 100, 0}, {1316.7, 100, 0}}},
      {"shift -150 %", 6, "12", -150, 0, 0, {{0, 100, 0}, {0, 100, 0}}},
      {"other character", 0, "1-2", 0, 0, 50, {{1060, 70, 0}, {1060, 70, 50, true}, {1160, 70, 0}}},
      {"lead-in", 12, "123", 0, 200, 0, {{741, 233, 0}, {882, 33, 0}, {1023, 33, 0}}},
      {"lower case", 0, "aA", 0, 0, 0, {{2800, 70, 0}, {2800, 70, 0}}},
      {"tenths of a hertz", 10, "08E", 0, 0, 0, {{979.8, 100, 0}, {510.7, 100, 0}, {1062.9, 100, 0}}},
      {"empty user table", 14, "12", 0, 0, 0, {{0, 0, 0}, {0, 0, 0}}},
      {"empty code", 3, "", 0, 0, 0, {}},
  };
  u->SetType(0);  // AM
  for (const Case& c : cases) {
    // A fresh encoder per case keeps one case's settings out of the next.
    W w;
    w.SetAmLevelQuiet(40.0f);
    w.SetModProtocolQuiet(c.protocol);
    w.SetModCodeQuiet(c.code);
    w.SetModFreqShiftQuiet(c.shiftPercent);
    w.SetLeadIn(c.leadIn);
    w.SetModGap(c.modGap);
    w.SetAfGap(999);  // the audio path's, not used here
    // Path 1 is the modulation path, whose settings each case sets.
    ExpectSteps(Play(w, 1), c.want, c.what);
  }
}

// Protocol 15 reads user table 1 of the running path, the modulation path here: the single step
// shows its entry 3 with the pause clamped, while the audio path's table and table 0 play no part.
TEST_F(ToneEncoders, ToneSequentialUserTablesOfTheRunningPath) {
  W w;
  u->SetType(1);
  w.SetFmLevelQuiet(3.0f);
  EXPECT_TRUE(w.SetUserFreqQuiet(1, W::kUserModulation, 3, 1500.0f));
  EXPECT_TRUE(w.SetUserDurQuiet(1, W::kUserModulation, 3, 80));
  EXPECT_TRUE(w.SetUserPauseQuiet(1, W::kUserModulation, 3, 2000));  // stored as 1000
  EXPECT_TRUE(w.SetUserFreqQuiet(1, W::kUserAudio, 3, 900.0f));      // the other path's table
  EXPECT_TRUE(w.SetUserFreqQuiet(0, W::kUserModulation, 3, 700.0f));  // the other table
  {
    // Captures the errors of the three refused calls below: only tables 0 and 1 and entries 0 to
    // 15 exist, and each setter returns false.
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(w.SetUserFreqQuiet(2, W::kUserModulation, 3, 1.0f));
    EXPECT_FALSE(w.SetUserDurQuiet(0, W::kUserModulation, 16, 1));
    EXPECT_FALSE(w.SetUserPauseQuiet(-1, W::kUserAudio, 0, 1));
    EXPECT_NE(log.Take().find("no such entry"), std::string::npos);
  }
  w.SetModProtocolQuiet(15);
  w.SetModCodeQuiet("3");
  ExpectSteps(Play(w, 1), {{1500, 80, 1000}}, "user table 1");
}

TEST_F(ToneEncoders, ToneRemoteThreeTonesWithTheirLevels) {
  TONE_REMOTE_ENCODE w;
  u->SetType(1);  // FM
  // Generator 4 is given a frequency first so the check after the run shows that the first tone
  // cleared it.
  u->SetFgenFreq(4, 500.0f);
  w.SetFmLevelQuiet(5.0f);
  const float hz[3] = {1000, 2000, 3000};
  const int ms[3] = {100, 200, 300};
  const float db[3] = {-30, 0, 6};
  for (int i = 0; i < 3; ++i) {
    w.SetModFreqQuiet(i + 1, hz[i]);
    w.SetModDurQuiet(i + 1, ms[i]);
    w.SetModDbLevelQuiet(i + 1, db[i]);
  }
  // -30 dB is clamped to -20 dB.
  EXPECT_FLOAT_EQ(w.GetModDbLevel(1), -20.0f);
  const std::vector<SimToneStep> steps = Play(w, 1);
  ExpectSteps(steps, {{1000, 100, 0}, {2000, 200, 0}, {3000, 300, 0}}, "tone remote");
  EXPECT_EQ(u->Tone(4)->FreqWord(), 0u);  // generator 4 cleared by tone 1
  // The levels as the up-converter writes them: 0.5 kHz (-20 dB on 5), 5 kHz, 5 x 10^(6/20) kHz.
  const float levels[3] = {0.5f, 5.0f, TONE_REMOTE_ENCODE::StepLevel(5.0f, 6.0f)};
  ASSERT_EQ(steps.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Each step's gain word must equal the one generator 3 gets when that step's level is set on
    // it directly.
    u->SetFgenFmMod(3, levels[i]);
    EXPECT_EQ(steps[i].gainWord, u->Tone(3)->GainWord()) << i;
  }
  EXPECT_FLOAT_EQ(TONE_REMOTE_ENCODE::StepLevel(5.0f, -20.0f), 0.5f);
}

// The modulation space of 30 ms follows both tones as their gap; the audio space of 70 ms plays no
// part on path 1.
TEST_F(ToneEncoders, TwoToneCallUsesTheSpaceAsGap) {
  TWO_TONE_SEQ_ENCODE w;
  u->SetType(0);
  w.SetAmLevelQuiet(30.0f);
  w.SetModAFreqQuiet(1000.0f);
  w.SetModBFreqQuiet(2000.0f);
  w.SetModADurQuiet(100);
  w.SetModBDurQuiet(150);
  w.SetModSpaceQuiet(30);
  w.SetAfSpaceQuiet(70);
  ExpectSteps(Play(w, 1), {{1000, 100, 30}, {2000, 150, 30}}, "two-tone");
}

// The clamps, and what the notifying setters echo to the peer.
TEST_F(ToneEncoders, LimitsAndEchoes) {
  TONE_REMOTE_ENCODE rem;
  TWO_TONE_SEQ_ENCODE two;
  W seq;
  // Turns a float into the payload word the echo carries.
  auto f = [](float v) { return FloatWord(v); };
  struct Case {
    const char* what;
    std::function<void()> set;
    uint32_t echo;
    std::vector<uint32_t> words;
  };
  // Each notifying setter clamps and echoes once: protocols to 0..15, shifts to at least -100 %,
  // levels to 0..100, frequencies to 20000 Hz, user durations to 1000 ms, pauses to at least 0,
  // remote durations to 500 ms on modulation and 6000000 on audio, dB levels to at least -20,
  // audio levels to 1.57 and two-tone durations to 5000 ms, while index 7 is echoed as given.
  const std::vector<Case> cases = {
      {"protocol 20", [&] { seq.SetModProtocol(20); }, 0x1000091, {15}},
      {"protocol -3", [&] { seq.SetAfProtocol(-3); }, 0x1000097, {0}},
      {"shift -150 %", [&] { seq.SetModFreqShift(-150.0f); }, 0x1000095, {f(-100.0f)}},
      {"shift 12.5 %", [&] { seq.SetAfFreqShift(12.5f); }, 0x100009B, {f(12.5f)}},
      {"sequential AM 150", [&] { seq.SetAmLevel(150.0f); }, 0x100009D, {f(100.0f)}},
      {"sequential FM -5", [&] { seq.SetFmLevel(-5.0f); }, 0x100009F, {f(0.0f)}},
      {"user frequency", [&] { seq.SetUserFreq(1, W::kUserAudio, 4, 30000.0f); }, 0x10000AD, {1, 4, f(20000.0f)}},
      {"user duration", [&] { seq.SetUserDur(0, W::kUserModulation, 15, 1500); }, 0x10000A9, {0, 15, 1000}},
      {"user pause", [&] { seq.SetUserPause(1, W::kUserAudio, 2, -4); }, 0x10000B1, {1, 2, 0}},
      {"remote duration 800", [&] { rem.SetModDur(1, 800); }, 0x1000063, {1, f(500.0f)}},
      {"remote tone 3 8e6", [&] { rem.SetAfDur(3, 8000000); }, 0x1000069, {3, f(6000000.0f)}},
      {"remote index 7", [&] { rem.SetModFreq(7, 1234.0f); }, 0x1000061, {7, f(1234.0f)}},
      {"remote -30 dB", [&] { rem.SetAfDbLevel(2, -30.0f); }, 0x100006B, {2, f(-20.0f)}},
      {"remote 25000 Hz", [&] { rem.SetAfFreq(2, 25000.0f); }, 0x1000067, {2, f(20000.0f)}},
      {"remote audio 2 V", [&] { rem.SetAfLevel(2.0f); }, 0x1000071, {f(1.57f)}},
      {"two-tone 6000 ms", [&] { two.SetModADur(6000); }, 0x1000045, {f(5000.0f)}},
      {"two-tone -1 ms", [&] { two.SetAfSpace(-1); }, 0x100008B, {f(0.0f)}},
      {"two-tone 2 V", [&] { two.SetAfLevel(2.0f); }, 0x100004D, {f(1.57f)}},
      {"two-tone FM 120", [&] { two.SetFmLevel(120.0f); }, 0x100004B, {f(100.0f)}},
      {"two-tone 21000 Hz", [&] { two.SetAfBFreq(21000.0f); }, 0x1000085, {f(20000.0f)}},
  };
  for (const Case& c : cases) {
    const size_t from = PeerMark();
    c.set();
    // Exactly one call with the case's echo code must follow the setter.
    const std::vector<Call> echoes = PeerCalls(c.echo, from);
    ASSERT_EQ(echoes.size(), 1u) << c.what;
    std::vector<uint32_t> words = echoes[0].words;
    words.resize(c.words.size());  // a payload is padded to an even number of words
    EXPECT_EQ(words, c.words) << c.what;
  }
  EXPECT_FLOAT_EQ(rem.GetModFreq(1), 1234.0f);  // index 7 set tone 1
  EXPECT_FLOAT_EQ(rem.GetModFreq(2), 0.0f);
  EXPECT_EQ(rem.GetAfDur(3), 6000000);
  EXPECT_FLOAT_EQ(seq.GetModFreqShift(), -100.0f);
  EXPECT_FLOAT_EQ(rem.AudioLevelValue(), 1.57f);

  // The code: at most 40 characters, echoed as stored.
  const std::string longCode(45, '7');
  // A 45-character code keeps its first 40, and the echo carries the stored text.
  const size_t from = PeerMark();
  seq.SetModCode(longCode);
  EXPECT_EQ(seq.GetModCode(), longCode.substr(0, 40));
  const auto echo = sim_->WaitFor(0x1000093, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Text(0), longCode.substr(0, 40));

  // NaN is refused and keeps the value.
  {
    // Collects the errors the NaN calls log; the values checked after the block show nothing
    // changed.
    LogCapture log(LOG_ERROR);
    rem.SetFmLevelQuiet(7.0f);
    rem.SetFmLevelQuiet(std::nanf(""));
    seq.SetModFreqShiftQuiet(std::nanf(""));
  }
  EXPECT_FLOAT_EQ(rem.FmLevelValue(), 7.0f);
  EXPECT_FLOAT_EQ(seq.GetModFreqShift(), -100.0f);
}

// Waits of the sequence threads (0.1 s or longer), with the number of steps
// loaded when each began.
std::mutex g_longWaitLock;
// Guarded by g_longWaitLock: the sequence thread appends through RecordLongWait, and the test
// reads and clears.
std::vector<std::pair<uint64_t, size_t>> g_longWaits;
// Read by RecordLongWait, so it is set before that hook is installed.
platform::SimToneSequencer* g_model = nullptr;

// Installed as the platform's sleep function: it records each wait of 100000 us or more with the
// steps loaded so far, and only yields, so no test waits for real.
void RecordLongWait(uint64_t micros) {
  if (micros >= 100000) {
    std::lock_guard<std::mutex> hold(g_longWaitLock);
    g_longWaits.emplace_back(micros, g_model->Steps().size());
  }
  std::this_thread::yield();
}

// Path 0 is the audio path: its first long wait is 500 ms, after 2 of the tone remote's 3 steps, 1
// of the two-tone's 2 and none of the sequential's 2 have been loaded.
TEST_F(ToneEncoders, AudioPathWaitsHalfASecondBeforeItsSequence) {
  TONE_REMOTE_ENCODE rem;
  TWO_TONE_SEQ_ENCODE two;
  W seq;
  seq.SetAfCodeQuiet("12");
  struct Case {
    const char* what;
    TONE_SEQUENCE_ENCODER* w;
    size_t loadedBefore;
    size_t steps;
    uint32_t modRunState;
  };
  const Case cases[] = {{"tone remote", &rem, 2, 3, 0x1000073},
                        {"two-tone", &two, 1, 2, 0x1000051},
                        {"tone sequential", &seq, 0, 2, 0x10000A3}};
  g_model = model;
  // The previous sleep function is kept so it can be restored after the cases.
  const platform::SleepFunction before = platform::SetSleepFunction(&RecordLongWait);
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(g_longWaitLock);
      // Cleared per case so index 0 holds this case's first long wait.
      g_longWaits.clear();
    }
    const size_t from = PeerMark();
    EXPECT_EQ(Play(*c.w, 0).size(), c.steps) << c.what;
    std::lock_guard<std::mutex> hold(g_longWaitLock);
    ASSERT_FALSE(g_longWaits.empty()) << c.what;
    EXPECT_EQ(g_longWaits[0].first, 500000u) << c.what;
    EXPECT_EQ(g_longWaits[0].second, c.loadedBefore) << c.what;
    // The audio path's run state went to 1, then both to 0.
    EXPECT_TRUE(Eventually([&] { return PeerCalls(c.modRunState, from).size() == 1; })) << c.what;
  }
  platform::SetSleepFunction(before);
}

// The first Toggle starts the sequence and the second stops it, so the run state goes 1 then 0 and
// the sequencer is released.
TEST_F(ToneEncoders, ToggleStopsAPlayingSequence) {
  W w;
  w.SetModProtocolQuiet(6);
  w.SetModCodeQuiet("12345");
  const size_t from = PeerMark();
  w.Toggle(1);
  ASSERT_TRUE(Eventually([&] { return model->Busy(); }));
  w.Toggle(1);  // stops; the thread sees the sequencer idle at its next poll
  // Busy is already clear when Toggle returns.
  EXPECT_FALSE(model->Busy());
  ASSERT_TRUE(Eventually([&] { return w.GetRunMode() == 0; }));
  // Waiting for the call with code 0x10000A5 lets all reports of the stop arrive before they are
  // read.
  ASSERT_TRUE(Eventually([&] { return PeerCalls(0x10000A5, from).size() == 1; }));
  std::vector<uint32_t> states;
  for (const Call& c : PeerCalls(0x10000A3, from)) states.push_back(c.words.at(0));
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(PeerCalls(0x10000A5, from)[0].words.at(0), 0u);
  EXPECT_EQ(TONE_SEQUENCER::OwnerCount(), 0);
}

// While the first encoder holds the sequencer, the second reports run state 1 then 0, loads
// nothing and leaves generator 3 off.
TEST_F(ToneEncoders, SecondEncoderIsRefusedWhileOnePlays) {
  TONE_REMOTE_ENCODE first;
  TWO_TONE_SEQ_ENCODE second;
  first.SetModDurQuiet(1, 100);
  first.Run(1);
  ASSERT_TRUE(Eventually([&] { return model->Busy(); }));
  const size_t loaded = model->Steps().size();
  const size_t from = PeerMark();
  // Generator 3 is switched on so that the refused run turning it off shows in its gain.
  u->SetFgenState(3, 1);
  second.Run(1);
  ASSERT_TRUE(Eventually([&] { return second.GetRunMode() == 0 && PeerCalls(0x100004F, from).size() == 1; }));
  std::vector<uint32_t> states;
  for (const Call& c : PeerCalls(0x1000051, from)) states.push_back(c.words.at(0));
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(model->Steps().size(), loaded);  // nothing loaded by the second
  EXPECT_EQ(fpga->LastWritten(platform::sim_block::FgenGain(model->Steps().at(0).generator)), 0u);  // generator 3 off
  EXPECT_NE(first.GetRunMode(), 0);
  EXPECT_TRUE(model->Busy());
  first.Run(1);  // running: nothing
  EXPECT_EQ(model->Steps().size(), loaded);
  // Lets the first sequence end so its thread releases the sequencer.
  Finish();
  ASSERT_TRUE(Eventually([&] { return first.GetRunMode() == 0; }));
}

// The service applies the peer's settings quietly and runs on the toggle.
TEST_F(ToneEncoders, ToneSequentialServiceMessages) {
  tone_sequential_encode_interp service;
  W* w = g_ToneSequentialEncode.load();
  ASSERT_NE(w, nullptr);
  const size_t from = PeerMark();
  // Protocol 20 arrives as 15.
  Send(0x1000090, {20});
  ASSERT_TRUE(Eventually([&] { return w->GetModProtocol() == 15; }));
  // A code longer than 40 characters, without its terminating NUL.
  std::vector<uint32_t> text = {0};
  const std::string code(44, '5');
  for (size_t i = 0; i < code.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | static_cast<uint8_t>(code[i + k]);
    text.push_back(word);
  }
  Send(0x1000092, text);
  ASSERT_TRUE(Eventually([&] { return w->GetModCode() == code.substr(0, 40); }));
  {
    // Table 2 and entry 16 are refused and logged, while the valid entry that follows is still
    // applied.
    LogCapture log(LOG_ERROR);
    Send(0x10000A6, {2, 5, FloatWord(1000.0f)});   // no table 2
    Send(0x10000AC, {0, 16, FloatWord(1000.0f)});  // no tone 16
    Send(0x10000A6, {1, 5, FloatWord(1500.0f)});
    ASSERT_TRUE(Eventually([&] { return w->GetUserFreq(1, W::kUserModulation, 5) == 1500.0f; }));
    EXPECT_NE(log.Take().find("no such entry"), std::string::npos);
  }
  Send(0x10000A8, {1, 5, 60});
  // A lead-in of 20000 is clamped to 10000.
  Send(0x10000B5, {20000});
  Send(0x10000B3, {40});
  ASSERT_TRUE(Eventually([&] { return w->GetModGap() == 40; }));
  EXPECT_EQ(w->GetLeadIn(), 10000);
  EXPECT_EQ(w->GetUserDur(1, W::kUserModulation, 5), 60);
  EXPECT_TRUE(PeerCalls(0x1000091, from).empty());  // quiet
  EXPECT_TRUE(PeerCalls(0x1000093, from).empty());
  EXPECT_TRUE(PeerCalls(0x10000A7, from).empty());

  Send(0x1000092, {0, 0x355A0000});  // "5Z"
  Send(0x10000B5, {0});
  ASSERT_TRUE(Eventually([&] { return w->GetLeadIn() == 0 && w->GetModCode() == "5Z"; }));
  const uint64_t starts = model->Starts();
  Send(0x10000A2, {});
  ASSERT_TRUE(Eventually([&] { return model->Starts() > starts; }));
  // '5' plays user table 1 entry 5, 1500 Hz for 60 ms, and 'Z', with no tone, becomes a silent
  // step of no duration with the 40 ms modulation gap.
  ExpectSteps(model->Steps(), {{1500, 60, 0}, {1500, 0, 40, true}}, "service run");
  Finish();
  ASSERT_TRUE(Eventually([&] { return w->GetRunMode() == 0; }));
}

// Settings written on one thread while sequences load them on another.
class ToneEncodersTsan : public ToneEncoders {};

// A writer thread keeps changing settings while five runs load them; the code alternates between
// "1" and "12", so each run loads one or two steps.
TEST_F(ToneEncodersTsan, SettingsChangeWhileSequencesRun) {
  W w;
  w.SetModCodeQuiet("1");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) {
      w.SetModCodeQuiet(i % 2 ? "12" : "1");
      w.SetModProtocolQuiet(i % 14);
      w.SetModFreqShiftQuiet(static_cast<float>(i % 20));
      w.SetUserFreqQuiet(0, W::kUserModulation, i % 16, 100.0f + i);
      w.SetAmLevelQuiet(static_cast<float>(i % 100));
      std::this_thread::yield();
    }
  });
  for (int run = 0; run < 5; ++run) {
    const size_t steps = Play(w, 1).size();
    EXPECT_TRUE(steps == 1 || steps == 2) << steps;
  }
  // The writer stops only after the runs and is joined before the encoder it writes goes out of
  // scope.
  done.store(true);
  writer.join();
}

}  // namespace
}  // namespace sigtest
