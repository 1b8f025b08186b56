// The digital receive front end's frequency path against real time: one pool
// buffer per iteration through c4fsk::FrequencyPath (the pick, the current
// demodulator's process_block, the bit error rate step under the interface
// mutex, the frequency correction written to the down-converter, the status
// block and the displays on their cadence), on the simulated instrument with
// the front end's own demodulators and tables.
//
// PTC has no frequency path: its row takes FIFO 3 blocks (3008 words of
// I/Q pairs, each holding one 1344-pair burst) through the FIFO reader's
// steps: waitForFullBuffer, the pick and process_block under demod_mutex.
//
// The Fifo3Block rows read one FIFO 3 block out of the simulated window, word
// by word and as the FIFO reader does (one block read of the port).
//
// Counters: samples_per_s (input samples per CPU second of this one thread)
// and x_real_time (that over the stream's rate, 125/12 x the symbol rate;
// for PTC the FIFO's 4 pairs per symbol). Goal: at least 1000.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "digital/demod/core/demod_params.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_fifo_read.h"
#include "rf/demod.h"
#include "platform/platform.h"
#include "platform/sim/dmr_bursts.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"

namespace {

// The front end on the simulated window, its threads parked: the benchmark
// drives the frequency path itself.
struct FrontEndRig {
  FrontEndRig() {
    g_LogLevel = 0;
    platform::GetSettings().side = platform::Side::Sim;
    InitThreadControl();
    FPGA_init();
    TDM_FIFO_READ_DEF::ResetSharedState();
    platform::ResetSimSpi();
    platform::CurrentSimSpi();
    for (int gate : {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER})
      thread_control_state(gate, 0);
    master = std::make_unique<PARAMETRIC_MASTER>();
    g_ParametricMaster = master.get();
    fe = std::make_unique<C4FSK_INTERFACE>();
  }
  std::unique_ptr<PARAMETRIC_MASTER> master;
  std::unique_ptr<C4FSK_INTERFACE> fe;
};

FrontEndRig& Rig() {
  static FrontEndRig rig;
  return rig;
}

struct Stream {
  int symbolRate;
  double unitsPerHz;
  double deviationHz;
  bool dmrBursts;  // base-station slots with the data sync
};

std::vector<std::vector<int32_t>> Render(const Stream& st, int buffers) {
  platform::Fsk4Signal s;
  s.symbol_rate = st.symbolRate;
  s.units_per_hz = st.unitsPerHz;
  s.deviation_hz = st.deviationHz;
  s.noise_hz_rms = 30.0;
  s.timing_phase = 0.3;
  std::mt19937 rng(7);
  static const int kLevels[4] = {3, 1, -1, -3};
  const uint64_t sync = platform::dmr::SyncWord(platform::dmr::SyncType::BsData);
  int64_t j = 0;
  platform::Fsk4Renderer r(s, [&] {
    const int k = static_cast<int>(j++ % 144);
    if (st.dmrBursts && k >= 66 && k < 90)
      return platform::DibitLevel(static_cast<uint32_t>(sync >> (46 - 2 * (k - 66))) & 3u);
    return kLevels[rng() % 4];
  });
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(buffers),
                                        std::vector<int32_t>(platform::Fsk4Renderer::kBufferWords));
  for (auto& b : out) r.Render(b.data());
  return out;
}

void RunPath(benchmark::State& state, int protocol, const Stream& st) {
  C4FSK_INTERFACE* fe = Rig().fe.get();
  fe->SetDemodState(protocol, 1);
  if (protocol == kProtocolNxdn) NXDNDemod->SetDemodHi_Lo(st.symbolRate);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  const auto buffers = Render(st, 64);
  c4fsk::FrequencyPath path;
  size_t i = 0;
  for (auto _ : state) {
    path.Process(fe, d, protocol, buffers[i].data());
    i = (i + 1) % buffers.size();
  }
  fe->SetDemodState(protocol, 0);
  const double samples = static_cast<double>(state.iterations()) * platform::Fsk4Renderer::kBufferSamples;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] =
      benchmark::Counter(samples / (st.symbolRate * 125.0 / 12.0), benchmark::Counter::kIsRate);
}


// FIFO 3 blocks as the down-converter fills them: 80 pairs of silence, a
// 1344-pair burst, then silence to the end of the 1504-pair block.
std::vector<std::vector<int32_t>> RenderPtcBlocks(int symbolRate, int blocks) {
  constexpr int kBurst = 1344;
  constexpr int kBlockPairs = c4fsk::BurstReader::kBlockWords / 2;
  platform::DqpskSignal s;
  s.symbol_rate = symbolRate;
  s.noise_rms = 200.0;
  s.timing_phase = 0.3;
  std::mt19937 rng(16);
  platform::DqpskRenderer r(s, [&] { return static_cast<uint32_t>(rng() & 3u); });
  std::vector<std::vector<int32_t>> out;
  for (int b = 0; b < blocks; ++b) {
    const std::vector<int64_t> iq = r.Render(kBurst);
    const std::vector<uint32_t> words = platform::DqpskFifoWords(iq.data(), kBurst);
    std::vector<int32_t> block(2 * kBlockPairs, 0);
    for (size_t i = 0; i < words.size(); ++i) block[160 + i] = static_cast<int32_t>(words[i]);
    out.push_back(std::move(block));
  }
  return out;
}

