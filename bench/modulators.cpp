// Transmit modulators: generate_pattern words per second. Real time needs 300
// words/s at 4800 symbols/s (16 symbols a word); the "x_realtime" counter is
// the ratio of the measured rate to that need.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "digital/mod/arc_mod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/dpmr_mod.h"
#include "digital/mod/nxdn_mod.h"
#include "digital/mod/p25_mod.h"
#include "digital/mod/ptc_mod.h"
#include "framework/log.h"
#include "platform/sleeper.h"

namespace {

template <typename Mod>
void Run(benchmark::State& state, Mod& m, int words_per_call, double realtime_words) {
  for (auto _ : state) {
    m.generate_pattern();
    benchmark::DoNotOptimize(m.LastBlock()[0]);
  }
  const double words = static_cast<double>(state.iterations()) * words_per_call;
  state.counters["words_per_s"] = benchmark::Counter(words, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(words / realtime_words, benchmark::Counter::kIsRate);
}

// Patterns 0 (LDU build every sixth call) and 2 (O.153).
void BM_P25(benchmark::State& state) {
  P25_MOD m{ModParams{}};
  m.SetPattern(static_cast<int>(state.range(0)));
  Run(state, m, P25_MOD::kBlockWords, 300.0);
}
BENCHMARK(BM_P25)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_Aribt98(benchmark::State& state) {
  ARIBT98_MOD m{ModParams{}};
  m.SetPattern(static_cast<int>(state.range(0)));
  Run(state, m, ARIBT98_MOD::kBlockWords, 300.0);
}
BENCHMARK(BM_Aribt98)->Arg(0)->Arg(2)->Arg(3);

// PTC at 16000 symbols/s needs 1000 words/s.
void BM_Ptc(benchmark::State& state) {
  PTC_MOD m{ModParams{}};
  m.SetPtcRate(16000);
  m.SetPattern(0);
  Run(state, m, PTC_MOD::kImageWordsUsed, 1000.0);
}
BENCHMARK(BM_Ptc);

// ARC at 2400 symbols/s needs 150 words/s: pattern 1 (a coded frame every
// call) and 0 (PN9).
void BM_Arc(benchmark::State& state) {
  ARC_MOD m{ModParams{}};
  m.SetPattern(static_cast<int>(state.range(0)));
  Run(state, m, ARC_MOD::kBlockWords, 150.0);
}
BENCHMARK(BM_Arc)->Arg(1)->Arg(0);

void NoWait(uint64_t) {}

// DMR: 300 words/s on the FIFO (two 9-word slots a call, one idle slot a call
// for pattern 3). Patterns 0 (voice superframe), 1 (stored), 3 (idle), 5 (sync test).
void BM_Dmr(benchmark::State& state) {
  const platform::SleepFunction saved = platform::SetSleepFunction(&NoWait);
  const uint32_t level = g_LogLevel.load();
  g_LogLevel = 0;  // no bus here: the servo messages go nowhere
  DMR_MOD m{ModParams{}};
  m.SetPattern(static_cast<int>(state.range(0)));
  m.generate_pattern();
  g_LogLevel = level;
  platform::SetSleepFunction(saved);
  Run(state, m, m.LastBlockWords(), 300.0);
}
BENCHMARK(BM_Dmr)->Arg(0)->Arg(1)->Arg(3)->Arg(5);

// dPMR at 2400 symbols/s needs 150 words/s: pattern 1 (a coded frame every call) and 0 (PN9).
void BM_Dpmr(benchmark::State& state) {
  DPMR_MOD m{ModParams{}};
  m.SetPattern(static_cast<int>(state.range(0)));
  Run(state, m, DPMR_MOD::kBlockWords, 150.0);
}
BENCHMARK(BM_Dpmr)->Arg(1)->Arg(0);

// NXDN at 4800 symbols/s (300 words/s): pattern 0 (SACCH every frame, FACCH1
// every second frame), 1 (calibration), 3 (sync and PN9).
void BM_Nxdn(benchmark::State& state) {
  NXDN_MOD m{ModParams{}};
  m.SetNxdnRate(4800);
  m.SetPattern(static_cast<int>(state.range(0)));
  Run(state, m, NXDN_MOD::kBlockWords, 300.0);
}
BENCHMARK(BM_Nxdn)->Arg(0)->Arg(1)->Arg(3);

}  // namespace

KOVA_BENCHMARK_MAIN()
