// The modulation chain and its service: tone levels by board revision, tone
// frequency limits, DCS levels and filter, microphone gain, switching the
// chain on and off (what the local services are told), the per-type
// settings, the peer's messages and the ":upconverter:" commands.
#include <cmath>
#include <cstring>

#include "digital/mod/c4fsk_mod_interface.h"
#include "hardware/filter_defs.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "platform/sim/sim_fpga_block_state.h"
#include "rec_fixture.h"
#include "rf/gen_hooks.h"
#include "rf/mod_interp.h"
#include "rf/upconverter.h"
#include "setup/normalize_neighbours.h"
#include "signaling/dtmf_encode.h"

namespace rectest {
namespace {

// What the chain tells the local services: generator, audio, AF counter, DCS encoder.
class ChainRecorder : public bustest::LocalRecorder {
 public:
  ChainRecorder() : LocalRecorder({0x400, 0x2000, 0x20000, 0x1000000}, 0x2FFF13) {}
  // Unsubscribes before the object's type changes under a delivery in progress.
  ~ChainRecorder() override { Detach(); }
};

// Fixture shared by every test below. Each test gets board revision 2, a fresh chain recorder and
// MOD_INTERP service, and the running upconverter taken from g_Upconverter; tests then work on u
// directly.
class Upconverter : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    // If the base setup failed fatally, stop here so nothing below touches the simulated FPGA or
    // the global upconverter.
    if (HasFatalFailure()) return;
    // Revision 2 is the starting point for every test; tone levels depend on it, so a test that
    // changes it sets it back before relying on revision 2 values.
    SetRevision(2);
    chain = std::make_unique<ChainRecorder>();
    modService = std::make_unique<MOD_INTERP>();
    // If no upconverter is published, the ASSERT ends SetUp with a fatal failure and gtest skips
    // the test body.
    u = g_Upconverter.load();
    ASSERT_NE(u, nullptr);
  }
  void TearDown() override {
    // Released in the reverse order of creation (service before recorder) and ahead of the base
    // TearDown.
    modService.reset();
    chain.reset();
    RecTest::TearDown();
  }

  void SetRevision(uint32_t rev, uint32_t micSelect = 0) {
    // Revision goes in bits 28 and up, the microphone select in the four bits below. For example,
    // rev 2 with select 2 presets 0x20000000 | 0x02000000 = 0x22000000.
    fpga->Preset(fpga_reg::kControl, (rev << 28) | (micSelect << 24));
  }
  double UpRci(const std::string& command, std::initializer_list<double> args = {}) {
    // Runs one command from the upconverter's table; queries such as ":upconverter:type?" return
    // their answer as the number.
    return RunRci(g_UpconverterRciTable, command, args);
  }
  // Sends a message of the service's block from the peer and returns once the
  // service has handled it and the ones before (the spare word is the mark).
  void ModFromPeer(uint32_t code, std::vector<uint32_t> words) {
    ASSERT_TRUE(sim_->Send(code, words));
    // The mark counts up from 0xA000 on each call, so every wait looks for a value no earlier
    // message could have left in the spare word. An ASSERT failure here only leaves this helper;
    // the calling test carries on.
    const uint32_t mark = 0xA000 + marks_++;
    ASSERT_TRUE(sim_->Send(0x4000A, {mark}));
    ASSERT_TRUE(Eventually([&] { return u->SpareWord() == mark; }));
  }
  TDM_RESOURCES_DEF* BlockOf(uint32_t word) {
    // out starts null, so a lookup that fails without setting it yields nullptr, and the EXPECT
    // records the nonzero status.
    TDM_RESOURCES_DEF* out = nullptr;
    EXPECT_EQ(TdmSourceFromWord(word, "test", &out), 0);
    return out;
  }

  // What the chain sent, without the DCS generator's own reports of its block.
  std::vector<Call> ChainCalls() {
    std::vector<Call> out;
    for (const Call& c : chain->Take())
      if (c.code != 0x1000009) out.push_back(c);
    return out;
  }

  std::unique_ptr<ChainRecorder> chain;
  std::unique_ptr<MOD_INTERP> modService;
  UPCONVERTER* u = nullptr;

 private:
  // A new fixture object is built for every test, so the marks restart at 0xA000 in each one.
  uint32_t marks_ = 0;
};

