// The FIFO capture service on the simulated FPGA: FIFO words fed into the
// simulated FIFOs raise the FIFO event, the interrupt task reads the blocks
// and the consumers' pools receive them in chunks.
#include "hardware/parametric_master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/log_capture.h"
#include "framework/spool_data.h"
#include "hardware/hardware_rci.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_spi.h"
#include "rci/lua_state.h"
#include "engine/command_tables.h"

namespace {

using FIFO = TDM_FIFO_READ_DEF;
using hwtest::Trace;
// Register that places FIFOs on slots, one byte per FIFO with FIFO 0 in the low byte. In the
// traces below, a byte of 0x1C puts FIFO 0 on slot 28, the slot that Hold passes by default. A
// byte of 0x3F is what every FIFO that is not on a slot shows.
constexpr uint32_t kSlotSelect = 0x29200000;
// One byte per FIFO, FIFO 0 in the low byte. The tests read bit 0 as the interrupt enable, bit 1
// as the FIFO status and bit 5 as the overflow status. Writing a one clears a status bit:
// 0x02020202 acknowledges the status of all four FIFOs.
constexpr uint32_t kIrqCtrl = 0x29200004;

// Polls every millisecond and gives up with false once the deadline has passed. The interrupt task
// runs on its own thread, so the tests wait for its effects instead of checking them right after a
// call.
template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A filled buffer of a pool: its samples and its tag.
struct Chunk {
  std::vector<int32_t> samples;
  int32_t tag;
};

// A capture master on a fresh simulated FPGA and SPI device, and a route
// that holds FIFO `fifoIndex` (the FIFOs below it held by a filler route).
class Capture : public hwtest::HwTest {
 protected:
  // The log level is silenced and restored in TearDown. The SPI simulation is reset before `model`
  // is taken, so each test sees a fresh device.
  void SetUp() override {
    HwTest::SetUp();
    savedLogLevel_ = g_LogLevel.load();
    g_LogLevel = 0;
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    master = std::make_unique<PARAMETRIC_MASTER>();
  }
  void TearDown() override {
    // The master goes first: destroying it stops its running slots while the FIFO nodes it refers
    // to still exist in `route`.
    master.reset();
    route.Disable();
    filler.Disable();
    platform::ResetSimSpi();
    g_LogLevel = savedLogLevel_;
    HwTest::TearDown();
  }

  // The filler route takes the FIFOs below `fifoIndex` first, so the route's FIFO gets that index.
  // For example, Hold(2) gives FIFOs 0 and 1 to the filler and returns FIFO 2, fed by a
  // down-converter on `slot`.
  FIFO* Hold(int fifoIndex, int slot = 28) {
    for (int i = 0; i < fifoIndex; ++i) filler.ManageSet<FIFO>();
    filler.Enable();
    auto* ddc = route.ManageSet<TDM_DWN_CNVTR_DEF>(0u, slot);
    FIFO* fifo = route.ManageSet<FIFO>();
    route.Connect(ddc, fifo);
    route.Enable();
    return fifo;
  }

  // Feeds one block whose samples are first, first + 1, ... (the FIFO words
  // carry a sample in bits 31-2) and waits until the task has handled it.
  void Feed(int fifoIndex, uint32_t words, int32_t first) {
    std::vector<uint32_t> block(words);
    // For first = 100, word 0 is 100 << 2 = 400 and word 1 is 404.
    for (uint32_t i = 0; i < words; ++i) block[i] = static_cast<uint32_t>(first + static_cast<int32_t>(i)) << 2;
    // The count is read before the push, so an interrupt handled for an earlier block cannot end
    // the wait.
    uint64_t before = master->InterruptCount();
    sim->PushFifo(platform::sim_fifo::DataPort(fifoIndex), block.data(), block.size());
    ASSERT_TRUE(Eventually([&] { return master->InterruptCount() > before; })) << "no FIFO interrupt handled";
  }

