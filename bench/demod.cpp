// The demodulators against real time: rendered 4FSK buffers through the
// frequency stream's per-buffer step (pick_data, then process_block with the
// symbol demodulation, the bit error rate dispatch and the counters).
//
// Each iteration is one capture buffer of 1500 samples. Counters:
// samples_per_s (input samples per CPU second of this one thread) and
// x_real_time (that rate over the stream's sample rate: 50 kS/s at 4800
// symbols/s, 25 kS/s at 2400). Goal: at least 1000. Protocols add their rows.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <vector>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/core/demod_params.h"
#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/core/iq_burst_step.h"
#include "digital/demod/aribt98/aribt98_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/fsk4_renderer.h"

namespace {

class CoreOnly : public DEMOD_4FSK {
 public:
  using DEMOD_4FSK::DEMOD_4FSK;
  void process_block(const int* samples, int* work, uint32_t*) override { Demodulate(samples, work); }
};

// Rendered buffers, reused in a ring so rendering stays out of the timing.
std::vector<std::vector<int32_t>> Render(const platform::Fsk4Signal& s, int buffers) {
  std::mt19937 rng(s.seed);
  static const int kLevels[4] = {3, 1, -1, -3};
  platform::Fsk4Renderer r(s, [&] { return kLevels[rng() % 4]; });
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(buffers),
                                        std::vector<int32_t>(platform::Fsk4Renderer::kBufferWords));
  for (auto& b : out) r.Render(b.data());
  return out;
}

// DMR base-station bursts: per 30 ms slot a 12-symbol CACH and a 132-symbol
// burst whose centre holds the data sync; one buffer is exactly one slot.
std::vector<std::vector<int32_t>> RenderDmr(const platform::Fsk4Signal& s, int buffers) {
  std::mt19937 rng(s.seed);
  static const int kLevels[4] = {3, 1, -1, -3};
  constexpr uint64_t kBsData = 0xDFF57D75DF5Dull;
  int64_t j = 0;
  platform::Fsk4Renderer r(s, [&] {
    const int k = static_cast<int>(j++ % 144);
    if (k >= 66 && k < 90) return platform::DibitLevel(static_cast<uint32_t>(kBsData >> (46 - 2 * (k - 66))));
    return kLevels[rng() % 4];
  });
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(buffers),
                                        std::vector<int32_t>(platform::Fsk4Renderer::kBufferWords));
  for (auto& b : out) r.Render(b.data());
  return out;
}

template <class Demod>
void RunStream(benchmark::State& state, DemodProtocol protocol, const platform::Fsk4Signal& s,
               void (*setup)(Demod&) = nullptr, std::vector<std::vector<int32_t>> (*render)(const platform::Fsk4Signal&, int) = Render,
               void (*after)(benchmark::State&, Demod&) = nullptr) {
  std::vector<int> ideal(kIdealLevelWords);
  std::vector<int> phase(kPickPhaseEntries);
  BuildPickPhaseTable(phase.data());
  const DEMOD_PARAMS p = DemodParamsFor(protocol, DemodSharedTables{ideal.data(), phase.data(), nullptr, nullptr});
  Demod d(&p);
  d.units_per_hz = static_cast<float>(s.units_per_hz);
  d.selected_pattern = 2;
  if (setup != nullptr) setup(d);
  DemodStreamBuffers stream(p.input_samples_per_block, p.samples_per_block);
  std::mutex lock;
  const auto buffers = render(s, 64);
  size_t i = 0;
  for (auto _ : state) {
    RunFrequencyBuffer(d, protocol, buffers[i].data(), stream, lock);
    i = (i + 1) % buffers.size();
  }
  benchmark::DoNotOptimize(d.evm);
  if (after != nullptr) after(state, d);
  const double samples = static_cast<double>(state.iterations()) * platform::Fsk4Renderer::kBufferSamples;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(samples / (s.symbol_rate * 125.0 / 12.0), benchmark::Counter::kIsRate);
}

platform::Fsk4Signal Signal(int rate, double uph, double deviation) {
  platform::Fsk4Signal s;
  s.symbol_rate = rate;
  s.units_per_hz = uph;
  s.deviation_hz = deviation;
  s.noise_hz_rms = 30.0;
  s.timing_phase = 0.3;
  return s;
}

void BM_Core4fsk_P25Block_4800(benchmark::State& state) {
  RunStream<CoreOnly>(state, kProtocolP25, Signal(4800, 83.3, 1800));
}
void BM_Core4fsk_DpmrBlock_2400(benchmark::State& state) {
  RunStream<CoreOnly>(state, kProtocolDpmr, Signal(2400, 166.6, 1050));
}

// P25 with the frame-sync measurement on pattern 0 against a random stream:
// the sync search and the alignment search over every row run on each block.
void BM_P25_FrameSyncBer_4800(benchmark::State& state) {
  static std::vector<uint32_t> pattern(120);
  static std::vector<uint32_t> table(static_cast<size_t>(kPatternShiftRows) * kPatternShiftRowWords);
  std::mt19937 rng(25);
  for (uint32_t& w : pattern) w = rng();
  BuildPatternShiftTable(pattern.data(), P25_DEMOD::kPatternCopyBits, table.data());
  RunStream<P25_DEMOD>(state, kProtocolP25, Signal(4800, 83.3, 1800), +[](P25_DEMOD& d) {
    d.SetPatternReference(pattern.data(), table.data(), P25_DEMOD::kPatternBits, kPatternShiftRows);
    d.SetPattern(0);
    d.update_pattern();
  });
}