// Depth and deviation to tone level, by MF I/O board revision, checked in the
// tone generator's gain word.
TEST_F(Upconverter, ToneLevelsFollowTheBoardRevision) {
  // One row per check: board revision, AM or FM, generator number, requested depth or deviation,
  // and the level the upconverter should store for it.
  struct Case {
    uint32_t rev;
    bool am;
    int which;
    float value;
    float level;
  } cases[] = {
      {2, true, 3, 50.0f, 0.4944355f},  {0, true, 3, 50.0f, 0.4908425f}, {1, true, 3, 50.0f, 0.4908425f},
      {2, true, 2, 39.0f, 0.38555f},    {0, true, 2, 39.0f, 0.3829300f}, {2, true, 1, 100.0f, 0.98f},
      {0, true, 1, 100.0f, 0.98f},      {2, false, 1, 10.0f, 0.10159501f}, {0, false, 1, 10.0f, 0.0990689f},
      {0, false, 4, 2.0f, 0.0198493f},  {0, false, 4, 20.0f, 0.1958406f}, {0, false, 4, 50.0f, 0.4963188f},
      {3, false, 9, 5.0f, 0.0508546f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rev " << c.rev << (c.am ? " AM " : " FM ") << c.value);
    SetRevision(c.rev);
    const int result = c.am ? u->SetFgenAmMod(c.which, c.value) : u->SetFgenFmMod(c.which, c.value);
    EXPECT_EQ(result, 0);
    const float stored = c.am ? u->AmLevel(c.which) : u->FmLevel(c.which);
    EXPECT_NEAR(stored, c.level, 2e-7);
    // The gain word is the level scaled by 32768 and rounded. For example, 0.4944355 * 32768 =
    // 16201.66, and adding 0.5 before truncation gives 16202, the word checked after the loop.
    EXPECT_EQ(u->Tone(c.which)->GainWord(), static_cast<uint16_t>(c.level * 32768.0f + 0.5f));
  }
  // The word of the AM example, and the other tones untouched by generator 3's setting.
  SetRevision(2);
  u->SetFgenAmMod(3, 50.0f);
  EXPECT_EQ(u->Tone(3)->GainWord(), 16202);
  // Generator 9 resolves to the same object as generator 1, which is why the revision 3 row for
  // generator 9 reads back through Tone(9) and FmLevel(9).
  EXPECT_EQ(u->Tone(9), u->Tone(1));
}

TEST_F(Upconverter, ToneFrequencyAndStateAreLimitedAndRecordedPerType) {
  EXPECT_EQ(u->GetType(), 1u);  // the DUC starts in FM
  u->SetType(0);
  // In AM the request is held to 24000 Hz in the record, yet the block's word is built from 20000
  // Hz: 20000 * 10.48576 = 209715.2, which rounds to 209715. The block's own limit is what makes
  // the call return -1.
  EXPECT_EQ(u->SetFgenFreq(1, 30000.0f), -1);
  EXPECT_EQ(u->Record(0).toneHz[0], 24000.0f);
  EXPECT_EQ(u->Tone(1)->FreqWord(), static_cast<uint32_t>(20000 * 10.48576 + 0.5));
  EXPECT_EQ(u->SetFgenFreq(2, -5.0f), 0);  // limited to 0 here, so the block takes it
  EXPECT_EQ(u->Record(0).toneHz[1], 0.0f);
  EXPECT_EQ(u->SetFgenState(2, 1), 0);
  EXPECT_EQ(u->Record(0).toneState[1], 1);

  // Type 1 writes only its own record; record 0 keeps 0 for tone 4.
  u->SetType(1);
  EXPECT_EQ(u->GetType(), 1u);
  EXPECT_EQ(u->SetFgenFreq(4, 1000.0f), 0);
  EXPECT_EQ(u->Record(1).toneHz[3], 1000.0f);
  EXPECT_EQ(u->Record(0).toneHz[3], 0.0f);

  // Type 3 records nowhere; type 2 inhibits and keeps the type.
  u->SetType(3);
  u->SetFgenFreq(4, 1500.0f);
  EXPECT_EQ(u->Record(1).toneHz[3], 1000.0f);
  EXPECT_EQ(u->Record(0).toneHz[3], 0.0f);
  // Type 2 is not stored as a type: it sets the modulation inhibit and leaves type 3 in place.
  u->SetType(2);
  EXPECT_EQ(u->GetType(), 3u);
  EXPECT_EQ(u->GetModInhibit(), 1);

  // Gains are held to 0.0001..2.0.
  u->SetFgenLevel(1, 5.0f);
  // The 5.0 request is held to 2.0. 2.0 * 32768 = 65536 does not fit in 16 bits, so the word
  // saturates at 0xFFFF.
  EXPECT_EQ(u->Tone(1)->GainWord(), 0xFFFF);
  u->SetFgenLevel(1, 0.0f);
  // Zero is raised to 0.0001: 0.0001 * 32768 = 3.28, and adding 0.5 then truncating gives 3.
  EXPECT_EQ(u->Tone(1)->GainWord(), static_cast<uint16_t>(0.0001f * 32768.0f + 0.5f));
}

TEST_F(Upconverter, DcsLevelsAndFilter) {
  // Rows run in sequence on the same generator, so each row also shows that the previous row's
  // words are overwritten. The AM rows expect logic0 of 0 even after an FM row had set it.
  struct Case {
    bool fm;
    float percent;
    uint32_t logic1, logic0;
    float stored;
  } cases[] = {
      {true, 50.0f, 0x400000, 0xC00000, 50.0f}, {true, 150.0f, 0x7FFFFF, 0x800001, 100.0f},
      {true, -1.0f, 0, 0, 0.0f},                {false, -5.0f, 0, 0, 0.0f},
      {false, 25.0f, 0x200000, 0, 25.0f},       {false, 101.0f, 0x7FFFFF, 0, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fm ? "FM " : "AM ") << c.percent);
    if (c.fm)
      u->SetDcsFm(c.percent);
    else
      u->SetDcsAm(c.percent);
    EXPECT_EQ(u->DcsGenerator()->Logic1Word(), c.logic1);
    EXPECT_EQ(u->DcsGenerator()->Logic0Word(), c.logic0);
    EXPECT_EQ(c.fm ? u->DcsFmPercent() : u->DcsAmPercent(), c.stored);
  }

  auto defId = [&] {
    const FilterDef* def = u->DcsFilter()->CurrentDefinition();
    // 0xFFFF stands for "no definition", so a missing filter fails the comparison against every id
    // used below.
    return def != nullptr ? def->id : 0xFFFFu;
  };
  EXPECT_EQ(u->AfBw(), 1u);
  EXPECT_EQ(defId(), 1u);
  for (uint32_t id : {0u, 7u, 10u, 19u, 24u}) {
    EXPECT_EQ(u->SetAfBw(id), id);
    EXPECT_EQ(defId(), id);
  }
  LogCapture log;
  // A refused id is not just ignored: the bandwidth and the filter both drop to 0, and the call
  // returns 0 with an error line in the log.
  EXPECT_EQ(u->SetAfBw(8), 0u);
  EXPECT_EQ(u->AfBw(), 0u);
  EXPECT_EQ(defId(), 0u);
  EXPECT_NE(log.Take().find("UPCONVERTER::SetAfBw err 8\n"), std::string::npos);
}

