// The digitizer: the trace pipeline on its own, and the worker and its
// service on a bus linked to the peer simulator over the simulated FPGA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_fixture.h"
#include "audio/digitizer.h"
#include "audio/digitizer_interp.h"
#include "framework/log.h"
#include "framework/spool_data.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sim/sim_spi.h"

namespace {

using audiotest::Eventually;

constexpr uint32_t kControl = 0x29000010;
constexpr uint32_t kDvmCodeCtrl = 0x29204000;

// --- the pipeline on its own ----------------------------------------------------------------

TEST(DigitizerPipeline, DecimateKeepsTheLargestMagnitudeWithItsSign) {
  // Groups of 3 (9 samples to 3 points): ties keep the first, signs are kept.
  std::vector<int32_t> r = {1, -5, 4, 2, 2, -2, 7, -7, 0, 11, 12};
  DIGITIZER::decimateY(r.data(), 11, 3);
  EXPECT_EQ(r[0], -5);
  EXPECT_EQ(r[1], 2) << "equal magnitudes: the first wins";
  EXPECT_EQ(r[2], 7);
  EXPECT_EQ(r[3], 2) << "position m keeps its old value";
  for (int i = 4; i < 11; ++i) EXPECT_EQ(r[i], 0) << i;
  // A factor of 1 or less changes nothing.
  std::vector<int32_t> s = {3, -9, 4};
  DIGITIZER::decimateY(s.data(), 3, 2);
  EXPECT_EQ(s, (std::vector<int32_t>{3, -9, 4}));
}

TEST(DigitizerPipeline, TriggerEqualityRulesAndDirection) {
  struct Case {
    std::vector<float> f;
    float level;
    int rising;
    int expected;
  } cases[] = {
      {{-1.0f, 0.0f, 1.0f}, 0.0f, 1, 1},   // rising: equal to the level counts from below
      {{0.0f, 0.5f, 1.0f}, 0.0f, 1, -1},   // starts at the level: never below it
      {{1.0f, 0.0f, -1.0f}, 0.0f, 0, 1},   // falling: equal counts from above
      {{0.0f, -0.5f}, 0.0f, 0, -1},        // starts at the level: never above it
      {{-1.0f, 1.0f, -1.0f}, 0.0f, 0, 2},  // falling edge only: the rising step is skipped
      {{-1.0f, 1.0f, -1.0f}, 0.0f, 1, 1},
      {{0.2f, 0.2f, 0.2f}, 0.0f, 1, -1},   // flat
  };
  for (const Case& c : cases)
    EXPECT_EQ(DIGITIZER::FindTrigger(c.f.data(), static_cast<int>(c.f.size()), c.level, c.rising), c.expected)
        << c.level << " rising " << c.rising;
}

TEST(DigitizerPipeline, ZeroCrossings) {
  const int32_t s[] = {1, 0, -1, 0, 1};
  EXPECT_EQ(DIGITIZER::CountZeroCrossings(s, 5, 1.0f), 2);
  const int32_t t[] = {-5, 5, -5};
  EXPECT_EQ(DIGITIZER::CountZeroCrossings(t, 3, -2.0f), 2) << "the sign of the conversion does not matter";
  EXPECT_EQ(DIGITIZER::CountZeroCrossings(t, 1, 1.0f), 0);
}

TEST(DigitizerPipeline, SweepTableRows) {
  struct Case {
    int code, blocks, n, p, h, l;
  } cases[] = {{0, 1, 31, 10, 31, 0},           {4, 1, 768, 250, 768, 0},     {5, 2, 1536, 250, 1000, 0},
               {6, 3, 3072, 250, 1000, 256},    {12, 150, 153600, 250, 1000, 256},
               {13, 3, 3072, 250, 1000, 256},   {-1, 3, 3072, 250, 1000, 256}};
  for (const Case& c : cases) {
    const DIGITIZER::SweepRow& r = DIGITIZER::SweepRowOf(c.code);
    EXPECT_EQ(r.blocks, c.blocks) << c.code;
    EXPECT_EQ(r.samples, c.n) << c.code;
    EXPECT_EQ(r.points, c.p) << c.code;
    EXPECT_EQ(r.highRes, c.h) << c.code;
    EXPECT_EQ(r.length, c.l) << c.code;
  }
}

TEST(DigitizerPipeline, NormalisationKeepsOffsetsWithin100Millivolts) {
  EXPECT_FLOAT_EQ(DIGITIZER::NormalizedOffset(0.05f), 0.05f);
  EXPECT_FLOAT_EQ(DIGITIZER::NormalizedOffset(-0.1f), -0.1f);
  EXPECT_FLOAT_EQ(DIGITIZER::NormalizedOffset(-0.2f), 0.0f);
  EXPECT_FLOAT_EQ(DIGITIZER::NormalizedOffset(0.15f), 0.0f);
}

// --- the worker and its service -------------------------------------------------------------

// Sleep requests of the worker, recorded; a hook may act on one length.
std::mutex g_sleepLock;
std::vector<uint64_t> g_sleeps;
std::atomic<void (*)(uint64_t)> g_sleepHook{nullptr};
void RecordSleep(uint64_t micros) {
  {
    std::lock_guard<std::mutex> hold(g_sleepLock);
    g_sleeps.push_back(micros);
  }
  if (auto hook = g_sleepHook.load()) hook(micros);
}

class LocalRecorder : public DISPATCHER_CALLBACK {
 public:
  explicit LocalRecorder(std::initializer_list<uint32_t> codes) : DISPATCHER_CALLBACK(1, 64) {
    for (uint32_t code : codes) g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFFu, this);
  }
  ~LocalRecorder() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    audiotest::Call call{MsgCommandCode(m), {}};
    for (uint32_t i = kMsgHeaderWords; i < MsgLength(m); ++i) call.words.push_back(MsgPayloadWord(m, i - kMsgHeaderWords));
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    return 0;
  }
  std::vector<audiotest::Call> Of(uint32_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<audiotest::Call> out;
    for (const auto& c : calls_)
      if (c.code == code) out.push_back(c);
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<audiotest::Call> calls_;
};

