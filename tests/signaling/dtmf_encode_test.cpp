/*
 * Tests the DTMF encoder by replacing the platform sleep with a hook that records every wait of
 * the encoder's tone thread, together with the frequencies then written to tone generators 3 and
 * 4. Each digit shows up as a mark wait carrying its tones, then a space wait, and idle time shows
 * up as further waits, so timing and keying can be checked from the recorded list without real
 * delays. Other tests check setter limits and echoes, peer commands routed to the quiet setters,
 * codes meant for other services, and digits queued from two threads while the tone thread drains
 * them.
 */
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "signaling/encoder_fixture.h"
#include "tests/framework/log_capture.h"

namespace sigtest {
namespace {

// One wait of the tone thread, with the tone frequencies written at that moment.
struct Wait {
  uint64_t micros;
  double low;
  double high;
};

// Guards g_toneWaits, which the tone thread appends to and the test thread reads.
std::mutex g_toneLock;
std::vector<Wait> g_toneWaits;
// Set only after g_toneThread has been stored, so the hook never compares against a handle that is
// not yet written.
std::atomic<bool> g_toneThreadKnown{false};
pthread_t g_toneThread;

// Turns a generator's frequency word into Hz by dividing it by 1048576/100000 (about 10.486). A
// word of 8074 gives about 770 Hz. Returns 0 while no up-converter exists.
double WrittenHz(int which) {
  UPCONVERTER* u = g_Upconverter.load();
  return u == nullptr ? 0.0 : u->Tone(which)->FreqWord() / (1048576.0 / 100000.0);
}

void RecordToneWait(uint64_t micros) {
  // Only waits made by the tone thread are recorded; sleeps from any other thread pass through
  // unrecorded.
  if (g_toneThreadKnown.load() && pthread_equal(pthread_self(), g_toneThread)) {
    std::lock_guard<std::mutex> hold(g_toneLock);
    g_toneWaits.push_back({micros, WrittenHz(3), WrittenHz(4)});
  }
  // Yields instead of sleeping, so waits of any length cost no real time and the tests run at full
  // speed.
  std::this_thread::yield();
}

size_t ToneWaitCount() {
  std::lock_guard<std::mutex> hold(g_toneLock);
  return g_toneWaits.size();
}

// Returns a copy taken under the lock, so the test can index it while the thread keeps appending.
std::vector<Wait> ToneWaits() {
  std::lock_guard<std::mutex> hold(g_toneLock);
  return g_toneWaits;
}

// Row and column tones of a digit, as keyed.
struct Pair {
  char digit;
  double row;
  double column;
};
// Ordered as "0123456789ABCD#*", so kPairs[d] is the d-th character of that message and kPairs[n]
// is the digit n for 0 to 9.
constexpr Pair kPairs[] = {
    {'0', 941, 1336}, {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'4', 770, 1209}, {'5', 770, 1336},
    {'6', 770, 1477}, {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'A', 697, 1633}, {'B', 770, 1633},
    {'C', 852, 1633}, {'D', 941, 1633}, {'#', 941, 1477}, {'*', 941, 1209},
};

class Dtmf : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    if (HasFatalFailure()) return;
    {
      std::lock_guard<std::mutex> hold(g_toneLock);
      g_toneWaits.clear();
    }
    g_toneThreadKnown.store(false);
    // The previous sleeper is kept and restored in TearDown. The hook is installed before the
    // encoder and its tone thread are started.
    previous_ = platform::SetSleepFunction(&RecordToneWait);
    StartDtmf();
    // A failed StartDtmf leaves enc null, and there is no tone thread to identify.
    if (enc == nullptr) return;
    g_toneThread = enc->ToneThreadHandle();
    g_toneThreadKnown.store(true);
  }
  void TearDown() override {
    // Stops the encoder quietly, without a state echo, so the tone thread can finish.
    if (enc != nullptr) enc->SetStateQuiet(0);
    // The hook stays in place until the thread has been joined, so no late wait goes to the
    // restored sleeper.
    dtmf.reset();  // joins the tone thread before the sleeper goes back
    g_toneThreadKnown.store(false);
    platform::SetSleepFunction(previous_);
    EncoderTest::TearDown();
  }

