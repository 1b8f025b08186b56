// Audio converters, function generators and summers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;

constexpr uint32_t kFreq0 = 0x29203000;
constexpr uint32_t kGain0 = 0x29203080;

TEST_F(HwTest, GeneratorFrequencyAndGainWords) {
  TDM_ROUTE r;
  auto* gen = r.ManageSet<TDM_FGEN_DEF>();
  r.Enable();
  TakeTrace();
  struct FreqCase {
    float hz;
    int result;
    uint32_t word;
  } freqs[] = {{20000, 0, 209715}, {1000, 0, 10486}, {25000, -1, 209715}, {-5, -2, 0}, {0, 0, 0}};
  for (const FreqCase& c : freqs) {
    EXPECT_EQ(gen->SetFreq(c.hz), c.result) << c.hz;
    EXPECT_EQ(TakeTrace(), (Trace{{kFreq0, c.word}})) << c.hz;
  }
  struct GainCase {
    float g;
    int result;
    uint32_t word;
  } gains[] = {{1.0f, 0, 32768}, {2.0f, 0, 0xFFFF}, {2.5f, -1, 0xFFFF}, {1.99999f, 0, 0xFFFF},
               {0.25f, 0, 8192}, {-1.0f, -2, 1}};
  for (const GainCase& c : gains) {
    EXPECT_EQ(gen->SetGain(c.g), c.result) << c.g;
    EXPECT_EQ(TakeTrace(), (Trace{{kGain0, c.word}})) << c.g;
  }
  // A muted generator keeps its gain word.
  gen->SetGain(0.5f);
  gen->SetMute(1);
  gen->SetMute(0);
  EXPECT_EQ(TakeTrace(), (Trace{{kGain0, 16384}, {kGain0, 0}, {kGain0, 16384}}));
  gen->SetMute(1);
  r.Disable();
  r.Enable();
  EXPECT_EQ(TakeTrace(), (Trace{{kGain0, 0}, {kGain0, 0}, {kFreq0, 0}, {kGain0, 0}})) << "still muted after enable";
  r.Disable();
}

TEST_F(HwTest, AdcLoadRangeAndGain) {
  TDM_ROUTE r;
  auto* mic = r.ManageSet<TDM_AUD_ADC_DEF, TDM_MIC_IN>();
  auto* ext = r.ManageSet<TDM_AUD_ADC_DEF, TDM_EXT_AUDIO_IN>();
  sim->Preset(0x29000010, 1u << 28);  // MF I/O board revision 1
  EXPECT_EQ(mic->SetLoad(3), 0u);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xF0u, 0x00u);
  sim->Preset(0x29000010, 2u << 28);
  EXPECT_EQ(mic->SetLoad(3), 3u);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xF0u, 0x40u);
  EXPECT_EQ(ext->SetLoad(4), 4u);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xF0u, 0x70u) << "the control word is shared";
  {
    LogCapture log(LOG_TRACE);
    EXPECT_EQ(mic->SetLoad(9), 0u);
    EXPECT_EQ(log.Take(), "TDM_AUD_ADC_DEF::SetLoad warning 9\n");
  }
  mic->SetRange(6.0f);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xC000u, 0x4000u);
  mic->SetRange(3.0f);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xC000u, 0x4000u) << "other values leave the range";
  mic->SetRange(0.5f);
  EXPECT_EQ(TDM_AUD_ADC_DEF::ControlShadow() & 0xC000u, 0u);
  EXPECT_TRUE(TakeTrace().empty()) << "nothing held: nothing written";

  EXPECT_EQ(mic->SetGain(0.5f), 0);
  ext->SetMute(1);
  ext->SetGain(1.0f);
  r.Enable();
  uint32_t control = TDM_AUD_ADC_DEF::ControlShadow();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29200030, control}, {0x29200034, 16384}, {0x29200030, control}, {0x29200038, 0}}));
  sim->Preset(0x29200030, 0x2000);
  EXPECT_EQ(mic->BreakOutBoxStatus(), 1u);
  r.Disable();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29200034, 0}, {0x29200038, 0}}));
  LogCapture log(LOG_TRACE);
  EXPECT_EQ(mic->BreakOutBoxStatus(), 0u);
  EXPECT_EQ(log.Take(), "TDM_AUD_ADC_DEF::BreakOutBoxStatus not routed\n");
  mic->SetLoad(0);  // leave the shared word as the other tests expect it
  mic->SetRange(0.0f);
}

