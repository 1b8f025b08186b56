// The audio workers and the audio service: tone levels by revision and load,
// the generator's route and announcements, the speaker's gain, volume and
// level squelch, the outputs' source rules and the external audio input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/audio_codes.h"
#include "audio_fixture.h"
#include "engine/command_tables.h"
#include "hardware/filter_defs.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "rci/completion.h"
#include "platform/sim/sim_bench.h"
#include "rci/lua_state.h"

namespace {

using audiotest::AudioTest;
using audiotest::Call;
using audiotest::Eventually;

// A simulated FPGA register the level test presets to 0 before it sets levels.
constexpr uint32_t kControl = 0x29000010;

// The float's bit pattern as a payload word, the way the peer sends a reading.
uint32_t Bits(float f) { return FloatWord(f); }

// The level formulas: revision group and load choose the line, the knee its segment.
TEST(FgenLevel, GainByRevisionGroupLoadAndKnee) {
  struct Case {
    uint32_t load, revision;
    float volts;
    double gain;
  } cases[] = {
      {0, 0, 1.0f, 0.6085931},   // group 3, 600 ohms, upper
      {0, 1, 0.15f, 0.0914666},  // group 3, the knee belongs to the lower line
      {1, 2, 0.11f, 0.0943506},  // group 2, 150 ohms, at the knee: lower
      {1, 10, 0.2f, 0.8553894 * 0.2 + 0.0001573},
      {2, 5, 0.18f, 0.5102253 * 0.18 - 0.0000661},  // 10 kohms: the knee is upper
      {2, 0, 0.18f, 0.5203816 * 0.18 - 0.0002862},  // group 3 10 kohms: the knee is lower
      {7, 3, 1.0f, 0.5876903 + 0.0002249},          // unknown load: 600 ohms
      {1, 7, 0.05f, 0.509 * 0.05 + 0.00037},        // group 1 ignores the load
      {2, 15, 0.1f, 0.50853 * 0.1 + 0.00021},
      {0, 1, 5.0f, 0.608365 * 5 + 0.0002281},       // limited only when applied
  };
  // The tolerance is 1e-7 absolute for gains up to 1 and relative above that.
  for (const Case& c : cases)
    EXPECT_NEAR(FGEN::ToneGain(c.volts, c.load, c.revision), c.gain, 1e-7 * std::max(1.0, c.gain)) << c.load << " " << c.revision << " " << c.volts;
  // Of revisions 9, 10 and 11, only 10 falls in group 2.
  EXPECT_EQ(FGEN::RevisionGroup(9), 1);
  EXPECT_EQ(FGEN::RevisionGroup(10), 2);
  EXPECT_EQ(FGEN::RevisionGroup(11), 1);
}

TEST(FgenLevel, UnitsConversions) {
  // Unit 2 at load 0, the 600 ohm load: 0.7746 V into 600 ohms is 1 mW, so 0.
  EXPECT_NEAR(FGEN::VoltsToUnits(0.7746f, 2, 0), 0.0, 0.001);
  // Unit 1 is millivolts: 0.25 V is 250.
  EXPECT_NEAR(FGEN::VoltsToUnits(0.25f, 1, 0), 250.0, 1e-4);
  // From 0 in unit 2 back to volts gives the square root of the load's ohms over 1000: 10 kohms
  // for load 2, 150 ohms for load 1, and 600 ohms for the unknown load 9.
  EXPECT_NEAR(FGEN::UnitsToVolts(0.0f, 2, 2), std::sqrt(10.0), 1e-6);
  EXPECT_NEAR(FGEN::UnitsToVolts(0.0f, 2, 1), std::sqrt(0.15), 1e-6);
  EXPECT_NEAR(FGEN::UnitsToVolts(0.0f, 2, 9), std::sqrt(0.6), 1e-6);
}

TEST(SpeakerGain, WordFromVolumeAndScale) {
  // The word is volume/100 × scale × 4, capped at 0x10000: 11468 × 4 = 45872 at volume 100, 22936
  // at 50, and 20000 × 4 = 80000 is capped.
  EXPECT_EQ(SPEAKER::GainWord(100, 16384.0f), 0x10000u);
  EXPECT_EQ(SPEAKER::GainWord(100, 11468.0f), 45872u);
  EXPECT_EQ(SPEAKER::GainWord(50, 11468.0f), 22936u);
  EXPECT_EQ(SPEAKER::GainWord(0, 16384.0f), 0u);
  EXPECT_EQ(SPEAKER::GainWord(100, 20000.0f), 0x10000u) << "capped";
}

TEST(InputReportWords, CountThenSourcesThenZeros) {
  uint32_t w[6];
  const uint32_t two[4] = {5, 0, 9, 0};
  // Nonzero entries count as sources: {5, 0, 9, 0} gives count 2 and sources 0 and 2, zero-filled
  // to six words.
  InputReport(two, w);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 6), (std::vector<uint32_t>{2, 0, 2, 0, 0, 0}));
  const uint32_t three[4] = {0, 0, 0, 4};
  InputReport(three, w);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 6), (std::vector<uint32_t>{1, 3, 0, 0, 0, 0}));
}

