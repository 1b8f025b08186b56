// The cable test against the virtual bench's reflection bridge: the SPI
// service reads the detector through its scheduled read, the generator is
// retuned point by point, and the database service keeps the standards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "framework/callback.h"
#include "framework/command_codes.h"
#include "framework/fpga.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "hardware/spi_interp.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sim/sim_vswr_bridge.h"
#include "platform/sleeper.h"
#include "rf/gen_hooks.h"
#include "rf/generator.h"
#include "setup/cal_tables.h"
#include "setup/database_interp.h"
#include "spectrum/vswr/vswr.h"

namespace {

using Pair = std::complex<float>;
constexpr uint32_t kMarker = 0x2FFF44;
constexpr uint32_t kDucCarrier = 0x29D00010u;

// The up-converter's part of a retune: the residual IF becomes the carrier word.
void WriteCarrier(double mhz) { FpgaWrite(kDucCarrier, static_cast<uint32_t>(std::llround(mhz * 1e6 / 80e6 * 4294967296.0))); }

// Hands the standards' recall answers to the worker, as its service will.
class CalAnswers : public DISPATCHER_CALLBACK {
 public:
  explicit CalAnswers(VSWR* worker) : DISPATCHER_CALLBACK(4, 64), worker_(worker) {
    for (uint32_t code : {0x800Du, 0x800Eu, 0x800Fu}) g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFF, this);
  }
  ~CalAnswers() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    const uint32_t words = MsgLength(m) > kMsgHeaderWords ? MsgLength(m) - kMsgHeaderWords : 0;
    worker_->DecodeCal(MsgCommandCode(m), MsgPayload(m), 4 * words);
    return 0;
  }

 private:
  VSWR* worker_;
};

class VswrBridgeTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    for (const char* dir : {"/opt", "/opt/kova", "/opt/kova/database"}) ::mkdir((root_ + dir).c_str(), 0755);
    for (int table : {8, 9, 10}) {
      std::string data = CalTableDataPath(table);
      ::mkdir(data.substr(0, data.rfind('/')).c_str(), 0755);
    }
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    platform::ResetSimSpi();
    platform::SetSleepScale(0.1);
    // RF board version 0 (the scene says so too): the magnitude is the second channel read.
    SetRfHwVersion(0);
    spiService_ = std::make_unique<SPI_INTERP>();
    ASSERT_NE(g_Spi.load(), nullptr);
    bench_ = std::make_unique<platform::VirtualBench>(*platform::CurrentSimFpga(), platform::CurrentSimSpiShared());
    gen::SetUpconverterIfFreqHook(&WriteCarrier);
    GENERATOR::RearmInitSynth();
    gen_ = std::make_unique<GENERATOR>();
    g_Generator.store(gen_.get());  // as the generator service publishes it
    database_ = std::make_unique<DATABASE_INTERP>();
    recorder_ = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x800000}, kMarker);
    worker_ = std::make_unique<VSWR>();
    answers_ = std::make_unique<CalAnswers>(worker_.get());
    for (CAPTURE_POINTS* c : {&worker_->User(), &worker_->Coarse(), &worker_->Fine()}) c->SetSpiPeriod(2000);
  }
  void TearDown() override {
    answers_.reset();
    worker_.reset();
    recorder_.reset();
    database_.reset();
    g_Generator.store(nullptr);
    gen_.reset();
    gen::SetUpconverterIfFreqHook(nullptr);
    bench_.reset();
    spiService_.reset();
    platform::SetSleepScale(1.0);
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  void SetDut(const std::string& lines) {
    std::vector<std::string> problems;
    platform::SimScene scene = platform::ParseSimScene("rf_status = 0x00FE\n" + lines, &problems);
    ASSERT_TRUE(problems.empty()) << problems[0];
    bench_->SetScene(scene);
  }

  void Calibrate(const char* device, int step) {
    SetDut(std::string("kind = vswr_dut ") + device + "\n");
    worker_->SetSweepState(vswr::kSweepRunning);
    worker_->CalibrationSweep(step);
    ASSERT_EQ(worker_->User().Count(), 513u);
  }

  // Measures the device over the calibration grid and returns the share of
  // points that correct to |gamma| within the tolerance.
  double ShareCorrected(double expected, double tolerance, double* worstRaw) {
    CAPTURE_POINTS& user = worker_->User();
    EXPECT_EQ(user.DoIt(vswr::kCalStartMHz, vswr::kCalStopMHz, vswr::kCalStepMHz), 513);
    worker_->FixSign().CorrectSign(user.phaseDegrees.data(), user.magnitude.data(), user.signedPhase.data(), 512);
    int good = 0;
    *worstRaw = 0.0;
    for (int i = 0; i < 512; ++i) {
      const double p = user.signedPhase[i] * 0.0174532925;
      const Pair m(static_cast<float>(user.magnitude[i] * std::cos(p)), static_cast<float>(user.magnitude[i] * std::sin(p)));
      const Pair g = worker_->CorrectReflection(user.frequency[i], m);
      good += std::fabs(std::abs(g) - expected) <= tolerance;
      *worstRaw = std::max(*worstRaw, std::fabs(user.magnitude[i] - expected));
    }
    return good / 512.0;
  }

  std::unique_ptr<SPI_INTERP> spiService_;
  std::unique_ptr<platform::VirtualBench> bench_;
  std::unique_ptr<GENERATOR> gen_;
  std::unique_ptr<DATABASE_INTERP> database_;
  std::unique_ptr<bustest::LocalRecorder> recorder_;
  std::unique_ptr<VSWR> worker_;
  std::unique_ptr<CalAnswers> answers_;
};

}  // namespace