TEST_F(HwTest, DisablingOneDacOutputIdlesTheSharedControl) {
  TDM_ROUTE gens, speaker, external;
  auto* gen = gens.ManageSet<TDM_FGEN_DEF>();
  auto* spk = speaker.ManageSet<TDM_AUD_DAC_DEF, TDM_SPEAKER_OUT>();
  auto* ext = external.ManageSet<TDM_AUD_DAC_DEF, TDM_EXT_AUDIO_OUT>();
  gens.Enable();
  speaker.Connect(gen, spk);
  external.Connect(gen, ext);
  external.Enable();
  speaker.Enable();
  EXPECT_EQ(sim->LastWritten(0x29200040), 0x04040100u) << "both outputs on slot 4";
  spk->SetMute(0);
  EXPECT_EQ(sim->LastWritten(0x29200040), 0x04040000u);
  speaker.Disable();
  EXPECT_EQ(sim->LastWritten(0x29200040), 0x00009001u) << "even with the external output enabled";
  external.Disable();
  gens.Disable();
  ext->SetMute(1);  // leave the shared word as it started
}

class SummerRoute : public HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    summer = route.ManageSet<TDM_SUMMER_DEF>();
    for (int i = 0; i < 4; ++i) route.Connect(route.ManageSet<TDM_FGEN_DEF>(), summer);
    route.Enable();
  }
  void TearDown() override {
    route.Disable();
    HwTest::TearDown();
  }
  TDM_ROUTE route;
  TDM_SUMMER_DEF* summer = nullptr;
};

TEST_F(SummerRoute, RawSlotJoinsTheGeneratorSlots) {
  EXPECT_EQ(sim->LastWritten(0x29202000), 0xF0u);
  TakeTrace();
  summer->SetRawSlot(11);
  EXPECT_EQ(summer->IsRawSlotValid(), 1);
  summer->enable_raw_slot();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29202000, 0x8F0}, {0x29202004, 0}, {0x29202008, 0}}));
  {
    LogCapture log(LOG_TRACE);
    summer->enable_raw_slot();
    EXPECT_EQ(log.Take(), "TDM_SUMMER_DEF::enable_raw_slot AssignBitMap err: -2 11\n");
    EXPECT_EQ(TakeTrace(), (Trace{{0x29202000, 0x8F0}, {0x29202004, 0}, {0x29202008, 0}})) << "written back unchanged";
  }
  summer->disable_raw_slot();
  EXPECT_EQ(sim->LastWritten(0x29202000), 0xF0u);
  summer->SetRawSlot(36);
  summer->enable_raw_slot();
  EXPECT_EQ(sim->LastWritten(0x29202008), 0x10u);
  summer->SetRawSlot(40);
  EXPECT_EQ(summer->IsRawSlotValid(), 0);
  LogCapture log(LOG_TRACE);
  summer->disable_raw_slot();
  EXPECT_EQ(log.Take(), "TDM_SUMMER_DEF::ActiveHw AssignBitMap err: -1 40\n");
}

TEST_F(SummerRoute, ScaleTakesPowersOfTwo) {
  TakeTrace();
  EXPECT_EQ(summer->SetScaling(8), 0);
  EXPECT_EQ(summer->SetScaling(128), 0);
  EXPECT_EQ(TakeTrace(), (Trace{{0x2920200C, 3}, {0x2920200C, 7}}));
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(summer->SetScaling(3), -1);
  EXPECT_EQ(summer->SetScaling(256), -1);
  EXPECT_NE(log.Take().find("TDM_SUMMER_DEF::SetScaling err 0x"), std::string::npos);
  EXPECT_TRUE(TakeTrace().empty());
}

// Two routes of four generators into a summer each (the audio function
// generator and the modulation chain) share the FPGA's four generators: a
// generator that claims when it sounds holds a block only once it sounds, so
// both routes run as long as no more than four of their generators sound.
class SharedGenerators : public HwTest {
 protected:
  struct Owner {
    TDM_ROUTE route;
    TDM_SUMMER_DEF* summer = nullptr;
    TDM_FGEN_DEF* gens[4] = {};
    void Build() {
      summer = route.ManageSet<TDM_SUMMER_DEF>();
      for (TDM_FGEN_DEF*& g : gens) {
        g = route.ManageSet<TDM_FGEN_DEF>();
        g->SetClaimWhenSounding(true);
        route.Connect(g, summer);
      }
    }
    uint32_t SlotOf(int i) { return gens[i]->Resource() ? gens[i]->Resource()->Slot : 0; }
  };
  // The summer's Enable1 register (slots 0..15).
  uint32_t Enable1(const Owner& o) { return sim->LastWritten(o.summer->Resource()->Registers[0]); }
  void SetUp() override {
    HwTest::SetUp();
    audio.Build();
    modulation.Build();
  }
  void TearDown() override {
    audio.route.Disable();
    modulation.route.Disable();
    HwTest::TearDown();
  }
  Owner audio, modulation;
};