class DigitizerTest : public BusFixture {
 protected:
  void SetUp() override { Build(2); }
  void Build(uint32_t revision) {
    BusFixture::SetUp();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    ASSERT_NE(fpga, nullptr);
    fpga->Preset(kControl, revision << 28);
    TDM_FIFO_READ_DEF::ResetSharedState();
    {
      std::lock_guard<std::mutex> hold(g_sleepLock);
      g_sleeps.clear();
    }
    previousSleep_ = platform::SetSleepFunction(&RecordSleep);
    platform::ResetSimSpi();
    g_ParametricMaster = new PARAMETRIC_MASTER;
    Connect();
    local = std::make_unique<LocalRecorder>(std::initializer_list<uint32_t>{
        0x800003D, 0x800003E, 0x800003F, 0x20000002, 0x800035, 0x437});
    g_DigitizerInterp = new DIGITIZER_INTERP;
    d = g_Digitizer;
    ASSERT_NE(d, nullptr);
    // Another service's capture slot, standing for the external audio input's.
    otherFifo = std::make_unique<TDM_FIFO_READ_DEF>();
    otherHandle = g_ParametricMaster->Grabe(otherFifo.get());
    ASSERT_NE(otherHandle, nullptr);
    otherId = CaptureSourceId(otherHandle);
    ASSERT_NE(otherId, 0u);
  }
  void TearDown() override {
    g_sleepHook.store(nullptr);
    delete g_DigitizerInterp;
    g_DigitizerInterp = nullptr;
    g_ParametricMaster->Release(otherHandle);
    otherFifo.reset();
    local.reset();
    delete g_ParametricMaster;
    g_ParametricMaster = nullptr;
    audiotest::ExpectBlocksReleasedAndClose(previousSleep_);
    BusFixture::TearDown();
  }

