// The burst signal strength meter: block analysis, the peak hold and its
// re-arm, the sample count, attaching to a capture and its service.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "hardware/parametric_master.h"
#include "meters/sig_strength.h"
#include "meters/sigstrength_interp.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_burst_kind.h"
#include "rf/demod.h"
#include "rf/demod_interp.h"
#include "rf/rec_fixture.h"

namespace rectest {
namespace {

std::vector<uint32_t> Block(int32_t largest) {
  std::vector<uint32_t> b(sigstr::kBlockWords);
  // Every filler sample lies between -3000 and -2994, so only the sample set in the middle can be
  // positive, and Feed(0) gives a block with no positive sample.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint32_t>(static_cast<int32_t>(i % 7) - 3000);
  // The largest sample sits at the middle index.
  if (largest != 0) b[b.size() / 2] = static_cast<uint32_t>(largest);
  return b;
}

// A meter whose 1 ms looks are counted and may feed it blocks.
class TestSigStrength : public SIGSTRENGTH {
 public:
  int pauses = 0;
  // Runs on each wait, so a test can feed blocks while NewPeak is waiting.
  std::function<void()> onPause;

 protected:
  void PollPause() override {
    ++pauses;
    if (onPause) onPause();
  }
};

class SigStrengthTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    meter = std::make_unique<TestSigStrength>();
    // Publishes the meter through the global, the way the commands reach it.
    g_SigStrength.store(meter.get());
  }
  void TearDown() override {
    g_SigStrength.store(nullptr);
    meter.reset();
    RecTest::TearDown();
  }
  void Feed(int32_t largest) {
    std::vector<uint32_t> b = Block(largest);
    meter->AnalyseBlock(b.data(), static_cast<uint32_t>(b.size()));
  }
  double Cmd(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_SigstrRciTable, command, args);
  }
  std::unique_ptr<TestSigStrength> meter;
  // Only this capture's address is used, as the spool that attaches the meter.
  PARAMETRIC_THREAD capture;
};

TEST_F(SigStrengthTest, OffsetsFollowTheDemodulationType) {
  // Before any type the level offset is 93.
  EXPECT_NEAR(meter->LevelOffset(), 93.0f, 1e-6) << "before any type";
  // Type 3 gets the same offset as type 27.
  const std::pair<int32_t, float> cases[] = {{27, 92.59f}, {28, 98.55f}, {29, 96.87f}, {30, 99.76f}, {3, 92.59f}};
  for (auto [type, offset] : cases) {
    meter->SetDemodType(type);
    EXPECT_EQ(meter->LevelOffset(), offset) << type;
  }
  Cmd(":debug:sigstr:offset", {90.5});
  EXPECT_EQ(Cmd(":debug:sigstr:offset?"), 90.5);
  meter->SetDemodType(28);
  // A type message sets the type's offset and replaces the 90.5 from the debug command.
  EXPECT_EQ(meter->LevelOffset(), 98.55f) << "the next type message replaces the debug offset";
}

TEST_F(SigStrengthTest, SampleCountIsHeldWithinItsBoundsAsAnUnsignedNumber) {
  // 100 rises to the 5000 minimum and 2e6 falls to the 1e6 maximum. -1 is taken as a very large
  // unsigned number, so it is also held at 1e6.
  const std::pair<double, double> cases[] = {{100, 5000}, {2000000, 1000000}, {-1, 1000000}, {60000, 60000}};
  for (auto [given, stored] : cases) {
    Cmd(":sigstr:meas:sample", {given});
    EXPECT_EQ(Cmd(":sigstr:meas:sample?"), stored) << given;
  }
}

