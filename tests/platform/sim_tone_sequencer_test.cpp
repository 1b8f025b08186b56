// The simulated tone sequencer: the steps it records from the register
// writes, its busy bit in simulated time, and the generator it keys on the
// virtual bench.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sim/sim_spi.h"
#include "platform/sim/sim_tone_sequencer.h"

namespace {

namespace reg = platform::sim_reg;
using platform::sim_block::FgenFreq;
using platform::sim_block::FgenGain;

class SimToneSequencerTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    fpga = std::make_unique<platform::SimFpga>();
    platform::InstallSimFpgaBlocks(*fpga);
    spi = std::make_shared<platform::SimSpi>();
    bench = std::make_unique<platform::VirtualBench>(*fpga, spi);
    model = platform::SimToneSequencerOf(*fpga);
    ASSERT_NE(model, nullptr);
  }
  void TearDown() override {
    bench.reset();
    spi->Shutdown();
  }
  void Control(uint32_t bits) { fpga->Write(reg::kToneSequencerControl, bits); }
  bool Busy() { return (fpga->Read(reg::kToneSequencerControl) & reg::kToneSequencerBusy) != 0; }
  // Generator `k` at `hz` with gain word `gain`, then one step loaded.
  void Load(int k, double hz, uint32_t gain, uint32_t ms, uint32_t gapMs) {
    fpga->Write(FgenFreq(k), static_cast<uint32_t>(std::lround(hz * platform::sim_block::kFgenWordPerHz)));
    fpga->Write(FgenGain(k), gain);
    fpga->Write(reg::kToneSequencerDuration, ms);
    fpga->Write(reg::kToneSequencerGap, gapMs);
    fpga->Write(reg::kToneSequencerCommand, reg::kToneSequencerLoad);
  }
  // FIFO 0's samples over the next `seconds`.
  std::vector<double> Collect(double seconds) {
    bench->Step(seconds);
    std::vector<double> out;
    const size_t n = fpga->FifoLevel(platform::sim_fifo::DataPort(0));
    for (size_t k = 0; k < n; ++k)
      out.push_back(static_cast<int32_t>(fpga->Read(platform::sim_fifo::DataPort(0))) >> 2);
    return out;
  }
  static double Rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / x.size());
  }

  std::unique_ptr<platform::SimFpga> fpga;
  std::shared_ptr<platform::SimSpi> spi;
  std::unique_ptr<platform::VirtualBench> bench;
  platform::SimToneSequencer* model = nullptr;
};

TEST_F(SimToneSequencerTest, RecordsStepsAndKeysItsGeneratorInSimTime) {
  fpga->Write(0x29200000u, 0x3F3F3F05u);  // FIFO 0 listens to slot 5 (generator 1)
  Control(1);                             // claimed
  fpga->Write(FgenFreq(3), 5000);         // another generator, written before: not the step's
  Load(1, 1000.0, 16384, 100, 50);
  fpga->Write(FgenFreq(1), static_cast<uint32_t>(std::lround(2000.0 * platform::sim_block::kFgenWordPerHz)));
  fpga->Write(reg::kToneSequencerDuration, 100);
  fpga->Write(reg::kToneSequencerGap, 0);
  fpga->Write(reg::kToneSequencerCommand, reg::kToneSequencerLoad);
  fpga->Write(reg::kToneSequencerCommand, 0x1234);  // not a load

  const std::vector<platform::SimToneStep> steps = model->Steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_NEAR(steps[0].FreqHz(), 1000.0, 0.1);
  EXPECT_NEAR(steps[1].FreqHz(), 2000.0, 0.1);
  for (const auto& s : steps) {
    EXPECT_EQ(s.generator, 1);
    EXPECT_EQ(s.gainWord, 16384u);
    EXPECT_EQ(s.durationMs, 100u);
  }
  EXPECT_EQ(steps[0].gapMs, 50u);
  EXPECT_EQ(steps[1].gapMs, 0u);

  // Claimed but not started: its generator is silent and the sequencer idle.
  EXPECT_LT(Rms(Collect(0.02)), 1.0);
  EXPECT_FALSE(Busy());
  Control(3);  // start
  EXPECT_TRUE(Busy());
  const std::vector<double> first = Collect(0.1);
  const std::vector<double> gap = Collect(0.05);
  const std::vector<double> second = Collect(0.1);
  EXPECT_NEAR(platform::bench_model::CrossingHz(first, 50000.0), 1000.0, 2.0);
  EXPECT_NEAR(Rms(first), 0.5 * 8388608 / std::sqrt(2.0), 0.5 * 8388608 * 0.02);
  EXPECT_LT(Rms(gap), 1.0);
  EXPECT_NEAR(platform::bench_model::CrossingHz(second, 50000.0), 2000.0, 2.0);
  bench->Step(0.001);
  EXPECT_FALSE(Busy());  // the last gap has ended
  EXPECT_LT(Rms(Collect(0.02)), 1.0);

  // Released: the generator sounds from its registers again.
  Control(0);
  EXPECT_NEAR(platform::bench_model::CrossingHz(Collect(0.05), 50000.0), 2000.0, 2.0);
  // The list stays readable until the next claim, which starts a new one.
  EXPECT_EQ(model->Steps().size(), 2u);
  Control(1);
  EXPECT_TRUE(model->Steps().empty());
}

TEST_F(SimToneSequencerTest, StopEndsTheSequenceAndLoadsWhilePlayingAreIgnored) {
  Control(1);
  Load(0, 1000.0, 16384, 1000, 0);
  Control(3);
  bench->Step(0.1);
  EXPECT_TRUE(Busy());
  Load(0, 1500.0, 16384, 10, 0);  // while playing: not a step
  EXPECT_EQ(model->Steps().size(), 1u);
  // The load-done bit still shows for a couple of reads after the command.
  EXPECT_EQ(fpga->Read(reg::kToneSequencerCommand) & 1u, 1u);
  Control(0);  // stop: bits 0 and 1 cleared
  EXPECT_FALSE(Busy());
  // An empty list started is never busy.
  Control(1);
  Control(3);
  EXPECT_FALSE(Busy());
}

}  // namespace
