// The DTMF decoder: digit detection, the gain shift, message assembly and
// its settings, on blocks from a test-side tone generator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/thread.h"
#include "signaling/decoder_codes.h"
#include "signaling/decoder_fixture.h"
#include "signaling/dtmf_decode.h"

namespace {

using dectest::Call;
using dectest::ToneSource;

// A level the decoder settles at: with the gain shift at its top (4) the
// block's power stays between 15000 and 100000.
constexpr double kLevel = 300000.0;

// Row frequencies in Hz; a key at index i in kKeys uses kRows[i / 4].
constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kColumns[4] = {1209, 1336, 1477, 1633};
// The pad laid out row by row, so key i sounds kRows[i / 4] with kColumns[i % 4]. For example, '0'
// sits at index 13, which gives row 3 (941 Hz) and column 1 (1336 Hz).
constexpr const char* kKeys = "123A456B789C*0#D";

// Finds the digit in kKeys and sets its row and column tone at the same level. A character not on
// the pad matches nothing, so Set is never called and the source keeps its previous tones.
void SetDigit(ToneSource& src, char digit, double level = kLevel) {
  for (int i = 0; i < 16; ++i)
    if (kKeys[i] == digit) src.Set({{kRows[i / 4], level}, {kColumns[i % 4], level}});
}

// Builds a fresh decoder in state 1 for each test on the DecoderTest bus; tests drive it block by
// block through Play and read messages and peer traffic afterwards.
class DtmfDecodeTest : public dectest::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    // A failed base setup leaves no bus, so the decoder is not built at all.
    if (HasFatalFailure()) return;
    d = std::make_unique<DTMFDECODE>(false);
    // State 1 makes blocks decode into messages; TheFirstBlockWhileOffClearsTheMessages shows what
    // state 0 does instead.
    d->SetState(1);
  }
  void TearDown() override {
    // The decoder is released before the base fixture tears down the bus it sends its messages on.
    d.reset();
    DecoderTest::TearDown();
  }
  // `blocks` blocks of a digit (' ': silence).
  void Play(char digit, int blocks) {
    // A space selects silence; any other character goes through SetDigit.
    if (digit == ' ')
      src.Silence();
    else
      SetDigit(src, digit);
    // Each call feeds `blocks` blocks of whatever the source holds now, so the decoder's shift and
    // idle counting carry over between calls.
    FeedBlocks(*d, src, blocks);
  }
  // Brings the gain shift to its top, as silence does.
  void Settle() {
    Play(' ', 5);
    // This assertion is inside a helper, so callers wrap Settle in ASSERT_NO_FATAL_FAILURE to stop
    // the test when it fails.
    ASSERT_EQ(d->Shift(), DTMFDECODE::kMaxShift);
  }

  ToneSource src;
  std::unique_ptr<DTMFDECODE> d;
};

// Calls DetectDigit directly at the top shift for all 16 keys. The power must land strictly
// between the shift-up and shift-down thresholds, so kLevel moves the shift neither way.
TEST_F(DtmfDecodeTest, DetectsEveryKeyOfThePad) {
  for (int i = 0; i < 16; ++i) {
    SetDigit(src, kKeys[i]);
    const std::vector<int32_t> s = src.EverySecond();
    const DTMFDECODE::Detection got = d->DetectDigit(s.data(), DTMFDECODE::kMaxShift);
    EXPECT_EQ(got.digit, kKeys[i]);
    EXPECT_GT(got.totalPower, DTMFDECODE::kShiftUpBelow) << kKeys[i];
    EXPECT_LT(got.totalPower, DTMFDECODE::kShiftDownAbove) << kKeys[i];
  }
}

