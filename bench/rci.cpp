// Subtract the statement's 10 ms pause (kRciStatementPauseUs) from the times shown.
// RCI statement round trip through the interpreter and the dispatch script:
// the first registered command (":lua:header") and the last of a registry as
// large as the full engine's (about 1,760 commands), minus the 10 ms pause
// every RCI statement makes after its command.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "rci/lua_state.h"
#include "rci/rci_instruction.h"
#include "rci/rci_registry.h"
#include "rci/rci_server.h"
#include "bench/bench_main.h"

namespace {

int Dummy(lua_State* L) {
  lua_pushnumber(L, 1);
  return 1;
}

struct Setup {
  Setup() {
    platform::GetSettings().root = root.path();
    platform::GetSettings().side = platform::Side::Sim;
    L = CreateLuaState();
    // Fill the registry up to the size of the full command set.
    for (int i = 0; i < 1760; ++i) names.push_back(":bench:cmd" + std::to_string(i) + "?");
    for (const auto& n : names) rows.push_back({n.c_str(), Dummy});
    rows.push_back({nullptr, nullptr});
    RegisterRciTable(L, rows.data());
    WriteInterpreterScript();
    RunLuaFile(L, platform::RootPath(kInterpreterScript));
  }
  BenchTempRoot root{"kova-rci-bench"};
  lua_State* L;
  std::vector<std::string> names;
  std::vector<RciTableEntry> rows;
};

Setup& Get() {
  static Setup s;
  return s;
}

void RoundTrip(benchmark::State& state, const char* line) {
  Setup& s = Get();
  std::string reply;
  for (auto _ : state) {
    ExecuteRciLine(line, &reply, s.L);
    benchmark::DoNotOptimize(reply);
  }
}

void BM_FirstCommand(benchmark::State& state) { RoundTrip(state, ":lua:header\n"); }
void BM_LastCommand(benchmark::State& state) { RoundTrip(state, ":bench:cmd1759?\n"); }
void BM_PlainLua(benchmark::State& state) { RoundTrip(state, "RciResult = 2.5\n"); }
BENCHMARK(BM_FirstCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LastCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainLua)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KOVA_BENCHMARK_MAIN()