TEST_F(SigStrengthTest, BlocksRaiseThePeakWithTheReceiverScale) {
  meter->SetSpool(&capture);
  meter->SetDemodType(28);
  Feed(4096);
  // 20 * log10(4096) is 72.25, so the raw peak is 0.25.
  EXPECT_NEAR(meter->PeakRaw(), 20.0 * std::log10(4096.0) - 72.0, 1e-4);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(meter->PeakRaw()));
  EXPECT_STREQ(text, "0.25");
  const float base = meter->Peak();
  EXPECT_GT(base, -1000.0f);

  // Every dB of level correction or external pad is a dB more at the antenna.
  auto levelWith = [&](const std::function<void()>& change) {
    // Each change starts from a cleared peak, so the block fed next sets it.
    meter->ClearPeak();
    change();
    Feed(4096);
    return meter->Peak();
  };
  // A 3 dB correction adds 3 dB to the level.
  EXPECT_NEAR(levelWith([&] { rec->SetNormalizeTr(3.0f); }), base + 3.0f, 1e-4);
  // The correction goes back to 0 first, so only the 6 dB pad counts.
  EXPECT_NEAR(levelWith([&] { rec->SetNormalizeTr(0.0f); rec->SetExtPad(6.0f); }), base + 6.0f, 1e-4);
  rec->SetCalState(1);  // no level correction while calibrating: the pre-amplifier's own table is out
  // Taken with cal state 1 and no change, as the reference for the pre-amplifier case.
  const float uncorrected = levelWith([] {});
  // The pre-amplifier lowers the top of scale by its gain: the same sample is the same level.
  EXPECT_NEAR(levelWith([&] { int on = 1; rec->SetRfAmp(&on); }), uncorrected, 1e-4);

  // Smaller blocks and blocks with nothing above zero leave the peak.
  const float peak = meter->Peak();
  // Largest samples of 1000 and 0 are below 4096, so the peak does not move.
  Feed(1000);
  Feed(0);
  EXPECT_EQ(meter->Peak(), peak);
  // The last clear came in the pre-amplifier case, which fed one block; with these two that makes
  // three.
  EXPECT_EQ(meter->SamplesAnalysed(), 3 * sigstr::kBlockWords) << "since the last clear";
  // A block without a positive sample after a clear reads as nothing found.
  meter->ClearPeak();
  Feed(0);
  // A block with no positive sample after a clear gives -1000 for the level and -1 raw.
  EXPECT_EQ(meter->Peak(), -1000.0f);
  EXPECT_EQ(meter->PeakRaw(), -1.0f);
}

TEST_F(SigStrengthTest, AnalysedCountRestartsPastTenMillion) {
  meter->SetSpool(&capture);
  for (int i = 0; i < 5376; ++i) Feed(10);
  // 5376 blocks of 1860 samples are 9,999,360, just under ten million.
  EXPECT_EQ(meter->SamplesAnalysed(), 5376u * 1860u);
  Feed(10);
  // One more block would bring 10,001,220, so the count starts again at 0.
  EXPECT_EQ(meter->SamplesAnalysed(), 0u);
}

TEST_F(SigStrengthTest, NewPeakWaitsForMoreThanTheRequiredSamples) {
  // Detached: at once, with nothing found.
  EXPECT_EQ(meter->NewPeak(), -1000.0f);
  // Detached, it returns at once without waiting.
  EXPECT_EQ(meter->pauses, 0);
  EXPECT_EQ(meter->PeakRaw(), -1.0f);

  meter->SetSpool(&capture);
  meter->SetSampleCount(5000);
  // The peak from this block is cleared when NewPeak re-arms.
  Feed(50000);  // cleared by the re-arm
  int blocks = 0;
  meter->onPause = [&] {
    ++blocks;
    // Each wait feeds one more block, with largest samples of 100, 200 and then 300.
    Feed(100 * blocks);
  };
  const float peak = meter->NewPeak();
  // Two blocks are 3720 samples, not more than 5000. Three are 5580, so it stops after the third.
  EXPECT_EQ(blocks, 3) << "5580 > 5000 after the third block";
  EXPECT_NEAR(meter->PeakRaw(), 20.0 * std::log10(300.0) - 72.0, 1e-4);
  EXPECT_EQ(peak, meter->Peak());

  // Without blocks it gives up after its looks.
  meter->onPause = nullptr;
  meter->pauses = 0;
  EXPECT_EQ(meter->NewPeak(), -1000.0f);
  // With no blocks it waits once more than kMaxPolls, then returns -1000.
  EXPECT_EQ(meter->pauses, 1 + sigstr::kMaxPolls);
}