  // Takes every queued buffer of a pool, in fill order.
  static std::vector<Chunk> Take(SPOOL_DATA& pool) {
    // Full buffers are counted first, so GetFilledBuffer is asked only that many times. A pool
    // with a buffer size of 0 counts none and yields nothing.
    uint32_t queued = 0;
    for (uint32_t i = 0; i < pool.BufferCount(); ++i)
      if (pool.FillCount(i) == pool.BufferSize() && pool.BufferSize() != 0) ++queued;
    std::vector<Chunk> out;
    for (uint32_t n = 0; n < queued; ++n) {
      uint32_t* buffer = nullptr;
      if (pool.GetFilledBuffer(&buffer) != 0) break;
      // A tag of -2 stays only if the returned pointer matches none of the pool's buffers.
      Chunk c{{}, -2};
      for (uint32_t i = 0; i < pool.BufferCount(); ++i)
        if (pool.Buffer(i) == buffer) c.tag = pool.Tag(i);
      const auto* s = reinterpret_cast<const int32_t*>(buffer);
      c.samples.assign(s, s + pool.BufferSize());
      // The buffer goes back to the pool, so later blocks can fill it again.
      pool.FreeBuffer(buffer);
      out.push_back(c);
    }
    return out;
  }

  static std::vector<int32_t> Ramp(int32_t first, uint32_t n) {
    std::vector<int32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = first + static_cast<int32_t>(i);
    return v;
  }

  // The SPI model the fixture reset; tests raise events on it directly.
  uint32_t savedLogLevel_ = 0;
  platform::SimSpi* model = nullptr;
  std::unique_ptr<PARAMETRIC_MASTER> master;
  // `filler` only occupies the low FIFO indices; `route` carries the FIFO under test.
  TDM_ROUTE filler, route;
};

// Pools are chained in the order they are added. Each pool cuts the same 2048-word block into
// chunks of its own size: two chunks of 1024 for `small`, one of 2048 for `whole`.
TEST_F(Capture, BlockIsCutIntoEachPoolsChunksInChainOrder) {
  FIFO* fifo = Hold(1);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  ASSERT_NE(slot, nullptr);
  // The arguments are the buffer count and the buffer size in words, as the two-buffer pool of the
  // full-pool test shows.
  SPOOL_DATA small(15, 1024, 0), whole(15, 2048, 0);
  master->SetupAddQueue(slot, &small);
  master->SetupAddQueue(slot, &whole);
  master->SetupAddQueue(slot, &small);  // already in the chain: no change
  EXPECT_EQ(small.next, &whole);
  EXPECT_EQ(whole.next, nullptr);
  ASSERT_EQ(master->Enable(slot, 2048), 0);

  Feed(1, 2048, 100);
  auto a = Take(small);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].samples, Ramp(100, 1024));
  EXPECT_EQ(a[1].samples, Ramp(1124, 1024));
  // No debug capture is armed, so chunks carry the tag -1.
  EXPECT_EQ(a[0].tag, -1);
  auto b = Take(whole);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].samples, Ramp(100, 2048));
  // A level of 0 shows that the task read the whole block out of FIFO 1.
  EXPECT_EQ(sim->FifoLevel(platform::sim_fifo::DataPort(1)), 0u);
  // The interrupt was acknowledged for all four FIFOs.
  EXPECT_EQ(sim->LastWritten(kIrqCtrl) & 0x02020202u, 0x02020202u);

  master->SetupDelQueue(slot, &small);
  master->Disable(slot);
  EXPECT_EQ(master->Release(slot), 0);
}

// Each pool gets only whole chunks of its size. 1500 and 1860 fit once into 2048. 700 fits twice
// (1400 words), so its second chunk starts at -5000 + 700 = -4300. The pool of size 0 receives
// nothing.
TEST_F(Capture, PoolsWhoseSizeDoesNotDivideTheBlockGetWholeChunksOnly) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA empty(15, 0, 0), p1500(15, 1500, 0), p1860(15, 1860, 0), p700(15, 700, 0);
  for (SPOOL_DATA* p : {&empty, &p1500, &p1860, &p700}) master->SetupAddQueue(slot, p);
  ASSERT_EQ(master->Enable(slot, 2048), 0);

  Feed(0, 2048, -5000);
  auto c1500 = Take(p1500);
  ASSERT_EQ(c1500.size(), 1u);
  EXPECT_EQ(c1500[0].samples, Ramp(-5000, 1500));
  auto c1860 = Take(p1860);
  ASSERT_EQ(c1860.size(), 1u);
  EXPECT_EQ(c1860[0].samples, Ramp(-5000, 1860));
  auto c700 = Take(p700);
  ASSERT_EQ(c700.size(), 2u) << "2048 words hold two whole chunks of 700";
  EXPECT_EQ(c700[1].samples, Ramp(-4300, 700));
  EXPECT_TRUE(Take(empty).empty());
  master->Release(slot);
}