TEST_F(SharedGenerators, ASilentGeneratorHoldsNoBlockUntilItSounds) {
  {
    LogCapture log(LOG_TRACE | LOG_ERROR);
    // The modulation chain on with its generators silent (gain 0): the summer
    // sums nothing, no generator is held.
    modulation.route.Enable();
    ASSERT_NE(modulation.summer->Resource(), nullptr);
    for (TDM_FGEN_DEF* g : modulation.gens) EXPECT_EQ(g->Resource(), nullptr);
    EXPECT_EQ(Enable1(modulation), 0u);
    // The audio generator: 1 sounds, 2 at a gain word of 0, 3 and 4 muted.
    audio.gens[0]->SetGain(1.0f);
    audio.gens[1]->SetGain(1e-7f);
    audio.gens[2]->SetMute(1);
    audio.gens[3]->SetMute(1);
    audio.route.Enable();
    EXPECT_EQ(audio.SlotOf(0), 4u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(audio.gens[i]->Resource(), nullptr) << i;
    EXPECT_EQ(Enable1(audio), 1u << 4);
    // A modulation tone that starts to sound takes the next block at once and
    // joins its summer beside the raw slot already summed there.
    modulation.summer->SetRawSlot(11);
    modulation.summer->enable_raw_slot();
    modulation.gens[2]->SetGain(0.5f);
    EXPECT_EQ(modulation.route.ClaimSounding(modulation.gens[2]), 0);
    EXPECT_EQ(modulation.SlotOf(2), 5u);
    EXPECT_EQ(Enable1(modulation), (1u << 11) | (1u << 5));
    EXPECT_EQ(sim->LastWritten(0x29203084), 16384u) << "its gain is written to its block";
    // Unmuting an audio generator with no gain yet changes nothing; its gain does.
    audio.gens[2]->SetMute(0);
    EXPECT_EQ(audio.route.ClaimSounding(audio.gens[2]), 0);
    EXPECT_EQ(audio.gens[2]->Resource(), nullptr);
    audio.gens[2]->SetGain(0.25f);
    EXPECT_EQ(audio.route.ClaimSounding(audio.gens[2]), 0);
    EXPECT_EQ(audio.SlotOf(2), 6u);
    EXPECT_EQ(Enable1(audio), (1u << 4) | (1u << 6));
    // A node of another route, or one that holds its block already, is left alone.
    EXPECT_EQ(audio.route.ClaimSounding(modulation.gens[0]), 0);
    EXPECT_EQ(audio.route.ClaimSounding(audio.gens[0]), 0);
    EXPECT_EQ(modulation.gens[0]->Resource(), nullptr);
    EXPECT_EQ(log.Take(), "") << "no route is short of a block";
  }
  // A fourth and a fifth sounding generator: the fifth finds none and says so.
  modulation.gens[0]->SetGain(0.5f);
  EXPECT_EQ(modulation.route.ClaimSounding(modulation.gens[0]), 0);
  modulation.gens[1]->SetGain(0.5f);
  {
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(modulation.route.ClaimSounding(modulation.gens[1]), -1);
    EXPECT_NE(log.Take().find("GetAvailableResource err"), std::string::npos);
  }
  // Disabled and enabled again, a route claims the generators that sound then.
  audio.route.Disable();
  modulation.route.ClaimSounding(modulation.gens[1]);
  EXPECT_EQ(modulation.SlotOf(1), 4u) << "the block the audio generator gave back";
  LogCapture log(LOG_ERROR);
  audio.route.Enable();
  EXPECT_EQ(audio.SlotOf(0), 6u);
  EXPECT_EQ(audio.gens[2]->Resource(), nullptr) << "no block left for it";
  EXPECT_NE(log.Take().find("missing hw err"), std::string::npos);
}


}  // namespace