TEST_F(SigStrengthTest, AttachingKeepsThePeakUntilDetached) {
  meter->SetSpool(&capture);
  // Attaching turns the meter on and records the capture.
  EXPECT_EQ(meter->State(), 1);
  EXPECT_EQ(meter->Capture(), &capture);
  Feed(5000);
  const float peak = meter->Peak();
  meter->SetSpool(&capture);
  EXPECT_EQ(meter->Peak(), peak) << "an attach while attached keeps the peak";
  meter->SetSpool(nullptr);
  EXPECT_EQ(meter->State(), 0);
  EXPECT_EQ(meter->Capture(), nullptr);
  meter->SetSpool(&capture);
  // A new attach after a detach clears both the peak and the sample count.
  EXPECT_EQ(meter->Peak(), -1000.0f) << "a fresh attach clears it";
  EXPECT_EQ(meter->SamplesAnalysed(), 0u);
}

class SigStrengthServiceTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    master = std::make_unique<PARAMETRIC_MASTER>();
    // The master is created and made global before the service that is built after it.
    g_ParametricMaster = master.get();
    service = std::make_unique<SIGSTRENGTH_INTERP>();
    meter = g_SigStrength.load();
    ASSERT_NE(meter, nullptr);
  }
  void TearDown() override {
    service.reset();
    // Teardown undoes SetUp in reverse: service, then the global, then the master.
    g_ParametricMaster = nullptr;
    master.reset();
    RecTest::TearDown();
  }
  // A type message marks what went before as handled.
  void Handled(int32_t type) {
    // Waits until the meter shows the type just sent.
    ASSERT_TRUE(sim_->Send(cmd::DEMOD_TYPE, {static_cast<uint32_t>(type), 7}));
    ASSERT_TRUE(Eventually([&] { return meter->DemodType() == type; }));
  }
  std::unique_ptr<PARAMETRIC_MASTER> master;
  std::unique_ptr<SIGSTRENGTH_INTERP> service;
  SIGSTRENGTH* meter = nullptr;
};

TEST_F(SigStrengthServiceTest, TypesAndCaptureIdsFromTheBus) {
  Handled(29);
  // Type 29 sets an offset of 96.87.
  EXPECT_EQ(meter->LevelOffset(), 96.87f);
  // The configuration message comes before type 28, and 28's offset is checked after it.
  ASSERT_TRUE(sim_->Send(cmd::DEMOD_CONFIG216, {28}));
  Handled(28);
  EXPECT_EQ(meter->LevelOffset(), 98.55f);

  ASSERT_TRUE(sim_->Send(sigstr::kSetSpool, {0x7FFF1234u}));
  Handled(30);
  // A word that names no capture leaves the meter off.
  EXPECT_EQ(meter->State(), 0) << "a word that names no capture is refused";
  ASSERT_TRUE(sim_->Send(sigstr::kSetSpool, {}));
  Handled(27);
  // A hand-over message with no word leaves the meter off as well.
  EXPECT_EQ(meter->State(), 0) << "a hand-over without its word is refused";
}

// ---- the bench's burst type ---------------------------------------------------------

TEST_F(SigStrengthServiceTest, BenchTellsTheBurstTypeFromTheWidestFmType) {
  // Registers the burst kind with the bench before the demodulator service starts.
  platform::RegisterBurstSimKind();
  auto demodService = std::make_unique<demod_interp>();
  DEMOD* d = g_Demod.load();
  ASSERT_NE(d, nullptr);
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  // Going from 28 to 8 and back to 28 checks that the bench's decoded type changes in both
  // directions.
  for (int type : {28, 8, 28}) {
    ASSERT_EQ(d->Config216(type), 0);
    bench.Step(0.0);
    // After one bench step, the decoded down-converter type is the type just configured.
    EXPECT_EQ(bench.Decode().ddcType, type);
  }
}

}  // namespace
}  // namespace rectest
