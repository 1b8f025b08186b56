// The analog demodulator control and its service: type loading, switching
// on and off (what the consumers are told), AF bandwidth, IF hand-off and the
// ":demod:" commands.
#include <atomic>
#include <chrono>
#include <thread>

#include "framework/fpga.h"
#include "hardware/filter_defs.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_filter.h"
#include "framework/spool_data.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sim/sim_analog_ddc.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga_block_state.h"
#include "rec_fixture.h"
#include "rf/demod.h"
#include "rf/demod_interp.h"
#include "rf/demod_neighbours.h"
#include "rf/demod_rci.h"

namespace rectest {
namespace {

// Every block a consumer of the demodulator listens on.
class ConsumerRecorder : public bustest::LocalRecorder {
 public:
  // Records what is sent to each listed block. Take returns what has arrived since the previous
  // Take and clears it, so the tests call it once to drop earlier traffic before the step they
  // check.
  ConsumerRecorder() : LocalRecorder({0x400, 0x800, 0x12000, 0x20000, 0x1000000, 0x2000000, 0x8000000}, 0x2FFF12) {}
  // Unsubscribes before the object's type changes under a delivery in progress.
  ~ConsumerRecorder() override { Detach(); }
};

// Keeps the hooks' calls in the order they arrive, guarded by a mutex so appends from different
// threads do not interleave in the vector.
struct ScaleLog {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(s);
  }
};
// The hooks are plain functions and captureless lambdas that cannot carry state, so they log into
// this global; NeighboursGetTheScalesOfTheType clears it before use.
ScaleLog g_scales;
// std::to_string prints six decimals, so a scale of 1090 logs as "devmod 1090.000000", the form
// the expected list is written in.
void DevModScale(float f) { g_scales.Add("devmod " + std::to_string(f)); }
void DigitizerScale(float f) { g_scales.Add("digitizer " + std::to_string(f)); }
// The first entry logs the speaker scale and the second logs the volume, each with its own prefix
// so their order can be checked.
const demod::SpeakerOps kSpeaker = {[](float f) { g_scales.Add("speaker " + std::to_string(f)); },
                                    [](int v) { g_scales.Add("volume " + std::to_string(v)); }};
// A null channel logs a detach and any other channel logs an attach, so one entry covers both
// directions.
const demod::RssiOps kRssi = {[](TDM_DWN_CNVTR_DEF* ch) { g_scales.Add(ch ? "rssi attach" : "rssi detach"); },
                              [](int t) { g_scales.Add("rssi type " + std::to_string(t)); }};

class Demod : public RecTest {
 protected:
  // The master is published in g_ParametricMaster before the service is built, and the service
  // must exist before g_Demod can be read.
  void SetUp() override {
    RecTest::SetUp();
    // If the base setup already failed fatally, the rest is skipped so nothing runs on a fixture
    // that is not ready.
    if (HasFatalFailure()) return;
    master = std::make_unique<PARAMETRIC_MASTER>();
    g_ParametricMaster = master.get();
    consumers = std::make_unique<ConsumerRecorder>();
    demodService = std::make_unique<demod_interp>();
    // The demodulator is taken from the global atomic that the service fills; every test needs it,
    // so a null value stops the test here.
    d = g_Demod.load();
    ASSERT_NE(d, nullptr);
  }
  // Teardown runs in the reverse order of SetUp. The service goes first, then the recorder, and
  // the global is cleared before the master it points to is destroyed.
  void TearDown() override {
    demodService.reset();
    consumers.reset();
    g_ParametricMaster = nullptr;
    master.reset();
    RecTest::TearDown();
  }

  // Runs a command of the demodulator's table with numeric arguments and returns the reply as a
  // number.
  double DemodRci(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_DemodRciTable, command, args);
  }

