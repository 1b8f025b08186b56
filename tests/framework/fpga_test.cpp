#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "framework/fpga.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"

namespace {

class Fpga : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    ASSERT_EQ(FPGA_init(), 0);
    sim = platform::CurrentSimFpga();
    ASSERT_NE(sim, nullptr);
  }
  void TearDown() override { FPGA_close(); }
  platform::SimFpga* sim = nullptr;
};

TEST_F(Fpga, WritesReachTheWindowAndTheTrace) {
  FpgaWrite(0x29000104, 0x12345678);
  EXPECT_EQ(FpgaRead(0x29000104), 0x12345678u);
  const uint32_t block[3] = {1, 2, 3};
  FpgaWriteBlock(0x29300000, block, 3);
  FpgaWriteFifo(0x29400000, block, 3);
  uint32_t back[3] = {};
  FpgaReadBlock(0x29300000, back, 3);
  EXPECT_EQ(back[2], 3u);
  std::vector<platform::FpgaWriteRecord> expected = {
      {0x29000104, 0x12345678}, {0x29300000, 1}, {0x29300004, 2}, {0x29300008, 3},
      {0x29400000, 1},          {0x29400000, 2}, {0x29400000, 3}};
  EXPECT_EQ(sim->Trace(), expected);
  sim->ClearTrace();
  EXPECT_TRUE(sim->Trace().empty());
}

TEST_F(Fpga, FifoReadPopsAndKeepsTheSignOfBits31To2) {
  const uint32_t words[] = {0xFFFFFFFC, 0x00000010, 0x80000000, 0x7FFFFFFF};
  sim->PushFifo(0x29500000, words, 4);
  int32_t out[5] = {};
  FpgaReadFifo(0x29500000, out, 5);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], -(1 << 29));
  EXPECT_EQ(out[3], (1 << 29) - 1);
  EXPECT_EQ(out[4], 0) << "an empty FIFO port reads 0";
  EXPECT_EQ(sim->FifoLevel(0x29500000), 0u);
}

// The block read of a port returns what as many single reads would: the
// FIFO's words in order, then 0 once it is empty; other registers read as
// registers (a preset, a write-1-to-clear status, plain memory).
TEST_F(Fpga, FifoBlockReadMatchesSingleReads) {
  constexpr uint32_t kFifo = 0x2920001C;
  constexpr uint32_t kStatus = 0x29200004;
  std::vector<uint32_t> words(3000);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
  struct Case {
    size_t pushed;
    uint32_t read;
  } cases[] = {{3000, 3000}, {3000, 1000}, {10, 25}, {0, 4}, {5, 0}};
  for (const Case& c : cases) {
    sim->ClearFifo(kFifo);
    sim->PushFifo(kFifo, words.data(), c.pushed);
    std::vector<uint32_t> single(c.read);
    for (uint32_t& w : single) w = sim->Read(kFifo);
    const size_t left = sim->FifoLevel(kFifo);
    sim->ClearFifo(kFifo);
    sim->PushFifo(kFifo, words.data(), c.pushed);
    std::vector<uint32_t> block(c.read, 0xDEADBEEFu);
    sim->ReadFifo(kFifo, block.data(), c.read);
    EXPECT_EQ(block, single) << c.pushed << " words, " << c.read << " read";
    EXPECT_EQ(sim->FifoLevel(kFifo), left);
  }
  sim->Preset(0x29000010, 0xA5A5A5A5u);
  FpgaWrite(0x29000104, 77);
  ASSERT_TRUE(sim->RaiseBits(kStatus, 0x02000000u));
  for (uint32_t address : {0x29000010u, 0x29000104u, kStatus}) {
    uint32_t block[3] = {};
    sim->ReadFifo(address, block, 3);
    for (uint32_t w : block) EXPECT_EQ(w, sim->Read(address)) << std::hex << address;
  }
}

TEST_F(Fpga, ControlShadowIsWrittenWhole) {
  EXPECT_EQ(GetFpgaControlShadow(), 0x6094u);
  FPGA_late_init();
  EXPECT_EQ(sim->LastWritten(0x29000010), 0x6094u);
  EXPECT_EQ(sim->LastWritten(0x2900001C), 15u);
  SetDcPowerBit(1);
  SetDcPowerBitN(1);
  EXPECT_EQ(sim->LastWritten(0x29000010), 0x60B0u);
  SetDcPowerBit(0);
  SetDcPowerBitN(0);
  EXPECT_EQ(sim->LastWritten(0x29000010), 0x6094u);
}

TEST_F(Fpga, StatusFieldsComeFromTheReadSide) {
  struct Case {
    uint32_t status;
    uint32_t rev;
    int above9;
    uint32_t overflow;
  } cases[] = {{0x90000000, 9, 0, 0}, {0xA0100000, 10, 1, 1}, {0x00100000, 0, 0, 1}};
  FPGA_late_init();  // writing the control bits must not change what status reads
  for (const auto& c : cases) {
    sim->Preset(0x29000010, c.status);
    EXPECT_EQ(GetMfioRev(), c.rev);
    EXPECT_EQ(IsMfioRevAbove9(), c.above9);
    EXPECT_EQ(GetAdcOverflow(), c.overflow);
  }
}

TEST_F(Fpga, SystemVersionCounterAndDebugMarker) {
  EXPECT_EQ(GetFpgaSystemVer(), 0xA0u);
  sim->Preset(0x29D00048, 0x55);
  EXPECT_EQ(GetFpgaSystemVer(), 0x55u);

  uint32_t t0 = GetFpgaTime();
  usleep(2000);
  EXPECT_NE(GetFpgaTime(), t0) << "the time counter runs freely";

  sim->Preset(0x2900001C, 0x10);  // input bits
  SetFpgaDebugMarker(1);
  EXPECT_EQ(sim->LastWritten(0x2900001C), 0x12u);
  SetFpgaDebugMarker(0);
  EXPECT_EQ(sim->LastWritten(0x2900001C), 0x10u);
}

TEST_F(Fpga, ObserversSeeEveryWrite) {
  std::vector<uint32_t> seen;
  int id = sim->AddWriteObserver([&](uint32_t a, uint32_t v) { seen.push_back(a ^ v); });
  FpgaWrite(0x29000100, 1);
  sim->RemoveWriteObserver(id);
  FpgaWrite(0x29000100, 2);
  EXPECT_EQ(seen, std::vector<uint32_t>{0x29000101});
}

TEST_F(Fpga, ControlRequestAndSyncAnswer) {
  EXPECT_EQ(FpgaTestCtrl(), 0);
  EXPECT_EQ(sim->LastControlRequest(), 4ul);
  EXPECT_EQ(FpgaSync(), 0);
}

TEST(FpgaAddress, WindowBounds) {
  EXPECT_TRUE(platform::FpgaAddressInWindow(0x29000000));
  EXPECT_TRUE(platform::FpgaAddressInWindow(0x29F00000));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x29F00004));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x28FFFFFC));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x29000002));
}

}  // namespace