TEST_F(AudioTest, LevelAppliesTheLimitedGainAndStoresVolts) {
  fpga->Preset(kControl, 0u << 28);
  FGEN& f = audio->fgen;
  f.Level(1, 1.0f);
  // 1 V at the default load gives gain word 19942.
  EXPECT_EQ(f.Tone(1)->GainWord(), 19942);
  EXPECT_DOUBLE_EQ(f.StoredLevel(1), 1.0);
  f.SetLoad(1);
  f.Level(2, 5.0f);
  // 5 V is limited to 2.0 V before it is applied, which is full scale.
  EXPECT_EQ(f.Tone(2)->GainWord(), 0xFFFF) << "2.0 applied";
  f.SetLoad(2);
  f.SetUnits(2);
  f.LevelInUnits(3, 0.0f);
  // At load 2 (10 kohms), 0 in unit 2 is sqrt(10) ≈ 3.162 V.
  EXPECT_NEAR(f.StoredLevel(3), 3.162, 0.001);
  f.Level(9, 1.0f);  // nothing stored, nothing touched
  EXPECT_EQ(f.StoredLevel(9), 0.0);
}

TEST_F(AudioTest, SetUnitsReportsTheFourLevels) {
  size_t from = sim_->ReceivedCount();
  audio->fgen.SetUnits(1);
  // Changing units sends one 0x413 report per generator; word 0 is the generator number 1..4 and
  // word 1 its level in the new units.
  ASSERT_TRUE(Eventually([&] { return PeerAll(0x413, from).size() == 4; }));
  auto m = PeerAll(0x413, from);
  const float expected[4] = {1500.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m[i].Word(0), static_cast<uint32_t>(i + 1));
    EXPECT_FLOAT_EQ(m[i].Float(1), expected[i]);
  }
}