  // Expects the mark and the space of one digit at waits[i], waits[i+1].
  void ExpectDigit(const std::vector<Wait>& waits, size_t i, const Pair& p, uint64_t mark, uint64_t space) {
    // Keeps i + 1 in range before either entry is read.
    ASSERT_LT(i + 1, waits.size());
    EXPECT_EQ(waits[i].micros, mark) << p.digit;
    EXPECT_NEAR(waits[i].low, p.row, 0.1) << p.digit;
    EXPECT_NEAR(waits[i].high, p.column, 0.1) << p.digit;
    EXPECT_EQ(waits[i + 1].micros, space) << p.digit;
  }

  platform::SleepFunction previous_ = nullptr;
};

// Mark and space of 100 ms are 100000 µs waits. A 2 s idle appears as two 1 s waits and a 0 µs
// rest, so one repetition is 16 × 2 + 3 = 35 waits, checked for two rounds.
TEST_F(Dtmf, RepeatsTheMessageWithMarkSpaceAndIdle) {
  enc->SetMessageQuiet("0123456789ABCD#*");
  enc->SetMarkQuiet(100);
  enc->SetSpaceQuiet(100);
  enc->SetIdle(2.0f);
  enc->SetStateQuiet(1);
  // One repetition: 16 digits of two waits each, then two 1 s waits and the 0 µs rest.
  constexpr size_t kRound = 16 * 2 + 3;
  // Waits until two full repetitions are recorded, then stops the encoder so the copy below holds
  // at least 70 entries.
  ASSERT_TRUE(Eventually([] { return ToneWaitCount() >= 2 * kRound; }));
  enc->SetStateQuiet(0);
  const std::vector<Wait> waits = ToneWaits();
  for (size_t round = 0; round < 2; ++round) {
    const size_t base = round * kRound;
    for (size_t d = 0; d < 16; ++d) ExpectDigit(waits, base + 2 * d, kPairs[d], 100000, 100000);
    EXPECT_EQ(waits[base + 32].micros, 1000000u);
    EXPECT_EQ(waits[base + 33].micros, 1000000u);
    EXPECT_EQ(waits[base + 34].micros, 0u);
  }
}

// 'a' is not a digit and is skipped without a pause, so "1a2" gives exactly 4 waits: 40000/60000
// µs for '1', then for '2'.
TEST_F(Dtmf, SkipsCharactersThatAreNoDigitsWithoutAPause) {
  enc->SetMessageQuiet("1a2");
  enc->SetMarkQuiet(40);
  enc->SetSpaceQuiet(60);
  enc->OneShot();
  ASSERT_TRUE(Eventually([] { return ToneWaitCount() >= 4; }));
  // Waiting for an empty queue as well ensures the one-shot has finished before the count is
  // checked as exactly 4.
  ASSERT_TRUE(Eventually([&] { return enc->QueuedDigits() == 0; }));
  const std::vector<Wait> waits = ToneWaits();
  ASSERT_EQ(waits.size(), 4u);  // played once: no idle while stopped
  ExpectDigit(waits, 0, kPairs[1], 40000, 60000);
  ExpectDigit(waits, 2, kPairs[2], 40000, 60000);
}

// With an empty message and the default zero idle, each queued digit sounds with 0 µs mark and
// space and is followed by one 0 µs rest: waits 0–1 are '5', wait 2 is the rest, and waits 3–4 are
// '7'.
TEST_F(Dtmf, RunningWithAnEmptyMessageSoundsOnlyQueuedDigits) {
  enc->SetStateQuiet(1);
  enc->QueueDigit('5');
  // '5', then the (zero) idle rest; the empty message adds nothing.
  ASSERT_TRUE(Eventually([] { return ToneWaitCount() >= 3; }));
  enc->QueueDigit('7');
  ASSERT_TRUE(Eventually([] { return ToneWaitCount() >= 6; }));
  const std::vector<Wait> waits = ToneWaits();
  ExpectDigit(waits, 0, kPairs[5], 0, 0);
  EXPECT_EQ(waits[2].micros, 0u);
  ExpectDigit(waits, 3, kPairs[7], 0, 0);
}

