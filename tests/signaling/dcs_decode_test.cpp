// The DCS decoder on synthesized capture blocks, its service and its commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/thread.h"
#include "signaling/dcs_decode_interp.h"
#include "signaling/decoder_codes.h"
#include "signaling/decoder_fixture.h"

namespace {

using dectest::Call;
using dectest::Eventually;

constexpr uint32_t kWord023 = 0x763813;  // code 023, the fixed bits and its parity
constexpr int32_t kLevel = 100000;
constexpr int kBit = 372;

// A DCS word repeated without end, bit 0 first, 372 samples a bit.
class DcsSource {
 public:
  // startSample offsets the stream from the block boundaries: with 123, the first block opens 123
  // samples into bit 0, so that bit lasts only 249 more samples.
  DcsSource(uint32_t word, int startSample) : word_(word), n_(startSample) {}
  void Invert() { sign_ = -sign_; }
  // Flips the next bit that starts after the current sample.
  void FlipNextBit() { flipBit_ = n_ / kBit + 1; }
  // Each sample's bit index is n_ / kBit, and that index modulo 23 picks the word bit, so the word
  // repeats every 8556 samples; for n_ = 1000 the index is 2 and word bit 2 is sent. The flip
  // matches one absolute bit index, so it corrupts a single bit once.
  std::vector<uint32_t> Block() {
    std::vector<uint32_t> out(DCSDECODEENGINE::kBlockWords);
    for (uint32_t& w : out) {
      const int64_t bit = n_ / kBit;
      int one = static_cast<int>((word_ >> (bit % 23)) & 1u);
      if (bit == flipBit_) one ^= 1;
      w = static_cast<uint32_t>(sign_ * (one ? kLevel : -kLevel));
      ++n_;
    }
    return out;
  }

 private:
  uint32_t word_;
  int64_t n_;
  int32_t sign_ = 1;
  int64_t flipBit_ = -1;
};

class DcsDecodeTest : public dectest::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    if (HasFatalFailure()) return;
    // The false argument builds the decoder without its thread, so blocks reach it only through
    // Feed on the test thread; SetState(1) turns it on before the first block.
    d = std::make_unique<DCSDECODEENGINE>(false);
    d->SetState(1);
  }
  void TearDown() override {
    d.reset();
    // Reopens the decoder's gate, which turning it off closes (EveryTurnOffReports104 sees it at
    // 0), so the next test starts with it open.
    thread_control_state(GATE_DCS_DECODE, 1);
    DecoderTest::TearDown();
  }
  void Play(DcsSource& src, int blocks) {
    for (int i = 0; i < blocks; ++i) ASSERT_NO_FATAL_FAILURE(Feed(*d, src.Block()));
  }
  std::vector<int> Reported(size_t from) {
    std::vector<int> out;
    for (const Call& c : PeerCalls(cmd::SIGNALING_DCS_DECODE_CODE, from)) out.push_back(static_cast<int>(c.words.at(0)));
    return out;
  }

  std::unique_ptr<DCSDECODEENGINE> d;
};

TEST_F(DcsDecodeTest, LocksOnCode023AndReportsItOnce) {
  DcsSource src(kWord023, 123);
  const size_t from = sim_->ReceivedCount();
  Play(src, 40);
  EXPECT_EQ(d->LockedCode(), 1);
  EXPECT_EQ(d->GetCode(), 0);
  const std::vector<int> reported = Reported(from);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), DCSDECODEENGINE::kNothing) << "nothing locked in the first block";
  EXPECT_EQ(reported.back(), 0);
  const size_t before = reported.size();
  // A report goes out only when the decoded code changes, so forty more blocks of the same word
  // add none.
  Play(src, 40);
  EXPECT_EQ(Reported(from).size(), before) << "later words report nothing new";
}

TEST_F(DcsDecodeTest, InvertedPolarityDecodesOnlyWithTheInvertFlag) {
  DcsSource src(kWord023, 0);
  src.Invert();
  const size_t from = sim_->ReceivedCount();
  // Read as sent, the inverted words are those of 047 (index 7): the
  // complement of a word is a valid word of the code, shifted.
  Play(src, 40);
  EXPECT_EQ(d->GetCode(), 7);
  // Setting the invert flag drops the lock, so kNothing is reported again before the correct index
  // 0.
  d->SetInvert(1);
  Play(src, 40);
  EXPECT_EQ(d->GetCode(), 0);
  EXPECT_EQ(Reported(from), (std::vector<int>{DCSDECODEENGINE::kNothing, 7, DCSDECODEENGINE::kNothing, 0}));
}