TEST_F(AudioTest, FreqOutsideTheGeneratorsNotifiesOnly) {
  uint32_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = audio->fgen.Tone(i + 1)->FreqWord();
  size_t from = sim_->ReceivedCount();
  // A generator number outside 1..4 still gives the peer a 0x417 with the number and frequency,
  // but no generator's frequency word changes.
  audio->fgen.Freq(7, 1234.0f);
  auto m = Peer(0x417, from);
  EXPECT_EQ(m.Word(0), 7u);
  EXPECT_FLOAT_EQ(m.Float(1), 1234.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(audio->fgen.Tone(i + 1)->FreqWord(), words[i]);
  from = sim_->ReceivedCount();
  // 30000 Hz is reported as 24000, while the block is set to at most 20000 Hz at 10.48576 per
  // hertz, rounded.
  audio->fgen.Freq(2, 30000.0f);
  EXPECT_FLOAT_EQ(Peer(0x417, from).Float(1), 24000.0f);
  EXPECT_EQ(audio->fgen.Tone(2)->FreqWord(), static_cast<uint32_t>(20000 * 10.48576 + 0.5)) << "the block's limit";
}

// Switching on announces the summer (and generator 1 to the digitizer) by id;
// the speaker takes the announcement; switching off withdraws it.
TEST_F(AudioTest, EnableAnnouncesTheSourceByIdAndWithdrawsIt) {
  FGEN& f = audio->fgen;
  f.Enable(1);
  EXPECT_EQ(f.IsEnabled(), 1);
  // Enabling sends two announcements: 0x2000E carries the summer's id, and 0x8000003 carries
  // generator 1's id with 3 in word 1.
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 2; }));
  auto calls = neighbours->Calls();
  EXPECT_EQ(calls[0].code, 0x2000Eu);
  EXPECT_EQ(calls[1].code, 0x8000003u);
  TDM_RESOURCES_DEF* node = nullptr;
  ASSERT_EQ(TdmSourceFromWord(calls[0].words[0], "test", &node), 0);
  EXPECT_EQ(node, f.Summer());
  ASSERT_EQ(TdmSourceFromWord(calls[1].words[0], "test", &node), 0);
  EXPECT_EQ(node, f.Tone(1));
  EXPECT_EQ(calls[1].words[1], 3u);
  // Both outputs take the summer's announcement as their input 3, with the same id word.
  ASSERT_TRUE(Eventually([&] { return audio->speaker.InputId(3) != 0 && audio->extAudioOut.InputId(3) != 0; }));
  EXPECT_EQ(audio->speaker.InputId(3), calls[0].words[0]);

  f.Enable(0);
  EXPECT_EQ(f.IsEnabled(), 0);
  // Disabling sends the same two codes with id 0, and the speaker's input 3 is cleared.
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 4; }));
  calls = neighbours->Calls();
  EXPECT_EQ(calls[2].words[0], 0u);
  EXPECT_EQ(calls[3].words[0], 0u);
  ASSERT_TRUE(Eventually([&] { return audio->speaker.InputId(3) == 0; }));
}

TEST_F(AudioTest, TwoTonesDetachGenerators3And4UntilSwitchedOff) {
  FGEN& f = audio->fgen;
  for (int which = 1; which <= 4; ++which) {
    f.Level(which, 0.5f);
    f.State(which, 1);
  }
  // Two tones detaches generators 3 and 4, so 3 gives up its block while 1 keeps its own.
  f.EnableTwoTones();
  EXPECT_TRUE(f.Enabled());
  EXPECT_FALSE(f.TonesAttached());
  EXPECT_FALSE(f.Tone(3)->HoldsBlock());
  EXPECT_TRUE(f.Tone(1)->HoldsBlock());
  f.Enable(0);
  // Switching off reattaches them, and the next switch-on gives 4 a block because its level and
  // state were set before.
  EXPECT_TRUE(f.TonesAttached());
  f.Enable(1);
  EXPECT_TRUE(f.Tone(4)->HoldsBlock());
  f.Enable(0);
}

// The four generator blocks are shared with the modulation chain: a generator
// takes one only once it sounds, at once when the output is on.
TEST_F(AudioTest, AGeneratorHoldsABlockOnlyOnceItSounds) {
  FGEN& f = audio->fgen;
  f.Enable(1);
  EXPECT_TRUE(f.Tone(1)->HoldsBlock()) << "1 V at start";
  EXPECT_FALSE(f.Tone(2)->HoldsBlock()) << "a gain that rounds to 0";
  EXPECT_FALSE(f.Tone(3)->HoldsBlock()) << "muted";
  f.State(3, 1);
  EXPECT_FALSE(f.Tone(3)->HoldsBlock()) << "no gain yet";
  f.Level(3, 0.2f);
  EXPECT_TRUE(f.Tone(3)->HoldsBlock());
  f.State(3, 0);
  EXPECT_TRUE(f.Tone(3)->HoldsBlock()) << "kept until switched off";
  f.Enable(0);
  EXPECT_FALSE(f.Tone(3)->HoldsBlock());
}