TEST(VswrBridgeModel, DetectorLawAndDevices) {
  using platform::bench_model::BridgeMagnitudeCounts;
  using platform::bench_model::BridgePhaseCounts;
  // 1.5 V (1229 counts) at a ratio of 1, 0.6 V a decade; 180 degrees at 0 V.
  EXPECT_EQ(BridgeMagnitudeCounts({1.0, 0.0}), 1229);
  EXPECT_EQ(BridgeMagnitudeCounts({0.1, 0.0}), 737);
  EXPECT_EQ(BridgePhaseCounts({-1.0, 1e-12}, 2.0), 0);
  EXPECT_EQ(BridgePhaseCounts(std::polar(1.0, -M_PI / 2), 2.0), 737);
  // The peak falls with frequency.
  EXPECT_LT(BridgePhaseCounts({1.0, 0.0}, 1000.0), BridgePhaseCounts({1.0, 0.0}, 2.0));
  std::complex<double> g;
  ASSERT_TRUE(platform::bench_model::DutReflection({"cable", "10", "0.66", "0", "short"}, 50.0, &g));
  EXPECT_NEAR(std::abs(g), 1.0, 1e-9);
  // 20 m of round trip at 0.66 c: 101 ns, 5.05 turns at 50 MHz.
  EXPECT_NEAR(std::arg(g), std::remainder(M_PI - 2 * M_PI * 50e6 * 2 * 10 / (0.66 * 299792458.0), 2 * M_PI), 1e-6);
  std::string error;
  EXPECT_FALSE(platform::bench_model::DutReflection({"reflection", "1.5", "0"}, 50.0, &g, &error));
  EXPECT_FALSE(error.empty());
  std::vector<std::string> problems;
  platform::SimScene s = platform::ParseSimScene("kind = vswr_dut reflection 0.5 30\n", &problems);
  EXPECT_TRUE(problems.empty());
}