// A digit needs one clear peak per tone group. Two row tones at levels 1 and 0.8 give no digit. At
// levels 1 and 0.1 the power ratio is 100 and the stronger row tone names the key: 697 with 1336
// gives '2', and 852 with 1336 gives '8'.
TEST_F(DtmfDecodeTest, ComparableTonesInOneGroupGiveNoDigitAndADominantOneWins) {
  // 697 and 852 Hz at similar levels with 1336 Hz.
  src.Set({{697, kLevel}, {852, 0.8 * kLevel}, {1336, kLevel}});
  std::vector<int32_t> s = src.EverySecond();
  EXPECT_EQ(d->DetectDigit(s.data(), 4).digit, ' ');
  // 852 Hz at a tenth of the level: 697 Hz is 100 times stronger in power.
  src.Set({{697, kLevel}, {852, 0.1 * kLevel}, {1336, kLevel}});
  s = src.EverySecond();
  EXPECT_EQ(d->DetectDigit(s.data(), 4).digit, '2');
  src.Set({{697, 0.1 * kLevel}, {852, kLevel}, {1336, kLevel}});
  s = src.EverySecond();
  EXPECT_EQ(d->DetectDigit(s.data(), 4).digit, '8');
}

// At shift 0 the two peaks still pick '5', but the power stays at or below kPowerGate. The decoder
// then reports no digit and raises the shift one step per block until the power passes the gate.
TEST_F(DtmfDecodeTest, APowerOf999OrLessGivesNoDigitAndRaisesTheShift) {
  // At shift 0 a clean '5' at the settling level is far below the gate.
  SetDigit(src, '5');
  std::vector<int32_t> s = src.EverySecond();
  const DTMFDECODE::Detection weak = d->DetectDigit(s.data(), 0);
  EXPECT_EQ(weak.digit, '5') << "the peaks alone name the digit";
  EXPECT_LE(weak.totalPower, DTMFDECODE::kPowerGate);

  // Peer traffic is counted from here on, so only messages caused by the blocks below are
  // compared.
  const size_t from = sim_->ReceivedCount();
  // A fresh decoder starts at shift 0, which this trace relies on.
  ASSERT_EQ(d->Shift(), 0);
  Play('5', 1);
  EXPECT_EQ(d->Shift(), 1);
  EXPECT_EQ(d->GetMessage(), "") << "no digit below the power gate";
  Play('5', 4);
  EXPECT_EQ(d->GetMessage(), "5") << "found once the shift brings the power up";
  EXPECT_EQ(PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, from), (std::vector<std::string>{"5"}));
}

// The default idle time is 25 blocks. Two silent blocks between the fives keep one message, and
// the peer receives the whole message after every appended digit: "5", then "55".
TEST_F(DtmfDecodeTest, AssemblesMessagesAndStartsANewOneAfterTheIdleTime) {
  ASSERT_NO_FATAL_FAILURE(Settle());
  const size_t from = sim_->ReceivedCount();
  Play('5', 4);
  Play(' ', 2);
  Play('5', 4);
  EXPECT_EQ(d->GetMessage(), "55");
  EXPECT_EQ(PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, from), (std::vector<std::string>{"5", "55"}));

  // 24 silent blocks are not yet the idle time (25): the digit is appended.
  Play(' ', 24);
  Play('7', 3);
  EXPECT_EQ(d->GetMessage(), "557");
  // Drains what this processor has received so far, so the TakeOf below counts only the
  // last-message call caused by the idle time.
  local->Take();
  // The messages sent so far reach the peer before the count is taken.
  PeerSync();
  const size_t before = sim_->ReceivedCount();
  // 25 silent blocks reach the idle time. The next digit then starts a new message, and "557"
  // moves to the last message, which goes both to the peer and to this processor.
  Play(' ', 25);
  Play('9', 3);
  EXPECT_EQ(d->GetMessage(), "9");
  EXPECT_EQ(d->GetLastMessage(), "557");
  EXPECT_EQ(PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, before), (std::vector<std::string>{"9"}));
  EXPECT_EQ(PeerTexts(cmd::SIGNALING_DTMF_DECODE_LASTMESSAGE, before), (std::vector<std::string>{"557"}));
  EXPECT_EQ(local->TakeOf(cmd::SIGNALING_DTMF_DECODE_LASTMESSAGE).size(), 1u) << "the last message also goes to this processor";
}

// Going from '1' to '#' with no silence between appends '#'. The further '#' blocks, split over
// two Play calls, add nothing, so the peer gets exactly two messages.
TEST_F(DtmfDecodeTest, ADigitChangeWithoutSilenceIsAppended) {
  ASSERT_NO_FATAL_FAILURE(Settle());
  const size_t from = sim_->ReceivedCount();
  Play('1', 3);
  Play('#', 3);
  Play('#', 2);
  Play(' ', 1);
  EXPECT_EQ(d->GetMessage(), "1#");
  EXPECT_EQ(PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, from), (std::vector<std::string>{"1", "1#"}));
}

