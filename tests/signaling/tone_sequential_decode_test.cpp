// The tone sequential decoder on blocks from a test-side tone generator, and
// its service on the bus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"
#include "signaling/decoder_fixture.h"
#include "signaling/tone_sequential_decode_interp.h"

namespace {

using dectest::Call;
using dectest::Eventually;
using dectest::ToneSource;

// Amplitude handed to the tone generator for every block the decode-thread test feeds in.
constexpr double kLevel = 1.0e6;
constexpr double kBin = 24.4140696;
constexpr uint32_t kMessage = cmd::SIGNALING_TONESEQ_DECODE_MESSAGE;

using ToneSequentialDecodeTest =
    dectest::ToneDecoderTest<TONE_SEQUENTIAL_DECODE, GATE_TONE_SEQUENTIAL_DECODE, kMessage>;

TEST_F(ToneSequentialDecodeTest, TonesBecomeSymbolsAndAPauseASeparator) {
  const size_t from = sim_->ReceivedCount();
  // Each new tone appends one symbol and reports the whole message so far, so the reports grow one
  // character at a time.
  Play(1060, 3);
  Play(1160, 3);
  Play(1270, 3);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1", "12", "123"}));
  Play(0, 2);
  EXPECT_EQ(d->GetMessage(), "123") << "80 ms without a symbol is not yet a pause";
  // The third silent block in a row reaches the pause length and appends '-' locally, but nothing
  // is reported yet.
  Play(0, 1);
  EXPECT_EQ(d->GetMessage(), "123-");
  Play(0, 5);
  EXPECT_EQ(d->GetMessage(), "123-") << "one separator per pause";
  EXPECT_EQ(Reports(from).size(), 3u) << "the separator goes out with the next symbol";
  // The next symbol carries the stored separator out in its report.
  Play(1060, 2);
  EXPECT_EQ(Reports(from).back(), "123-1");
}

TEST_F(ToneSequentialDecodeTest, AHeldToneCountsOnceAndAgainAfterAGap) {
  const size_t from = sim_->ReceivedCount();
  // Ten blocks of the same tone still give one symbol, because a tone is counted once per run, not
  // per block.
  Play(1270, 10);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"3"}));
  // One silent block is shorter than a pause, so it ends the run without adding a separator, and
  // the same tone then counts again.
  Play(0, 1);
  Play(1270, 4);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"3", "33"}));
}

TEST_F(ToneSequentialDecodeTest, The22ndSymbolIsWrittenAtTheStart) {
  const size_t from = sim_->ReceivedCount();
  // Tones alternate so that each block yields a new symbol; a repeated tone with no gap would be
  // counted once.
  for (int i = 0; i < 21; ++i) Play(i % 2 == 0 ? 1060 : 1160, 1);
  ASSERT_EQ(Reports(from).back(), "121212121212121212121");
  // The message holds 21 places, so the 22nd symbol, 0 at 2400 Hz, restarts it at index zero.
  Play(2400, 1);
  EXPECT_EQ(Reports(from).back(), "0");
  EXPECT_EQ(d->GetMessage(), "0");
  Play(1270, 1);
  EXPECT_EQ(d->GetMessage(), "03");
}

TEST_F(ToneSequentialDecodeTest, ASeparatorAtTheLastPlaceWrapsTheIndex) {
  for (int i = 0; i < 20; ++i) Play(i % 2 == 0 ? 1060 : 1160, 1);
  // After 20 symbols, the pause's separator fills the last place, so the next symbol wraps to the
  // start.
  Play(0, 3);
  EXPECT_EQ(d->GetMessage(), "12121212121212121212-");
  Play(1270, 1);
  EXPECT_EQ(d->GetMessage(), "3");
}