TEST_F(AudioTest, SelftestRouteTwiceRemovesTheRouteAndSwitchesOff) {
  FGEN& f = audio->fgen;
  // Starting the self-test route turns the output on and sends four announcements; the first,
  // 0x2000027, carries the running capture's id.
  f.SelftestRoute(1);
  ASSERT_NE(f.CaptureHandle(), nullptr);
  EXPECT_EQ(f.IsEnabled(), 1);
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 4; }));
  auto calls = neighbours->Calls();
  EXPECT_EQ(calls[0].code, 0x2000027u);
  EXPECT_EQ(calls[1].code, 0x800002Cu);
  PARAMETRIC_THREAD* handle = nullptr;
  ASSERT_EQ(CaptureFromWord(calls[0].words[0], "test", &handle), 0);
  EXPECT_EQ(handle, f.CaptureHandle());
  EXPECT_EQ(handle->GetState(), PARAMETRIC_THREAD::RUNNING);

  // A second call with 1 removes the route, switches the output off and withdraws the capture id.
  f.SelftestRoute(1);
  EXPECT_EQ(f.CaptureHandle(), nullptr);
  EXPECT_EQ(f.IsEnabled(), 0);
  EXPECT_FALSE(f.Enabled());
  EXPECT_NE(CaptureFromWord(calls[0].words[0], "test", &handle), 0) << "the capture id is withdrawn";
}

// Only four FIFO-read blocks exist: with all four held elsewhere the self-test
// capture cannot run, and no consumer is told of it.
TEST_F(AudioTest, SelftestRouteWithoutAFreeFifoAnnouncesNoCapture) {
  TDM_ROUTE others;
  // Another route claims all four FIFO-read blocks before the self-test asks for one.
  for (int i = 0; i < 4; ++i) others.ManageSet<TDM_FIFO_READ_DEF>();
  others.Enable();
  audio->fgen.SelftestRoute(1);
  EXPECT_EQ(audio->fgen.IsEnabled(), 1) << "the output itself is on";
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 2; }));
  for (const Call& c : neighbours->Calls()) {
    EXPECT_NE(c.code, 0x2000027u);
    EXPECT_NE(c.code, 0x800002Cu);
  }
  // The route is removed before the other route is disabled, so no block is left claimed for the
  // end-of-test check.
  audio->fgen.SelftestRoute(0);
  others.Disable();
}

TEST_F(AudioTest, SpeakerVolumeKeepsAndLimits) {
  SPEAKER& s = audio->speaker;
  struct Case {
    int in, volume;
  } cases[] = {{40, 40}, {5000, 40}, {150, 100}, {-3, 0}};
  for (const Case& c : cases) {
    s.Volume(c.in);
    EXPECT_EQ(s.GetVolume(), c.volume) << c.in;
    EXPECT_EQ(s.GetGainWord(), SPEAKER::GainWord(c.volume, 16384.0f)) << c.in;
    // The speaker filter's coefficient 2 holds the gain word.
    EXPECT_EQ(s.Filter()->CurrentDefinition()->coefficients[2], s.GetGainWord());
  }
  s.Volume(100);
  // A new scale takes effect only at the next Volume call; kKeepVolume recomputes at volume 100:
  // 11468 × 4 = 45872.
  s.SetDemodScale(11468.0f);
  EXPECT_EQ(s.GetGainWord(), 0x10000u) << "the scale waits for the next volume";
  s.Volume(SPEAKER::kKeepVolume);
  EXPECT_EQ(s.GetGainWord(), 45872u);
}