// Each digit is two tone blocks and one silent block. The message holds 20 characters, so the 21st
// ('4', written as 'X' in the literal) is neither stored nor sent.
TEST_F(DtmfDecodeTest, TheTwentyFirstDigitIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Settle());
  const size_t from = sim_->ReceivedCount();
  const std::string digits = "0123456789ABCD#*0123X";  // 21 digits, X standing for '4'
  for (char c : digits) {
    Play(c == 'X' ? '4' : c, 2);
    Play(' ', 1);
  }
  EXPECT_EQ(d->GetMessage(), "0123456789ABCD#*0123");
  const std::vector<std::string> sent = PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, from);
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.back(), "0123456789ABCD#*0123");
}

// Idle seconds become whole 40 ms blocks, truncated: 0.1 s is 2.5 blocks and gives 2, 0.05 s gives
// 1, 1 s gives 25. A negative time is stored as 0 and gives 0 blocks.
TEST_F(DtmfDecodeTest, IdleSettingIsCountedInBlocksOf40Ms) {
  struct Case {
    float seconds;
    float stored;
    int blocks;
  };
  for (const Case& c : {Case{-1.0f, 0.0f, 0}, Case{0.1f, 0.1f, 2}, Case{1.0f, 1.0f, 25}, Case{0.05f, 0.05f, 1}}) {
    d->SetIdle(c.seconds);
    EXPECT_EQ(d->GetIdle(), c.stored) << c.seconds;
    EXPECT_EQ(d->IdleBlocks(), c.blocks) << c.seconds;
  }
  // Idle 0.1 s: two silent blocks end the message.
  d->SetIdle(0.1f);
  ASSERT_NO_FATAL_FAILURE(Settle());
  Play('3', 3);
  Play(' ', 2);
  Play('6', 3);
  EXPECT_EQ(d->GetMessage(), "6");
  EXPECT_EQ(d->GetLastMessage(), "3");
}

// SetStateEcho stores a nonzero request as 1, runs or stops the GATE_DTMF_DECODE thread to match,
// and echoes the stored state to the peer (2 echoes as 1).
TEST_F(DtmfDecodeTest, StateOpensAndClosesTheDecodeGateAndEchoes) {
  d->SetState(0);
  EXPECT_EQ(IsThreadRunning(GATE_DTMF_DECODE), 0);
  const size_t from = sim_->ReceivedCount();
  d->SetStateEcho(2);
  EXPECT_EQ(d->GetStateQ(), 1);
  EXPECT_EQ(IsThreadRunning(GATE_DTMF_DECODE), 1);
  d->SetStateEcho(0);
  EXPECT_EQ(d->GetStateQ(), 0);
  EXPECT_EQ(IsThreadRunning(GATE_DTMF_DECODE), 0);
  EXPECT_EQ(PeerCalls(cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, from),
            (std::vector<Call>{{cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, {1}}, {cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, {0}}}));
  // Puts the gate back in the running state set up by SetUp.
  thread_control_state(GATE_DTMF_DECODE, 1);
}

// Thirty silent blocks exceed the 25-block idle, so '2' starts a new message and "8" becomes the
// last message. After SetState(0), the next block clears both.
TEST_F(DtmfDecodeTest, TheFirstBlockWhileOffClearsTheMessages) {
  ASSERT_NO_FATAL_FAILURE(Settle());
  Play('8', 3);
  Play(' ', 30);
  Play('2', 3);
  ASSERT_EQ(d->GetLastMessage(), "8");
  d->SetState(0);
  Play('4', 3);
  EXPECT_EQ(d->GetMessage(), "");
  EXPECT_EQ(d->GetLastMessage(), "");
  // After decoding is re-enabled, one silent block separates the old tone from the new '4', which
  // then begins a fresh message.
  d->SetState(1);
  Play(' ', 1);
  Play('4', 3);
  EXPECT_EQ(d->GetMessage(), "4") << "a new message after the clearing";
  thread_control_state(GATE_DTMF_DECODE, 1);
}

}  // namespace
