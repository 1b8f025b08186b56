// The SINAD/distortion block analysis (dc estimate, period alignment, window,
// 64-bit FFT, band sums) on one 1024-sample block, beside FFTW's 1024-point
// real transform of the same block. The meters take about 4 blocks per
// second (50 kHz in 1024-sample blocks, every 12th kept); the goal is 1000
// times that, 4000 blocks per second on one core.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audio/dist_sinad.h"
#include "bench/bench_main.h"

namespace {

constexpr int kN = 1024;

std::vector<int32_t> Block() {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 5e4);
  std::vector<int32_t> x(kN);
  for (int i = 0; i < kN; ++i) x[i] = static_cast<int32_t>(1e6 * std::sin(2 * M_PI * 1000.0 * i / 50000.0 + 0.5) + noise(rng));
  return x;
}

void BM_ProcessBlock(benchmark::State& state) {
  DistSinadGroup group;
  DIST_SINAD meter(group, SINAD_DEMOD, false);
  std::vector<int32_t> x = Block();
  int64_t fund = 0, total = 0;
  int32_t dc = 0;
  for (auto _ : state) {
    meter.ProcessBlock(x.data(), kN, &fund, &total, &dc);
    benchmark::DoNotOptimize(fund);
    benchmark::DoNotOptimize(total);
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / (50000.0 / kN / 12.0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessBlock);

// FFTW's part of the same job: the block into the work buffer, the transform, the bin powers.
void BM_FftwReal1024(benchmark::State& state) {
  std::vector<int32_t> x = Block();
  double* in = fftw_alloc_real(kN);
  fftw_complex* out = fftw_alloc_complex(kN / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(kN, in, out, FFTW_MEASURE);
  std::vector<double> power(kN / 2);
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) in[i] = x[i];
    fftw_execute(plan);
    for (int k = 0; k < kN / 2; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    benchmark::DoNotOptimize(power.data());
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_FftwReal1024);

}  // namespace

KOVA_BENCHMARK_MAIN()