TEST_F(DcsDecodeTest, ABitErrorDropsTheLockAndNothingIsReportedOnce) {
  DcsSource src(kWord023, 123);
  Play(src, 40);
  ASSERT_EQ(d->GetCode(), 0);
  // Waits until the peer has every report from the locking phase before marking `from`, so none of
  // them land in the list.
  PeerSync();
  const size_t from = sim_->ReceivedCount();
  // One bit error goes into the next word, and the loop gives the decoder up to ten blocks to lose
  // its lock, stopping at the first block where it does.
  src.FlipNextBit();
  bool dropped = false;
  for (int i = 0; i < 10 && !dropped; ++i) {
    Play(src, 1);
    dropped = d->LockedCode() == 0;
  }
  EXPECT_TRUE(dropped);
  Play(src, 40);
  EXPECT_EQ(Reported(from), (std::vector<int>{DCSDECODEENGINE::kNothing, 0})) << "105 once, then the code again";
}

TEST_F(DcsDecodeTest, TheLocalReportComesWithEveryValidWordAndUnlockedBlock) {
  ASSERT_TRUE(local->Barrier());
  local->Take();  // turning on told the other decoders
  d->SetLocalReport(1);
  // Zero blocks lock nothing, and with local reporting on, each unlocked block sends 105 to this
  // processor.
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Feed(*d, std::vector<uint32_t>(DCSDECODEENGINE::kBlockWords, 0)));
  ASSERT_TRUE(local->Barrier());
  EXPECT_EQ(local->Take(), (std::vector<Call>{{0x100003B, {105}}, {0x100003B, {105}}, {0x100003B, {105}}}));
  DcsSource src(kWord023, 123);
  Play(src, 43);
  ASSERT_EQ(d->LockedCode(), 1);
  ASSERT_TRUE(local->Barrier());
  local->Take();
  Play(src, 23);  // 115 bits: five words
  ASSERT_TRUE(local->Barrier());
  // Once the decoder is locked, every decoded word sends its own local report of index 0, not only
  // a change.
  EXPECT_EQ(local->Take(), std::vector<Call>(5, Call{0x100003B, {0}}));
  d->SetLocalReport(0);
  Play(src, 23);
  ASSERT_TRUE(local->Barrier());
  EXPECT_TRUE(local->Take().empty());
}

TEST_F(DcsDecodeTest, EveryTurnOffReports104) {
  EXPECT_EQ(d->GetCode(), 0) << "the index at creation";
  const size_t from = sim_->ReceivedCount();
  // Turning off through SetStateEcho sets the code to kOff and closes the gate. The second
  // turn-off, through SetState, reports 104 again, yet the peer gets the state message only once.
  d->SetStateEcho(0);
  EXPECT_EQ(d->GetCode(), DCSDECODEENGINE::kOff);
  EXPECT_EQ(IsThreadRunning(GATE_DCS_DECODE), 0);
  d->SetState(0);
  EXPECT_EQ(PeerCalls(cmd::SIGNALING_DCS_DECODE_CODE, from), (std::vector<Call>{{0x100003B, {104}}, {0x100003B, {104}}}));
  EXPECT_EQ(PeerCalls(cmd::SIGNALING_DCS_DECODE_STATE, from), (std::vector<Call>{{0x100003A, {0}}}));
}

