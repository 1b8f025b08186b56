/*
 * Tests the FPGA register layer against the simulated FPGA chosen by the platform settings. Writes
 * must reach both the simulated registers and a write trace; FIFO ports pop words and sign-extend
 * bits 31 to 2; block reads must equal repeated single reads. Kept register values, read without a
 * lock, must follow every change and stay whole and ordered under a concurrent writer. The rest
 * covers the control shadow, status fields, version and timer registers, the debug marker, write
 * observers, the control request and the address window. The fixture initialises the layer per
 * test and closes it in TearDown.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "framework/fpga.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"

namespace {

class Fpga : public testing::Test {
 protected:
  void SetUp() override {
    // Set before FPGA_init so CurrentSimFpga has a simulator to return, which the next assert
    // checks.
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
  // A block write steps the address by 4 per word; a FIFO write repeats one address.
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
  // Each word is shifted right arithmetically by two: 0xFFFFFFFC gives -1, 0x10 gives 4,
  // 0x80000000 gives -(1<<29), 0x7FFFFFFF gives (1<<29)-1.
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
  // An odd multiplier modulo 2^32 makes all 3000 words distinct, so any reordering shows.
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
    // Prefilled so any place the block read leaves unwritten differs from the single reads.
    std::vector<uint32_t> block(c.read, 0xDEADBEEFu);
    sim->ReadFifo(kFifo, block.data(), c.read);
    EXPECT_EQ(block, single) << c.pushed << " words, " << c.read << " read";
    EXPECT_EQ(sim->FifoLevel(kFifo), left);
  }
  sim->Preset(0x29000010, 0xA5A5A5A5u);
  FpgaWrite(0x29000104, 77);
  ASSERT_TRUE(sim->RaiseBits(kStatus, 0x02000000u));
  // A preset, a plainly written register and the raised status must read the same by block and
  // singly.
  for (uint32_t address : {0x29000010u, 0x29000104u, kStatus}) {
    uint32_t block[3] = {};
    sim->ReadFifo(address, block, 3);
    for (uint32_t w : block) EXPECT_EQ(w, sim->Read(address)) << std::hex << address;
  }
}

// Reads of plain registers, presets and the write-1-to-clear status are
// answered from kept values without the lock: every change that alters what
// a register reads must show in the next read, after that register was read
// (and its value kept) just before.
class PlusOneBlock final : public platform::SimFpgaBlock {
 public:
  explicit PlusOneBlock(uint32_t address) : address_(address) {}
  bool Covers(uint32_t busAddress) const override { return busAddress == address_; }
  uint32_t OnRead(uint32_t, uint32_t stored) override { return stored + 1; }

 private:
  uint32_t address_;
};

TEST_F(Fpga, KeptReadsFollowEveryChange) {
  constexpr uint32_t kPlain = 0x29000104;
  constexpr uint32_t kStatus = 0x29200004;
  platform::SimFpgaBlock* added = nullptr;
  struct Case {
    const char* name;
    uint32_t address;
    std::function<void()> change;
    uint32_t expected;
  } cases[] = {
      {"write", kPlain, [&] { FpgaWrite(kPlain, 5); }, 5},
      {"stray address aliasing it", kPlain, [&] { FpgaWrite(kPlain + 1, 6); }, 6},
      {"preset", kPlain, [&] { sim->Preset(kPlain, 7); }, 7},
      {"preset cleared", kPlain, [&] { sim->ClearPreset(kPlain); }, 6},
      {"status raised", kStatus, [&] { ASSERT_TRUE(sim->RaiseBits(kStatus, 0x02000000u)); }, 0x02000000u},
      {"status acknowledged", kStatus, [&] { FpgaWrite(kStatus, 0x02000000u | 0x01000000u); }, 0x01000000u},
      {"made a FIFO port", kPlain, [&] { sim->PushFifo(kPlain, std::vector<uint32_t>{9}.data(), 1); }, 9},
      {"FIFO port emptied", kPlain, [] {}, 0},
      {"block added", 0x29000200, [&] {
         auto block = std::make_unique<PlusOneBlock>(0x29000200);
         added = block.get();
         sim->AddBlock(std::move(block));
       }, 11},
      {"block removed", 0x29000200, [&] { sim->RemoveBlock(added); }, 10},
  };
  // Stored value under the block, so the added block reads 10+1 and its removal reads 10 again.
  FpgaWrite(0x29000200, 10);
  for (const Case& c : cases) {
    // Two reads first so the value is kept before the change the next read must reflect.
    FpgaRead(c.address);
    FpgaRead(c.address);
    c.change();
    EXPECT_EQ(FpgaRead(c.address), c.expected) << c.name;
  }
}

// Readers without the lock against a writer: every read is a value the
// register held (never a mix of two), no reader sees a register go back, and
// of two registers written one after the other the first is never seen
// older than the second. The writer also raises and acknowledges the status,
// which empties the kept values under the readers.
TEST_F(Fpga, KeptReadsAreWholeAndInOrderAcrossThreads) {
  constexpr uint32_t kFirst = 0x29000300;
  constexpr uint32_t kSecond = 0x29000304;
  constexpr uint32_t kStatus = 0x29200004;
  constexpr uint32_t kSteps = 30000;
  // The writer puts the step in both halves, so a torn value has unequal halves.
  auto whole = [](uint32_t v) { return (v >> 16) == (v & 0xFFFFu); };
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      uint32_t last = 0;
      // A reader stops after seeing the final step or any failure.
      while (last < kSteps && !failed) {
        const uint32_t second = FpgaRead(kSecond);
        const uint32_t first = FpgaRead(kFirst);
        const uint32_t status = FpgaRead(kStatus);
        if (!whole(first) || !whole(second) || (status & ~0x02000000u) != 0 || (second & 0xFFFFu) < last ||
            (first & 0xFFFFu) < (second & 0xFFFFu))
          failed = true;
        last = second & 0xFFFFu;
      }
    });
  }
  for (uint32_t step = 1; step <= kSteps; ++step) {
    // Odd steps raise the status bit, even steps clear it by writing it back, so readers may see
    // only 0 or bit 25.
    if (step % 2 == 1)
      sim->RaiseBits(kStatus, 0x02000000u);
    else
      FpgaWrite(kStatus, 0x02000000u);
    FpgaWrite(kFirst, (step << 16) | step);
    FpgaWrite(kSecond, (step << 16) | step);
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
}

TEST_F(Fpga, ControlShadowIsWrittenWhole) {
  EXPECT_EQ(GetFpgaControlShadow(), 0x6094u);
  FPGA_late_init();
  // FPGA_late_init writes the whole 0x6094 shadow and 15 to the next register.
  EXPECT_EQ(sim->LastWritten(0x29000010), 0x6094u);
  EXPECT_EQ(sim->LastWritten(0x2900001C), 15u);
  SetDcPowerBit(1);
  SetDcPowerBitN(1);
  // From 0x6094 to 0x60B0 bit 5 (0x20) goes on and bit 2 (0x04) goes off, and both power calls
  // restore the shadow exactly.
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
  // Reads 0xA0 until a preset replaces it.
  EXPECT_EQ(GetFpgaSystemVer(), 0xA0u);
  sim->Preset(0x29D00048, 0x55);
  EXPECT_EQ(GetFpgaSystemVer(), 0x55u);

  uint32_t t0 = GetFpgaTime();
  usleep(2000);
  EXPECT_NE(GetFpgaTime(), t0) << "the time counter runs freely";

  sim->Preset(0x2900001C, 0x10);  // input bits
  SetFpgaDebugMarker(1);
  // The marker sets 0x02 over the preset input bits 0x10, giving 0x12, and clearing it gives back
  // 0x10.
  EXPECT_EQ(sim->LastWritten(0x2900001C), 0x12u);
  SetFpgaDebugMarker(0);
  EXPECT_EQ(sim->LastWritten(0x2900001C), 0x10u);
}

TEST_F(Fpga, ObserversSeeEveryWrite) {
  std::vector<uint32_t> seen;
  // Recording address XOR value: 0x29000100 ^ 1 = 0x29000101; the write after removal adds
  // nothing.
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
  // The window runs from 0x29000000 to 0x29F00000 inclusive and takes word-aligned addresses only,
  // so 0x29000002 is outside.
  EXPECT_TRUE(platform::FpgaAddressInWindow(0x29000000));
  EXPECT_TRUE(platform::FpgaAddressInWindow(0x29F00000));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x29F00004));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x28FFFFFC));
  EXPECT_FALSE(platform::FpgaAddressInWindow(0x29000002));
}

}  // namespace