TEST_F(ToneSequentialDecodeTest, ClassifiesByTheWindowsOfTheProtocol) {
  struct Case {
    int protocol;
    double hz;
    int symbol;
  };
  // Each protocol has its own windows. Under protocol 0, 2417 Hz is inside and 2418 Hz is outside.
  // The same 1049.8 Hz gives 1 under protocol 0 and 14 under protocol 10. Out-of-range protocols
  // 16 and -1 give -1.
  const Case cases[] = {
      {0, 1049.8, 1},  {0, 2392.6, 0},   {0, 2417.0, 0},   {0, 2418.0, -1}, {0, 0.0, -1},
      {12, 30 * kBin, 1}, {12, 439.5, 14}, {2, 805.0, -1}, {10, 1049.8, 14}, {10, 805.0, -1},
      {6, 1977.0, 0},  {7, 1977.0, 0},  {13, 463.9, 14},  {16, -1, -1},    {-1, 1049.8, -1},
  };
  for (const Case& c : cases) {
    d->SetProtocol(c.protocol);
    EXPECT_EQ(d->run_decode(static_cast<float>(c.hz)), c.symbol) << "protocol " << c.protocol << " at " << c.hz;
  }
  d->SetProtocol(16);
  EXPECT_EQ(d->run_decode(1049.8f), -1);
}

TEST_F(ToneSequentialDecodeTest, UserProtocolsUseWholeBinsAroundTheSelectedPathsTones) {
  // Entries are addressed (table, path, symbol). In these cases protocol 14 reads table 0 and
  // protocol 15 reads table 1. Source 0 reads path 1, and source 1 reads path 0.
  d->SetProtocol(14);
  d->SetUserFrequency(0, 1, 3, 1000.0f);
  d->SetUserFrequency(0, 0, 5, 1000.0f);
  d->SetUserFrequency(1, 1, 7, 1500.0f);
  // 1000 Hz lies between bins 40 and 41, so only those two bins match symbol 3. Bins 39 and 42 are
  // outside and give -1.
  EXPECT_EQ(d->run_decode(static_cast<float>(39 * kBin)), -1);
  EXPECT_EQ(d->run_decode(static_cast<float>(40 * kBin)), 3);
  EXPECT_EQ(d->run_decode(static_cast<float>(41 * kBin)), 3);
  EXPECT_EQ(d->run_decode(static_cast<float>(42 * kBin)), -1);
  d->SetSource(1);  // the external audio: the audio path's table
  EXPECT_EQ(d->run_decode(static_cast<float>(41 * kBin)), 5);
  // Source 2 gives -1 at a frequency that both other sources decode.
  d->SetSource(2);
  EXPECT_EQ(d->run_decode(static_cast<float>(41 * kBin)), -1);
  d->SetSource(0);
  d->SetProtocol(15);
  EXPECT_EQ(d->run_decode(static_cast<float>(41 * kBin)), -1);
  // 1500 Hz lies between 61 * kBin (about 1489.3 Hz) and 62 * kBin (about 1513.7 Hz), so bin 61
  // matches symbol 7 in table 1.
  EXPECT_EQ(d->run_decode(static_cast<float>(61 * kBin)), 7);

  // Measured: a 1000 Hz tone on protocol 14.
  d->SetProtocol(14);
  const size_t from = sim_->ReceivedCount();
  // A real 1000 Hz tone through the decode path lands on the same symbol as the bin checks above.
  Play(1000, 2);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"3"}));
}

TEST_F(ToneSequentialDecodeTest, UserTableEntriesAreLimitedAndStrayOnesIgnored) {
  // The three setters clamp what they store: frequency to 20000, duration to 1000, and a negative
  // pause to 0.
  d->SetUserFrequency(1, 0, 15, 25000.0f);
  d->SetUserDuration(1, 0, 15, 2000);
  d->SetUserPause(1, 0, 15, -3);
  EXPECT_EQ(d->GetUserFrequency(1, 0, 15), 20000.0f);
  EXPECT_EQ(d->GetUserDuration(1, 0, 15), 1000);
  EXPECT_EQ(d->GetUserPause(1, 0, 15), 0);
  d->SetUserFrequency(0, 1, 0, 900.0f);
  d->SetUserFrequency(2, 1, 0, 700.0f);
  // Symbol index 16 is one past the last entry, 15, so the write is dropped.
  d->SetUserFrequency(0, 1, 16, 700.0f);
  d->SetUserFrequency(-1, 1, 0, 700.0f);
  EXPECT_EQ(d->GetUserFrequency(0, 1, 0), 900.0f);
  EXPECT_EQ(d->GetUserFrequency(1, 1, 0), 0.0f) << "a stray table index reaches no other entry";
  EXPECT_EQ(d->GetUserFrequency(0, 1, 15), 0.0f);
}