  // Every message with `code` the peer received at or after `from`, once the
  // peer has read everything sent before.
  std::vector<peersim::Message> PeerAll(uint32_t code, size_t from) {
    PeerSync();
    std::vector<peersim::Message> out;
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back(all[i]);
    return out;
  }
  // The 0x800003A reports [code, value] the peer received since `from`
  // (the end marker 26 comes alone: its value reads 0).
  std::vector<std::pair<uint32_t, uint32_t>> Params(size_t from) {
    PeerSync();
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& m : PeerAll(0x800003A, from)) out.push_back({m.Word(0), m.Word(1)});
    return out;
  }
  static bool Has(const std::vector<std::pair<uint32_t, uint32_t>>& p, uint32_t code, uint32_t value) {
    for (const auto& x : p)
      if (x.first == code && x.second == value) return true;
    return false;
  }
  // Sends from the peer and waits until the service has handled it (the
  // pixel-x value, which nothing else changes, marks the end).
  void FromPeer(uint32_t code, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(sim_->Send(code, words));
    int mark = 1000 + static_cast<int>(++marker_);
    ASSERT_TRUE(sim_->Send(0x8000001, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return d->GetPixX() == mark; }));
  }
  // Fills record A with `values` (as counts) from position 0, rest zero.
  void FillA(const std::vector<int32_t>& values) {
    std::fill(d->RecordA(), d->RecordA() + DIGITIZER::kRecordSamples, 0);
    std::copy(values.begin(), values.end(), d->RecordA());
  }
  // The floats of the last trace message the peer received since `from`
  // (the builder's spare word after them left out).
  std::vector<float> LastTrace(size_t from) {
    PeerSync();
    auto traces = PeerAll(0x800000A, from);
    std::vector<float> out;
    if (traces.empty()) return out;
    const auto& m = traces.back();
    for (uint32_t i = 0; i + 1 < m.PayloadWords(); ++i) out.push_back(m.Float(i));
    return out;
  }
  // Offers one 1024-word block of `value` counts to the scope pool, as the
  // capture service would; from sample `stepAt` on the block holds `after`.
  void OfferBlock(int32_t value, int stepAt = 1024, int32_t after = 0) {
    std::vector<uint32_t> words(1024, static_cast<uint32_t>(value));
    for (int i = stepAt; i < 1024; ++i) words[i] = static_cast<uint32_t>(after);
    d->ScopePool()->FillBuffer(words.data(), 1024, 0);
  }

  platform::SimFpga* fpga = nullptr;
  DIGITIZER* d = nullptr;
  std::unique_ptr<LocalRecorder> local;
  std::unique_ptr<TDM_FIFO_READ_DEF> otherFifo;
  PARAMETRIC_THREAD* otherHandle = nullptr;
  uint32_t otherId = 0;
  uint32_t marker_ = 0;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
};

TEST_F(DigitizerTest, InitialStateAndConstantsOnRevisionTwo) {
  EXPECT_EQ(d->GetCurrentSource(), 0);
  EXPECT_EQ(d->GetRunState(), 2);
  ScopeSource dvm = d->GetSourceEntry(0);
  EXPECT_EQ(dvm.state, 1);
  EXPECT_FLOAT_EQ(dvm.conversion, -838860.0f);
  EXPECT_EQ(dvm.TDM_id, d->DvmCaptureId());
  EXPECT_NE(dvm.TDM_id, 0u);
  EXPECT_EQ(dvm.trigger.mode, 1);
  EXPECT_EQ(dvm.trace.hold_off_time, 16);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(1).conversion, 3355442.75f);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(2).conversion, 3355442.75f);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(3).conversion, 10686124.0f);
  EXPECT_FLOAT_EQ(d->SetDemodScale(2.5f), 8388607.0f / 2.5f);
}

// Sweep 0: no reduction; the trace is 10 raw samples centred on the trigger
// found in samples 256..511 of the capture.
TEST_F(DigitizerTest, SweepZeroSendsTenRawSamplesCentredOnTheTrigger) {
  d->SetSweepRate(0);
  d->SetTriggerEdge(1);
  d->SetTriggerLevel(0.0f);
  // Source 0 inverts: counts below 0 are volts above 0. The record crosses
  // 0 V upwards at sample 300 (search position 44).
  std::vector<int32_t> a(768);
  for (int i = 0; i < 768; ++i) a[i] = i < 300 ? 838860 : -838860 * (1 + i % 3);
  FillA(a);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(d->ProduceTrace());
  std::vector<float> t = LastTrace(from);
  ASSERT_EQ(t.size(), 10u);
  for (int j = 0; j < 10; ++j) EXPECT_FLOAT_EQ(t[j], static_cast<float>(a[295 + j]) / -838860.0f) << j;
  EXPECT_LT(t[4], 0.0f);
  EXPECT_GE(t[5], 0.0f) << "the trigger point sits at P/2";
}

TEST_F(DigitizerTest, SweepFourSends250PointsUnreduced) {
  d->SetSweepRate(4);
  d->SetTriggerEdge(0);
  std::vector<int32_t> a(768);
  for (int i = 0; i < 768; ++i) a[i] = i < 400 ? -8388 * (1 + i % 7) : 8388;  // falls below 0 V at 400
  FillA(a);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(d->ProduceTrace());
  std::vector<float> t = LastTrace(from);
  ASSERT_EQ(t.size(), 250u);
  // Trigger at search position 144, start 256 + 144 - 125 = 275, raw samples.
  for (int j = 0; j < 250; ++j) ASSERT_FLOAT_EQ(t[j], static_cast<float>(a[275 + j]) / -838860.0f) << j;
}