// Readings of -99.5, -99, -101, -100.5 with L = -100: nothing, open, close, nothing.
TEST_F(AudioTest, LevelSquelchHysteresisFromRssiMessages) {
  SPEAKER& s = audio->speaker;
  s.SetSquelchLevel(-100);
  s.Volume(80);
  s.Source(1);
  EXPECT_EQ(s.GetGainWord(), 0u) << "source 1 with the squelch closed";
  // A ten-word 0x202 payload with the dBm reading in word 8 as float bits.
  auto reading = [](float dbm) {
    std::vector<uint32_t> w(10, 0);
    w[8] = Bits(dbm);
    return w;
  };
  size_t from = sim_->ReceivedCount();
  FromPeer(0x202, reading(-99.5f));
  EXPECT_EQ(s.GetLevelSquelchState(), 0);
  FromPeer(0x202, reading(-99.0f));
  EXPECT_EQ(Peer(0x42D, from).Word(0), 1u) << "nothing for -99.5: the first indication is -99's";
  EXPECT_EQ(s.GetLevelSquelchState(), 1);
  EXPECT_EQ(s.GetGainWord(), SPEAKER::GainWord(80, 16384.0f));
  from = sim_->ReceivedCount();
  FromPeer(0x202, reading(-101.0f));
  EXPECT_EQ(Peer(0x42D, from).Word(0), 0u);
  EXPECT_EQ(s.GetGainWord(), 0u);
  from = sim_->ReceivedCount();
  FromPeer(0x202, reading(-100.5f));
  FromPeer(0x202, reading(-98.0f));
  EXPECT_EQ(Peer(0x42D, from).Word(0), 1u) << "nothing for -100.5: the first indication is -98's";
  // Squelch closed again, then another source: the volume applies at once.
  FromPeer(0x202, reading(-120.0f));
  EXPECT_EQ(s.GetGainWord(), 0u);
  s.Volume(100);
  EXPECT_EQ(s.GetGainWord(), 0u) << "whatever the volume";
  // Source 2 is not level-squelched, so the stored volume 100 applies at once: 0x10000.
  s.Source(2);
  EXPECT_EQ(s.GetGainWord(), 0x10000u);
}

TEST_F(AudioTest, SquelchTakesDemodAudioOffTheExternalOutput) {
  EXT_AUDIO_OUT& out = audio->extAudioOut;
  TDM_ROUTE demod;
  auto* block = demod.ManageSet<TDM_FGEN_DEF>();
  demod.Enable();
  out.RouteInput(AnnounceTdmSource(block), 1);
  out.Source(1);
  out.State(1);
  EXPECT_EQ(out.Dac()->Input(), block);
  // A -110 reading against a -100 level closes the squelch and takes the block off the DAC; -99.5
  // lies within the hysteresis; -99 opens it and reconnects the block.
  out.Squelch(-110.0f, -100.0f);
  EXPECT_TRUE(out.Squelched());
  EXPECT_EQ(out.Dac()->Input(), nullptr);
  out.Squelch(-99.5f, -100.0f);
  EXPECT_TRUE(out.Squelched()) << "inside the hysteresis";
  out.Squelch(-99.0f, -100.0f);
  EXPECT_FALSE(out.Squelched());
  EXPECT_EQ(out.Dac()->Input(), block);
  // The output is switched off before the demod route is disabled, so its block is released.
  out.State(0);
  demod.Disable();
}

TEST_F(AudioTest, SourceNumbersOutOfRangeAreRefused) {
  // Source numbers of 4 and above, and negative ones, are refused and the source stays 0.
  for (int s : {4, 7, -1, -100}) {
    audio->speaker.Source(s);
    audio->extAudioOut.Source(s);
    EXPECT_EQ(audio->speaker.GetSource(), 0u) << s;
    EXPECT_EQ(audio->extAudioOut.GetSource(), 0u) << s;
  }
}

// 0x426 lists the sources with inputs; a made-up block word connects nothing.
TEST_F(AudioTest, AnnouncementsFromThePeerAreLookedUp) {
  TDM_ROUTE other;
  auto* a = other.ManageSet<TDM_FGEN_DEF>();
  auto* b = other.ManageSet<TDM_FGEN_DEF>();
  other.Enable();
  size_t from = sim_->ReceivedCount();
  FromPeer(0x421, {AnnounceTdmSource(a), 0});
  FromPeer(0x421, {AnnounceTdmSource(b), 2});
  // Each 0x421 announcement is answered with a 0x426; the second lists two sources, 0 and 2.
  ASSERT_TRUE(Eventually([&] { return PeerAll(0x426, from).size() == 2; }));
  auto reports = PeerAll(0x426, from);
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 6; ++i) words.push_back(reports[1].Word(i));
  EXPECT_EQ(words, (std::vector<uint32_t>{2, 0, 2, 0, 0, 0}));

  audio->speaker.State(1);
  EXPECT_EQ(audio->speaker.Filter()->Input(), a);
  from = sim_->ReceivedCount();
  const uint32_t madeUp = 0x00ABCDEF;
  FromPeer(0x421, {madeUp, 0});
  FromPeer(0x433, {madeUp, 3});
  // The first output report after them is the one for a real announcement.
  FromPeer(0x433, {AnnounceTdmSource(b), 2});
  // The made-up words give no 0x434, so the first one after them answers the real announcement:
  // count 1, source 2.
  auto report = Peer(0x434, from);
  EXPECT_EQ(report.Word(0), 1u);
  EXPECT_EQ(report.Word(1), 2u);
  EXPECT_EQ(audio->speaker.Filter()->Input(), a) << "nothing connected, nothing lost";
  EXPECT_EQ(audio->speaker.InputId(0), AnnounceTdmSource(a));
  EXPECT_EQ(audio->extAudioOut.InputId(3), 0u);
  audio->speaker.State(0);
  other.Disable();
}