TEST_F(ToneSequentialDecodeTest, AClearRequestEmptiesTheMessageBeforeTheNextSymbol) {
  const size_t from = sim_->ReceivedCount();
  Play(1060, 1);
  Play(1160, 1);
  // The clear takes effect before the next symbol, so "3" is reported alone rather than as "123".
  d->ClearMessage();
  Play(1270, 1);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1", "12", "3"}));
}

TEST_F(ToneSequentialDecodeTest, TheStateIsStoredAsPassedAndTurningOffClearsOnce) {
  Play(1060, 1);
  d->SetState(0);
  EXPECT_EQ(IsThreadRunning(GATE_TONE_SEQUENTIAL_DECODE), 0);
  EXPECT_EQ(d->GetMessage(), "1") << "kept until a block arrives while off";
  Play(0, 1);
  EXPECT_EQ(d->GetMessage(), "");
  d->SetState(2);
  EXPECT_EQ(d->GetStateQ(), 2);
  EXPECT_EQ(IsThreadRunning(GATE_TONE_SEQUENTIAL_DECODE), 1);
  // Brings the peer up to date so that reports counted from here come only from the next tone.
  PeerSync();
  const size_t from = sim_->ReceivedCount();
  Play(1160, 1);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"2"}));
}

// The service on the bus.
class ToneSequentialServiceTest : public dectest::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    // Stops before building the service over a fixture whose setup already failed.
    if (HasFatalFailure()) return;
    service = std::make_unique<tone_sequential_decode_interp>();
  }
  void TearDown() override {
    // The service is destroyed first, then the decode gate is set back to 1, so the next test
    // starts from the same gate state.
    service.reset();
    thread_control_state(GATE_TONE_SEQUENTIAL_DECODE, 1);
    DecoderTest::TearDown();
  }
  // ASSERT_TRUE only returns from this helper, so the calling test keeps running after a failed
  // send.
  void Send(uint32_t code, const std::vector<uint32_t>& words) { ASSERT_TRUE(sim_->Send(code, words)); }

  std::unique_ptr<tone_sequential_decode_interp> service;
};

