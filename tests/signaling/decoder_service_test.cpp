// The decoder framework: capture announcements and source selection, the
// decoder services on the bus, the one-decoder-at-a-time rule and the decode
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"
#include "signaling/decoder_fixture.h"
#include "signaling/dtmf_decode_interp.h"
#include "signaling/tone_remote_decode_interp.h"
#include "signaling/two_tone_seq_decode_interp.h"

namespace {

using dectest::Call;
using dectest::Eventually;

class DecoderSourceTest : public dectest::DecoderTest {};

TEST_F(DecoderSourceTest, ThePoolFollowsTheSelectedCaptureOnly) {
  TWO_TONE_SEQ_DECODE d(false);
  uint32_t demodId = 0, extId = 0, otherId = 0;
  PARAMETRIC_THREAD* demod = NewCapture(&demodId);
  PARAMETRIC_THREAD* ext = NewCapture(&extId);
  PARAMETRIC_THREAD* other = NewCapture(&otherId);

  EXPECT_EQ(d.SetSourceWord(0, demodId), 0);
  EXPECT_EQ(d.SetSourceWord(1, extId), 0);
  EXPECT_EQ(demod->ChainHead(), &d.Pool()) << "selector 0 by default";
  EXPECT_EQ(ext->ChainHead(), nullptr);

  d.SetSource(1);
  EXPECT_EQ(d.GetSourceQ(), 1);
  EXPECT_EQ(demod->ChainHead(), nullptr);
  EXPECT_EQ(ext->ChainHead(), &d.Pool());

  // A new capture in the selected slot without a 0 first: the old one lets go.
  EXPECT_EQ(d.SetSourceWord(1, otherId), 0);
  EXPECT_EQ(ext->ChainHead(), nullptr);
  EXPECT_EQ(other->ChainHead(), &d.Pool());

  // 0 for the unselected slot leaves the pool where it is; for the selected one it detaches.
  EXPECT_EQ(d.SetSourceWord(0, 0), 0);
  EXPECT_EQ(other->ChainHead(), &d.Pool());
  EXPECT_EQ(d.SetSourceWord(1, 0), 0);
  EXPECT_EQ(other->ChainHead(), nullptr);
  EXPECT_EQ(d.Attached(), nullptr);

  // A selector other than 0 or 1 leaves the pool detached and reads back.
  EXPECT_EQ(d.SetSourceWord(0, demodId), 0);
  d.SetSource(5);
  EXPECT_EQ(d.GetSourceQ(), 5);
  EXPECT_EQ(demod->ChainHead(), nullptr);
  d.SetSource(0);
  EXPECT_EQ(demod->ChainHead(), &d.Pool());
}

TEST_F(DecoderSourceTest, AnIdOfNoLiveCaptureIsRefused) {
  DTMFDECODE d(false);
  uint32_t id = 0;
  PARAMETRIC_THREAD* capture = NewCapture(&id);
  ASSERT_EQ(d.SetSourceWord(0, id), 0);
  ASSERT_EQ(capture->ChainHead(), &d.Pool());
  EXPECT_EQ(d.SetSourceWord(0, id ^ 0x5A5A0000u), -1);
  EXPECT_EQ(d.SetSourceWord(0, 0xFFFFFFFFu), -1);
  EXPECT_EQ(d.Attached(), capture) << "nothing changed";
  EXPECT_EQ(capture->ChainHead(), &d.Pool());
}

// The three decoder services on the bus.
class DecoderServiceTest : public dectest::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    if (HasFatalFailure()) return;
    dtmf = std::make_unique<dtmf_decode_interp>();
    twoTone = std::make_unique<two_tone_seq_decode_interp>();
    toneRemote = std::make_unique<tone_remote_decode_interp>();
  }
  void TearDown() override {
    toneRemote.reset();
    twoTone.reset();
    dtmf.reset();
    for (int gate : {GATE_DTMF_DECODE, GATE_TWO_TONE_SEQ_DECODE, GATE_TONE_REMOTE_DECODE})
      thread_control_state(gate, 1);
    DecoderTest::TearDown();
  }
  void Send(uint32_t code, const std::vector<uint32_t>& words) { ASSERT_TRUE(sim_->Send(code, words)); }

  std::unique_ptr<dtmf_decode_interp> dtmf;
  std::unique_ptr<two_tone_seq_decode_interp> twoTone;
  std::unique_ptr<tone_remote_decode_interp> toneRemote;
};

