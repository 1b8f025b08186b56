// The FIFO capture path on the simulated instrument: from the FIFO event
// raised by the simulated FPGA, through the interrupt task's block reads, to
// the consumers' sample pools.
//
// All twelve capture slots run: three slots on each of the four FIFOs, each
// slot reading 2048-word blocks into its own pool of 1024-word buffers.
//
// BM_CaptureThroughput feeds every FIFO as fast as the task empties it and
// reports the words that reach the pools per second (items/s), next to the
// rate the busiest captures need (12 x 50,000 words/s).
//
// BM_DropsAtCaptureRate feeds at the capture rate the services use (50,000
// samples per second per capture, one block every 40.96 ms) times the
// argument, with a consumer that empties the pools every millisecond, and
// reports the chunks lost and where: in the pools (the consumer was late) or
// at the FIFOs (the interrupt task was late by a whole period, so a FIFO
// overflowed and was drained).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_route.h"
#include "platform/platform.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "bench/bench_main.h"

namespace {

constexpr int kFifos = 4;
constexpr int kSlotsPerFifo = 3;
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kChunk = 1024;
constexpr double kCaptureRate = 50000.0;  // samples per second of every capture

class CaptureRig {
 public:
  CaptureRig() {
    g_LogLevel = 0;
    platform::GetSettings().side = platform::Side::Sim;
    InitThreadControl();
    FPGA_init();
    sim = platform::CurrentSimFpga();
    TDM_FIFO_READ_DEF::ResetSharedState();
    platform::ResetSimSpi();
    platform::CurrentSimSpi();
    // Four FIFOs, each listening to a slot of its own (set after the route's
    // enable, which gives a node without an input node no slot).
    for (int i = 0; i < kFifos; ++i) nodes.push_back(route.ManageSet<TDM_FIFO_READ_DEF>());
    route.Enable();
    for (int i = 0; i < kFifos; ++i) nodes[i]->SetInputSigSlot(20u + static_cast<uint32_t>(i));
    master = std::make_unique<PARAMETRIC_MASTER>();
    for (int s = 0; s < PARAMETRIC_MASTER::kSlots; ++s) {
      PARAMETRIC_THREAD* slot = master->Slot(s);
      slot->Bind(nodes[s % kFifos]);
      pools.push_back(std::make_unique<SPOOL_DATA>(15, kChunk, 0));
      master->SetupAddQueue(slot, pools.back().get());
      master->Enable(slot, kBlock);
    }
    block.assign(kBlock * kSlotsPerFifo, 0);
    for (uint32_t i = 0; i < block.size(); ++i) block[i] = i << 2;
  }
  ~CaptureRig() {
    for (int s = 0; s < PARAMETRIC_MASTER::kSlots; ++s) master->SetupDelQueue(master->Slot(s), pools[s].get());
    master.reset();
    route.Disable();
    platform::ResetSimSpi();
    FPGA_close();
  }

  // One block for each slot of a FIFO.
  void Feed(int fifo) { sim->PushFifo(platform::sim_fifo::DataPort(fifo), block.data(), block.size()); }
  bool Drained() {
    for (int f = 0; f < kFifos; ++f)
      if (sim->FifoLevel(platform::sim_fifo::DataPort(f)) != 0) return false;
    return true;
  }
  // Takes and frees every queued buffer; the number taken.
  uint64_t Consume() {
    uint64_t taken = 0;
    for (auto& pool : pools) {
      uint32_t queued = 0;
      for (uint32_t i = 0; i < pool->BufferCount(); ++i)
        if (pool->FillCount(i) == pool->BufferSize()) ++queued;
      for (uint32_t n = 0; n < queued; ++n) {
        uint32_t* buffer = nullptr;
        if (pool->GetFilledBuffer(&buffer) != 0) break;
        pool->FreeBuffer(buffer);
        ++taken;
      }
    }
    return taken;
  }

  platform::SimFpga* sim = nullptr;
  TDM_ROUTE route;
  std::vector<TDM_FIFO_READ_DEF*> nodes;
  std::unique_ptr<PARAMETRIC_MASTER> master;
  std::vector<std::unique_ptr<SPOOL_DATA>> pools;
  std::vector<uint32_t> block;
};

void BM_CaptureThroughput(benchmark::State& state) {
  CaptureRig rig;
  uint64_t chunks = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFifos; ++f) rig.Feed(f);
    while (!rig.Drained()) std::this_thread::yield();
    // The last slot of a FIFO may still be pushing: wait for its chunks.
    uint64_t want = PARAMETRIC_MASTER::kSlots * (kBlock / kChunk);
    uint64_t got = 0;
    while ((got += rig.Consume()) < want) std::this_thread::yield();
    chunks += got;
  }
  state.SetItemsProcessed(static_cast<int64_t>(chunks * kChunk));
  state.counters["needed_words_per_s"] = PARAMETRIC_MASTER::kSlots * kCaptureRate;
  state.counters["interrupts"] = static_cast<double>(rig.master->InterruptCount());
}
BENCHMARK(BM_CaptureThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DropsAtCaptureRate(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  const auto period = std::chrono::duration<double>(kBlock / (kCaptureRate * speed));
  constexpr int kBlocks = 25;  // about one second at the capture rate
  uint64_t offered = 0, taken = 0, poolDrops = 0, lateReads = 0;
  for (auto _ : state) {
    CaptureRig rig;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> consumed{0};
    std::thread consumer([&] {
      while (!done.load()) {
        consumed += rig.Consume();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) {
      for (int f = 0; f < kFifos; ++f) {
        rig.Feed(f);
        // The task had not read the FIFO's previous blocks: it overflows, and
        // the task drains what it holds.
        if (rig.sim->FifoLevel(platform::sim_fifo::DataPort(f)) > platform::sim_fifo::kDepthWords) ++lateReads;
      }
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
    const uint64_t fed = static_cast<uint64_t>(kBlocks) * PARAMETRIC_MASTER::kSlots * (kBlock / kChunk);
    while (!rig.Drained()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Every chunk ends taken or lost; the last slot may still be pushing, so
    // this waits until the account closes or stops changing for half a second.
    auto lost = [&] {
      uint64_t n = 0;
      for (auto& pool : rig.pools) n += pool->DropCount();
      return n;
    };
    uint64_t seen = 0;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
      const uint64_t now = consumed.load() + lost();
      if (now >= fed) break;
      if (now != seen) {
        seen = now;
        still = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still > std::chrono::milliseconds(500)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    consumer.join();
    consumed += rig.Consume();
    offered += fed;
    taken += consumed.load();
    poolDrops += lost();
  }
  state.counters["chunks_offered"] = static_cast<double>(offered);
  state.counters["chunks_dropped"] = static_cast<double>(offered - taken);
  // Lost because the consumer had not emptied its pool in time.
  state.counters["dropped_in_pools"] = static_cast<double>(poolDrops);
  // Feeds that found a FIFO over its depth: the interrupt task had not read
  // the blocks of the period before.
  state.counters["late_fifo_reads"] = static_cast<double>(lateReads);
  state.counters["words_per_s_fed"] = PARAMETRIC_MASTER::kSlots * kCaptureRate * speed;
}
BENCHMARK(BM_DropsAtCaptureRate)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

KOVA_BENCHMARK_MAIN()
