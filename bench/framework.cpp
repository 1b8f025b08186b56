// Framework hot paths: local delivery through the subscriber registry and the
// message pool's allocate/free cycle.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/callback.h"
#include "framework/dispatcher_memory.h"
#include "framework/queue.h"
#include "bench/bench_main.h"

namespace {

// A subscriber as every service has one: copy into a slot, queue it; the
// benchmark plays the command thread and frees the slot at once.
class Subscriber : public DISPATCHER_CALLBACK {
 public:
  Subscriber() : DISPATCHER_CALLBACK(64, 64), queue(sizeof(DispatcherSlot*), 64, 0) {}
  int callback(DispatcherMessage* m) override { return CaptureAndQueue(m, &queue); }
  void Drain() {
    DispatcherSlot* slot;
    while (queue.EmptyState() == 1 && queue.GetQueue(&slot) == 0) ReleaseDispatcherMessage(slot);
  }
  QUEUE queue;
};

void BM_RegistryMatch(benchmark::State& state) {
  Callback registry;
  std::vector<Subscriber*> others;
  // A registry as full as the engine's: many services, many codes.
  for (uint32_t s = 0; s < 40; ++s) {
    auto* sub = new Subscriber;
    others.push_back(sub);
    for (uint32_t c = 1; c < 30; ++c) registry.add(((0x100 + s) << 8) | c, 0x3FFFFFFF, sub);
  }
  Subscriber target;
  registry.add(0x400010, 0x3FFFFFFF, &target);
  std::vector<uint32_t> raw(static_cast<size_t>(state.range(0)) + 4, 0);
  auto* m = reinterpret_cast<DispatcherMessage*>(raw.data());
  MsgSetHeader(m, static_cast<uint16_t>(raw.size()), DEST_LOCAL, 0x400010);
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.match(m));
    target.Drain();
  }
  state.SetItemsProcessed(state.iterations());
  for (auto* s : others) delete s;
}
BENCHMARK(BM_RegistryMatch)->Arg(1)->Arg(64)->Arg(1024);

void BM_PoolMallocRelease(benchmark::State& state) {
  DISPATCHER_MEMORY pool;
  // Keep part of the pool busy, as senders do while the transmit thread works.
  std::vector<DispatcherMessage*> held;
  for (int i = 0; i < state.range(0); ++i) {
    DispatcherMessage* m = nullptr;
    pool.Malloc(10, 1, &m);
    held.push_back(m);
  }
  for (auto _ : state) {
    DispatcherMessage* m = nullptr;
    pool.Malloc(10, 1, &m);
    ReleaseMessage(&pool, m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolMallocRelease)->Arg(0)->Arg(300)->Arg(590);

}  // namespace

KOVA_BENCHMARK_MAIN()