// State 2 is stored as 1 and does not wake the thread, and OneShot is refused because the encoder
// counts as running. The queued '9' wakes it: '9' (2 waits), the 1 s idle (one 1 s wait and a 0
// rest), then "12" (4 waits).
TEST_F(Dtmf, StateTwoSetsTheFlagWithoutWakingTheThread) {
  enc->SetMessageQuiet("12");
  enc->SetIdle(1.0f);
  enc->SetStateQuiet(2);
  EXPECT_EQ(enc->GetState(), 1);
  enc->OneShot();  // refused while running
  EXPECT_EQ(enc->QueuedDigits(), 0u);
  enc->QueueDigit('9');  // wakes the thread: the digit, then the repetitions
  ASSERT_TRUE(Eventually([] { return ToneWaitCount() >= 2 + 2 + 4; }));
  enc->SetStateQuiet(0);
  const std::vector<Wait> waits = ToneWaits();
  ExpectDigit(waits, 0, kPairs[9], 0, 0);
  EXPECT_EQ(waits[2].micros, 1000000u);
  EXPECT_EQ(waits[3].micros, 0u);
  ExpectDigit(waits, 4, kPairs[1], 0, 0);
  ExpectDigit(waits, 6, kPairs[2], 0, 0);
}

// Mark is limited to 0–1000; idle is limited to 0–100 and comes back as 2.5 from 2.5004; the
// message is cut to 20 characters; FM high level is capped at 100; state 5 is stored as 1. Each
// non-quiet setter echoes its stored value, except idle, which has no echo.
TEST_F(Dtmf, SettersLimitStoreAndEcho) {
  const size_t from = PeerMark();
  enc->SetMark(1200);
  EXPECT_EQ(enc->GetMark(), 1000);
  enc->SetMark(-5);
  EXPECT_EQ(enc->GetMark(), 0);
  enc->SetSpace(250);
  EXPECT_EQ(enc->GetSpace(), 250);
  enc->SetIdle(2.5004f);
  EXPECT_NEAR(enc->GetIdle(), 2.5f, 1e-6);
  enc->SetIdle(150.0f);
  EXPECT_EQ(enc->GetIdle(), 100.0f);
  enc->SetIdle(-1.0f);
  EXPECT_EQ(enc->GetIdle(), 0.0f);
  enc->SetMessage("0123456789012345678901234");
  EXPECT_EQ(enc->GetMessage(), "01234567890123456789");
  enc->SetFmHighLevel(150.0f);
  EXPECT_EQ(enc->FmHighLevel(), 100.0f);
  enc->SetState(5);
  enc->SetState(0);

  const std::vector<Call> marks = PeerCalls(dtmf_code::kMarkEcho, from);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].words.at(0), FloatWord(1000.0f));
  EXPECT_EQ(marks[1].words.at(0), FloatWord(0.0f));
  const std::vector<Call> spaces = PeerCalls(dtmf_code::kSpaceEcho, from);
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].words.at(0), FloatWord(250.0f));
  const std::vector<Call> levels = PeerCalls(dtmf_code::kFmHighEcho, from);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].words.at(0), FloatWord(100.0f));
  const std::vector<Call> states = PeerCalls(dtmf_code::kStateEcho, from);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].words.at(0), 1u);
  EXPECT_EQ(states[1].words.at(0), 0u);
  const std::vector<Call> texts = PeerCalls(dtmf_code::kMessageEcho, from);
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_GE(texts[0].words.size(), 5u);
  // The message echo packs four characters per word, first character in the top byte, so 5 words
  // carry the 20 characters. The buffer is zeroed and has one spare byte.
  char text[21] = {};
  for (int i = 0; i < 5; ++i) {
    const uint32_t w = texts[0].words[i];
    const char b[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    std::memcpy(text + 4 * i, b, 4);
  }
  EXPECT_EQ(std::string(text, 20), "01234567890123456789");
  EXPECT_TRUE(PeerCalls(dtmf_code::kIdle, from).empty());  // idle has no echo
}

// With AM selected and the encoder stopped with nothing queued, the AM level is only stored.
// KeyDown('5') writes it along with 770 Hz and 1336 Hz to generators 3 and 4.
TEST_F(Dtmf, LevelsReachTheGeneratorsOnlyAtTheNextKeyDownOrBurst) {
  u->SetType(0);  // AM
  enc->SetAmLowLevel(50.0f);
  EXPECT_EQ(u->AmLevel(3), 0.0f);  // stopped, queue empty: stored only
  enc->KeyDown('5');
  EXPECT_GT(u->AmLevel(3), 0.0f);
  EXPECT_NEAR(ToneHz(3), 770.0, 0.1);
  EXPECT_NEAR(ToneHz(4), 1336.0, 0.1);
  enc->KeyUp();
  // A quiet FM setter acts only on FM modulation.
  enc->SetStateQuiet(2);
  enc->SetFmLowLevelQuiet(10.0f);
  EXPECT_EQ(u->FmLevel(3), 0.0f);
  u->SetType(1);
  enc->SetFmLowLevelQuiet(10.0f);
  EXPECT_GT(u->FmLevel(3), 0.0f);
}