// Each 2048-word block offers two chunks of 1024. Twelve blocks offer 24, and a decimation of 12
// keeps chunks 11 and 23 counted from 0: the second halves of blocks 5 and 11.
TEST_F(Capture, DecimatedPoolKeepsEveryTwelfthChunkOffered) {
  FIFO* fifo = Hold(2);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA pool(15, 1024, 0);
  pool.decimation = 12;
  master->SetupAddQueue(slot, &pool);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  // Block k starts at k * 2048, so the samples form one ramp across blocks. Chunk 11 then starts
  // at 5 * 2048 + 1024 = 11264.
  for (int block = 0; block < 12; ++block) Feed(2, 2048, block * 2048);
  auto chunks = Take(pool);
  // 24 chunks offered: the 12th (second half of block 5) and the 24th are kept.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].samples, Ramp(5 * 2048 + 1024, 1024));
  EXPECT_EQ(chunks[1].samples, Ramp(11 * 2048 + 1024, 1024));
  master->Release(slot);
}

// Block 0 arrives before arming and keeps the tag -1. The next twelve blocks are copied into rings
// 11 down to 0, and each is tagged with its ring. Block 13 finds the rings used up and gets -1
// again. That makes 14 chunks in all.
TEST_F(Capture, ArmedDebugCaptureFillsRingsElevenToZeroAndTagsTheBlocks) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  ASSERT_EQ(slot, master->Slot(0));
  SPOOL_DATA pool(15, 2048, 0);
  master->SetupAddQueue(slot, &pool);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  Feed(0, 2048, 0);
  master->DebugCapture(0);
  // Slot 12 is past the last slot; the call leaves slot 0's capture as it was.
  master->DebugCapture(12);  // no such slot: ignored
  for (int block = 1; block <= 13; ++block) Feed(0, 2048, block * 10000);

  auto chunks = Take(pool);
  ASSERT_EQ(chunks.size(), 14u);
  EXPECT_EQ(chunks[0].tag, -1);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(chunks[i].tag, 12 - i) << "block " << i;
  EXPECT_EQ(chunks[13].tag, -1);
  std::vector<uint32_t> ring(2048);
  ASSERT_TRUE(slot->DebugRing(11, ring.data()));
  // Block 1 starts at 10000 and went into ring 11.
  EXPECT_EQ(static_cast<int32_t>(ring[0]), 10000);
  ASSERT_TRUE(slot->DebugRing(0, ring.data()));
  // Block 12 starts at 120000 and went into ring 0, so its last word is 120000 + 2047.
  EXPECT_EQ(static_cast<int32_t>(ring[2047]), 120000 + 2047);
  EXPECT_EQ(slot->DebugCopyWords(), 2048u);

  LogCapture log(LOG_TRACE);
  master->DebugFifoDataWrite(0);
  std::string text = log.Take();
  EXPECT_EQ(text.rfind("PARAMETRIC_MASTER::DebugFifoDataWrite 0\nRawFifoData  ", 0), 0u);
  // The expected dump line is ring 11, word 0, value 10000, the same word checked through
  // DebugRing above.
  EXPECT_NE(text.find("\t 11,\t  0,\t     10000\n"), std::string::npos);
  master->Release(slot);
}

