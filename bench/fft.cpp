// The float, 32-bit and 64-bit FFTs at every length from 64 to 16384 points,
// beside FFTW (planned with FFTW_MEASURE) in the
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
#include "dsp/fft_core.h"
#include "dsp/fft_int.h"
#include "dsp/fft_int_long.h"
#include "dsp/fft_simd.h"
#include "dsp/fft_tables.h"

namespace {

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

std::vector<int32_t> IntInput(int n) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int32_t> uni(-100000, 100000);
  std::vector<int32_t> x(2 * static_cast<size_t>(n));
  for (auto& v : x) v = uni(rng);
  return x;
}

// The lengths: every power of 4 from 64 to 16384.
void Lengths(benchmark::internal::Benchmark* b) {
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
BENCHMARK(BM_Float)->Apply(Lengths);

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
BENCHMARK(BM_FftwFloat)->Apply(Lengths);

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
BENCHMARK(BM_FftwFloatTransformOnly)->Apply(Lengths);

// Q22 twiddles of an n-point transform: pair m = round((cos, sin)(2*pi*m/n) * 2^22).
std::vector<int32_t> Q22Twiddles(int n) {
  std::vector<int32_t> t(2 * static_cast<size_t>(n));
  for (int m = 0; m < n; ++m) {
    t[2 * m] = static_cast<int32_t>(std::lround(std::cos(2.0 * M_PI * m / n) * kQ22One));
    t[2 * m + 1] = static_cast<int32_t>(std::lround(std::sin(2.0 * M_PI * m / n) * kQ22One));
  }
  return t;
}

void BM_Int32(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = IntInput(n);
  const auto tw = Q22Twiddles(n);
  AlignedBuffer<int32_t> x(2 * n);
  fft_int fft(n, true, true);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(int32_t) * 2 * n);
    fft.DoFFT(x.data, tw.data());
    benchmark::DoNotOptimize(fft.magnitude_buff[0]);
  }
}
BENCHMARK(BM_Int32)->Apply(Lengths);

// The butterflies alone, on the vector path (as DoFFT runs them) and on the
// scalar path they replace, in the same run.
template <bool kVector>
void BM_Int32Butterflies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = IntInput(n);
  const auto tw = Q22Twiddles(n);
  AlignedBuffer<int32_t> x(2 * n);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(int32_t) * 2 * n);
    if (!kVector || !fft_simd::Int32Butterflies(x.data, tw.data(), n))
      fft_core::Butterflies<fft_core::Int32Ops>(x.data, tw.data(), n);
    benchmark::DoNotOptimize(x.data[2]);
  }
}
BENCHMARK(BM_Int32Butterflies<true>)->Name("BM_Int32Butterflies")->Apply(Lengths);
BENCHMARK(BM_Int32Butterflies<false>)->Name("BM_Int32ButterfliesScalar")->Apply(Lengths);

std::vector<Int64Complex> LongOf(const std::vector<int32_t>& v) {
  std::vector<Int64Complex> out(v.size() / 2);
  for (size_t k = 0; k < out.size(); ++k) out[k] = {v[2 * k], v[2 * k + 1]};
  return out;
}

void BM_Int64(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = LongOf(IntInput(n));
  const auto tw = LongOf(Q22Twiddles(n));
  AlignedBuffer<Int64Complex> x(n);
  fft_int_long fft(n, true);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(Int64Complex) * n);
    fft.DoFFT(x.data, tw.data());
    benchmark::DoNotOptimize(fft.magnitude_buff[0]);
  }
}
BENCHMARK(BM_Int64)->Apply(Lengths);

template <bool kVector>
void BM_Int64Butterflies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto input = LongOf(IntInput(n));
  const auto tw = LongOf(Q22Twiddles(n));
  AlignedBuffer<Int64Complex> x(n);
  for (auto _ : state) {
    std::memcpy(x.data, input.data(), sizeof(Int64Complex) * n);
    if (!kVector || !fft_simd::Int64Butterflies(x.data, tw.data(), n))
      fft_core::Butterflies<fft_core::Int64Ops>(x.data, tw.data(), n);
    benchmark::DoNotOptimize(x.data[1].re);
  }
}
BENCHMARK(BM_Int64Butterflies<true>)->Name("BM_Int64Butterflies")->Apply(Lengths);
BENCHMARK(BM_Int64Butterflies<false>)->Name("BM_Int64ButterfliesScalar")->Apply(Lengths);

void BM_FftwDouble(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto in32 = IntInput(n);
  std::vector<double> input(in32.begin(), in32.end());
  fftw_complex* buf = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  std::vector<double> power(n);
  for (auto _ : state) {
    std::memcpy(buf, input.data(), sizeof(double) * 2 * n);
    fftw_execute(plan);
    for (int k = 0; k < n; ++k) power[k] = buf[k][0] * buf[k][0] + buf[k][1] * buf[k][1];  // centring aside
    benchmark::DoNotOptimize(power[0]);
  }
  fftw_destroy_plan(plan);
  fftw_free(buf);
}
BENCHMARK(BM_FftwDouble)->Apply(Lengths);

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
  for (int n = 64; n <= 16384; n *= 4) {
    const std::string len = "/" + std::to_string(n);
    PrintRatio(reporter, "BM_Int32" + len, "BM_FftwDouble" + len);
    PrintRatio(reporter, "BM_Int64" + len, "BM_FftwDouble" + len);
    PrintRatio(reporter, "BM_Int32Butterflies" + len, "BM_Int32ButterfliesScalar" + len);
    PrintRatio(reporter, "BM_Int64Butterflies" + len, "BM_Int64ButterfliesScalar" + len);
  }
  benchmark::Shutdown();
  return 0;
}
