// The burst signal strength meter's block analysis: one block of 1860
// captured samples (37.2 ms at 50 kHz) scanned for its largest sample and
// turned into dBm with the receiver's scale. Reports the real-time factor on
// one core; the goal is 1000 or more.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_main.h"
#include "framework/log.h"
#include "meters/sig_strength.h"
#include "rf/receiver.h"

namespace {

constexpr double kSampleRate = 50000.0;

void BM_BurstBlockAnalysis(benchmark::State& state) {
  g_LogLevel.store(0);
  // The analysis asks the receiver for its corrections, as in the engine.
  auto receiver = std::make_unique<RECEIVER>();
  g_Receiver.store(receiver.get());
  SIGSTRENGTH meter;
  meter.SetDemodType(28);
  std::vector<uint32_t> block(sigstr::kBlockWords);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(8000.0 * std::sin(0.01 * i))));
  for (auto _ : state) {
    meter.AnalyseBlock(block.data(), static_cast<uint32_t>(block.size()));
    benchmark::DoNotOptimize(meter.Peak());
  }
  g_Receiver.store(nullptr);
  const double samples = static_cast<double>(state.iterations()) * sigstr::kBlockWords;
  state.counters["x_real_time"] =
      benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
  state.counters["goal"] = 1000;
}
BENCHMARK(BM_BurstBlockAnalysis)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVA_BENCHMARK_MAIN()