TEST_F(DigitizerTest, SweepTwelveReducesGroupsOf200AndTheTextGroupsOf153) {
  d->SetSweepRate(12);
  EXPECT_EQ(d->GetSamples(), 153600);
  EXPECT_EQ(d->GetTraceLength(), 256);
  // One spike in each of two groups of 200; B holds spikes for groups of 153.
  std::vector<int32_t> a(153600, -100);
  a[200 * 300 + 17] = -838860 * 3;   // group 300: the trace's point 300 - 256 = 44 (auto, no trigger)
  a[200 * 301 + 199] = 838860 * 2;
  FillA(a);
  std::copy(a.begin(), a.end(), d->RecordB());
  d->SetTriggerMode(1);
  d->SetTriggerLevel(100.0f);  // never reached: auto start at 256
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(d->ProduceTrace());
  std::vector<float> t = LastTrace(from);
  ASSERT_EQ(t.size(), 250u);
  EXPECT_FLOAT_EQ(t[44], 3.0f);
  EXPECT_FLOAT_EQ(t[45], -2.0f);
  EXPECT_NEAR(t[0], 100.0f / 838860.0f, 1e-9);
  // Text trace: 1000 values, group j of 153 samples at 153 j.
  std::string text = d->formatHighResTrace();
  std::vector<std::string> values;
  size_t p = 0;
  while (p <= text.size()) {
    size_t q = text.find(',', p);
    values.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  ASSERT_EQ(values.size(), 1000u);
  EXPECT_EQ(values[(200 * 300 + 17) / 153], "3.0000");
  EXPECT_EQ(values[(200 * 301 + 199) / 153], "-2.0000");
  EXPECT_EQ(values[0], "0.0001");
}

TEST_F(DigitizerTest, UnknownSweepCodesTakeTheDefaultRowAndAreStored) {
  for (int code : {13, -1}) {
    d->SetTraceLength(100);
    d->SetSweepRate(code);
    EXPECT_EQ(d->GetBlocksPerCapture(), 3);
    EXPECT_EQ(d->GetSamples(), 3072);
    EXPECT_EQ(d->GetPoints(), 250);
    EXPECT_EQ(d->GetHighResCount(), 1000);
    EXPECT_EQ(d->GetTraceLength(), 256);
    EXPECT_EQ(d->GetSourceEntry(0).sweep_rate, code);
  }
}

TEST_F(DigitizerTest, FlatSignalTracesFromPoint256InAutoModeAndNothingInNormalMode) {
  d->SetSweepRate(6);
  std::vector<int32_t> a(3072);
  for (int i = 0; i < 3072; ++i) a[i] = -1000 - i;  // rising volts, no crossing of 10 V
  d->SetTriggerLevel(10.0f);
  d->SetTriggerEdge(1);
  FillA(a);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(d->ProduceTrace());
  std::vector<float> t = LastTrace(from);
  ASSERT_EQ(t.size(), 250u);
  // Reduced by 4: point j of the reduction is the largest magnitude of group j, its last sample.
  EXPECT_FLOAT_EQ(t[0], static_cast<float>(-1000 - (256 * 4 + 3)) / -838860.0f);
  d->SetTriggerMode(0);
  FillA(a);
  from = sim_->ReceivedCount();
  EXPECT_FALSE(d->ProduceTrace());
  EXPECT_TRUE(LastTrace(from).empty());
}

TEST_F(DigitizerTest, TraceLengthIsLimitedAndAShortTraceStartsAtZero) {
  EXPECT_EQ(d->SetTraceLength(5000), 0);
  EXPECT_EQ(d->GetTraceLength(), 768);
  EXPECT_LT(d->SetTraceLength(-3), 0);
  EXPECT_EQ(d->GetTraceLength(), 768);
  // L 4 with P 250: 768 samples reduce by 64 to 12 points; a trigger at
  // search position 1 would start at 4 + 1 - 125.
  d->SetSweepRate(4);
  d->SetTraceLength(4);
  d->SetTriggerEdge(1);
  std::vector<int32_t> a(768);
  for (int i = 0; i < 768; ++i) a[i] = i < 256 ? 1677720 : (i < 320 ? 838860 : -838860);
  FillA(a);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(d->ProduceTrace());
  std::vector<float> t = LastTrace(from);
  ASSERT_EQ(t.size(), 250u);
  EXPECT_FLOAT_EQ(t[0], -2.0f) << "the trace starts at point 0";
  EXPECT_FLOAT_EQ(t[3], -2.0f);
}

TEST_F(DigitizerTest, TriggerSettersNormaliseTheirValues) {
  d->SetTriggerMode(5);
  EXPECT_EQ(d->GetSourceEntry(0).trigger.mode, 1);
  d->SetTriggerMode(2);
  EXPECT_EQ(d->GetSourceEntry(0).trigger.mode, 2);
  d->SetTriggerEdge(2);
  EXPECT_EQ(d->GetSourceEntry(0).trigger.rise_fall, 0);
  d->SetTriggerEdge(1);
  EXPECT_EQ(d->GetSourceEntry(0).trigger.rise_fall, 1);
}

TEST_F(DigitizerTest, SingleModeSendsExactlyOneTraceThenStops) {
  d->SetSweepRate(4);
  d->SetTriggerMode(2);
  d->SetTriggerEdge(1);
  d->SetTriggerLevel(0.5f);
  size_t from = sim_->ReceivedCount();
  d->SetState(1);
  // Every block steps from -1 V to +1 V (counts inverted): every capture triggers.
  for (int b = 0; b < 12; ++b) OfferBlock(838860, 400, -838860);
  ASSERT_TRUE(Eventually([&] { return d->GetState() == 0; }));
  // The trigger stops the run before its trace is formed and sent.
  ASSERT_TRUE(sim_->WaitFor(0x800000A, 10000, from).has_value());
  PeerSync();
  EXPECT_EQ(PeerAll(0x800000A, from).size(), 1u);
  EXPECT_EQ(d->GetRunState(), 2);
}

void ShortRealSleep(uint64_t micros) { std::this_thread::sleep_for(std::chrono::microseconds(micros / 10)); }

TEST_F(DigitizerTest, SinglePointQueries) {
  d->SetSweepRate(4);
  EXPECT_FLOAT_EQ(d->GetTraceValue(250), 0.0f);
  EXPECT_FLOAT_EQ(d->GetTraceValue(-1), 0.0f);
  {
    std::lock_guard<std::mutex> hold(g_sleepLock);
    EXPECT_TRUE(g_sleeps.empty()) << "out-of-range points answer at once";
  }
  EXPECT_FLOAT_EQ(d->GetTraceValue(0), 0.0f);  // capture off: 20 polls of 100 ms
  {
    std::lock_guard<std::mutex> hold(g_sleepLock);
    EXPECT_EQ(g_sleeps.size(), 20u);
    EXPECT_EQ(std::accumulate(g_sleeps.begin(), g_sleeps.end(), uint64_t{0}), 2000000u);
  }
  // With capture running the next trace answers (polls of 10 ms here).
  g_sleepHook.store(&ShortRealSleep);
  d->SetTriggerMode(1);
  d->SetState(1);
  std::atomic<bool> answered{false};
  float v = 0.0f;
  std::thread query([&] {
    v = d->GetTraceValue(7);
    answered.store(true);
  });
  for (int b = 0; b < 2000 && !answered.load(); ++b) {
    OfferBlock(-419430);  // 0.5 V
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  query.join();
  d->SetState(0);
  EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST_F(DigitizerTest, SourceHandlesAttachDetachAndReportPresence) {
  // The level meter reads the DVM input here, so only the scope pool is queued on source 2's capture.
  d->SetDvmSource(1);
  size_t from = sim_->ReceivedCount();
  FromPeer(0x800002B, {otherId});
  auto present = PeerAll(0x8000004, from);
  ASSERT_FALSE(present.empty());
  EXPECT_EQ(present.back().Word(0), 0x5u) << "sources 0 and 2";
  d->SetSource(2);
  d->SetState(1);
  EXPECT_EQ(otherHandle->ChainHead(), d->ScopePool()) << "the running source feeds the scope pool";
  from = sim_->ReceivedCount();
  FromPeer(0x800002B, {0});
  EXPECT_EQ(otherHandle->ChainHead(), nullptr);
  EXPECT_EQ(d->GetSourceEntry(2).TDM_id, 0u);
  EXPECT_EQ(d->GetSourceEntry(2).state, 0);
  present = PeerAll(0x8000004, from);
  ASSERT_FALSE(present.empty());
  EXPECT_EQ(present.back().Word(0), 0x1u);
  // A new handle for the running source restarts capture on it.
  FromPeer(0x800002B, {otherId});
  EXPECT_EQ(otherHandle->ChainHead(), d->ScopePool());
  EXPECT_EQ(d->GetState(), 1);
  // An id that names no capture changes nothing.
  FromPeer(0x800002C, {0x7FFFFFFFu});
  EXPECT_EQ(d->GetSourceEntry(3).TDM_id, 0u);
  d->SetState(0);
  EXPECT_EQ(otherHandle->ChainHead(), nullptr);
  // The meter on the external audio input follows source 2's capture.
  d->SetDvmSource(0);
  EXPECT_EQ(otherHandle->ChainHead(), d->MeterPool());
  d->SetAlmState(0);
  EXPECT_EQ(otherHandle->ChainHead(), nullptr);
}

TEST_F(DigitizerTest, MeasurementsGoToLocalSubscribers) {
  d->SetSweepRate(0);  // N 31
  std::vector<int32_t> a(31, 0);
  a[0] = 838860;
  a[1] = -838860 * 2;
  a[2] = 838860;
  struct Case {
    int mode;
    uint32_t code;
  } cases[] = {{1, 0x800003D}, {2, 0x800003E}, {3, 0x800003F}};
  for (const Case& c : cases) {
    d->SetMeasureMode(c.mode);
    FillA(a);
    d->ProduceTrace();
  }
  ASSERT_TRUE(Eventually([&] { return local->Of(0x800003F).size() == 1; }));
  EXPECT_EQ(local->Of(0x800003D).at(0).words.at(0), 2u) << "-1, 2, -1, then 0s: two crossings";
  EXPECT_FLOAT_EQ(WordFloat(local->Of(0x800003E).at(0).words.at(0)), 2.0f);
  EXPECT_FLOAT_EQ(WordFloat(local->Of(0x800003F).at(0).words.at(0)), -1.0f);
}

// --- DVM ------------------------------------------------------------------------------------

TEST_F(DigitizerTest, DivideBy20OnRevisionTwo) {
  size_t from = sim_->ReceivedCount();
  d->SetDivBy20(1);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).conversion, -41943.0f);
  EXPECT_EQ(d->GetSourceEntry(0).range_option, 1);
  EXPECT_EQ(d->GetDivBy20(), 1);
  size_t middle = sim_->ReceivedCount();
  d->SetDivBy20(0);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).conversion, -838860.0f);
  EXPECT_EQ(d->GetSourceEntry(0).range_option, 0);
  EXPECT_EQ(d->GetDivBy20(), 0);
  PeerSync();
  auto echoes = PeerAll(0x8000042, from);
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0].Word(0), 1u);
  EXPECT_EQ(echoes[1].Word(0), 0u);
  auto first = Params(from);
  EXPECT_TRUE(Has(first, 21, 1));
  EXPECT_TRUE(Has(first, 26, 0));
  auto second = Params(middle);
  EXPECT_TRUE(Has(second, 21, 0));
  EXPECT_TRUE(Has(second, 26, 0));
  EXPECT_FALSE(PeerAll(0x8000039, middle).empty());
}

