// The signaling decoders against real time: one capture block per iteration
// (2048 words; 1860 for the DCS decoder, whose step is the edge search, bit
// slicing and word check), from the pool through the decoder's block handling (sample
// pick-up, offset, alignment, window, 1024-point fixed-point FFT, peak search
// and the decoder's own step). Counters: samples_per_s (capture samples per
// CPU second of this one thread) and x_real_time (that rate over the
// 50 kS/s capture rate). Goal: at least 1000. The reference row is the bare
// 1024-point transform the decoders build on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_main.h"
#include "dsp/fft_int.h"
#include "dsp/fft_tables.h"
#include "framework/log.h"
#include "signaling/dcs_decode.h"
#include "signaling/dtmf_decode.h"
#include "signaling/tone_remote_decode.h"
#include "signaling/tone_sequential_decode.h"
#include "signaling/two_tone_seq_decode.h"

namespace {

constexpr double kSampleRate = 50000.0;
constexpr uint32_t kBlockWords = 2048;

std::vector<uint32_t> Block(std::initializer_list<double> tones, double level) {
  std::vector<uint32_t> b(kBlockWords);
  for (uint32_t i = 0; i < kBlockWords; ++i) {
    double v = 0.0;
    for (double hz : tones) v += level * std::sin(2.0 * M_PI * hz * i / kSampleRate);
    b[i] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v)));
  }
  return b;
}

void Rates(benchmark::State& state, size_t blockWords) {
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(blockWords);
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
}

// Blocks through a decoder built without its thread, as the thread hands them on.
void RunDecoder(benchmark::State& state, SignalDecoder& d, const std::vector<uint32_t>& block) {
  g_LogLevel.store(0);  // no bus here: the first report's send is refused quietly
  d.SetState(1);
  for (auto _ : state) {
    d.Pool().FillBuffer(block.data(), static_cast<uint32_t>(block.size()), 0);
    uint32_t* buffer = nullptr;
    if (d.Pool().GetFilledBuffer(&buffer) == 0) d.HandleBuffer(buffer);
  }
  Rates(state, block.size());
}

void BM_DtmfDecode(benchmark::State& state) {
  DTMFDECODE d(false);
  RunDecoder(state, d, Block({770.0, 1336.0}, 300000.0));
}
BENCHMARK(BM_DtmfDecode);

void BM_TwoToneSeqDecode(benchmark::State& state) {
  TWO_TONE_SEQ_DECODE d(false);
  RunDecoder(state, d, Block({1000.0}, 1.0e6));
}
BENCHMARK(BM_TwoToneSeqDecode);

void BM_ToneRemoteDecode(benchmark::State& state) {
  TONE_REMOTE_DECODE d(false);
  RunDecoder(state, d, Block({1750.0}, 1.0e6));
}
BENCHMARK(BM_ToneRemoteDecode);

void BM_ToneSequentialDecode(benchmark::State& state) {
  TONE_SEQUENTIAL_DECODE d(false);
  RunDecoder(state, d, Block({1060.0}, 1.0e6));
}
BENCHMARK(BM_ToneSequentialDecode);

void BM_DcsDecode(benchmark::State& state) {
  // Code 023's word, bit 0 first, 372 samples a bit.
  constexpr uint32_t kWord = 0x763813;
  std::vector<uint32_t> block(DCSDECODEENGINE::kBlockWords);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint32_t>(((kWord >> ((i + 123) / 372 % 23)) & 1u) ? 100000 : -100000);
  DCSDECODEENGINE d(false);
  RunDecoder(state, d, block);
}
BENCHMARK(BM_DcsDecode);

void BM_ReferenceFftInt1024(benchmark::State& state) {
  fft_int fft(1024, false, false);
  const std::vector<uint32_t> block = Block({1000.0}, 1.0e6);
  std::vector<int32_t> data(2048);
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) {
      data[2 * i] = static_cast<int32_t>(block[2 * i]);
      data[2 * i + 1] = 0;
    }
    fft.DoFFT(data.data(), kTwiddle1024Q22);
    benchmark::DoNotOptimize(fft.magnitude_buff[41]);
  }
  Rates(state, kBlockWords);
}
BENCHMARK(BM_ReferenceFftInt1024);

}  // namespace

KOVA_BENCHMARK_MAIN();
