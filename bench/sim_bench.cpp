// The virtual bench's audio graph: how much faster than real time it runs.
//
// BM_FourNoisyStreams: the external audio input carries a tone and white
// noise; four filter blocks (five active biquad sections each, the other two
// passing) listen to it, and the four FIFOs read the four filters. Each
// iteration steps 0.1 s of sim time and drains the FIFOs as a consumer would.
// The counter x_real_time is sim seconds per CPU second of this one thread;
// the goal is at least 20.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sim/sim_spi.h"

namespace {

// A low-pass section (b0 b1 b2 = 0.25 0.5 0.25, a1 = 0.2, a2 = -0.1), 16384 = 1.0.
constexpr int32_t kSection[5] = {4096, 8192, 4096, -1638, 3277};  // b2 b1 b0 a2 a1

void BM_FourNoisyStreams(benchmark::State& state) {
  platform::GetSettings().side = platform::Side::Sim;
  platform::SimFpga fpga;
  platform::InstallSimFpgaBlocks(fpga);
  auto spi = std::make_shared<platform::SimSpi>();
  platform::VirtualBench bench(fpga, spi);
  platform::SimScene scene;
  scene.audioTones.push_back({1000.0, 0.5});
  scene.audioNoiseVrms = 0.05;
  bench.SetScene(scene);
  fpga.Write(0x29200038u, 32768);  // external audio gain 1.0
  for (int f = 0; f < 4; ++f) {
    fpga.Write(0x29201700u + 4u * f, 11);  // filter f listens to the external audio input
    for (int sec = 0; sec < 7; ++sec)
      for (int i = 0; i < 5; ++i) {
        int32_t c = sec < 5 ? kSection[i] : (i == 2 ? 16384 : 0);
        fpga.Write(0x29201000u + 0x8Cu * f + 4u * (5 * sec + i), static_cast<uint32_t>(c) & 0x3FFFFu);
      }
  }
  fpga.Write(0x29200000u, 0x1211100Fu);  // FIFOs 0..3 on filters 0..3 (slots 15..18)
  const double step = 0.1;
  double simSeconds = 0;
  int64_t words = 0;
  for (auto _ : state) {
    bench.Step(step);
    simSeconds += step;
    for (int k = 0; k < 4; ++k) {
      uint32_t port = platform::sim_fifo::DataPort(k);
      size_t n = fpga.FifoLevel(port);
      for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(fpga.Read(port));
      words += static_cast<int64_t>(n);
    }
  }
  state.SetItemsProcessed(words);
  state.counters["x_real_time"] = benchmark::Counter(simSeconds, benchmark::Counter::kIsRate);
  spi->Shutdown();
}
BENCHMARK(BM_FourNoisyStreams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