// A 2048-word block gives four chunks of 512. `tiny` has two buffers, and once a push into it
// fails it takes nothing more from that block. `roomy` still receives all four chunks.
TEST_F(Capture, FullPoolLosesTheRestOfTheBlockOtherPoolsDoNot) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA tiny(2, 512, 0), roomy(15, 512, 0);
  master->SetupAddQueue(slot, &tiny);
  master->SetupAddQueue(slot, &roomy);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  {
    LogCapture log(LOG_CAPTURE);
    Feed(0, 2048, 0);
    // Two buffers, and a filled queue of two places that holds one.
    EXPECT_NE(log.Take().find("PARAMETRIC_THREAD::Capture PushEqual warning -4 512 0 "), std::string::npos);
  }
  EXPECT_EQ(Take(tiny).size(), 1u);
  EXPECT_EQ(Take(roomy).size(), 4u);
  master->Release(slot);
}

// The oversized push leaves the FIFO in four steps of 2048 words. First a block that is delivered
// (from 0), then 2048 words drained unread (2048..4095), then two plain blocks from 4096 and 6144.
// That leaves 100 words, fewer than a block.
TEST_F(Capture, OverflowDeliversTheBlockThenDrains2048Words) {
  FIFO* fifo = Hold(3);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA pool(15, 2048, 0);
  master->SetupAddQueue(slot, &pool);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  // Beyond the FIFO's depth: the first interrupt shows the overflow bit.
  Feed(3, platform::sim_fifo::kDepthWords + 100, 0);
  // Read 2048 and drain 2048, then two plain blocks: 100 words stay below the threshold.
  ASSERT_TRUE(Eventually([&] { return sim->FifoLevel(platform::sim_fifo::DataPort(3)) == 100; }));
  // Buffer 2 holding a full block shows that the third delivered block has arrived.
  ASSERT_TRUE(Eventually([&] { return pool.FillCount(2) == 2048; }));
  auto chunks = Take(pool);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].samples, Ramp(0, 2048));
  EXPECT_EQ(chunks[1].samples, Ramp(4096, 2048)) << "the drained words are not delivered";
  EXPECT_EQ(chunks[2].samples, Ramp(6144, 2048));
  master->Release(slot);
}

// Each argument is checked in turn: a null slot gives -30, a slot of another master -20, a slot
// without a FIFO -10, and a block over 2048 words -40. None of the failed calls moves the slot out
// of IDLE.
TEST_F(Capture, EnableSetsTheMasksOfTheFifoAndChecksItsArguments) {
  FIFO* fifo = Hold(2);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  EXPECT_EQ(master->Enable(nullptr, 2048), -30);
  PARAMETRIC_THREAD foreign;
  EXPECT_EQ(master->Enable(&foreign, 2048), -20);
  EXPECT_EQ(master->Enable(master->Slot(1), 2048), -10) << "a free slot has no FIFO";
  EXPECT_EQ(master->Enable(slot, 2049), -40) << "more than the sample buffer holds";
  EXPECT_EQ(slot->GetState(), PARAMETRIC_THREAD::IDLE);
  EXPECT_EQ(master->Enable(slot, 2048), 0);
  // For FIFO 2 the masks sit in byte 2: bit 1 (0x20000) for the interrupt and bit 5 (0x200000) for
  // the overflow.
  EXPECT_EQ(slot->IrqMask(), 0x20000u);
  EXPECT_EQ(slot->OverflowMask(), 0x200000u);
  EXPECT_EQ(slot->BlockWords(), 2048u);
  master->Release(slot);
}

// The stopped FIFO raises no interrupt of its own: Disable does not sit out
// the 1 s fallback once the interrupt task is between passes.
TEST_F(Capture, DisableWithoutInterruptMakesTheSlotIdleAtOnce) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  // The wait log is cleared, so the check below sees only waits made by Disable.
  hwtest::ClearWaits();
  master->Disable(slot);
  EXPECT_EQ(slot->GetState(), PARAMETRIC_THREAD::IDLE);
  EXPECT_EQ(slot->IrqMask(), 0u);
  EXPECT_EQ(slot->OverflowMask(), 0u);
  EXPECT_EQ(slot->Fifo(), fifo) << "Disable keeps the FIFO bound";
  EXPECT_TRUE(hwtest::Waits().empty());
  EXPECT_EQ(master->Release(slot), 0);
  // Release unbinds the FIFO, which Disable kept.
  EXPECT_EQ(slot->Fifo(), nullptr);
  EXPECT_EQ(master->Release(nullptr), -30);
}