TEST_F(DigitizerTest, CouplingCodes) {
  struct Case {
    int code, stored;
  } cases[] = {{0, 0}, {2, 2}, {7, 1}, {-4, 1}, {1, 1}};
  for (const Case& c : cases) {
    d->SetCoupling(c.code);
    EXPECT_EQ(d->GetSourceEntry(0).coupling, c.stored) << c.code;
    EXPECT_EQ(d->GetInputSelect(), c.stored) << "written to the DVM input select";
  }
}

TEST_F(DigitizerTest, OverloadGoneWithin20MsAndLastingOverload) {
  d->SetState(1);  // the DVM block is held while the scope runs
  std::shared_ptr<platform::SimSpi> spi = platform::CurrentSimSpiShared();
  size_t from = sim_->ReceivedCount();
  // Gone within 20 ms: the removed bit is up when the task looks again.
  fpga->RaiseBits(kDvmCodeCtrl, 0x2000u | 0x8000u);
  spi->RaiseOnce(platform::XSPI_BLOCK_FOR_DVM);
  ASSERT_TRUE(Eventually([&] { return (fpga->Read(kDvmCodeCtrl) & 0xA000u) == 0; }));
  PeerSync();
  EXPECT_EQ(PeerAll(0x8000050, from).size(), 1u);
  EXPECT_TRUE(PeerAll(0x8000051, from).empty());
  EXPECT_EQ(d->GetOverload(), 0);
  // Lasting: one 0x8000051, nothing more while it lasts, nothing when it ends.
  from = sim_->ReceivedCount();
  for (int k = 0; k < 3; ++k) {
    fpga->RaiseBits(kDvmCodeCtrl, 0x2000u);
    spi->RaiseOnce(platform::XSPI_BLOCK_FOR_DVM);
    ASSERT_TRUE(Eventually([&] { return (fpga->Read(kDvmCodeCtrl) & 0x2000u) == 0; }));
    EXPECT_EQ(d->GetOverload(), 1);
  }
  fpga->RaiseBits(kDvmCodeCtrl, 0x8000u);
  spi->RaiseOnce(platform::XSPI_BLOCK_FOR_DVM);
  ASSERT_TRUE(Eventually([&] { return d->GetOverload() == 0; }));
  PeerSync();
  EXPECT_EQ(PeerAll(0x8000051, from).size(), 1u);
  EXPECT_TRUE(PeerAll(0x8000050, from).empty());
}

