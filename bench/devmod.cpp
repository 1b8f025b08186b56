// The modulation meter's block analysis against real time: one 2048-sample
// block of a demodulated tone (with noise and a few zero samples) per
// iteration, through the peak and mean pass. Counters: samples_per_s (per CPU
// second of this one thread) and x_real_time (that rate over the 50 kS/s
// capture rate, before the pool's decimation keeps every 12th block). Goal:
// at least 1000. The reference row is a plain minimum/maximum/sum pass over
// the same block with the standard library, for the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "audio/dev_mod.h"
#include "bench/bench_main.h"

namespace {

constexpr double kSampleRate = 50000.0;

std::vector<int32_t> ToneBlock() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 20000.0);
  std::vector<int32_t> block(devmod::kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) {
    double x = 0.2 * 8388608.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kSampleRate) + noise(rng);
    block[i] = i % 97 == 0 ? 0 : static_cast<int32_t>(x);
  }
  return block;
}

void Rates(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations()) * devmod::kBlockSize;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_DevModBlockAnalysis(benchmark::State& state) {
  const std::vector<int32_t> block = ToneBlock();
  for (auto _ : state) {
    devmod::BlockPeaks b = devmod::AnalyseBlock(block.data(), devmod::kBlockSize, 25.0f);
    benchmark::DoNotOptimize(b);
  }
  Rates(state);
}
BENCHMARK(BM_DevModBlockAnalysis);

void BM_ReferenceMinMaxSum(benchmark::State& state) {
  const std::vector<int32_t> block = ToneBlock();
  for (auto _ : state) {
    auto [lo, hi] = std::minmax_element(block.begin(), block.end());
    int64_t sum = std::accumulate(block.begin(), block.end(), int64_t{0});
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::DoNotOptimize(sum);
  }
  Rates(state);
}
BENCHMARK(BM_ReferenceMinMaxSum);

}  // namespace

KOVA_BENCHMARK_MAIN();