// Stop only requests the stop. The slot reaches IDLE when the task handles the next interrupt for
// it, and it delivers no data on that pass.
TEST_F(Capture, StopIsAcknowledgedByTheNextInterruptOfTheSlot) {
  FIFO* fifo = Hold(1);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA pool(15, 2048, 0);
  master->SetupAddQueue(slot, &pool);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  ASSERT_EQ(slot->Stop(), 0);
  EXPECT_EQ(slot->GetState(), PARAMETRIC_THREAD::STOP_REQUESTED);
  // The interrupt enable is off now: raise the status bit as a late interrupt would.
  uint64_t before = master->InterruptCount();
  // 0x200 is the status bit of FIFO 1, the FIFO that Hold(1) bound. The SPI event then wakes the
  // interrupt task.
  sim->RaiseBits(kIrqCtrl, 0x200);
  model->Raise(platform::XSPI_BLOCK_FOR_FIFO);
  ASSERT_TRUE(Eventually([&] { return master->InterruptCount() > before; }));
  EXPECT_EQ(slot->GetState(), PARAMETRIC_THREAD::IDLE);
  EXPECT_TRUE(Take(pool).empty()) << "a stopping slot captures nothing";
  master->Release(slot);
}

// The master has twelve slots: the thirteenth node gets null. Binding the same node again returns
// its existing slot and logs a warning.
TEST_F(Capture, GrabeBindsOnceAndRunsOutAfterTwelveNodes) {
  std::vector<std::unique_ptr<FIFO>> nodes;
  for (int i = 0; i < 13; ++i) nodes.push_back(std::make_unique<FIFO>());
  PARAMETRIC_THREAD* first = master->Grabe(nodes[0].get());
  {
    LogCapture log(LOG_TRACE);
    EXPECT_EQ(master->Grabe(nodes[0].get()), first);
    EXPECT_EQ(log.Take().rfind("PARAMETRIC_MASTER::Grabe duplicate warning ", 0), 0u);
  }
  for (int i = 1; i < 12; ++i) EXPECT_EQ(master->Grabe(nodes[i].get()), master->Slot(i));
  EXPECT_EQ(master->Grabe(nodes[12].get()), nullptr);
  EXPECT_EQ(master->Grabe(nullptr), nullptr);
  // A free slot ahead of the node's own slot wins.
  EXPECT_EQ(master->Release(master->Slot(0)), 0);
  // After slot 0 is freed, node 5 gets slot 0, the lowest free slot.
  EXPECT_EQ(master->Grabe(nodes[5].get()), master->Slot(0));
}

// Slot states: (current, requested) -> result, state, and whether the FIFO's
// registers were written.
TEST_F(Capture, StateTable) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  using S = PARAMETRIC_THREAD::State;
  struct Case {
    S from, to;
    int result;
    S after;
    bool writes;
  } cases[] = {
      {S::IDLE, S::IDLE, -1, S::IDLE, false},
      {S::IDLE, S::RUNNING, 0, S::RUNNING, true},
      {S::IDLE, S::STOP_REQUESTED, 0, S::STOP_REQUESTED, true},
      {S::RUNNING, S::RUNNING, -2, S::RUNNING, false},
      {S::RUNNING, S::STOP_REQUESTED, 0, S::STOP_REQUESTED, true},
      {S::RUNNING, S::IDLE, 0, S::IDLE, false},
      {S::STOP_REQUESTED, S::STOP_REQUESTED, -3, S::STOP_REQUESTED, false},
      {S::STOP_REQUESTED, S::RUNNING, 0, S::RUNNING, true},
      {S::STOP_REQUESTED, S::IDLE, 0, S::IDLE, false},
  };
  for (const Case& c : cases) {
    // Reach `from`: through idle, with the writes of the way discarded.
    slot->SetState(S::IDLE);
    // Every `from` can be reached from IDLE, since each IDLE -> X move succeeds.
    if (c.from != S::IDLE) slot->SetState(c.from);
    // Drops the writes made on the way to `from`, so only the transition under test is checked.
    TakeTrace();
    EXPECT_EQ(slot->SetState(c.to), c.result) << c.from << " -> " << c.to;
    EXPECT_EQ(slot->GetState(), c.after) << c.from << " -> " << c.to;
    EXPECT_EQ(!TakeTrace().empty(), c.writes) << c.from << " -> " << c.to;
  }
  // The hardware start: threshold 2, the FIFO on its slot, its interrupt on.
  slot->SetState(S::IDLE);
  TakeTrace();
  slot->SetState(S::RUNNING);
  // The start clears FIFO 0's enable bit (0x18), puts FIFO 0 on slot 28 (0x1C), then sets the
  // enable again (0x19).
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C1C18}, {kSlotSelect, 0x3F3F3F1C}, {kIrqCtrl, 0x1C1C1C19}}));
  slot->SetState(S::STOP_REQUESTED);
  // The stop clears the enable and returns FIFO 0's slot byte to 0x3F.
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C1C18}, {kSlotSelect, 0x3F3F3F3F}}));
}