DIGITIZER* g_normalizing = nullptr;
int32_t g_normalizeCounts = 0;
// During the normalisation's 1 s wait the capture produces a trace of a flat input.
void TraceDuringSettle(uint64_t micros) {
  if (micros != 1000000 || g_normalizing == nullptr || g_normalizing->GetState() == 0) return;
  std::fill(g_normalizing->RecordA(), g_normalizing->RecordA() + 3072, g_normalizeCounts);
  g_normalizing->ProduceTrace();
}

TEST_F(DigitizerTest, NormalisationStoresTheMeasuredOffset) {
  struct Case {
    float measured, stored;
  } cases[] = {{-0.2f, 0.0f}, {0.05f, 0.05f}};
  g_normalizing = d;
  g_sleepHook.store(&TraceDuringSettle);
  d->SetState(1);
  d->SetCoupling(1);
  d->SetTriggerMode(0);
  for (const Case& c : cases) {
    g_normalizeCounts = static_cast<int32_t>(std::lround(c.measured * -838860.0));
    size_t from = sim_->ReceivedCount();
    d->RequestNormalize();
    auto done = sim_->WaitFor(0x8000053, 5000, from);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->Word(0), 0u);
    EXPECT_NEAR(d->GetDcOffset(), c.stored, 1e-6);
    EXPECT_EQ(d->GetSourceEntry(0).coupling, 1) << "settings are put back";
    EXPECT_EQ(d->GetSourceEntry(0).trigger.mode, 0);
    EXPECT_EQ(d->GetState(), 1);
  }
  g_sleepHook.store(nullptr);
  // Source-0 traces lose the stored offset: 0.05 V, 20 times that with the divide-by-20 in.
  EXPECT_NEAR(d->Source0Offset(0.0f), 0.05f, 1e-6);
  d->SetDivBy20(1);
  EXPECT_NEAR(d->Source0Offset(0.0f), 1.0f, 1e-5);
  g_normalizing = nullptr;
}