TEST_F(Upconverter, MicrophoneGainFromTheScaleTables) {
  SetRevision(2, 0);
  u->SetMicAm(200.0f);  // 4.547 from the table, held at 1.99
  EXPECT_EQ(u->Mic()->GainWord(), static_cast<uint16_t>(1.99f * 32768.0f + 0.5f));
  // Select 2 switches to the FM table. The expected gain is 10 * 0.023417506 - 0.002269298 =
  // 0.2319058.
  SetRevision(2, 2);
  EXPECT_EQ(u->GetMicSelect(), 2u);
  u->SetMicFm(10.0f);
  EXPECT_NEAR(u->Mic()->Gain(), 10.0f * 0.023417506f - 0.002269298f, 1e-6);
  u->SetMicAm(-10.0f);  // no lower limit of its own: the input's SetGain takes the smallest word
  EXPECT_EQ(u->Mic()->GainWord(), 1);

  // The debug tables take indexes 0..3 only.
  LogCapture log;
  // Both out-of-range indexes return -1; only the text for index 4 is checked.
  EXPECT_EQ(u->SetMicScale(up::MicScale::AmSlope, 4, 1.0f), -1);
  EXPECT_EQ(u->SetMicScale(up::MicScale::FmOffset, -1, 1.0f), -1);
  EXPECT_NE(log.Take().find("index 4 refused"), std::string::npos);
  // Slope 0.01 and offset 0 at index 2, the current microphone select, make SetMicAm(100) give 100
  // * 0.01 + 0 = 1.0. The refused row for index 7 leaves index 2 at 0.01.
  UpRci(":upconverter:debug:micamscalem", {2, 0.01});
  UpRci(":upconverter:debug:micamscaleb", {2, 0.0});
  UpRci(":upconverter:debug:micamscalem", {7, 5.0});  // refused
  EXPECT_FLOAT_EQ(u->MicScaleValue(up::MicScale::AmSlope, 2), 0.01f);
  u->SetMicAm(100.0f);
  EXPECT_NEAR(u->Mic()->Gain(), 1.0f, 1e-4);
}