TEST_F(AudioTest, ExtAudioInFilterTable) {
  EXT_AUDIO_IN& in = audio->extAudioIn;
  struct Case {
    uint32_t sel, used, first, second;
  } cases[] = {{8, 8, 2, 7}, {9, 9, 3, 7}, {12, 0, 0, 0}, {5, 5, 5, 0}, {29, 29, 29, 0}, {25, 0, 0, 0}};
  for (const Case& c : cases) {
    in.Filter(c.sel);
    EXPECT_EQ(in.GetFilter(), c.used) << c.sel;
    EXPECT_EQ(in.Filter1()->CurrentDefinition(), FindFilterDef(c.first)) << c.sel;
    EXPECT_EQ(in.Filter2()->CurrentDefinition(), FindFilterDef(c.second)) << c.sel;
  }
}

TEST_F(AudioTest, ExtAudioInLoadReportsAlways) {
  size_t from = sim_->ReceivedCount();
  audio->extAudioIn.Load(2);
  EXPECT_EQ(Peer(0x43A, from).Word(0), 2u);
  // Load 2 sets bits 4..7 of the ADC control shadow to 3; load 7 leaves them as they were, yet its
  // 0x43A still carries 7.
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xF0u, 0x30u);
  from = sim_->ReceivedCount();
  audio->extAudioIn.Load(7);
  EXPECT_EQ(Peer(0x43A, from).Word(0), 7u);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xF0u, 0x30u) << "unchanged";
}

TEST_F(AudioTest, ExtAudioInStateMessagesCarryIdsThatResolve) {
  EXT_AUDIO_IN& in = audio->extAudioIn;
  in.State(1);
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 8; }));
  auto on = neighbours->Calls();
  std::vector<uint32_t> codes;
  for (const Call& c : on) codes.push_back(c.code);
  // The first four announcements carry the capture's id and the last four the id of filter 2, the
  // input's output block.
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x2000026, 0x800002B, 0x1000056, 0x100005D, 0x2000E, 0x200001D,
                                          0x200000D, 0x8000003}));
  for (int i = 0; i < 4; ++i) {
    PARAMETRIC_THREAD* handle = nullptr;
    ASSERT_EQ(CaptureFromWord(on[i].words[0], "test", &handle), 0);
    EXPECT_EQ(handle, in.CaptureHandle());
  }
  for (int i = 4; i < 8; ++i) {
    TDM_RESOURCES_DEF* node = nullptr;
    ASSERT_EQ(TdmSourceFromWord(on[i].words[0], "test", &node), 0);
    EXPECT_EQ(node, in.Filter2());
    // Only the last one, 0x8000003, carries 2 in word 1.
    EXPECT_EQ(on[i].words[1], i == 7 ? 2u : 0u);
  }
  ASSERT_TRUE(Eventually([&] { return audio->speaker.InputId(0) != 0 && audio->extAudioOut.InputId(0) != 0; }));

  in.State(0);
  // Switching off sends seven, one fewer than switching on: 0x2000026 is not sent again, and each
  // carries id 0.
  ASSERT_TRUE(Eventually([&] { return neighbours->Count() == 15; }));
  auto all = neighbours->Calls();
  std::vector<uint32_t> off;
  for (size_t i = 8; i < all.size(); ++i) {
    off.push_back(all[i].code);
    EXPECT_EQ(all[i].words[0], 0u);
  }
  EXPECT_EQ(off, (std::vector<uint32_t>{0x800002B, 0x1000056, 0x100005D, 0x2000E, 0x200001D, 0x200000D,
                                        0x8000003}));
  EXPECT_EQ(all[14].words[1], 2u);
  EXPECT_EQ(in.GetState(), 0);
}