// Peer commands go through the quiet setters with the same limits: mark 1200 becomes 1000, space
// −3 becomes 0, idle 2.5004 becomes 2.5. None of them echoes anything.
TEST_F(Dtmf, PeerMessagesUseTheQuietSetters) {
  const size_t from = PeerMark();
  Send(dtmf_code::kMark, {1200});
  Send(dtmf_code::kSpace, {static_cast<uint32_t>(-3)});
  Send(dtmf_code::kIdle, {FloatWord(2.5004f)});
  // A 25-character text after its unused word, then one without its terminator.
  std::vector<uint32_t> words = {0};
  const char* text = "ABCD0123456789ABCD0123456";  // 25 characters and the NUL
  // Packs 28 bytes into 7 words, first character in the top byte: 25 characters, the NUL at index
  // 25, then two zero pads. The stored message keeps the first 20 characters.
  for (int i = 0; i < 28; i += 4) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w = (w << 8) | static_cast<uint8_t>(i + k < 26 ? text[i + k] : 0);
    words.push_back(w);
  }
  Send(dtmf_code::kMessage, words);
  // The two words carry the twist, which must read back exactly as 3.125.
  Send(dtmf_code::kTwist, {0x40090000u, 0});  // 3.125
  SettleDtmf();
  EXPECT_EQ(enc->GetMark(), 1000);
  EXPECT_EQ(enc->GetSpace(), 0);
  EXPECT_NEAR(enc->GetIdle(), 2.5f, 1e-6);
  EXPECT_EQ(enc->GetMessage(), "ABCD0123456789ABCD01");
  EXPECT_EQ(enc->GetTwist(), 3.125);
  // One word of "1234" with no NUL is read only to the end of the words sent and stored as "1234".
  Send(dtmf_code::kMessage, {0, 0x31323334u});  // "1234" with no terminator: read to the end only
  SettleDtmf();
  EXPECT_EQ(enc->GetMessage(), "1234");
  EXPECT_TRUE(PeerCalls(dtmf_code::kMarkEcho, from).empty());
  EXPECT_TRUE(PeerCalls(dtmf_code::kMessageEcho, from).empty());
}

// A DCS code, a DTMF code and a third code are sent on one bus. Each service acts only on its own
// code (the DCS code 20 is stored as 21), and none of them logs an error or trace line about the
// others.
TEST_F(Dtmf, OtherSignalingCodesAreReleasedWithoutAPrint) {
  StartDcs();
  std::string out;
  {
    LogCapture capture(LOG_ERROR | LOG_TRACE);
    Send(dcs_code::kSetCode, {20});   // the DCS service's
    Send(dtmf_code::kMark, {30});     // the DTMF service's
    Send(0x10000A2, {});              // a sequence encoder's run toggle: nobody acts
    // Settling both services ensures all three sends have been handled before the capture ends.
    SettleDtmf();
    SettleDcs(1);
    out = capture.Take();
  }
  EXPECT_EQ(enc->GetMark(), 30);
  EXPECT_EQ(dcsEnc->StoredCode(), 21u);
  EXPECT_EQ(out.find("no such command"), std::string::npos) << out;
  EXPECT_EQ(out.find("dcs_interp"), std::string::npos) << out;
  EXPECT_EQ(out.find("dtmf_encode_interp"), std::string::npos) << out;
  EXPECT_EQ(out.find("signaling_interp"), std::string::npos) << out;
}

// The digit queue fed from two threads while the tone thread takes from it.
class DtmfTsan : public Dtmf {};

// The go flag releases both feeders together so their QueueDigit calls overlap, 500 each, while
// the tone thread drains the queue.
TEST_F(DtmfTsan, QueueFedFromTwoThreads) {
  std::atomic<bool> go{false};
  auto feed = [&](char c) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 500; ++i) enc->QueueDigit(c);
  };
  std::thread a(feed, '1');
  std::thread b(feed, '2');
  go.store(true);
  a.join();
  b.join();
  // A thousand digits of mark and space: a minute's bound for a loaded host.
  ASSERT_TRUE(Eventually([&] { return enc->QueuedDigits() == 0; }, 60000));
  // Every digit sounded: a mark and a space each.
  EXPECT_EQ(ToneWaitCount(), 2u * 1000u);
}

}  // namespace
}  // namespace sigtest
