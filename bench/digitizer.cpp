// The digitizer's trace path: one sweep-12 capture (150 blocks, 153600
// samples, 3.072 s of signal at 50 kHz) reduced to 768 points, searched for
// its trigger and turned into a 250-point trace.
//
// BM_Sweep12Trace copies the capture into the record each iteration (the
// capture task copies it block by block) and runs the trace pipeline. The
// counters give the traces per second and the multiple of real time (1000x
// needs 333 traces per second). The trace message finds no bus here, so its
// send costs only the refused request.
//
// BM_Sweep12TextTrace reduces the same capture to the 1000-value text trace.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/digitizer.h"
#include "bench/bench_main.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"

namespace {

constexpr double kSampleRate = 50000.0;

// A 1 kHz sine of 1 V on the DVM input with a little ripple, as counts.
std::vector<int32_t> Capture() {
  std::vector<int32_t> x(DIGITIZER::kRecordSamples);
  for (size_t i = 0; i < x.size(); ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    x[i] = static_cast<int32_t>(std::lround(-838860.0 * (std::sin(2 * M_PI * 1000.0 * t) + 0.01 * std::sin(i * 0.7))));
  }
  return x;
}

struct Fixture {
  Fixture() {
    platform::GetSettings().side = platform::Side::Sim;
    InitThreadControl();
    FPGA_init();
    if (platform::SimFpga* fpga = platform::CurrentSimFpga()) fpga->Preset(0x29000010u, 2u << 28);
    g_LogLevel = 0;
    digitizer = new DIGITIZER;
    digitizer->SetSweepRate(12);
    digitizer->SetTriggerEdge(1);
  }
  DIGITIZER* digitizer = nullptr;
};

Fixture& Shared() {
  static Fixture* f = new Fixture;  // lives to the end of the program
  return *f;
}

void BM_Sweep12Trace(benchmark::State& state) {
  DIGITIZER* d = Shared().digitizer;
  const std::vector<int32_t> capture = Capture();
  int64_t traces = 0;
  for (auto _ : state) {
    std::memcpy(d->RecordA(), capture.data(), capture.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(d->ProduceTrace());
    ++traces;
  }
  const double seconds = static_cast<double>(capture.size()) / kSampleRate;
  state.counters["traces_per_s"] = benchmark::Counter(static_cast<double>(traces), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(traces * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sweep12Trace)->Unit(benchmark::kMicrosecond);

void BM_Sweep12TextTrace(benchmark::State& state) {
  DIGITIZER* d = Shared().digitizer;
  const std::vector<int32_t> capture = Capture();
  for (auto _ : state) {
    std::memcpy(d->RecordB(), capture.data(), capture.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(d->formatHighResTrace());
  }
  state.counters["texts_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sweep12TextTrace)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVA_BENCHMARK_MAIN();
