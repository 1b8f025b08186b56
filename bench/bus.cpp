// The message bus: local delivery to a service's command thread (rate and
// latency) and a round trip through the peer simulator over loopback.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framework/dispatcher_tool.h"
#include "framework/service.h"
#include "tools/peersim/peer_sim.h"
#include "bench/bench_main.h"
#include "bench/peer_link.h"

namespace {

constexpr uint32_t kLocalCode = 0x18401;
constexpr uint32_t kRoundTripCode = 0x18402;

class Sink : public Service<Sink> {
 public:
  Sink() : Service(ServiceConfig{"SINK_INTERP", "SINK_INTERP_CALLBACK", 96}) { Start({RegisterBlock(0x18400)}); }
  ~Sink() override { Stop(); }
  std::atomic<uint64_t> handled{0};

 protected:
  bool HandleCommand(DispatcherSlot*, uint32_t, const uint8_t*, uint32_t) override {
    handled.fetch_add(1, std::memory_order_release);
    return true;
  }
};

struct Bench {
  Bench() {
    // The peer echoes the round-trip code straight back to this processor.
    link.sim().SetAnswer(kRoundTripCode, [](peersim::PeerSimulator& p, const peersim::Message& m) {
      p.Send(kRoundTripCode, {m.Word(0)});
    });
    sink = std::make_unique<Sink>();
  }
  BenchTempRoot root{"kova-bench"};
  BenchPeerLink link{root.path()};
  std::unique_ptr<Sink> sink;
};

Bench& Get() {
  static Bench bench;
  return bench;
}

void WaitHandled(Sink& sink, uint64_t target) {
  while (sink.handled.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// Messages per second from a sender to the service's command thread, with up
// to 32 messages in flight (a service queue holds 63).
void BM_LocalDeliveryRate(benchmark::State& state) {
  Bench& b = Get();
  DISPATCHERTOOL tool(0);
  uint64_t sent = b.sink->handled.load();
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) tool.SendMsg_1int(kLocalCode, i);
    sent += 32;
    WaitHandled(*b.sink, sent);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_LocalDeliveryRate)->UseRealTime();

// One message from send to the end of its handling on the command thread.
void BM_LocalDeliveryLatency(benchmark::State& state) {
  Bench& b = Get();
  DISPATCHERTOOL tool(0);
  uint64_t sent = b.sink->handled.load();
  for (auto _ : state) {
    tool.SendMsg_1int(kLocalCode, 1);
    WaitHandled(*b.sink, ++sent);
  }
}
BENCHMARK(BM_LocalDeliveryLatency)->UseRealTime();

// To the peer over loopback and back to the service's command thread.
void BM_PeerRoundTrip(benchmark::State& state) {
  Bench& b = Get();
  DISPATCHERTOOL tool(1);
  uint64_t sent = b.sink->handled.load();
  for (auto _ : state) {
    tool.SendMsg_1int(kRoundTripCode, 1);
    WaitHandled(*b.sink, ++sent);
  }
}
BENCHMARK(BM_PeerRoundTrip)->UseRealTime();

}  // namespace

KOVA_BENCHMARK_MAIN()
