// Subtract the statement's 10 ms pause (kRciStatementPauseUs) from the times shown.
// RCI statement round trip through the interpreter and the dispatch script,
// with the engine's own command registry (about 1,760 rows, registered as the
// engine does): the first row (":system:error?") and the last row, one added
// after the engine's tables with a handler that does nothing, so that the two
// differ only by the dispatch script's scan. Minus the 10 ms pause every RCI
// statement makes after its command. The first row sends its answer to the
// peer as the engine's does: the peer simulator listens on loopback.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/peer_link.h"
#include "engine/command_tables.h"
#include "framework/command_codes.h"
#include "platform/platform.h"
#include "rci/lua_state.h"
#include "rci/rci_instruction.h"
#include "rci/rci_registry.h"
#include "rci/rci_server.h"

namespace {

constexpr const char* kFirstRow = ":system:error?";
constexpr const char* kLastRow = ":bench:last?";

int Dummy(lua_State* L) {
  lua_pushnumber(L, 1);
  return 1;
}

// The command text of RciTable[n] (n = 0: the last row).
std::string RowText(lua_State* L, int n) {
  lua_getfield(L, LUA_GLOBALSINDEX, "RciTable");
  if (n == 0) n = static_cast<int>(lua_objlen(L, -1));
  lua_rawgeti(L, -1, n);
  lua_rawgeti(L, -1, 1);
  const char* text = lua_tostring(L, -1);
  std::string result = text != nullptr ? text : "";
  lua_pop(L, 3);
  return result;
}

int RowCount(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "RciTable");
  int n = static_cast<int>(lua_objlen(L, -1));
  lua_pop(L, 1);
  return n;
}

struct Setup {
  Setup() {
    InstallEngineCommandTables();
    L = CreateLuaState();  // registers the engine's tables
    RegisterRciTable(L, lastRow);
    WriteInterpreterScript();
    RunLuaFile(L, platform::RootPath(kInterpreterScript));
    // The rows measured must be the registry's first and last.
    if (RowText(L, 1) != kFirstRow || RowText(L, 0) != kLastRow) {
      std::fprintf(stderr, "rci bench: the registry does not hold %s first and %s last (%d rows)\n", kFirstRow,
                   kLastRow, RowCount(L));
      std::exit(1);
    }
    // The first row's answer must reach the peer, or the bench would time a
    // failed send.
    const size_t from = link.sim().ReceivedCount();
    std::string reply;
    ExecuteRciLine((std::string(kFirstRow) + "\n").c_str(), &reply, L);
    if (!link.sim().WaitFor(cmd::GENERAL_PRINT, 5000, from)) {
      std::fprintf(stderr, "rci bench: %s sent the peer no answer\n", kFirstRow);
      std::exit(1);
    }
    std::printf("registry: %d rows, first %s, last %s\n", RowCount(L), kFirstRow, kLastRow);
  }
  BenchTempRoot root{"kova-rci-bench"};
  BenchPeerLink link{root.path()};
  lua_State* L;
  RciTableEntry lastRow[2] = {{kLastRow, Dummy}, {nullptr, nullptr}};
};

Setup& Get() {
  static Setup s;
  return s;
}

void RoundTrip(benchmark::State& state, const std::string& command) {
  Setup& s = Get();
  const std::string line = command + "\n";
  std::string reply;
  for (auto _ : state) {
    ExecuteRciLine(line.c_str(), &reply, s.L);
    benchmark::DoNotOptimize(reply);
  }
}

void BM_FirstCommand(benchmark::State& state) { RoundTrip(state, kFirstRow); }
void BM_LastCommand(benchmark::State& state) { RoundTrip(state, kLastRow); }
void BM_PlainLua(benchmark::State& state) { RoundTrip(state, "RciResult = 2.5"); }
BENCHMARK(BM_FirstCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LastCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainLua)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KOVA_BENCHMARK_MAIN()
