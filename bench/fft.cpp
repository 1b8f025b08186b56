// The float FFT at every length from 64 to 16384 points, and the 32-bit and
// 64-bit FFTs at 1024 points, beside FFTW (planned with FFTW_MEASURE) in the
// same program. Each side does the same job: copy the input into the work
// buffer, transform in place, and write the power of every bin in natural
// order. The ratios are printed at the end, one line per length.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_int.h"
#include "dsp/fft_int_long.h"
#include "dsp/fft_tables.h"

namespace {

constexpr int kN = 1024;

// Work buffers on 64-byte boundaries, as FFTW's own allocator gives them.
template <class T>
struct AlignedBuffer {
  explicit AlignedBuffer(size_t count) : data(static_cast<T*>(std::aligned_alloc(64, (sizeof(T) * count + 63) / 64 * 64))) {}
  ~AlignedBuffer() { std::free(data); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  T* data;
};

std::vector<float> FloatInput(int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<float> x(2 * n);
  for (auto& v : x) v = uni(rng);
  return x;
}

std::vector<int32_t> IntInput() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int32_t> uni(-100000, 100000);
  std::vector<int32_t> x(2 * kN);
  for (auto& v : x) v = uni(rng);
  return x;
}

// The float transform's lengths: every power of 4 from 64 to 16384.
void FloatLengths(benchmark::internal::Benchmark* b) {
  for (int n = 64; n <= 16384; n *= 4) b->Arg(n);
}

void BM_Float(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = FloatInput(n);
  AlignedBuffer<float> tw(2 * n), x(2 * n);
  FillFloatTwiddles(n, tw.data);
  FFT fft(n, 1, true);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(float) * 2 * n);
    fft.DoFFT(x.data, tw.data);
    benchmark::DoNotOptimize(fft.magnitude_buff[2]);
  }
}
BENCHMARK(BM_Float)->Apply(FloatLengths);

void BM_FftwFloat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = FloatInput(n);
  fftwf_complex* buf = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  std::vector<float> power(n + 2);
  for (auto _ : state) {
    std::memcpy(buf, input.data(), sizeof(float) * 2 * n);
    fftwf_execute(plan);
    FftPower(true, n, 1, &buf[0][0], power.data());  // the same power step as ours
    benchmark::DoNotOptimize(power[2]);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
}
BENCHMARK(BM_FftwFloat)->Apply(FloatLengths);

void BM_FftwFloatTransformOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = FloatInput(n);
  fftwf_complex* buf = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    std::memcpy(buf, input.data(), sizeof(float) * 2 * n);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(buf[0][0]);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
}
BENCHMARK(BM_FftwFloatTransformOnly)->Apply(FloatLengths);

void BM_Int32(benchmark::State& state) {
  const auto input = IntInput();
  AlignedBuffer<int32_t> x(2 * kN);
  fft_int fft(kN, true, true);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(int32_t) * 2 * kN);
    fft.DoFFT(x.data, kTwiddle1024Q22);
    benchmark::DoNotOptimize(fft.magnitude_buff[0]);
  }
}
BENCHMARK(BM_Int32);

void BM_Int64(benchmark::State& state) {
  const auto in32 = IntInput();
  std::vector<Int64Complex> input(kN);
  AlignedBuffer<Int64Complex> x(kN);
  for (int k = 0; k < kN; ++k) input[k] = {in32[2 * k], in32[2 * k + 1]};
  fft_int_long fft(kN, true);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(Int64Complex) * kN);
    fft.DoFFT(x.data, g_Twiddle1024);
    benchmark::DoNotOptimize(fft.magnitude_buff[0]);
  }
}
BENCHMARK(BM_Int64);

void BM_FftwDouble(benchmark::State& state) {
  const auto in32 = IntInput();
  std::vector<double> input(in32.begin(), in32.end());
  fftw_complex* buf = fftw_alloc_complex(kN);
  fftw_plan plan = fftw_plan_dft_1d(kN, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  std::vector<double> power(kN);
  for (auto _ : state) {
    std::memcpy(buf, input.data(), sizeof(double) * 2 * kN);
    fftw_execute(plan);
    for (int k = 0; k < kN; ++k) power[k] = buf[k][0] * buf[k][0] + buf[k][1] * buf[k][1];  // centring aside
    benchmark::DoNotOptimize(power[0]);
  }
  fftw_destroy_plan(plan);
  fftw_free(buf);
}
BENCHMARK(BM_FftwDouble);

// Console output as usual, plus the processor time per iteration of each
// benchmark (the median when repetitions are asked for). Processor time, not
// wall time: on a busy machine the wall time also counts the time the
// benchmark waited for a core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes only for a terminal, as the other benchmark programs.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // "BM_Float/1024" for a benchmark with a length, else the bare name.
      const std::string name = r.run_name.args.empty() ? r.run_name.function_name
                                                        : r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        ns[name] = r.GetAdjustedCPUTime();
        from_median.insert(name);
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !from_median.count(name)) {
        ns[name] = r.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> ns;
  std::set<std::string> from_median;
};

void PrintRatio(const RatioReporter& rep, const std::string& ours, const std::string& ref) {
  const auto a = rep.ns.find(ours), b = rep.ns.find(ref);
  if (a == rep.ns.end() || b == rep.ns.end() || b->second <= 0) return;
  std::printf("%-14s / %-31s %6.2fx  (%.0f ns vs %.0f ns)\n", ours.c_str(), ref.c_str(), a->second / b->second,
              a->second, b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime ratios to FFTW (transform + power; below 1 is faster):\n");
  for (int n = 64; n <= 16384; n *= 4) {
    const std::string len = "/" + std::to_string(n);
    PrintRatio(reporter, "BM_Float" + len, "BM_FftwFloat" + len);
    PrintRatio(reporter, "BM_Float" + len, "BM_FftwFloatTransformOnly" + len);
  }
  PrintRatio(reporter, "BM_Int32", "BM_FftwDouble");
  PrintRatio(reporter, "BM_Int64", "BM_FftwDouble");
  benchmark::Shutdown();
  return 0;
}