TEST_F(Upconverter, SwitchingOnAnnouncesTheSummerAndOffWithdrawsIt) {
  // Drains what arrived before the switch, so only the Enable traffic is compared.
  chain->Take();
  u->Enable(1);
  EXPECT_EQ(u->Enabled(), 1);
  std::vector<Call> on = ChainCalls();
  ASSERT_EQ(on.size(), 4u);
  // The first call carries two zero words. The next three each name the summer block, with 2 in
  // the second word.
  EXPECT_EQ(on[0], C(0x200D, {0, 0}));
  const uint32_t codes[] = {0x421, 0x433, 0x2000E};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(on[1 + i].code, codes[i]);
    ASSERT_GE(on[1 + i].words.size(), 2u);
    EXPECT_EQ(BlockOf(on[1 + i].words[0]), static_cast<TDM_RESOURCES_DEF*>(u->Summer()));
    EXPECT_EQ(on[1 + i].words[1], 2u);
  }
  EXPECT_TRUE(u->Summer()->IsRawSlotValid());
  // Switching on again, and two tones while on, do nothing.
  u->Enable(1);
  u->EnableTwoTones();
  EXPECT_TRUE(ChainCalls().empty());
  EXPECT_TRUE(u->TwoTonesAttached());

  u->Enable(0);
  EXPECT_EQ(u->Enabled(), 0);
  // Switching off repeats the same three codes with 0 in place of the summer's block word.
  const std::vector<Call> off = {C(0x421, {0, 2}), C(0x433, {0, 2}), C(0x2000E, {0, 2})};
  EXPECT_EQ(ChainCalls(), off);
}

TEST_F(Upconverter, TwoTonesLeaveOutGenerators3And4UntilSwitchedOff) {
  // A tone generator holds a block only once it sounds (the blocks are shared
  // with the audio function generator); all four sound here.
  u->Enable(1);
  // No levels are set yet, so even with the chain on no generator holds a block.
  for (int which = 1; which <= 4; ++which) EXPECT_FALSE(u->Tone(which)->HoldsBlock()) << which;
  u->Enable(0);
  // The levels are set while the chain is off, so all four generators sound once it is switched
  // on.
  for (int which = 1; which <= 4; ++which) u->SetFgenLevel(which, 0.5f);
  // EnableTwoTones also switches the chain on, detaching generators 3 and 4 for this run only.
  u->EnableTwoTones();
  EXPECT_EQ(u->Enabled(), 1);
  EXPECT_FALSE(u->TwoTonesAttached());
  // Tones 1 and 2 are summed, 3 and 4 hold no block.
  EXPECT_TRUE(u->Tone(1)->HoldsBlock());
  EXPECT_FALSE(u->Tone(3)->HoldsBlock());
  EXPECT_FALSE(u->Tone(4)->HoldsBlock());
  u->Enable(0);
  // Switching off re-attaches them, so the next plain Enable gives generators 3 and 4 blocks
  // again.
  EXPECT_TRUE(u->TwoTonesAttached());
  u->Enable(1);
  EXPECT_TRUE(u->Tone(3)->HoldsBlock());
  EXPECT_TRUE(u->Tone(4)->HoldsBlock());
  u->Enable(0);
}

TEST_F(Upconverter, SwitchingOnTurnsTheDigitalModulationOffWithItsPause) {
  // The digital modulation interface exists only for this test; its IF and level are read back
  // below.
  C4FSK_MOD_INTERFACE digital;
  ClearWaits();
  u->Enable(1);
  // Waits() lists the delays requested since ClearWaits; the pause taken while turning the digital
  // modulation off must be exactly 1000000.
  const std::vector<uint64_t> waits = Waits();
  EXPECT_NE(std::find(waits.begin(), waits.end(), 1000000u), waits.end());
  // The generator's IF and level hand-offs reach both.
  gen::PassIfFreq(9.25);
  EXPECT_DOUBLE_EQ(u->GetIfFreq(), 9.25);
  EXPECT_FLOAT_EQ(digital.GetIfFreq(), 9.25f);
  gen::PassIfFreq(20.0);
  // For a requested 20.0 the digital interface holds 12.0; the upconverter is not checked at that
  // value.
  EXPECT_FLOAT_EQ(digital.GetIfFreq(), 12.0f);
  gen::PassIfLevel(-1.0f);
  // The same -1.0 hand-off reads -12.2 in FM and -6.2 in AM: the two modes differ by 6 dB.
  EXPECT_NEAR(u->GetOutputLevel(), -12.2f, 0.01f);  // FM: the word carries 6 dB less
  u->SetType(0);
  EXPECT_NEAR(u->GetOutputLevel(), -6.2f, 0.01f);
  EXPECT_NEAR(digital.GetIfLevel(), -12.2f, 0.01f);  // its own DUC: the same trim
  u->Enable(0);
}