// DMR without a signal: every block runs the seven-step sync search.
void BM_Dmr_AcquisitionBlock(benchmark::State& state) {
  RunStream<DMR_DEMOD>(state, kProtocolDmr, Signal(4800, 275.5, 1944), nullptr, Render,
                       +[](benchmark::State& st, DMR_DEMOD& d) { st.counters["tracking"] = 1.0 - d.acquiring.load(); });
}
// DMR base station: the slot pairs of every second block are tracked and measured.
void BM_Dmr_TrackingBlock(benchmark::State& state) {
  RunStream<DMR_DEMOD>(state, kProtocolDmr, Signal(4800, 275.5, 1944), nullptr, RenderDmr,
                       +[](benchmark::State& st, DMR_DEMOD& d) {
                         st.counters["tracking"] = 1.0 - d.acquiring.load();
                         st.counters["sync"] = d.sync_detected;
                       });
}

// dPMR and ARC with their frame loops on (pattern 1) against a random stream:
// the sync search and the bit error rate's alignment search run on every block.
std::vector<uint32_t> RandomReference() {
  std::vector<uint32_t> w(24);
  std::mt19937 rng(7);
  for (uint32_t& x : w) x = rng();
  return w;
}
void BM_Dpmr_FrameLoop_2400(benchmark::State& state) {
  static const std::vector<uint32_t> reference = RandomReference();
  RunStream<DPMR_DEMOD>(state, kProtocolDpmr, Signal(2400, 166.6, 1050), +[](DPMR_DEMOD& d) {
    d.SetPatternReference(reference.data(), nullptr, 288, 0);
    d.SetPattern(1);
  });
}
void BM_Arc_FrameLoop_2400(benchmark::State& state) {
  static const std::vector<uint32_t> reference = RandomReference();
  RunStream<ARC_DEMOD>(state, kProtocolArc, Signal(2400, 166.6, 2160), +[](ARC_DEMOD& d) {
    d.SetPatternReference(reference.data(), nullptr, 576, 0);
    d.SetPattern(1);
  });
}

// PTC: one 1344-sample burst per iteration through the I/Q burst step
// (pick_data, then process_block), against 64 kS/s (16000 symbols/s).
void BM_Ptc_Burst_16000(benchmark::State& state) {
  std::vector<int> ideal(kIdealLevelWords);
  std::vector<int> phase(kPickPhaseEntries);
  BuildPickPhaseTable(phase.data());
  const DEMOD_PARAMS p = DemodParamsFor(kProtocolPtc, DemodSharedTables{ideal.data(), phase.data(), nullptr, nullptr});
  PTC_DEMOD d(&p);
  d.demod_iq_burst_counter = 2;
  platform::DqpskSignal s;
  s.noise_rms = 200.0;
  s.timing_phase = 0.3;
  std::mt19937 rng(16);
  platform::DqpskRenderer r(s, [&] { return static_cast<uint32_t>(rng() & 3u); });
  constexpr int kBurst = 1344;
  std::vector<std::vector<int64_t>> bursts;
  for (int i = 0; i < 32; ++i) bursts.push_back(r.Render(kBurst));
  IqBurstBuffers buffers;
  std::mutex lock;
  size_t i = 0;
  for (auto _ : state) {
    RunIqBurst(d, bursts[i].data(), kBurst, buffers, lock);
    i = (i + 1) % bursts.size();
  }
  benchmark::DoNotOptimize(d.evm);
  const double samples = static_cast<double>(state.iterations()) * kBurst;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(samples / 64000.0, benchmark::Counter::kIsRate);
}

// NXDN on pattern 0 against a random stream (the sync search runs on every
// block, every fourth block is measured raw), and ARIB T98 on the PN15 rate.
void BM_Nxdn_Block_2400(benchmark::State& state) {
  RunStream<NXDN_DEMOD>(state, kProtocolNxdn, Signal(2400, 166.6, 1050), +[](NXDN_DEMOD& d) {
    d.SetDemodHi_Lo(2400);
    d.SetPattern(0);
  });
}
void BM_Nxdn_Block_4800(benchmark::State& state) {
  RunStream<NXDN_DEMOD>(state, kProtocolNxdn, Signal(4800, 83.3, 2400), +[](NXDN_DEMOD& d) {
    d.SetDemodHi_Lo(4800);
    d.SetPattern(0);
  });
}
void BM_AribT98_Pn15_2400(benchmark::State& state) {
  RunStream<ARIBT98_DEMOD>(state, kProtocolAribT98, Signal(2400, 166.6, 945),
                           +[](ARIBT98_DEMOD& d) { d.SetPattern(3); });
}

BENCHMARK(BM_Nxdn_Block_2400);
BENCHMARK(BM_Nxdn_Block_4800);
BENCHMARK(BM_AribT98_Pn15_2400);
BENCHMARK(BM_Core4fsk_P25Block_4800);
BENCHMARK(BM_Dmr_AcquisitionBlock);
BENCHMARK(BM_Dmr_TrackingBlock);
BENCHMARK(BM_Ptc_Burst_16000);
BENCHMARK(BM_P25_FrameSyncBer_4800);
BENCHMARK(BM_Core4fsk_DpmrBlock_2400);
BENCHMARK(BM_Dpmr_FrameLoop_2400);
BENCHMARK(BM_Arc_FrameLoop_2400);

}  // namespace

BENCHMARK_MAIN();