  // Sends a message of the demodulator's block from the peer and waits until
  // the service has taken it and the ones before (0x80006 is not acted on;
  // the service handles messages in order).
  void DemodFromPeer(uint32_t code, std::vector<uint32_t> words) {
    ASSERT_TRUE(sim_->Send(code, words));
    // The DC power setting, flipped after it, marks the message as handled.
    const int32_t mark = static_cast<int32_t>(++marks_ % 2);
    // The value alternates between calls: the first call sends 1, the second 0, the third 1.
    // Waiting for it therefore cannot succeed on the value left by the previous call.
    ASSERT_TRUE(sim_->Send(cmd::DEMOD_DCPWR, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return d->DcPower() == mark; }));
  }

  // A word index past the payload gives all ones instead of reading out of range, so a short
  // message fails the lookup that follows.
  static uint32_t Id(const Call& c, size_t i) { return i < c.words.size() ? c.words[i] : 0xFFFFFFFFu; }
  // out starts null. A failed conversion is reported by the EXPECT and leaves a value that will
  // not equal a real capture.
  PARAMETRIC_THREAD* CaptureOf(uint32_t word) {
    PARAMETRIC_THREAD* out = nullptr;
    EXPECT_EQ(CaptureFromWord(word, "test", &out), 0);
    return out;
  }
  // Same as CaptureOf, but maps the word back to a TDM block.
  TDM_RESOURCES_DEF* BlockOf(uint32_t word) {
    TDM_RESOURCES_DEF* out = nullptr;
    EXPECT_EQ(TdmSourceFromWord(word, "test", &out), 0);
    return out;
  }
  // 0xFFFF stands for no loaded definition, which keeps it apart from definition 0.
  static uint32_t DefId(TDM_FILTER_DEF* f) {
    const FilterDef* def = f->CurrentDefinition();
    return def != nullptr ? def->id : 0xFFFFu;
  }

  std::unique_ptr<PARAMETRIC_MASTER> master;
  std::unique_ptr<ConsumerRecorder> consumers;
  std::unique_ptr<demod_interp> demodService;
  DEMOD* d = nullptr;

 private:
  // Counts DemodFromPeer calls; its parity chooses the next mark.
  uint32_t marks_ = 0;
};