void RunPtcBursts(benchmark::State& state, int symbolRate) {
  C4FSK_INTERFACE* fe = Rig().fe.get();
  fe->SetPtcRate(symbolRate);
  fe->SetDemodState(kProtocolPtc, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  d->demod_iq_burst_counter = 2;
  const auto blocks = RenderPtcBlocks(symbolRate, 32);
  size_t i = 0;
  int64_t bursts = 0;
  for (auto _ : state) {
    // The reader's steps for one block (FIFO reads and messages aside).
    int64_t* burst = waitForFullBuffer(fe, blocks[i].data());
    c4fsk::BurstState& s = fe->Burst();
    if (s.haveFullBurst == 1) {
      s.haveFullBurst = 0;
      d->iq_fifo_buffer = fe->FifoBlock();
      PickContext c = d->MakePickContext(kStreamIq, 1, nullptr, fe->FifoBlock(), nullptr, fe->FreqRaw());
      c.iq_input = burst;
      d->pick_data(&c);
      std::lock_guard<std::mutex> hold(demod_mutex);
      d->process_block(fe->FreqRaw(), fe->PtcSymbols(), d->qpsk_bits.data());
      ++bursts;
    }
    i = (i + 1) % blocks.size();
  }
  benchmark::DoNotOptimize(d->evm);
  fe->SetDemodState(kProtocolPtc, 0);
  const double samples = static_cast<double>(state.iterations()) * (c4fsk::BurstReader::kBlockWords / 2);
  state.counters["bursts"] = static_cast<double>(bursts) / static_cast<double>(state.iterations());
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(samples / (symbolRate * 4.0), benchmark::Counter::kIsRate);
}

// One FIFO 3 block (3008 words) read out of the simulated window, word by
// word as single register reads and as the reader does it (FpgaReadFifo, one
// block read of the port). Refilling the FIFO is not timed. x_real_time: the
// block's 1504 pairs at 16000 symbols/s over the time to read them.
void RunFifo3Block(benchmark::State& state, bool block) {
  Rig();
  platform::SimFpga* fpga = platform::CurrentSimFpga();
  constexpr uint32_t kPort = c4fsk::BurstReader::kFifo3Data;
  constexpr int kWords = c4fsk::BurstReader::kBlockWords;
  const std::vector<std::vector<int32_t>> blocks = RenderPtcBlocks(16000, 1);
  std::vector<uint32_t> words(blocks[0].begin(), blocks[0].end());
  std::vector<int32_t> out(kWords);
  fpga->ClearFifo(kPort);
  for (auto _ : state) {
    state.PauseTiming();
    fpga->PushFifo(kPort, words.data(), words.size());
    state.ResumeTiming();
    if (block) {
      FpgaReadFifo(kPort, out.data(), kWords);
    } else {
      for (int i = 0; i < kWords; ++i) out[static_cast<size_t>(i)] = static_cast<int32_t>(FpgaRead(kPort)) >> 2;
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double pairs = static_cast<double>(state.iterations()) * (kWords / 2);
  state.counters["x_real_time"] = benchmark::Counter(pairs / (16000 * 4.0), benchmark::Counter::kIsRate);
}

void BM_Fifo3Block_SingleReads(benchmark::State& s) { RunFifo3Block(s, false); }
void BM_Fifo3Block_BlockRead(benchmark::State& s) { RunFifo3Block(s, true); }

void BM_FrequencyPath_P25(benchmark::State& s) { RunPath(s, kProtocolP25, {4800, 83.3, 1800, false}); }
void BM_FrequencyPath_Dmr(benchmark::State& s) { RunPath(s, kProtocolDmr, {4800, 275.5, 1944, true}); }
void BM_FrequencyPath_Dpmr(benchmark::State& s) { RunPath(s, kProtocolDpmr, {2400, 166.6, 1050, false}); }
void BM_FrequencyPath_AribT98(benchmark::State& s) { RunPath(s, kProtocolAribT98, {2400, 166.6, 945, false}); }
void BM_FrequencyPath_Nxdn2400(benchmark::State& s) { RunPath(s, kProtocolNxdn, {2400, 166.6, 1050, false}); }
void BM_FrequencyPath_Nxdn4800(benchmark::State& s) { RunPath(s, kProtocolNxdn, {4800, 83.3, 2400, false}); }
void BM_FrequencyPath_Arc(benchmark::State& s) { RunPath(s, kProtocolArc, {2400, 166.6, 2160, false}); }
void BM_BurstPath_Ptc16000(benchmark::State& s) { RunPtcBursts(s, 16000); }
void BM_BurstPath_Ptc8000(benchmark::State& s) { RunPtcBursts(s, 8000); }

BENCHMARK(BM_FrequencyPath_P25);
BENCHMARK(BM_FrequencyPath_Dmr);
BENCHMARK(BM_FrequencyPath_Dpmr);
BENCHMARK(BM_FrequencyPath_AribT98);
BENCHMARK(BM_FrequencyPath_Nxdn2400);
BENCHMARK(BM_FrequencyPath_Nxdn4800);
BENCHMARK(BM_FrequencyPath_Arc);
BENCHMARK(BM_BurstPath_Ptc16000);
BENCHMARK(BM_BurstPath_Ptc8000);
BENCHMARK(BM_Fifo3Block_SingleReads);
BENCHMARK(BM_Fifo3Block_BlockRead);

}  // namespace

KOVA_BENCHMARK_MAIN();