TEST_F(Upconverter, PerTypeSettingsOutsideAmAndFm) {
  u->SetType(3);
  LogCapture log;
  // Peer traffic from this position on is all that PeerCalls examines below.
  const size_t from = PeerMark();
  u->SetExtAudStateNotify(1);
  u->SetMicState(1);
  u->SetDcsState(1);
  const std::string text = log.Take();
  EXPECT_NE(text.find("UPCONVERTER::SetExtAudState modtype err 1 3\n"), std::string::npos);
  EXPECT_NE(text.find("UPCONVERTER::SetMicState modtype err 1 3\n"), std::string::npos);
  EXPECT_NE(text.find("UPCONVERTER::SetDcsState modtype err 1 3\n"), std::string::npos);
  // Type 3 still echoes the external audio state to the peer once, with the requested 1, though
  // neither record takes it.
  EXPECT_EQ(PeerCalls(up::MOD_EXT_AUD_STATE_ECHO, from), std::vector<Call>{C(up::MOD_EXT_AUD_STATE_ECHO, {1})});
  for (uint32_t t : {0u, 1u}) {
    EXPECT_EQ(u->Record(t).extAudState, 0);
    EXPECT_EQ(u->Record(t).micState, 0);
  }
  // The microphone and DCS generator states are applied all the same.
  EXPECT_EQ(u->DcsGenerator()->GetState(), 1u);

  // In FM the external audio enters the summer as slot 11 while the chain is on.
  u->SetType(1);
  u->Enable(1);
  u->SetExtAudState(1);
  EXPECT_EQ(u->Record(1).extAudState, 1);
  platform::SimFpgaBlockState s = platform::QuerySimFpgaBlockState(*fpga);
  // Summer blocks are indexed from slot 35. The ASSERT stops a lower slot from indexing before the
  // array.
  const int summer = static_cast<int>(u->Summer()->Resource()->Slot) - 35;
  ASSERT_GE(summer, 0);
  // >> binds tighter than &, so this tests bit 11 of the summer's slot mask.
  EXPECT_TRUE(s.summer[summer].slotMask >> 11 & 1u);
  u->SetExtAudState(0);
  s = platform::QuerySimFpgaBlockState(*fpga);
  EXPECT_FALSE(s.summer[summer].slotMask >> 11 & 1u);
  u->Enable(0);
}

TEST_F(Upconverter, SdeSwitchesTheInterpolator) {
  u->Enable(1);  // the interpolator's registers read back while the DUC is held
  EXPECT_EQ(u->GetCicNoStages(), 2u);
  // Defaults with SDE off are 2 stages, rate 1600 and output select 18. SDE on gives 500 and 16
  // and sets bit 10 of the modulation control shadow; SDE off restores the defaults.
  EXPECT_EQ(u->GetCicInterpRate(), 1600u);
  EXPECT_EQ(u->GetCicOutputSelect(), 18u);
  u->SetSdeState(1);
  EXPECT_EQ(u->GetCicInterpRate(), 500u);
  EXPECT_EQ(u->GetCicOutputSelect(), 16u);
  EXPECT_NE(u->Duc()->Shadow(TDM_DUC_DEF::ModControl) & (1u << 10), 0u);
  u->SetSdeState(0);
  EXPECT_EQ(u->GetCicInterpRate(), 1600u);
  EXPECT_EQ(u->GetCicOutputSelect(), 18u);
  u->Enable(0);
}

// The FPGA system version answers the queued values, then the standard system.
class VersionBlock : public DetectorBlock {
 public:
  // Only the system version register is answered by this block; every other address is left to the
  // simulated FPGA.
  bool Covers(uint32_t a) const override { return a == fpga_reg::kSystemVersion; }
};