TEST_F(Demod, OnAndOffTellTheConsumersInOrderByIds) {
  ASSERT_EQ(d->Config216(3), 0);
  // Drops the messages sent by the load so only the switch-on is recorded; ClearWaits does the
  // same for the pauses checked at the end.
  consumers->Take();
  ClearWaits();
  d->SetDemodState(1);
  EXPECT_EQ(d->State(), 1);
  std::vector<Call> on = consumers->Take();
  // Thirteen codes in the order they are sent on switch-on. The switch-off list below names the
  // same thirteen codes in a different order.
  const std::vector<uint32_t> codes = {0x80D,    0x2000025, 0x800002D, 0x1000033, 0x1000052, 0x1000058, 0x1000039,
                                       0x421,    0x433,     0x2000E,   0x200001D, 0x200000D, 0x8000003};
  ASSERT_EQ(on.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(on[i].code, codes[i]) << i;
    // Messages 0 to 5 carry the audio capture's id, message 6 carries the data capture's id, and 7
    // to 12 carry the high-pass filter block followed by the word 1.
    if (i < 6) {
      EXPECT_EQ(CaptureOf(Id(on[i], 0)), d->AudioCapture()) << i;
    } else if (i == 6) {
      EXPECT_EQ(CaptureOf(Id(on[i], 0)), d->DataCapture());
    } else {
      EXPECT_EQ(BlockOf(Id(on[i], 0)), static_cast<TDM_RESOURCES_DEF*>(d->HpFilter())) << i;
      EXPECT_EQ(Id(on[i], 1), 1u) << i;
    }
  }
  ASSERT_NE(d->AudioCapture(), nullptr);
  EXPECT_EQ(d->AudioCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  // The audio capture runs with 2048-word blocks and the data capture with 1860-word blocks.
  EXPECT_EQ(d->AudioCapture()->BlockWords(), 2048u);
  EXPECT_EQ(d->DataCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_EQ(d->DataCapture()->BlockWords(), 1860u);
  // The words are ids, not addresses: they fit a word and name what they should.
  EXPECT_NE(CaptureSourceId(d->AudioCapture()), CaptureSourceId(d->DataCapture()));

  d->SetDemodState(0);
  EXPECT_EQ(d->State(), 0);
  // On switch-off every message carries 0 as its first word. The block messages keep their second
  // word of 1.
  const std::vector<Call> expectedOff = {
      C(0x80D, {0}),         C(0x2000025, {0}),    C(0x800002D, {0}),   C(0x1000033, {0}),
      C(0x1000039, {0}),     C(0x1000052, {0}),    C(0x1000058, {0}),   C(0x433, {0, 1}),
      C(0x421, {0, 1}),      C(0x2000E, {0, 1}),   C(0x200001D, {0, 1}), C(0x200000D, {0, 1}),
      C(0x8000003, {0, 1})};
  EXPECT_EQ(consumers->Take(), expectedOff);
  EXPECT_NE(d->AudioCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_NE(d->DataCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  std::vector<uint64_t> waits = Waits();
  EXPECT_NE(std::find(waits.begin(), waits.end(), 1000000u), waits.end()) << "1 s pause after switching off";
}

TEST_F(Demod, RepeatedStateChangesNothing) {
  ASSERT_EQ(d->Config216(3), 0);
  d->SetDemodState(1);
  consumers->Take();
  // A nonzero value other than 1 counts as on. Since the demodulator is already on, nothing is
  // resent.
  d->SetDemodState(5);
  EXPECT_EQ(d->State(), 1);
  EXPECT_TRUE(consumers->Take().empty());
  d->SetDemodState(0);
  consumers->Take();
  d->SetDemodState(0);
  EXPECT_TRUE(consumers->Take().empty());
}

TEST_F(Demod, BurstTypeHandsOnlyTheAudioCaptureToTheBurstMeter) {
  // With type 28, switching on sends a single message and starts only the audio capture, with
  // 1860-word blocks.
  ASSERT_EQ(d->Config216(28), 0);
  consumers->Take();
  d->SetDemodState(1);
  std::vector<Call> on = consumers->Take();
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].code, 0x12001u);
  EXPECT_EQ(CaptureOf(Id(on[0], 0)), d->AudioCapture());
  EXPECT_EQ(d->AudioCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_EQ(d->AudioCapture()->BlockWords(), 1860u);
  EXPECT_NE(d->DataCapture()->GetState(), PARAMETRIC_THREAD::RUNNING);
  // All three filters hold definition 0 rather than none.
  for (TDM_FILTER_DEF* f : {d->InputFilter(), d->AfFilter(), d->HpFilter()}) EXPECT_EQ(DefId(f), 0u);
  // Off does not withdraw the burst meter's capture.
  d->SetDemodState(0);
  EXPECT_TRUE(consumers->CallsOf(0x12001).empty());
}

TEST_F(Demod, RefusedTypeSwitchesOffAndLoadsNothing) {
  ASSERT_EQ(d->Config216(3), 0);
  d->SetDemodState(1);
  size_t mark = PeerMark();
  LogCapture log(LOG_ERROR);
  // An unknown type returns -2, logs an error, switches the demodulator off and keeps type 3.
  EXPECT_EQ(d->Config216(20), -2);
  EXPECT_NE(log.Take().find("DEMOD::Config216 unknown demod 20\n"), std::string::npos);
  EXPECT_EQ(d->State(), 0);
  EXPECT_EQ(d->DemodType(), 3);
  // Each of these values is refused the same way, and none of them gets a reply from the peer.
  for (int32_t bad : {18, 26, 31, -1}) EXPECT_EQ(d->Config216(bad), -2) << bad;
  EXPECT_TRUE(PeerCalls(cmd::DEMOD_FPGA_REPLY, mark).empty());
  // The notifying variant returns -1 for a refused type and sends no type notice.
  EXPECT_EQ(d->Config216Notify(20), -1);
  EXPECT_TRUE(PeerCalls(cmd::DEMOD_TYPE, mark).empty());
}

TEST_F(Demod, GoodTypeWhileOffStaysOffAndReplies) {
  size_t mark = PeerMark();
  consumers->Take();
  ASSERT_EQ(d->Config216(5), 0);
  ASSERT_EQ(d->Config216(5), 0);  // a reload of the same type replies again
  EXPECT_EQ(d->State(), 0);
  EXPECT_TRUE(consumers->Take().empty());
  // One reply per load, even when the same type is loaded twice.
  EXPECT_EQ(PeerCalls(cmd::DEMOD_FPGA_REPLY, mark).size(), 2u);
  // Loaded into both channels: the read-back finds nothing amiss.
  EXPECT_EQ(d->Check(0), 0);
  EXPECT_EQ(d->Check(1), 0);
  EXPECT_EQ(d->Check(2), 0);
}

TEST_F(Demod, TypeChangeWhileOnReloadsAndSwitchesOnAgain) {
  ASSERT_EQ(d->Config216(3), 0);
  d->SetDemodState(1);
  consumers->Take();
  ASSERT_EQ(d->Config216(12), 0);
  EXPECT_EQ(d->State(), 1);
  std::vector<Call> calls = consumers->Take();
  // Thirteen switch-off messages followed by thirteen switch-on messages, so index 13 is the first
  // message of the new switch-on.
  ASSERT_EQ(calls.size(), 26u) << "off, then on";
  EXPECT_EQ(calls[0], C(0x80D, {0}));
  EXPECT_EQ(calls[13].code, 0x80Du);
  // Type 12 loads definition 25, specifically its gain variant.
  EXPECT_EQ(DefId(d->InputFilter()), 25u);
  EXPECT_EQ(d->InputFilter()->CurrentDefinition(), &FilterDef25Gain());
}

TEST_F(Demod, NeighboursGetTheScalesOfTheType) {
  demod::SetDevModScaleHook(&DevModScale);
  demod::SetDigitizerScaleHook(&DigitizerScale);
  demod::SetSpeakerOps(&kSpeaker);
  demod::SetRssiOps(&kRssi);
  g_scales.calls.clear();
  // Type 9 sets both scales to 1090 and the speaker to 16384. Type 4 sets the scales to 33.32 and
  // the speaker to 11468. Both types set the volume to 5000.
  ASSERT_EQ(d->Config216(9), 0);
  ASSERT_EQ(d->Config216(4), 0);
  demod::SetDevModScaleHook(nullptr);
  demod::SetDigitizerScaleHook(nullptr);
  demod::SetSpeakerOps(nullptr);
  // With only the RSSI hooks left, this third load adds just "rssi type 4".
  ASSERT_EQ(d->Config216(4), 0);  // skipped without them
  demod::SetRssiOps(nullptr);
  const std::vector<std::string> expected = {
      "devmod 1090.000000", "digitizer 1090.000000", "speaker 16384.000000", "volume 5000", "rssi type 9",
      "devmod 33.320000",   "digitizer 33.320000",   "speaker 11468.000000", "volume 5000", "rssi type 4",
      "rssi type 4"};
  EXPECT_EQ(g_scales.calls, expected);
}

TEST_F(Demod, AfBandwidthTable) {
  struct Case {
    int32_t index;
    int32_t stored;
    const FilterDef* af;
    const FilterDef* hp;
  };
  const FilterDef* flat = FindFilterDef(0);
  // The cases run in order, each on top of the previous one. Indices 25, -1 and 11 store 0 and
  // load flat filters on both stages, so a refused index does not keep the earlier setting.
  // Indices 8 and 9 also load high-pass definition 7.
  const Case cases[] = {{25, 0, flat, flat},
                        {8, 8, FindFilterDef(2), FindFilterDef(7)},
                        {-1, 0, flat, flat},
                        {9, 9, FindFilterDef(3), FindFilterDef(7)},
                        {10, 10, FindFilterDef(10), flat},
                        {19, 19, &g_FilterDef19, flat},
                        {29, 29, FindFilterDef(29), flat},
                        {11, 0, flat, flat}};
  for (const Case& c : cases) {
    EXPECT_EQ(d->SetAfBw(c.index), c.stored) << c.index;
    EXPECT_EQ(d->AudioFilter(), c.stored) << c.index;
    EXPECT_EQ(d->AfFilter()->CurrentDefinition(), c.af) << c.index;
    EXPECT_EQ(d->HpFilter()->CurrentDefinition(), c.hp) << c.index;
  }
}

TEST_F(Demod, RestoreLoadsTheRememberedTypeOfAGroup) {
  size_t mark = PeerMark();
  ASSERT_EQ(d->Config216(12), 0);
  // Group 1 restores type 5 and group 0 restores 12. Each restore sends one type notice, in the
  // order the restores were made.
  d->RestoreDemodType(1);
  EXPECT_EQ(d->DemodType(), 5);
  d->RestoreDemodType(0);
  EXPECT_EQ(d->DemodType(), 12);
  EXPECT_EQ(PeerCalls(cmd::DEMOD_TYPE, mark), (std::vector<Call>{C(0x80006, {5, 5}), C(0x80006, {12, 3})}));
}

TEST_F(Demod, IfIsClampedStoredAndCarriedFromTheReceiver) {
  // The IF is clamped to the range 5 to 15 MHz, and the clamped value is both returned and stored:
  // 20 becomes 15 and 1 becomes 5.
  EXPECT_EQ(d->SetIfFreq(20.0), 15.0f);
  EXPECT_EQ(d->IfFreq(), 15.0f);
  EXPECT_EQ(d->SetIfFreq(1.0), 5.0f);
  ASSERT_EQ(d->Config216(3), 0);
  const double ch1Before = platform::QuerySimFpgaBlockState(*fpga).ddc[1].ncoHz;
  // Tuning the receiver to 146.52 MHz hands an IF of 12.98 MHz to the demodulator. That IF appears
  // as an NCO of -12.98e6 Hz on channel 0 only.
  Rci(":rec:freq", {146.52});
  ASSERT_TRUE(Eventually([&] { return std::fabs(d->IfFreq() - 12.98f) < 1e-4f; }));
  platform::SimFpgaBlockState s = platform::QuerySimFpgaBlockState(*fpga);
  EXPECT_NEAR(s.ddc[0].ncoHz, -12.98e6, 2.0);
  EXPECT_EQ(s.ddc[1].ncoHz, ch1Before) << "channel 1 is not retuned";
  // A reload keeps the stored IF.
  ASSERT_EQ(d->Config216(4), 0);
  EXPECT_NEAR(platform::QuerySimFpgaBlockState(*fpga).ddc[0].ncoHz, -12.98e6, 2.0);
}

// The receiver passes its IF from its own thread while the demodulator service
// loads a type: the IF passed last stays on the channel, whichever step of
// the load it meets. The receiver's hand-off comes a little later each round,
// across the whole load.
TEST_F(Demod, IfPassedDuringATypeLoadIsKept) {
  // The first load warms up. The second, identical load is timed to measure how long a load takes.
  ASSERT_EQ(d->Config216(3), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(d->Config216(3), 0);
  const auto load = std::chrono::steady_clock::now() - t0;
  constexpr int kRounds = 600;
  int wrong = 0;
  // The rounds stop at the first failure so only one report is logged.
  for (int round = 0; round < kRounds && wrong == 0; ++round) {
    ASSERT_EQ(d->SetIfFreq(13.0), 13.0f);
    std::atomic<bool> go{false};
    std::thread loader([&] {
      // The loader spins instead of sleeping so that it starts as soon as go is set.
      while (!go.load()) {
      }
      d->Config216(3);
    });
    go.store(true);
    // The hand-off waits (round % 300)/300 of the load time. Round 150, for example, waits half a
    // load, so the 600 rounds cover the whole load twice.
    const auto until = std::chrono::steady_clock::now() + load * (round % 300) / 300;
    while (std::chrono::steady_clock::now() < until) {
    }
    d->SetIfFreq(12.98);
    loader.join();
    const double nco = platform::QuerySimFpgaBlockState(*fpga).ddc[0].ncoHz;
    // Both the stored IF and the NCO of channel 0 must show the IF passed last, the NCO within 2
    // Hz.
    if (std::fabs(d->IfFreq() - 12.98f) > 1e-4f || std::fabs(nco + 12.98e6) > 2.0) {
      ADD_FAILURE() << "round " << round << ": stored IF " << d->IfFreq() << " MHz, NCO " << nco << " Hz";
      ++wrong;
    }
  }
}

TEST_F(Demod, DcPowerBits) {
  d->SetDcPwr(1);
  // On sets bit 0x20 and clears 0x04. Off does the reverse, and the query reports 1 and then 0.
  EXPECT_EQ(GetFpgaControlShadow() & 0x24u, 0x20u);
  EXPECT_EQ(DemodRci(":demod:dcpwr?"), 1.0);
  DemodRci(":demod:dcpwr", {0});
  EXPECT_EQ(GetFpgaControlShadow() & 0x24u, 0x04u);
  EXPECT_EQ(DemodRci(":demod:dcpwr?"), 0.0);
}

TEST_F(Demod, CommandsNotifyThePeer) {
  size_t mark = PeerMark();
  DemodRci(":demod:type", {3});
  // Type 20 is refused, so the type stays 3 and the peer gets only one type notice.
  DemodRci(":demod:type", {20});
  EXPECT_EQ(DemodRci(":demod:type?"), 3.0);
  // State 7 reads back as 1, and bandwidth 30 is refused and reads back as 0. Each command
  // notifies the peer with the value stored.
  DemodRci(":demod:state", {7});
  EXPECT_EQ(DemodRci(":demod:state?"), 1.0);
  DemodRci(":demod:afbw", {30});
  EXPECT_EQ(DemodRci(":demod:afbw?"), 0.0);
  DemodRci(":demod:debug:iffreq", {11.5});
  EXPECT_EQ(d->IfFreq(), 11.5f);
  // The arguments are a channel and a flag: channel 1's hold is set, then cleared.
  DemodRci(":demod:debug:hold216", {1, 1});
  EXPECT_TRUE(platform::QuerySimFpgaBlockState(*fpga).ddc[1].hold);
  DemodRci(":demod:debug:hold216", {1, 0});
  EXPECT_FALSE(platform::QuerySimFpgaBlockState(*fpga).ddc[1].hold);
  EXPECT_EQ(PeerCalls(cmd::DEMOD_TYPE, mark), std::vector<Call>{C(0x80006, {3, 3})});
  EXPECT_EQ(PeerCalls(cmd::DEMOD_SET_DEMOD_STATE_04, mark), std::vector<Call>{C(0x80004, {1})});
  EXPECT_EQ(PeerCalls(demod::DEMOD_AFBW_ECHO, mark), std::vector<Call>{C(0x8000A, {0})});
}

TEST_F(Demod, MessagesFromThePeer) {
  DemodFromPeer(cmd::DEMOD_CONFIG216, {3});
  EXPECT_EQ(d->DemodType(), 3);
  DemodFromPeer(cmd::DEMOD_SET_DEMOD_STATE_04, {1});
  EXPECT_EQ(d->State(), 1);
  // A switch-off message with 0 leaves the demodulator on. Only 1 switches it off.
  DemodFromPeer(demod::DEMOD_SWITCH_OFF, {0});
  EXPECT_EQ(d->State(), 1);
  DemodFromPeer(demod::DEMOD_SWITCH_OFF, {1});
  EXPECT_EQ(d->State(), 0);
  DemodFromPeer(demod::DEMOD_SET_AFBW, {8});
  EXPECT_EQ(d->AudioFilter(), 8);
  DemodFromPeer(demod::DEMOD_RESTORE_TYPE, {0});
  EXPECT_EQ(d->DemodType(), 13);
  // The marker of each step is a DC power message: the bits follow it.
  DemodFromPeer(demod::DEMOD_SET_AFBW, {9});
  EXPECT_EQ(d->DcPower(), 1);
  EXPECT_EQ(GetFpgaControlShadow() & 0x24u, 0x20u);
  DemodFromPeer(demod::DEMOD_SET_AFBW, {9});
  EXPECT_EQ(GetFpgaControlShadow() & 0x24u, 0x04u);
}

}  // namespace
}  // namespace rectest

// ---- with the virtual bench -------------------------------------------------

namespace rectest {
namespace {

// The bench tells the FM types apart by the channel filter the engine loads,
// so a wrong record reads wrong.
TEST_F(Demod, TheBenchRecognisesEachNarrowFmType) {
  platform::RegisterAnalogDdcKinds();
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  DemodRci(":demod:state", {1});
  // The bench's decoded type must match the loaded type for each of types 0 to 8.
  const int expected[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int type = 0; type < 9; ++type) {
    SCOPED_TRACE(type);
    DemodRci(":demod:type", {static_cast<double>(type)});
    bench.Step(0.0);
    EXPECT_EQ(bench.Decode().ddcType, expected[type]);
  }
}

TEST_F(Demod, FmToneFromTheBenchReachesTheAudioCapture) {
  platform::RegisterAnalogDdcKinds();
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  platform::SimScene scene;
  platform::SimTransmitter tx;
  tx.port = platform::SimPort::Tr;
  tx.mhz = 146.52;
  tx.dbm = -40.0;
  // A 1 kHz tone with 3 kHz deviation on a -40 dBm carrier, at the frequency the receiver is tuned
  // to.
  tx.fm.push_back({1000.0, 3000.0});
  scene.transmitters.push_back(tx);
  bench.SetScene(scene);

  Rci(":rec:freq", {146.52});
  ASSERT_TRUE(Eventually([&] { return std::fabs(d->IfFreq() - 12.98f) < 1e-4f; }));
  DemodRci(":demod:type", {3});
  DemodRci(":demod:state", {1});
  ASSERT_EQ(d->State(), 1);
  bench.Step(0.0);
  ASSERT_EQ(bench.Decode().ddcType, 3) << "the loaded program is type 3's";

  // Four buffers of 2048 words, one audio block each.
  SPOOL_DATA pool(4, 2048, 0);
  master->SetupAddQueue(d->AudioCapture(), &pool);
  const uint32_t port = platform::sim_fifo::DataPort(d->AudioCapture()->Fifo()->FifoIndex());
  std::vector<std::vector<int32_t>> blocks;
  // Up to 40 steps of 20 ms, stopping once two full blocks have been collected. Each step waits
  // until the FIFO has been read below one block.
  for (int step = 0; step < 40 && blocks.size() < 2; ++step) {
    bench.Step(0.02);
    ASSERT_TRUE(Eventually([&] { return fpga->FifoLevel(port) < 2048; }));
    uint32_t* buffer = nullptr;
    for (uint32_t i = 0; i < pool.BufferCount(); ++i) {
      // Only completely filled buffers are copied, and each is freed again after copying.
      if (pool.FillCount(i) != pool.BufferSize()) continue;
      if (pool.GetFilledBuffer(&buffer) != 0) break;
      const auto* s = reinterpret_cast<const int32_t*>(buffer);
      blocks.emplace_back(s, s + 2048);
      pool.FreeBuffer(buffer);
    }
  }
  // The queue is removed before the blocks are examined.
  master->SetupDelQueue(d->AudioCapture(), &pool);
  ASSERT_GE(blocks.size(), 2u);
  // The second block, 40 whole cycles of 1 kHz at 50 kHz: fit the tone.
  const std::vector<int32_t>& x = blocks[1];
  // 2000 samples at 50 kHz last 40 ms, which is exactly 40 cycles of 1 kHz, so the cosine and sine
  // sums measure the tone without leakage.
  const int n = 2000;
  double re = 0, im = 0, power = 0;
  for (int i = 0; i < n; ++i) {
    re += x[i] * std::cos(2 * M_PI * 1000.0 * i / 50000.0);
    im += x[i] * std::sin(2 * M_PI * 1000.0 * i / 50000.0);
    power += static_cast<double>(x[i]) * x[i];
  }
  // Twice the magnitude over n gives the peak amplitude, and dividing by 2^23 normalises it to
  // full scale. The expected value is 3/25 = 0.12.
  const double amplitude = 2.0 * std::hypot(re, im) / n / 8388608.0;
  EXPECT_NEAR(amplitude, 3.0 / 25.0, 0.0012) << "3 kHz of type 3's 25 kHz full scale";
  // A sine's power is its peak squared over 2. Dividing by the mean square gives the tone's share
  // of the block's power, which must exceed 99%.
  const double toneShare = (amplitude * 8388608.0) * (amplitude * 8388608.0) / 2.0 / (power / n);
  EXPECT_GT(toneShare, 0.99) << "the block is the 1 kHz tone";
}

}  // namespace
}  // namespace rectest