TEST_F(DigitizerTest, NormalisationWithTheScopeStoppedOnlyAnswersAfterOneSecond) {
  size_t from = sim_->ReceivedCount();
  d->RequestNormalize();
  auto done = sim_->WaitFor(0x8000053, 5000, from);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Word(0), 0u);
  std::lock_guard<std::mutex> hold(g_sleepLock);
  EXPECT_NE(std::find(g_sleeps.begin(), g_sleeps.end(), 1000000u), g_sleeps.end());
  EXPECT_EQ(d->GetState(), 0) << "settings untouched";
}

// --- the service ------------------------------------------------------------------------

TEST_F(DigitizerTest, ScopeStateStartsCaptureAndEchoes) {
  size_t from = sim_->ReceivedCount();
  FromPeer(0x8000008, {7});
  EXPECT_EQ(d->GetState(), 1);
  auto echo = sim_->WaitFor(0x800000F, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 7u);
  FromPeer(0x8000008, {0});
  EXPECT_EQ(d->GetState(), 0);
}

TEST_F(DigitizerTest, ScopeParamSubCommands) {
  FromPeer(0x800003A, {16, 4});
  EXPECT_EQ(d->GetSourceEntry(0).sweep_rate, 4);
  FromPeer(0x800003A, {8, FloatWord(1.25f)});
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).trigger.level, 1.25f);
  ScopeSource before = d->GetSourceEntry(0);
  PeerSync();
  size_t from = sim_->ReceivedCount();
  FromPeer(0x800003A, {19, 99});
  PeerSync();
  EXPECT_TRUE(PeerAll(0x800003A, from).empty()) << "19 sends nothing";
  ScopeSource after = d->GetSourceEntry(0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(d->GetPoints(), 250);
  int previous = g_LogLevel;
  g_LogLevel = 5;
  testing::internal::CaptureStdout();
  FromPeer(0x800003A, {23, 1});
  std::string out = testing::internal::GetCapturedStdout();
  g_LogLevel = previous;
  EXPECT_NE(out.find("DIGITIZER_INTERP UNKNOWN"), std::string::npos) << out;
}

