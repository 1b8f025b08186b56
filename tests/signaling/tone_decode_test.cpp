// The two-tone sequential and the tone remote decoders on blocks from a
// test-side tone generator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/thread.h"
#include "signaling/decoder_codes.h"
#include "signaling/decoder_fixture.h"
#include "signaling/tone_remote_decode.h"
#include "signaling/two_tone_seq_decode.h"

namespace {

using dectest::ToneSource;

// Amplitude of each of the two tones in the lower-tone test; the second case plays 805 Hz at a
// tenth of it.
constexpr double kLevel = 1.0e6;

using TwoToneDecodeTest =
    dectest::ToneDecoderTest<TWO_TONE_SEQ_DECODE, GATE_TWO_TONE_SEQ_DECODE, cmd::SIGNALING_TWOTONESEQ_DECODE_TONE>;
using ToneRemoteDecodeTest =
    dectest::ToneDecoderTest<TONE_REMOTE_DECODE, GATE_TONE_REMOTE_DECODE, cmd::SIGNALING_TONEREMOTE_DECODE_TONE>;

// Seven blocks of 40 ms give 0.280 s, and 1000 Hz is reported as the frequency of its bin, 41 x
// 24.414 = 1001.0 Hz.
TEST_F(TwoToneDecodeTest, ASteadyToneIsReportedOnceWhenItEnds) {
  const size_t from = sim_->ReceivedCount();
  Play(1000, 7);
  EXPECT_TRUE(Reports(from).empty()) << "nothing while the tone lasts";
  Play(0, 3);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1001.0 Hz 0.280 s"}));
  EXPECT_EQ(d->GetMessage(), "1001.0 Hz 0.280 s");
}

// A is reported when B replaces it, after five blocks or 0.200 s; one silent block then ends B.
TEST_F(TwoToneDecodeTest, ToneAThenToneBAreReportedWhenEachEnds) {
  const size_t from = sim_->ReceivedCount();
  Play(1000, 5);
  Play(1500, 5);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1001.0 Hz 0.200 s"}));
  Play(0, 1);
  // 1500 Hz lies in bin 61; B is timed from its second block.
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1001.0 Hz 0.200 s", "1489.3 Hz 0.160 s"}));
}

// The 1200 Hz block lands in bin 49, 49 x 24.414 = 1196.3 Hz, and its 40 ms reach the message but
// not the peer.
TEST_F(TwoToneDecodeTest, AOneBlockToneUpdatesTheMessageWithoutASend) {
  const size_t from = sim_->ReceivedCount();
  Play(0, 1);
  Play(1200, 1);
  Play(0, 1);
  EXPECT_EQ(d->GetMessage(), "1196.3 Hz 0.040 s");
  EXPECT_TRUE(Reports(from).empty());
}

// 805 Hz and 1611 Hz lie in bins 33 and 66; at equal levels the first peak is held, while a tenth
// of the amplitude leaves the lower tone about a hundredth of the power.
TEST_F(TwoToneDecodeTest, OfTwoTonesAtOnceTheLowerIsMeasured) {
  src.Set({{805, kLevel}, {1611, kLevel}});
  std::vector<int32_t> s = src.EverySecond();
  EXPECT_DOUBLE_EQ(d->DetectTone(s.data()), 33 * 24.4140696);
  src.Set({{805, 0.1 * kLevel}, {1611, kLevel}});
  s = src.EverySecond();
  EXPECT_DOUBLE_EQ(d->DetectTone(s.data()), 66 * 24.4140696) << "a later peak over 50 times stronger wins";
}

// Each report gives the bin frequency, the matched nominal tone and the error against that tone:
// 1750 Hz falls in bin 72, 1757.8 Hz, and (1757.8 - 1750) / 1750 = 0.4 %.
TEST_F(ToneRemoteDecodeTest, ReportsTheMatchedToneAndItsError) {
  struct Case {
    double hz;
    const char* report;  // null: none
  };
  const Case cases[] = {
      {1750, "1757.8 Hz 1750.0 Hz err 0.4 % "},
      {2050, "2050.8 Hz 2075.0 Hz err 1.2 % "},  // in both windows: the later tone wins
      {1318.4, nullptr},                          // bin 27 lies outside every window
  };
  for (const Case& c : cases) {
    const std::string before = d->GetMessage();
    const size_t from = sim_->ReceivedCount();
    Play(c.hz, 4);
    Play(0, 2);
    if (c.report == nullptr) {
      EXPECT_TRUE(Reports(from).empty()) << c.hz;
      EXPECT_EQ(d->GetMessage(), before) << "the message stays as it was";
    } else {
      EXPECT_EQ(Reports(from), (std::vector<std::string>{c.report})) << c.hz;
    }
  }
}

// The 1450 Hz block ends the 1750 Hz tone, which is reported; being one block long and followed by
// silence, it adds no report and leaves the message as it was.
TEST_F(ToneRemoteDecodeTest, AOneBlockToneAfterAnotherIsNotCounted) {
  const size_t from = sim_->ReceivedCount();
  Play(1750, 3);
  Play(1450, 1);
  Play(0, 2);
  EXPECT_EQ(Reports(from), (std::vector<std::string>{"1757.8 Hz 1750.0 Hz err 0.4 % "}));
  EXPECT_EQ(d->GetMessage(), "1757.8 Hz 1750.0 Hz err 0.4 % ");
}

// Tone 7's window reaches just below 1725 Hz and just above 1775 Hz, 2060 and 2030 Hz fall in
// tones 11 and 10, and 0 Hz matches none.
TEST(ToneRemoteMatch, WindowsFollowTheTolerances) {
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(1724.98), 7);
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(1724.9), -1);
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(1775.02), 7);
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(2060.0), 11);
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(2030.0), 10);
  EXPECT_EQ(TONE_REMOTE_DECODE::MatchTone(0.0), -1);
}

}  // namespace