// SetupDelQueue unlinks a pool from the middle of the chain, and does nothing for a pool that is
// not in it. Stop keeps the head but unlinks every pool behind it.
TEST_F(Capture, StopCutsTheChainBehindItsHead) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA a(15, 256, 0), b(15, 256, 0), c(15, 256, 0);
  for (SPOOL_DATA* p : {&a, &b, &c}) master->SetupAddQueue(slot, p);
  master->SetupDelQueue(slot, &b);
  EXPECT_EQ(a.next, &c);
  master->SetupDelQueue(slot, &b);  // not in the chain: nothing
  EXPECT_EQ(a.next, &c);
  slot->Stop();
  EXPECT_EQ(slot->ChainHead(), &a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(c.next, nullptr);
  master->SetupDelQueue(slot, &a);
  EXPECT_EQ(slot->ChainHead(), nullptr);
}

// Destroying the master writes the same stop sequence as a stop request, and records no wait.
TEST_F(Capture, DestructionStopsRunningSlotsWithoutWaiting) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  hwtest::ClearWaits();
  TakeTrace();
  master.reset();
  EXPECT_TRUE(hwtest::Waits().empty());
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C1C18}, {kSlotSelect, 0x3F3F3F3F}}));
}

// `a` holds FIFO 1 and `b` FIFO 0, so slot 20 lands in byte 1 (0x14) and slot 21 in byte 0 (0x15).
// The return value is -1 here as well: the register write shows the placement.
TEST_F(Capture, GetSlotPutsTwoFifosOnTwoSlots) {
  FIFO* fifo = Hold(1);
  auto* fifoZero = static_cast<FIFO*>(filler.Head());
  ASSERT_EQ(fifoZero->FifoIndex(), 0);
  FIFO unrouted;
  PARAMETRIC_THREAD* a = master->Grabe(fifo);
  PARAMETRIC_THREAD* b = master->Grabe(fifoZero);
  PARAMETRIC_THREAD* c = master->Grabe(&unrouted);
  EXPECT_EQ(master->GetSlot(a, 20, b, 21), -1);
  EXPECT_EQ(sim->LastWritten(kSlotSelect), 0x3F3F1415u);
  // A node without a FIFO has index -1: the FIFO operations refuse it.
  TakeTrace();
  EXPECT_EQ(master->GetSlot(a, 5, c, 6), -1);
  // With an unrouted node in the pair, nothing is written.
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(master->GetSlot(nullptr, 1, b, 2), -1);
  EXPECT_TRUE(TakeTrace().empty());
}

// Bit 1 of the marker register follows the low byte of the value: 0x100 has a low byte of 0 and
// clears it, 0x101 sets it.
TEST_F(Capture, DebugMarkerFollowsTheLowByte) {
  master->DebugMarker(1, 0x100);
  EXPECT_EQ(sim->LastWritten(0x2900001C) & 2u, 0u);
  master->DebugMarker(1, 0x101);
  EXPECT_EQ(sim->LastWritten(0x2900001C) & 2u, 2u);
}

}  // namespace