TEST_F(DigitizerTest, EngineStateRestoreKeepsHandlesAndRefusesABadSource) {
  d->SetSource(1);
  d->SetState(1);
  std::vector<uint32_t> words(2 + 61, 0);
  words[2] = 9;  // the restored source
  for (int k = 0; k < 4; ++k) {
    uint32_t* e = &words[3 + 15 * k];
    e[0] = 0x12345u;  // a token from the peer: not taken
    e[3] = 5 + k;     // sweep_rate
    e[5] = 0;         // normal trigger
    e[11] = FloatWord(-1000.0f - k);
    e[14] = k;
  }
  FromPeer(0x8000039, words);
  EXPECT_EQ(d->GetCurrentSource(), 1) << "source 9 is refused";
  EXPECT_EQ(d->GetState(), 0);
  for (int k = 0; k < 4; ++k) {
    ScopeSource e = d->GetSourceEntry(k);
    EXPECT_EQ(e.sweep_rate, 5 + k);
    EXPECT_FLOAT_EQ(e.conversion, -1000.0f - k);
    EXPECT_EQ(e.TDM_id, k == 0 ? d->DvmCaptureId() : 0u) << "handles stay";
  }
  // A packet shorter than 2 + 61 words is refused.
  words[3 + 3] = 12;
  words.resize(40);
  FromPeer(0x8000039, words);
  EXPECT_EQ(d->GetSourceEntry(0).sweep_rate, 5);
}

TEST_F(DigitizerTest, DemodTypeSetsTheFlagAndTheCouplingReport) {
  FromPeer(0x80005, {8});
  EXPECT_EQ(d->GetDemodTypeFlag(), 1);
  d->SetSource(1);
  EXPECT_EQ(d->GetSourceEntry(1).coupling, 1);
  FromPeer(0x80005, {9});
  EXPECT_EQ(d->GetDemodTypeFlag(), 0);
  PeerSync();
  size_t from = sim_->ReceivedCount();
  d->ReportSetting(20);
  auto choice = sim_->WaitFor(0x8000005, 5000, from);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->Word(0), 1u);
  EXPECT_EQ(d->GetSourceEntry(1).coupling, 0);
}

TEST_F(DigitizerTest, CalibrationLoadAndGains) {
  FromPeer(0x8000047, {});
  ASSERT_TRUE(Eventually([&] { return !local->Of(0x20000002).empty(); }));
  auto recall = local->Of(0x20000002).at(0);
  EXPECT_EQ(recall.words.at(0), 30u);
  EXPECT_EQ(recall.words.at(1), 0x8000046u);
  // The database's answer (also a later calibration's).
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(DISPATCHERTOOL(0).SendMsg_5float(0x8000046, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f) == 0);
  ASSERT_TRUE(Eventually([&] { return !local->Of(0x800035).empty(); }));
  EXPECT_EQ(local->Of(0x800035).at(0).words.at(0), 0u);
  auto echo = sim_->WaitFor(0x8000046, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_FLOAT_EQ(echo->Float(4), 1.5f);
  EXPECT_FLOAT_EQ(d->GetCalGain(2), 1.3f);
  // Source-2 gain: the load's gain, times 10 for load 4; a load outside 0..4 takes 1.0.
  d->SetSource(2);
  struct Case {
    int load;
    float gain;
  } cases[] = {{0, 1.1f}, {4, 15.0f}, {7, 1.0f}, {-2, 1.0f}};
  for (const Case& c : cases) {
    FromPeer(0x800003A, {21, static_cast<uint32_t>(c.load)});
    EXPECT_FLOAT_EQ(d->Source2Gain(), c.gain) << c.load;
  }
}

class DigitizerOldBoardTest : public DigitizerTest {
 protected:
  void SetUp() override { Build(1); }
};

TEST_F(DigitizerOldBoardTest, DivideBy20LeavesTheHardwareAlone) {
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).conversion, -167772.0f);
  fpga->ClearTrace();
  d->SetDivBy20(1);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).conversion, -3355440.0f);
  EXPECT_EQ(d->GetSourceEntry(0).range_option, 0);
  EXPECT_EQ(d->GetDivBy20(), 0);
  for (const auto& w : fpga->Trace()) EXPECT_NE(w.address, kDvmCodeCtrl) << "no DVM register write";
  d->SetDivBy20(0);
  EXPECT_FLOAT_EQ(d->GetSourceEntry(0).conversion, -167772.0f);
}

}  // namespace