TEST_F(Upconverter, PeerMessagesApplyWithoutEcho) {
  auto block = std::make_unique<VersionBlock>();
  VersionBlock* version = block.get();
  // 0xA0 is answered once the queue is empty. The register's preset is cleared before the block is
  // added.
  version->SetSteady(0xA0);
  fpga->ClearPreset(fpga_reg::kSystemVersion);
  fpga->AddBlock(std::move(block));
  const size_t from = PeerMark();
  ModFromPeer(0x40002, {1});
  EXPECT_EQ(u->GetType(), 1u);
  ModFromPeer(0x40010, {1, Bits(10.0f)});
  EXPECT_NEAR(u->FmLevel(1), 0.10159501f, 2e-7);
  ModFromPeer(0x40012, {2, Bits(30000.0f)});
  EXPECT_EQ(u->Record(1).toneHz[1], 24000.0f);
  ModFromPeer(0x4000B, {Bits(50.0f)});
  EXPECT_EQ(u->DcsGenerator()->Logic1Word(), 0x400000u);
  ModFromPeer(0x40030, {1});
  ModFromPeer(0x40032, {8});
  // Peer group 1 with peer type 8 reads back as protocol type 10, the same pair as the last row of
  // the command table in the next test.
  EXPECT_EQ(u->ModGroup(), 1);
  EXPECT_EQ(UpRci(":upconverter:mod:type?"), 10.0);
  ModFromPeer(0x40004, {Bits(9.5f)});
  EXPECT_DOUBLE_EQ(u->GetIfFreq(), 9.5);
  {
    LogCapture log;
    // 0x40003 is sent to the peer by ":upconverter:type", but arriving from the peer it is an
    // unknown command.
    ModFromPeer(0x40003, {1});
    ModFromPeer(0x40011, {});  // too short: reported, nothing done
    const std::string text = log.Take();
    EXPECT_NE(text.find("MOD_INTERP::CmdTask err: no such command 40003 \n"), std::string::npos);
    EXPECT_NE(text.find("MOD_INTERP::CmdTask 40011 needs 2 payload words"), std::string::npos);
  }
  // Applied peer messages are not echoed back: no type or FM level echo appears.
  EXPECT_TRUE(PeerCalls(0x40002, from).empty());
  EXPECT_TRUE(PeerCalls(up::MOD_FGEN_FM_ECHO, from).empty());

  // 0x40035 answers.
  ModFromPeer(0x40035, {1});
  // The answer is two 0x40013 messages, one per generator, then 0x40035 {1}. Concatenating by code
  // checks order within each code but not across the two codes.
  const std::vector<Call> answer = {C(0x40013, {1, 1, 0}), C(0x40013, {2, 1, 0}), C(0x40035, {1})};
  std::vector<Call> got = PeerCalls(0x40013, from);
  for (const Call& c : PeerCalls(0x40035, from)) got.push_back(c);
  EXPECT_EQ(got, answer);

  // Another FPGA system: every message is released unprocessed.
  const int before = version->Reads();
  // The two queued 0xA1 values answer the reads for 0x40002 and 0x40035, so both are released
  // unprocessed. After that the steady 0xA0 returns, which lets the mark message through so
  // ModFromPeer can return.
  version->Push({0xA1, 0xA1});
  ASSERT_TRUE(sim_->Send(0x40002, {0}));
  ASSERT_TRUE(sim_->Send(0x40035, {1}));
  ModFromPeer(0x4001C, {0});
  EXPECT_GE(version->Reads(), before + 3);
  // The type stays 1 and no second 0x40035 answer appears, so neither released message was
  // applied.
  EXPECT_EQ(u->GetType(), 1u);
  EXPECT_EQ(PeerCalls(0x40035, from).size(), 1u);
}