// Both fixtures at once: the simulated hardware and an interpreter.
class ParamRci : public Capture {
 protected:
  // The Lua main_interp finds the command in RciTable without regard to case, runs its handler,
  // then empties RciArgs. g_ParametricMaster points the commands at this fixture's master.
  void SetUp() override {
    Capture::SetUp();
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(luaL_dostring(L,
                            "function main_interp(cmd) "
                            "  for _, v in ipairs(RciTable) do "
                            "    if string.lower(v[1]) == string.lower(cmd) then v[2]() end "
                            "  end "
                            "  RciArgs = {} "
                            "end"),
              0);
    g_ParametricMaster = master.get();
  }
  void TearDown() override {
    // The global pointer is cleared before Capture::TearDown destroys the master.
    g_ParametricMaster = nullptr;
    lua_close(L);
    Capture::TearDown();
  }
  // Runs the line in the interpreter and fails the test on a nonzero result.
  void Rci(const char* line) { ASSERT_EQ(luaL_dostring(L, line), 0) << line; }
  lua_State* L = nullptr;
};

// Six slots are forced to RUNNING. Only slots 0 to 3 answer the stop and wait commands: slot 5
// stays running, and waiting on 7 records no wait.
TEST_F(ParamRci, OnlySlotsZeroToThreeCanBeStoppedOrWaitedOn) {
  std::vector<std::unique_ptr<FIFO>> nodes;
  for (int i = 0; i < 6; ++i) {
    nodes.push_back(std::make_unique<FIFO>());
    master->Grabe(nodes.back().get());
    master->Slot(i)->SetState(PARAMETRIC_THREAD::RUNNING);
  }
  hwtest::ClearWaits();
  Rci(":param:debug:stop 5");
  Rci(":param:debug:wait 7");
  EXPECT_EQ(master->Slot(5)->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_TRUE(hwtest::Waits().empty());
  Rci(":param:debug:stop 3");
  EXPECT_EQ(master->Slot(3)->GetState(), PARAMETRIC_THREAD::STOP_REQUESTED);
  Rci(":param:debug:wait 3");
  EXPECT_EQ(master->Slot(3)->GetState(), PARAMETRIC_THREAD::IDLE);
  // Stop with -1 reaches no slot, so slot 0 keeps running.
  Rci(":param:debug:stop -1");  // a huge slot number
  EXPECT_EQ(master->Slot(0)->GetState(), PARAMETRIC_THREAD::RUNNING);
  // All six slots are returned to IDLE before teardown.
  for (int i = 0; i < 6; ++i) master->Slot(i)->SetState(PARAMETRIC_THREAD::IDLE);
}

// Arming slot 0 by command makes the next block fill ring 11, so its chunk carries the tag 11. The
// dump command prints that same ring.
TEST_F(ParamRci, CaptureDumpAndMarkerCommands) {
  FIFO* fifo = Hold(0);
  PARAMETRIC_THREAD* slot = master->Grabe(fifo);
  SPOOL_DATA pool(15, 2048, 0);
  master->SetupAddQueue(slot, &pool);
  ASSERT_EQ(master->Enable(slot, 2048), 0);
  Rci(":param:debug:capture 0");
  Feed(0, 2048, 7);
  auto chunks = Take(pool);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].tag, 11);
  {
    LogCapture log(LOG_TRACE);
    Rci(":param:debug:dump 11");
    EXPECT_EQ(log.Take().rfind("PARAMETRIC_MASTER::DebugFifoDataWrite 11\nRawFifoData  ", 0), 0u);
  }
  Rci(":param:debug:marker 0, 1");
  EXPECT_EQ(sim->LastWritten(0x2900001C) & 2u, 2u);
  {
    LogCapture log(LOG_ERROR);
    // With only one argument, the marker command logs an error instead of writing.
    Rci(":param:debug:marker 0");
    EXPECT_NE(log.Take().find(":param:debug:marker err: argument 2 missing"), std::string::npos);
  }
  master->Release(slot);
}