TEST_F(VswrBridgeTest, CalibrationReturnsTheDeviceAndSurvivesTheDatabase) {
  // The raw readings carry the bridge's errors; open, short and load calibrate them away.
  Calibrate("open", VSWR::kOpen);
  Calibrate("short", VSWR::kShort);
  Calibrate("load", VSWR::kLoad);
  SetDut("kind = vswr_dut reflection 0.5 40\n");
  double worstRaw = 0.0;
  const double share = ShareCorrected(0.5, 0.02, &worstRaw);
  std::printf("reflection 0.5: %.1f %% of the grid within 0.02 after calibration; raw error up to %.3f\n",
              100.0 * share, worstRaw);
  EXPECT_GE(share, 0.95);
  EXPECT_GT(worstRaw, 0.05);  // without the calibration the readings are off
  // The capture ended with the generator back at its start.
  EXPECT_NEAR(bench_->Decode().generatorMHz, 2.0, 0.01);

  std::vector<Pair> before;
  for (float f : {10.0f, 333.3f, 901.0f}) before.push_back(worker_->CorrectReflection(f, Pair(0.2f, 0.1f)));
  worker_->SaveCals();
  // A fresh worker recalls the standards from the database.
  answers_.reset();
  worker_.reset();
  worker_ = std::make_unique<VSWR>();
  answers_ = std::make_unique<CalAnswers>(worker_.get());
  recorder_->Take();
  worker_->RecallCals();
  ASSERT_TRUE(bustest::Eventually([&] { return worker_->ReceivedCalMask() == 7; }));
  // The response follows the last standard's answer: gather until it came, then one only.
  size_t responses = 0;
  bustest::Eventually([&] {
    responses += recorder_->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30).size();
    return responses >= 1;
  });
  EXPECT_EQ(responses + recorder_->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30).size(), 1u);
  int i = 0;
  for (float f : {10.0f, 333.3f, 901.0f}) {
    Pair after = worker_->CorrectReflection(f, Pair(0.2f, 0.1f));
    EXPECT_LT(std::abs(after - before[i]), 2e-3) << f;
    ++i;
  }
}

TEST_F(VswrBridgeTest, UnsettledDetectorPairsAreCountedAndLowerTheLimit) {
  // The sweep discards readings that arrive between a retune and its queue
  // flush; each one uses up about 22 of the swing's pairs. The swing lasts
  // long enough that the reading the point takes still meets as many
  // unsettled pairs; it costs no time, as a point ends after its rereads.
  SetDut("kind = vswr_dut load\nkind = vswr_unsettled 4000\n");
  CAPTURE_POINTS& user = worker_->User();
  EXPECT_EQ(user.DoIt(100.0f, 104.0f, 1.0f), 5);
  EXPECT_TRUE(user.HasUnstablePoints());
  EXPECT_EQ(user.magRereads[0], 10u);
  EXPECT_EQ(GetVswrReadRetryLimit(), 2);
  // Later points give up after two unsettled pairs.
  EXPECT_EQ(user.magRereads[4], 2u);
}

TEST_F(VswrBridgeTest, ACarrierWrittenBetweenTheTwoPairsOfAReadLeavesThemUnsettled) {
  // A retune writes the synthesizer latch under the bus lock and the
  // up-converter's carrier without it, so the carrier can come between the
  // two pairs of one stability read. Those pairs must still differ: were the
  // magnitude (hardly moved by a small carrier step) to agree across it, the
  // point would count one unsettled pair fewer for it than for the phase.
  SetDut("kind = vswr_dut load\nkind = vswr_unsettled 100\n");
  ASSERT_EQ(gen_->SetFreq(100.0), 0);
  for (double carrier : {1.1, 1.2, 1.3}) {
    uint32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
    ReadVswrPair(&a1, &b1);
    WriteCarrier(carrier);
    ReadVswrPair(&a2, &b2);
    EXPECT_GT(std::abs(static_cast<int>(a1) - static_cast<int>(a2)), 2) << carrier;
    EXPECT_GT(std::abs(static_cast<int>(b1) - static_cast<int>(b2)), 2) << carrier;
  }
}