// The peer's 0x420 completes a waiting RCI statement only once the route is on.
TEST_F(AudioTest, SpeakerStateCompletesTheWaitingStatement) {
  needSem(0x420);
  ASSERT_TRUE(sim_->Send(0x420, {1}));
  // WaitNeedSem returns 0 only once the 0x420 has switched the speaker on.
  EXPECT_EQ(WaitNeedSem(), 0);
  EXPECT_EQ(audio->speaker.GetState(), 1);
  FromPeer(0x420, {0});
  EXPECT_EQ(audio->speaker.GetState(), 0);
}

// The four tables in an interpreter as the engine builds it.
class AudioRci : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
    // main_interp runs the RciTable row whose name matches the command, case aside, keeps its
    // result in RciResult and clears RciArgs.
    ASSERT_EQ(luaL_dostring(L,
                            "function main_interp(cmd) "
                            "  for _, v in ipairs(RciTable) do "
                            "    if string.lower(v[1]) == string.lower(cmd) then RciResult = v[2]() end "
                            "  end "
                            "  RciArgs = {} "
                            "end"),
              0);
  }
  void TearDown() override {
    if (L != nullptr) lua_close(L);
    AudioTest::TearDown();
  }
  void Rci(const char* line) { ASSERT_EQ(luaL_dostring(L, line), 0) << line; }
  // The value register of generator n while the route holds its block.
  uint32_t GainRegister(int n) {
    MASTER_TDM_ENTRY* entry = audio->fgen.Tone(n)->Resource();
    // 0xDEAD marks a generator that holds no block, so it cannot be taken for a gain of 0.
    return entry != nullptr ? fpga->Read(entry->Registers[1]) : 0xDEADu;
  }
  lua_State* L = nullptr;
};

TEST_F(AudioRci, AllRowsRegisteredInOrderAfterTheCommonTable) {
  const char* rows[] = {
      ":fgen:enable", ":fgen:enable?", ":fgen:state", ":fgen:freq", ":fgen:level", ":fgen:load",
      ":fgen:debug:gain", ":fgen:debug:report", ":fgen:debug:test", ":fgen:level:dbm", ":speaker:state",
      ":speaker:state?", ":speaker:internal:state", ":speaker:internal:state?", ":speaker:volume",
      ":speaker:volume?", ":speaker:source", ":speaker:source?", ":speaker:level:squelch:level",
      ":speaker:level:squelch:level?", ":speaker:debug:squelch:printvars", ":speaker:debug:report",
      ":extaudout:state", ":extaudout:state?", ":extaudout:source", ":extaudout:source?",
      ":extaudout:debug:report", ":extaudin:state", ":extaudin:state?", ":extaudin:gain", ":extaudin:mute",
      ":extaudin:load", ":extaudin:filter", ":extaudin:filter?", ":extaudin:debug:report"};
  ASSERT_EQ(std::size(rows), 35u);
  lua_getglobal(L, "RciTable");
  // The common table holds four rows.
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Lua indexes from 1 and the common table takes 1..4, so row i is at 5 + i.
    lua_rawgeti(L, -1, static_cast<int>(5 + i));
    lua_rawgeti(L, -1, 1);
    const char* text = lua_tostring(L, -1);
    EXPECT_STREQ(text != nullptr ? text : "", rows[i]) << i;
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
}