TEST_F(Upconverter, CommandsNotifyThePeer) {
  size_t from = PeerMark();
  UpRci(":upconverter:mod:group", {1, 3});
  // In group 1 the command's protocol type 3 becomes peer type 1. The query answers the protocol
  // value, and each change is sent to the peer once.
  EXPECT_EQ(u->ModType(), 1);
  EXPECT_EQ(UpRci(":upconverter:mod:type?"), 3.0);
  EXPECT_EQ(UpRci(":upconverter:mod:group?"), 1.0);
  EXPECT_EQ(PeerCalls(0x40031, from), std::vector<Call>{C(0x40031, {1})});
  EXPECT_EQ(PeerCalls(0x40033, from), std::vector<Call>{C(0x40033, {1})});
  struct Pair {
    int32_t protocol, peer;
  } pairs[] = {{0, 0}, {1, 4}, {2, 2}, {3, 1}, {4, 3}, {5, 5}, {10, 8}};
  for (const Pair& p : pairs) {
    UpRci(":upconverter:mod:group", {1, static_cast<double>(p.protocol)});
    EXPECT_EQ(u->ModType(), p.peer) << p.protocol;
    EXPECT_EQ(UpRci(":upconverter:mod:type?"), p.protocol);
  }
  // In group 0 the type is kept as given, without the table's mapping.
  UpRci(":upconverter:mod:group", {0, 3});
  EXPECT_EQ(u->ModType(), 3);
  EXPECT_EQ(UpRci(":upconverter:mod:type?"), 3.0);

  from = PeerMark();
  UpRci(":upconverter:afgenmod:units", {3});
  // 3 and -1 are refused without a message; only 2 reaches the peer.
  UpRci(":upconverter:afgenmod:units", {-1});
  UpRci(":upconverter:afgenmod:units", {2});
  EXPECT_EQ(PeerCalls(0x40036, from), std::vector<Call>{C(0x40036, {2})});

  from = PeerMark();
  UpRci(":upconverter:type", {1});
  UpRci(":upconverter:fgen2:freq", {1000.5});
  UpRci(":upconverter:fgen1:am", {30});
  UpRci(":upconverter:dcs:fm", {120});
  UpRci(":upconverter:mic:fm", {4});
  UpRci(":upconverter:ext_aud_in:gain", {0.75});
  EXPECT_EQ(PeerCalls(0x40003, from), std::vector<Call>{C(0x40003, {1})});
  // Generator messages carry the generator number, the type (1 here) and the float's bits. The DCS
  // FM request of 120 goes out as 100, the held value.
  EXPECT_EQ(PeerCalls(0x40014, from), (std::vector<Call>{{0x40014, {2, 1, Bits(1000.5f)}}}));
  EXPECT_EQ(PeerCalls(0x40015, from), (std::vector<Call>{{0x40015, {1, 1, Bits(30.0f)}}}));
  EXPECT_EQ(PeerCalls(0x4000D, from), (std::vector<Call>{{0x4000D, {Bits(100.0f)}}}));
  EXPECT_EQ(PeerCalls(0x4001F, from), (std::vector<Call>{{0x4001F, {1, Bits(4.0f)}}}));
  EXPECT_EQ(PeerCalls(0x4001B, from), (std::vector<Call>{{0x4001B, {Bits(0.75f)}}}));
  EXPECT_FLOAT_EQ(u->ExtAudGain(), 0.75f);
  EXPECT_EQ(UpRci(":upconverter:type?"), 1.0);
  UpRci(":upconverter:carrier_state", {0});
  EXPECT_EQ(UpRci(":upconverter:carrier_state?"), 0.0);
  UpRci(":upconverter:carrier_state", {1});
  EXPECT_EQ(UpRci(":upconverter:carrier_state?"), 1.0);

  // The coefficient query answers text.
  lua_newtable(L);
  lua_pushnumber(L, 3);
  lua_rawseti(L, -2, 1);
  lua_setglobal(L, "RciArgs");
  for (const RciTableEntry* e = g_UpconverterRciTable; e->command != nullptr; ++e) {
    if (std::string(e->command) != ":upconverter:debug:cic:filtercoeff?") continue;
    ASSERT_EQ(e->handler(L), 1);
    const std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    char want[16];
    std::snprintf(want, sizeof want, "0x%08x", u->GetCicFilterCoeff(3));
    EXPECT_EQ(text, want);
    EXPECT_EQ(text.size(), 10u);
  }
}

TEST_F(Upconverter, DtmfLevelsReachTonesThreeAndFourWhileTheEncoderIsActive) {
  // Without an encoder the command only prints; the encoder built next receives the levels.
  UpRci(":upconverter:dtmf:am:low", {50});  // no encoder: a print only
  DTMFENCODE encoder;
  UpRci(":upconverter:dtmf:am:low", {50});
  UpRci(":upconverter:dtmf:fm:high", {150});
  EXPECT_EQ(encoder.AmLowLevel(), 50.0f);
  // Levels are held to 100 in the encoder, as the 150 request shows.
  EXPECT_EQ(encoder.FmHighLevel(), 100.0f);
  // While the encoder is not running, a stored level leaves tone 3 alone.
  EXPECT_EQ(u->AmLevel(3), 0.0f);
  encoder.SetStateQuiet(2);  // running, tone thread left asleep
  u->SetType(0);  // AM
  UpRci(":upconverter:dtmf:am:low", {50});
  UpRci(":upconverter:dtmf:fm:high", {10});  // AM modulation: stored only
  // With the encoder running, the low tone drives generator 3 and the high tone generator 4. These
  // are the same levels as revision 2 AM 50 and FM 10 in the first test. An FM level sent while
  // the type is AM is stored without reaching the tone.
  EXPECT_NEAR(u->AmLevel(3), 0.4944355f, 2e-7);
  EXPECT_EQ(u->FmLevel(4), 0.0f);
  u->SetType(1);
  UpRci(":upconverter:dtmf:fm:high", {10});
  EXPECT_NEAR(u->FmLevel(4), 0.10159501f, 2e-7);
  u->SetType(0);
}