TEST_F(DecoderServiceTest, OnlyOneDecoderRunsAtATime) {
  SignalDecoder* dtmfDec = dtmf->GetWorker();
  SignalDecoder* twoDec = twoTone->GetWorker();
  SignalDecoder* remoteDec = toneRemote->GetWorker();

  // A decoder's state reads 1 before it tells the others off: the test waits
  // for the last of those messages, here and at the peer, before it goes on.
  const size_t start = sim_->ReceivedCount();
  Send(cmd::SIGNALING_TWOTONESEQ_DECODE_STATE, {1});
  ASSERT_TRUE(Eventually([&] { return twoDec->GetStateQ() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !local->CallsOf(cmd::SIGNALING_TONEREMOTE_DECODE_STATE).empty(); }));
  ASSERT_TRUE(sim_->WaitFor(cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, 10000, start).has_value());
  local->Take();
  size_t from = sim_->ReceivedCount();

  Send(cmd::SIGNALING_DTMF_DECODE_STATE, {2});
  ASSERT_TRUE(Eventually([&] { return dtmfDec->GetStateQ() == 1; }));
  EXPECT_TRUE(Eventually([&] { return twoDec->GetStateQ() == 0; }));
  ASSERT_TRUE(Eventually([&] { return !local->CallsOf(cmd::SIGNALING_TONESEQ_DECODE_STATE).empty(); }));
  ASSERT_TRUE(sim_->WaitFor(cmd::SIGNALING_TWOTONESEQ_DECODE_STATE_ECHO, 10000, from).has_value());
  // The gate follows the state.
  EXPECT_TRUE(Eventually([&] { return IsThreadRunning(GATE_TWO_TONE_SEQ_DECODE) == 0; }));
  EXPECT_TRUE(Eventually([&] { return IsThreadRunning(GATE_DTMF_DECODE) == 1; }));
  // To this processor: every other decoder's state code with 0.
  std::vector<Call> told;
  for (const Call& c : local->Take())
    if (c.code != cmd::SIGNALING_DTMF_DECODE_STATE) told.push_back(c);
  EXPECT_EQ(told, (std::vector<Call>{{0x100003A, {0}}, {0x1000053, {0}}, {0x1000059, {0}}, {0x10000B6, {0}}}));
  // To the peer: the DCS decoder's state and the two-tone decoder's echo.
  EXPECT_EQ(PeerCalls(0x100003A, from), (std::vector<Call>{{0x100003A, {0}}}));
  EXPECT_EQ(PeerCalls(0x1000054, from), (std::vector<Call>{{0x1000054, {0}}}));
  EXPECT_TRUE(PeerCalls(cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, from).empty()) << "the message turns it on quietly";

  Send(cmd::SIGNALING_TONEREMOTE_DECODE_STATE, {1});
  ASSERT_TRUE(Eventually([&] { return remoteDec->GetStateQ() == 1; }));
  EXPECT_TRUE(Eventually([&] { return dtmfDec->GetStateQ() == 0; }));
  EXPECT_EQ(twoDec->GetStateQ(), 0);
}

TEST_F(DecoderServiceTest, EachServiceAppliesItsOwnCodes) {
  uint32_t demodId = 0, extId = 0;
  PARAMETRIC_THREAD* demod = NewCapture(&demodId);
  PARAMETRIC_THREAD* ext = NewCapture(&extId);
  DTMFDECODE* d = static_cast<DTMFDECODE*>(dtmf->GetWorker());
  SignalDecoder* two = twoTone->GetWorker();
  SignalDecoder* remote = toneRemote->GetWorker();

  Send(cmd::SIGNALING_DTMF_DECODE_IDLE, {FloatWord(0.1f)});
  Send(cmd::SIGNALING_DTMF_DECODE_SOURCE, {demodId});
  Send(cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, {extId});
  Send(cmd::SIGNALING_TWOTONESEQ_DECODE_SELECT, {1});
  Send(cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_58, {demodId});
  ASSERT_TRUE(Eventually([&] { return remote->Attached() == demod; }));
  ASSERT_TRUE(Eventually([&] { return two->Attached() == ext && d->Attached() == demod; }));
  EXPECT_EQ(d->IdleBlocks(), 2);
  EXPECT_EQ(two->GetSourceQ(), 1);
  EXPECT_EQ(remote->GetSourceQ(), 0);
  // Each consumer sits on its capture's chain once.
  int onDemod = 0;
  for (SPOOL_DATA* p = demod->ChainHead(); p != nullptr; p = p->next) ++onDemod;
  EXPECT_EQ(onDemod, 2);
  EXPECT_EQ(ext->ChainHead(), &two->Pool());

  // The demodulator stops: both of its consumers let go.
  Send(cmd::SIGNALING_DTMF_DECODE_SOURCE, {0});
  Send(cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_58, {0});
  ASSERT_TRUE(Eventually([&] { return demod->ChainHead() == nullptr; }));
  // A message without its word changes nothing.
  Send(cmd::SIGNALING_DTMF_DECODE_IDLE, {});
  Send(cmd::SIGNALING_DTMF_DECODE_IDLE, {FloatWord(2.0f)});
  EXPECT_TRUE(Eventually([&] { return d->IdleBlocks() == 50; }));
}

// The decode thread, with a command-server thread reading and setting the
// decoder meanwhile.
using DecoderTsan = DecoderServiceTest;

TEST_F(DecoderTsan, TheDecodeThreadDecodesWhatItsPoolReceives) {
  DTMFDECODE* d = static_cast<DTMFDECODE*>(dtmf->GetWorker());
  d->SetState(1);
  const size_t from = sim_->ReceivedCount();
  std::atomic<bool> done{false};
  std::atomic<size_t> read{0};
  std::thread reader([&] {
    while (!done.load()) {
      read.fetch_add(d->GetMessage().size() + d->GetLastMessage().size());
      d->SetIdle(d->GetIdle() > 0.5f ? 1.0f : 2.0f);
    }
  });
  dectest::ToneSource src;
  // Standing in for the capture task: blocks of silence, '6', silence.
  auto push = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      std::vector<uint32_t> b = src.Block();
      ASSERT_TRUE(Eventually([&] { return d->Pool().FillBuffer(b.data(), 2048, 0) == 0; }));
    }
  };
  push(6);
  src.Set({{770, 300000.0}, {1477, 300000.0}});
  push(4);
  src.Silence();
  push(2);
  EXPECT_TRUE(Eventually([&] { return d->GetMessage() == "6"; }));
  done.store(true);
  reader.join();
  std::vector<std::string> texts;
  ASSERT_TRUE(Eventually([&] {
    texts = PeerTexts(cmd::SIGNALING_DTMF_DECODE_MESSAGE, from);
    return !texts.empty();
  }));
  EXPECT_EQ(texts, (std::vector<std::string>{"6"}));
}

}  // namespace
