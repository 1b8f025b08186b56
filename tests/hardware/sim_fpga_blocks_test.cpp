/*
 * Checks the register behaviour of the simulated FPGA blocks through plain reads and writes.
 * Status bits are cleared by writing one, and the tone sequencer's ready bit clears after a fixed
 * number of reads. The bus monitor reflects the converter after the global strobe, and the sleep
 * function can be replaced and scaled.
 */
#include <gtest/gtest.h>

#include "hw_fixture.h"
#include "platform/sim/sim_fpga_blocks.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;

// In each case the written value keeps the status bits at 0 there. Writing 0 leaves raised status
// bits set, writing 1 clears them, and LastWritten still shows the ones written.
TEST_F(HwTest, StatusBitsClearOnlyWhenOneIsWritten) {
  struct Case {
    uint32_t address;
    uint32_t status;   // bits the hardware raises
    uint32_t written;  // a write that keeps them (0 there)
  } cases[] = {
      {0x29200004, 0x22000002, 0x1C1C1C1C},  // FIFO status and overflow bits
      {0x29204000, 0x2000, 0x5001},         // DVM overload event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    FpgaWrite(c.address, c.written);
    ASSERT_TRUE(sim->RaiseBits(c.address, c.status));
    EXPECT_EQ(FpgaRead(c.address), c.written | c.status);
    FpgaWrite(c.address, c.written);
    EXPECT_EQ(FpgaRead(c.address), c.written | c.status) << "writing 0 leaves status bits";
    FpgaWrite(c.address, c.written | c.status);
    EXPECT_EQ(FpgaRead(c.address), c.written) << "writing 1 clears them";
    EXPECT_EQ(sim->LastWritten(c.address), c.written | c.status);
  }
  Trace t = TakeTrace();
  // Six records: three writes for each of the two cases.
  ASSERT_EQ(t.size(), 6u);
  // Record 2 is the clearing write of the first case: 0x1C1C1C1C | 0x22000002 = 0x3E1C1C1E.
  EXPECT_EQ(t[2], (platform::FpgaWriteRecord{0x29200004, 0x3E1C1C1E})) << "the trace keeps what was written";
  EXPECT_FALSE(sim->RaiseBits(0x29200000, 1)) << "a plain register has no status bits";
  EXPECT_FALSE(sim->RaiseBits(0x29200004, 0x01)) << "bit 0 is an enable, not a status";
}

// After the load command 0xF1F0, bit 0 reads set for kSimToneLoadBusyReads reads, then clears.
TEST_F(HwTest, ToneSequencerReadyBitClearsAfterALoad) {
  FpgaWrite(platform::sim_reg::kToneSequencerCommand, 0xF1F0);
  for (int i = 0; i < platform::kSimToneLoadBusyReads; ++i)
    EXPECT_EQ(FpgaRead(platform::sim_reg::kToneSequencerCommand), 0xF1F1u);
  EXPECT_EQ(FpgaRead(platform::sim_reg::kToneSequencerCommand), 0xF1F0u);
  FpgaWrite(platform::sim_reg::kToneSequencerCommand, 0x1234);
  EXPECT_EQ(FpgaRead(platform::sim_reg::kToneSequencerCommand), 0x1234u) << "other commands load nothing";
}

TEST_F(HwTest, BusMonitorShowsTheConverterAfterTheGlobalStrobe) {
  FpgaWrite(0x29200054, 0x5);
  EXPECT_EQ(FpgaRead(0x29200054), 0x5u);
  // Writing the global strobe sets 0x18000000 in the bus monitor alongside the 0x5 written there
  // earlier.
  FpgaWrite(0x29E3E024, 1);
  EXPECT_EQ(FpgaRead(0x29200054), 0x18000005u);
  sim->Preset(0x29200054, 0);
  EXPECT_EQ(FpgaRead(0x29200054), 0u) << "a preset stands for a converter that does not answer";
}

TEST(Sleeper, InstalledFunctionTakesTheWaits) {
  static uint64_t asked = 0;
  // The installed function receives every requested wait in microseconds. Its total, 41000 + 20 =
  // 41020, shows nothing else slept.
  auto previous = platform::SetSleepFunction([](uint64_t us) { asked += us; });
  platform::SleepMicros(41000);
  platform::SleepMicros(20);
  EXPECT_EQ(asked, 41020u);
  EXPECT_NE(platform::SetSleepFunction(previous), nullptr);

  // A negative scale is clamped to 0, so any wait then lasts nothing.
  platform::SetSleepScale(-3.0);
  EXPECT_EQ(platform::SleepScale(), 0.0);
  platform::SleepMicros(10000000);  // scaled to nothing: returns at once
  platform::SetSleepScale(1.0);
}

}  // namespace