TEST_F(Upconverter, NormalisationAndDcsEncoderReachTheWorker) {
  nml::UpSetType(1);
  EXPECT_EQ(u->GetType(), 1u);
  nml::UpSetCarrierState(1);
  EXPECT_EQ(u->GetCarrierState(), 1);
  nml::UpEnable(1);
  EXPECT_EQ(u->Enabled(), 1);
  nml::UpEnable(0);
  // Drains the normalisation traffic so that only ConfigDcs's message is counted.
  chain->Take();
  u->ConfigDcs();
  const std::vector<Call> dcs = chain->TakeOf(0x1000008);
  ASSERT_EQ(dcs.size(), 1u);
  // ConfigDcs sends one 0x1000008 message, whose first word names the DCS generator block.
  EXPECT_EQ(BlockOf(dcs[0].words.at(0)), static_cast<TDM_RESOURCES_DEF*>(u->DcsGenerator()));
}

TEST(UpconverterTable, RowsInOrder) {
  const char* expected[] = {
      ":upconverter:type", ":upconverter:type?", ":upconverter:mod_inhibit", ":upconverter:mod_inhibit?",
      ":upconverter:carrier_state", ":upconverter:carrier_state?", ":upconverter:route:enable",
      ":upconverter:mod:group", ":upconverter:mod:group?", ":upconverter:mod:type?", ":upconverter:sde:state",
      ":upconverter:sde:am", ":upconverter:sde:fm", ":upconverter:sde:gain", ":upconverter:fgen1:freq",
      ":upconverter:fgen1:state", ":upconverter:fgen1:gain", ":upconverter:fgen1:am", ":upconverter:fgen1:fm",
      ":upconverter:fgen2:freq", ":upconverter:fgen2:state", ":upconverter:fgen2:gain", ":upconverter:fgen2:am",
      ":upconverter:fgen2:fm", ":upconverter:mic:state", ":upconverter:mic:gain", ":upconverter:mic:am",
      ":upconverter:mic:fm", ":upconverter:mic:select?", ":upconverter:ext_aud_in:state",
      ":upconverter:ext_aud_in:gain", ":upconverter:dtmf:am:low", ":upconverter:dtmf:fm:low",
      ":upconverter:dtmf:am:high", ":upconverter:dtmf:fm:high", ":upconverter:dcs:state", ":upconverter:dcs:am",
      ":upconverter:dcs:fm", ":upconverter:debug:report", ":upconverter:debug:filterreset",
      ":upconverter:debug:iffreq", ":upconverter:debug:iffreq?", ":upconverter:debug:iflevel",
      ":upconverter:debug:iflevel?", ":upconverter:debug:dcs:filter", ":upconverter:debug:dcs:filter?",
      ":upconverter:debug:micamscalem", ":upconverter:debug:micamscaleb", ":upconverter:debug:micamscalem20",
      ":upconverter:debug:micamscaleb20", ":upconverter:debug:micfmscalem", ":upconverter:debug:micfmscaleb",
      ":upconverter:debug:cic:stages", ":upconverter:debug:cic:stages?", ":upconverter:debug:cic:rate",
      ":upconverter:debug:cic:rate?", ":upconverter:debug:cic:outsel", ":upconverter:debug:cic:outsel?",
      ":upconverter:debug:cic:filtercoeff", ":upconverter:debug:cic:filtercoeff?", ":upconverter:afgenmod:enable",
      ":upconverter:afgenmod:units",
  };
  size_t n = 0;
  for (const RciTableEntry* e = g_UpconverterRciTable; e->command != nullptr; ++e, ++n) {
    // Stops before reading past the expected names if the table holds more rows than listed.
    ASSERT_LT(n, std::size(expected));
    EXPECT_STREQ(e->command, expected[n]);
    EXPECT_NE(e->handler, nullptr);
  }
  // The table ends at the first row with a null command, and 62 rows come before it.
  EXPECT_EQ(n, 62u);
}

}  // namespace
}  // namespace rectest
