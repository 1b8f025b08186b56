// The spectrum analyzer's trace pass at 1 MHz span: capture read from the
// simulated FPGA window (two block reads of 3293 words), the 221-tap
// decimate-by-3 filter, the window, the 1024-point 64-bit FFT and the
// condensing into a 90-point trace. Reports passes per second on one core;
// the goal is 3000 or more (a pass may be asked for every 10 ms on a
// processor 20-50 times slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sim/sim_fpga.h"
#include "spectrum/analyzer.h"
#include "bench/bench_main.h"

namespace {

class ToneCapture : public platform::SimFpgaBlock {
 public:
  ToneCapture() {
    for (int n = 0; n < 4096; ++n) {
      i_[n] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(1e6 * std::cos(0.05 * n))));
      q_[n] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(1e6 * std::sin(0.05 * n))));
    }
  }
  bool Covers(uint32_t a) const override {
    return a == analyzer::kWriteIndexRegister || (a >= analyzer::kCaptureI && a < analyzer::kCaptureI + 0x10000);
  }
  uint32_t OnRead(uint32_t a, uint32_t) override {
    if (a == analyzer::kWriteIndexRegister) return 1234;
    const bool q = a >= analyzer::kCaptureQ;
    const uint32_t i = ((a - (q ? analyzer::kCaptureQ : analyzer::kCaptureI)) / 4) % 4096;
    return q ? q_[i] : i_[i];
  }

 private:
  uint32_t i_[4096];
  uint32_t q_[4096];
};

struct Setup {
  Setup() {
    g_LogLevel.store(0);
    FPGA_init();
    platform::CurrentSimFpga()->AddBlock(std::make_unique<ToneCapture>());
    analyzer = std::make_unique<ANALYZER>();
    analyzer->set_span(1000000);
    analyzer->set_window(0);
    analyzer->set_trace_length(4);
  }
  std::unique_ptr<ANALYZER> analyzer;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_TracePass1MHz(benchmark::State& state) {
  ANALYZER& a = *Shared().analyzer;
  std::vector<float> trace(analyzer::kTraceArray);
  for (auto _ : state) benchmark::DoNotOptimize(a.measure_trace(trace.data()));
  state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["goal"] = 3000;
}
BENCHMARK(BM_TracePass1MHz)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVA_BENCHMARK_MAIN()