TEST_F(AudioRci, FgenStateMutesAndTellsThePeerThePeersOwnMutesSilently) {
  Rci(":fgen:level 2, 0.5");
  Rci(":fgen:enable 1");
  EXPECT_EQ(audio->fgen.IsEnabled(), 1);
  EXPECT_NE(GainRegister(2), 0u);
  size_t from = sim_->ReceivedCount();
  Rci(":fgen:state 2, 0");
  // Muting clears the generator's gain register while the output stays enabled, and the peer is
  // sent a 0x411 with generator 2 and state 0.
  EXPECT_EQ(GainRegister(2), 0u);
  auto m = Peer(0x411, from);
  EXPECT_EQ(m.Word(0), 2u);
  EXPECT_EQ(m.Word(1), 0u);
  from = sim_->ReceivedCount();
  Rci(":fgen:state 2, 1");
  EXPECT_NE(GainRegister(2), 0u);
  // The command's own report reaches the peer before the count is taken.
  EXPECT_EQ(Peer(0x411, from).Word(1), 1u);
  from = sim_->ReceivedCount();
  // The same mute coming from the peer clears the register but sends no 0x411 back.
  FromPeer(0x411, {2, 0});
  EXPECT_EQ(GainRegister(2), 0u);
  EXPECT_TRUE(PeerAll(0x411, from).empty()) << "no reply to the peer's own setting";
  Rci(":fgen:enable 0");
}

TEST_F(AudioRci, RefusedSourceStillEchoedAndFilterFallsBack) {
  size_t from = sim_->ReceivedCount();
  Rci(":speaker:source 7");
  // Source 7 is refused, but the echo still carries the 7 asked for; the query then returns the
  // kept source 0.
  EXPECT_EQ(Peer(0x425, from).Word(0), 7u);
  Rci("RciResult = nil; main_interp(':speaker:source?')");
  lua_getglobal(L, "RciResult");
  EXPECT_EQ(lua_tointeger(L, -1), 0);
  lua_pop(L, 1);
  from = sim_->ReceivedCount();
  Rci(":extaudin:filter 13");
  // Filter 13 has no entry, so 0 is echoed.
  EXPECT_EQ(Peer(0x43B, from).Word(0), 0u);
  from = sim_->ReceivedCount();
  Rci(":speaker:level:squelch:level -200");
  auto m = Peer(0x429, from);
  // A squelch level of -200 is clamped to -150 before it is sent.
  EXPECT_FLOAT_EQ(m.Float(0), -150.0f);
  EXPECT_EQ(m.Destination(), 2);
}

}  // namespace

namespace {

// The generator's tone through the external audio output into the bench:
// the level formulas against the bench's own output response.
TEST_F(AudioTest, ToneLevelAtTheExternalOutputOnTheBench) {
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  FGEN& f = audio->fgen;
  EXT_AUDIO_OUT& out = audio->extAudioOut;
  struct Case {
    uint32_t revision, load;
    double ohms;
    float volts, hz;
  } cases[] = {{0, 0, 600, 1.0f, 1000}, {3, 1, 150, 0.05f, 400}, {12, 2, 10000, 1.5f, 2500}};
  for (const Case& c : cases) {
    platform::SimScene scene;
    // The scene sets the board revision and the output's load, so each case tests a different
    // revision group and load line of the level formulas.
    scene.mfioRevision = static_cast<int>(c.revision);
    scene.audioOutLoadOhms = c.ohms;
    bench.SetScene(scene);
    f.SetLoad(c.load);
    f.Freq(1, c.hz);
    f.Level(1, c.volts);
    f.Enable(1);
    // The output can select source 3 only after the enable's announcement has reached it.
    ASSERT_TRUE(Eventually([&] { return out.InputId(3) != 0; }));
    out.Source(3);
    out.State(1);
    bench.Step(0.2);
    bench.Step(40e-6);  // a step of two samples still reads the tone
    platform::SimBenchState s = bench.Decode();
    EXPECT_NEAR(s.dacVolts[0], c.volts, 0.01 * c.volts) << c.revision << " " << c.load;
    EXPECT_NEAR(s.dacHz[0], c.hz, 0.01 * c.hz);
    out.State(0);
    f.Enable(0);
    ASSERT_TRUE(Eventually([&] { return out.InputId(3) == 0; }));
    bench.Step(0.05);
    // With the output off and the generator disabled, the DAC reads 0 V.
    EXPECT_EQ(bench.Decode().dacVolts[0], 0.0);
  }
}

}  // namespace