TEST_F(ToneSequentialServiceTest, AppliesItsCodesAndTheEncodersUserTables) {
  TONE_SEQUENTIAL_DECODE* d = service->GetWorker();
  uint32_t extId = 0;
  PARAMETRIC_THREAD* ext = NewCapture(&extId);
  Send(0x10000B8, {12});
  Send(0x10000AC, {1, 4, FloatWord(1234.5f)});  // audio path
  // Words are table, symbol index, value; the message code picks the path. Here duration 300 goes
  // to (0, 1, 2).
  Send(0x10000A8, {0, 2, 300});                  // modulation path duration
  Send(0x10000AA, {0, 2, 5000});                 // pause, limited
  // Table 2 does not exist, so the message is ignored and entry (0, 1, 2) keeps its frequency of
  // 0.
  Send(0x10000A6, {2, 2, FloatWord(800.0f)});    // no such table: ignored
  Send(cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, {extId});
  Send(0x10000B7, {1});
  // Waits for the last message, assuming the codes are applied in order, before reading the values
  // they set.
  ASSERT_TRUE(Eventually([&] { return d->Attached() == ext; }));
  EXPECT_EQ(d->GetProtocol(), 12);
  EXPECT_EQ(d->GetUserFrequency(1, 0, 4), 1234.5f);
  EXPECT_EQ(d->GetUserDuration(0, 1, 2), 300);
  EXPECT_EQ(d->GetUserPause(0, 1, 2), 1000);
  EXPECT_EQ(d->GetUserFrequency(0, 1, 2), 0.0f);

  // Drains earlier local calls so that only what the state changes cause is looked at afterwards.
  ASSERT_TRUE(local->Barrier());
  local->Take();
  const size_t from = sim_->ReceivedCount();
  // State 3 is stored, but it sends nothing to the other blocks.
  Send(cmd::SIGNALING_TONESEQ_DECODE_STATE, {3});
  ASSERT_TRUE(Eventually([&] { return d->GetStateQ() == 3; }));
  // What this processor was told, the state messages themselves left out.
  auto told = [&] {
    std::vector<Call> out;
    EXPECT_TRUE(local->Barrier());
    for (const Call& c : local->Take())
      if (c.code != cmd::SIGNALING_TONESEQ_DECODE_STATE) out.push_back(c);
    return out;
  };
  EXPECT_TRUE(told().empty()) << "only the state 1 turns the others off";
  Send(cmd::SIGNALING_TONESEQ_DECODE_STATE, {1});
  ASSERT_TRUE(Eventually([&] { return d->GetStateQ() == 1; }));
  // The state is stored before the others are told: gather until all four came.
  std::vector<Call> offs;
  // Each call to told() drains what has arrived so far, so the four turn-off messages are
  // collected across polls.
  Eventually([&] {
    for (Call& c : told()) offs.push_back(c);
    return offs.size() >= 4;
  });
  EXPECT_EQ(offs, (std::vector<Call>{{0x100003A, {0}}, {0x1000053, {0}}, {0x1000034, {0}}, {0x1000059, {0}}}));
  // The peer is told after this processor.
  Eventually([&] { return !PeerCalls(0x100003A, from).empty() && !PeerCalls(0x1000035, from).empty(); });
  EXPECT_EQ(PeerCalls(0x100003A, from), (std::vector<Call>{{0x100003A, {0}}}));
  EXPECT_EQ(PeerCalls(0x1000035, from), (std::vector<Call>{{0x1000035, {0}}}));
  EXPECT_TRUE(PeerCalls(cmd::SIGNALING_TONESEQ_DECODE_STATE, from).empty()) << "no echo";
}

TEST_F(ToneSequentialServiceTest, TheDecodeThreadSendsTheMessage) {
  uint32_t id = 0;
  PARAMETRIC_THREAD* capture = NewCapture(&id);
  TONE_SEQUENTIAL_DECODE* d = service->GetWorker();
  Send(cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_52, {id});
  Send(cmd::SIGNALING_TONESEQ_DECODE_STATE, {1});
  // The capture must be attached and the state set to 1 before a block is fed, or nothing is
  // decoded.
  ASSERT_TRUE(Eventually([&] { return d->Attached() == capture && d->GetStateQ() == 1; }));
  ToneSource src;
  src.Set({{1391.0, kLevel}});
  std::vector<uint32_t> block = src.Block();
  // FillBuffer returns 0 when it accepts the block.
  ASSERT_EQ(d->Pool().FillBuffer(block.data(), static_cast<uint32_t>(block.size()), 0), 0);
  EXPECT_TRUE(Eventually([&] { return d->GetMessage() == "4"; }));
  // The thread stores the message, then sends it.
  Eventually([&] { return !PeerTexts(kMessage, 0).empty(); });
  EXPECT_EQ(PeerTexts(kMessage, 0), (std::vector<std::string>{"4"}));
  Send(cmd::SIGNALING_TONESEQ_DECODE_CLEAR, {});
  // The service takes its codes in order: once the protocol is applied, so is the clear.
  Send(cmd::SIGNALING_TONESEQ_DECODE_PROTOCOL, {1});
  ASSERT_TRUE(Eventually([&] { return d->GetProtocol() == 1; }));
  // Under protocol 1, 1513 Hz decodes to 5. The message reads "5" rather than "45" because the
  // clear was already applied.
  src.Set({{1513.0, kLevel}});
  block = src.Block();
  ASSERT_EQ(d->Pool().FillBuffer(block.data(), static_cast<uint32_t>(block.size()), 0), 0);
  EXPECT_TRUE(Eventually([&] { return d->GetMessage() == "5"; }));
}

}  // namespace