TEST(DcsGolay, ChecksTheParityOfTheCodeAndTheFixedBits) {
  struct Case {
    uint32_t word;
    bool valid;
  };
  // The 1<<10 case passes because only code and parity bits are checked. The last case computes
  // parity over 0754 with 0x800 set and places it from bit 12 up, but leaves bit 11 clear in the
  // word, and the word still checks as valid.
  const Case cases[] = {
      {kWord023, true},
      {kWord023 ^ 1u, false},          // a code bit
      {kWord023 ^ (1u << 20), false},  // a parity bit
      {kWord023 ^ (1u << 10), true},   // the register's fixed bits are not examined
      {(DCSDECODEENGINE::GolayParity(0x800u | 0754) << 12) | 0754, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DCSDECODEENGINE::GolayCheck(c.word), c.valid) << std::hex << c.word;
}

TEST(DcsMoveBits, StoresOnlyWhatTheRegistersHold) {
  // A free register has 32 places: after 32 NextBit calls, SetBit gives 0x80000000, and after a
  // 33rd NextBit it gives the same value.
  MOVE_BITS m;
  for (int i = 0; i < 32; ++i) m.NextBit(false);
  m.SetBit();
  EXPECT_EQ(m.reg, 0x80000000u);
  m.NextBit(false);
  m.SetBit();
  EXPECT_EQ(m.reg, 0x80000000u) << "a 33rd bit has no place";
  MOVE_BITS locked;
  // Locked, the count stops at 23, one word's length, and the 24th and 25th bits are kept as two
  // overflow bits. SetAlign starts the next word from them, leaving count 2 and reg 2.
  for (int i = 0; i < 25; ++i) locked.NextBit(true);
  locked.SetBit();
  EXPECT_EQ(locked.count, 23u);
  EXPECT_EQ(locked.overflowCount, 2u);
  EXPECT_EQ(locked.overflowBits, 2u);
  locked.SetAlign(locked.overflowCount, locked.overflowBits);
  EXPECT_EQ(locked.count, 2u);
  EXPECT_EQ(locked.reg, 2u);
  EXPECT_EQ(locked.overflowCount, 0u);
}

// Alternating bits with their centres at `phase` (even).
std::vector<int32_t> Alternating(int phase) {
  std::vector<int32_t> x(DCSDECODEENGINE::kBlockWords);
  for (int n = 0; n < static_cast<int>(x.size()); ++n) {
    // k counts bit periods whose edges lie at phase ± 186, so each centre sits at phase; adding
    // 4*kBit keeps the numerator positive before the first edge. For phase 300, n = 0 gives (0 -
    // 300 - 186 + 1488) / 372 = 2, even, so +kLevel; n = 300 gives 1302 / 372 = 3, so -kLevel.
    const int k = (n - phase - kBit / 2 + 4 * kBit) / kBit;
    x[n] = k % 2 == 0 ? kLevel : -kLevel;
  }
  return x;
}

TEST_F(DcsDecodeTest, BitCentresFollowTheEdgesAcrossBlocks) {
  int32_t bits[8];
  EXPECT_EQ(d->SampleBits(Alternating(300).data(), bits), 6) << "from phase 0: x[0], then centres 300 .. 1788";
  EXPECT_EQ(d->SampleBits(Alternating(10).data(), bits), 4) << "the bit at 10 was the last block's";
  EXPECT_EQ(d->SampleBits(Alternating(300).data(), bits), 6) << "the last block's final bit first";
  EXPECT_EQ(bits[0], Alternating(300)[0]);
  // Here the edges jump from phase 300 to 250 between blocks, and the first bit returned is the
  // sample at 250, so the bit clock takes the new edges within this block.
  EXPECT_EQ(d->SampleBits(Alternating(250).data(), bits), 5);
  EXPECT_EQ(bits[0], Alternating(250)[250]);
}

// The service and the commands on the bus.
class DcsServiceTest : public dectest::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    if (HasFatalFailure()) return;
    service = std::make_unique<dcs_decode_interp>();
  }
  void TearDown() override {
    service.reset();
    thread_control_state(GATE_DCS_DECODE, 1);
    DecoderTest::TearDown();
  }
  void Send(uint32_t code, const std::vector<uint32_t>& words) { ASSERT_TRUE(sim_->Send(code, words)); }
  std::unique_ptr<dcs_decode_interp> service;
};

TEST_F(DcsServiceTest, TakesTheCaptureByIdAndDecodesOnItsThread) {
  DCSDECODEENGINE* d = service->GetWorker();
  uint32_t id = 0, other = 0;
  PARAMETRIC_THREAD* capture = NewCapture(&id);
  PARAMETRIC_THREAD* second = NewCapture(&other);
  Send(cmd::SIGNALING_DCS_DECODE_SOURCE, {id ^ 0x5A5A0000u});  // no such capture: refused
  Send(cmd::SIGNALING_DCS_DECODE_SOURCE_11, {other});
  ASSERT_TRUE(Eventually([&] { return d->Attached() == second; }));
  Send(cmd::SIGNALING_DCS_DECODE_SOURCE, {id});
  ASSERT_TRUE(Eventually([&] { return d->Attached() == capture; }));
  EXPECT_EQ(second->ChainHead(), nullptr);

  Send(cmd::SIGNALING_DCS_DECODE_LOCAL_REPORT, {1});
  Send(cmd::SIGNALING_DCS_DECODE_INVERT, {1});
  Send(cmd::SIGNALING_DCS_DECODE_STATE, {1});
  // The commands are applied on the service's side, so the test waits for state and invert before
  // feeding, which makes every block decode inverted.
  ASSERT_TRUE(Eventually([&] { return d->GetStateQ() == 1 && d->GetInvert() == 1; }));
  DcsSource src(kWord023, 0);
  src.Invert();
  for (int i = 0; i < 30; ++i) {
    std::vector<uint32_t> block = src.Block();
    // The decode thread empties the pool on its own schedule, so FillBuffer is retried until a
    // buffer is free instead of asserted once.
    ASSERT_TRUE(Eventually([&] { return d->Pool().FillBuffer(block.data(), static_cast<uint32_t>(block.size()), 0) == 0; }));
  }
  EXPECT_TRUE(Eventually([&] { return d->GetCode() == 0; }));
  Send(cmd::SIGNALING_DCS_DECODE_STATE, {0});
  EXPECT_TRUE(Eventually([&] { return d->GetCode() == DCSDECODEENGINE::kOff; }));
}

}  // namespace
