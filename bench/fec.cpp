// Golay and Reed-Solomon decoding rates, beside IT++ on the same codes.
//
// IT++ works on bit vectors and codes the full length 2^m - 1: the shortened
// Reed-Solomon codes run there as RS(31,23) and RS(63,47) with the unused
// data symbols zero, which is the same code. Its Golay code is the extended
// (24,12) one. IT++ is given whole batches of words so that its per-call
// set-up is spread out; every rate is words per second.
#include <benchmark/benchmark.h>
#include <itpp/comm/egolay.h>
#include <itpp/comm/reedsolomon.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fec_codes.h"
#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"
#include "bench/bench_main.h"

namespace {

uint32_t Golay24(uint32_t data) {
  uint32_t c = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if ((data >> i) & 1) c ^= kGolayRows24[i];
  }
  return c;
}

// Three errors in bits 4, 16 and 22 of the 23-bit word are trapped only
// after 22 rotations: the decoder's longest path.
constexpr uint32_t kGolayWorstPattern = (1u << 4) | (1u << 16) | (1u << 22);

void BM_GolayWorstCase(benchmark::State& state) {
  const uint32_t word = Golay24(0xA5C) ^ (kGolayWorstPattern << 1);
  int errors = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FEC_CODES::DecodeGolay(1, &errors, word));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GolayWorstCase);

std::vector<uint32_t> GolayThreeErrorWords() {
  std::vector<uint32_t> words;
  std::mt19937 rng(3);
  for (uint32_t e = 0; e < (1u << 23); ++e) {
    if (std::popcount(e) == 3) words.push_back(Golay24(rng() & 0xFFF) ^ (e << 1));
  }
  return words;
}

void BM_GolayAllThreeErrorPatterns(benchmark::State& state) {
  const std::vector<uint32_t> words = GolayThreeErrorWords();
  int errors = 0;
  for (auto _ : state) {
    for (uint32_t w : words) benchmark::DoNotOptimize(FEC_CODES::DecodeGolay(1, &errors, w));
  }
  state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_GolayAllThreeErrorPatterns);

void BM_ItppGolayAllThreeErrorPatterns(benchmark::State& state) {
  const std::vector<uint32_t> words = GolayThreeErrorWords();
  // IT++ orders each 24-bit block as 12 data bits then 12 parity bits; any
  // fixed order of the bits serves for a rate measurement, so its own
  // encoder makes the code words and the same error patterns are added.
  itpp::Extended_Golay golay;
  std::mt19937 rng(3);
  itpp::bvec data(12 * words.size());
  for (int i = 0; i < data.size(); ++i) data(i) = rng() & 1;
  itpp::bvec coded = golay.encode(data);
  size_t w = 0;
  for (uint32_t e = 0; e < (1u << 23); ++e) {
    if (std::popcount(e) != 3) continue;
    for (int b = 0; b < 23; ++b) {
      if ((e >> b) & 1) coded(static_cast<int>(w * 24 + b)) ^= 1;
    }
    ++w;
  }
  for (auto _ : state) {
    itpp::bvec decoded = golay.decode(coded);
    benchmark::DoNotOptimize(decoded._data());
  }
  state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_ItppGolayAllThreeErrorPatterns);

// ---- Reed-Solomon ---------------------------------------------------------

struct RsSetup {
  int m, k, p;
  const int* log;
  const int* doubledAntilog;
  const int* antilog;
  const RS_GENERATOR_DEF* gen;  // null: encode with IT++
};

const RsSetup kRs24_16Gf32 = {5, 16, 8, kRsGf32.log.data(), kRsGf32.doubledAntilog.data(),
                              kRsGf32.antilog.data(), &g_RsGen24_16Gf32};
const RsSetup kRs24_12Gf64 = {6, 12, 12, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(),
                              kRsGf64.antilog.data(), &g_RsGen24_12Gf64};
const RsSetup kRs36_20Gf64 = {6, 20, 16, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(),
                              kRsGf64.antilog.data(), nullptr};

constexpr int kBatch = 256;

// kBatch code words in the IT++ layout (bits, full length, data first) and
// the same words as received vectors for REED_SOLOMON_CODES (ascending order,
// shortened), each with exactly t symbol errors.
struct RsWords {
  itpp::bvec itppBits;
  std::vector<std::vector<int>> received;
};

RsWords MakeRsWords(const RsSetup& s) {
  const int full = (1 << s.m) - 1, kFull = full - s.p, n = s.k + s.p, q = 1 << s.m;
  std::mt19937 rng(7);
  itpp::Reed_Solomon ref(s.m, s.p / 2, true, 1);
  itpp::bvec msg(kBatch * kFull * s.m);
  msg.zeros();
  for (int w = 0; w < kBatch; ++w) {
    for (int j = 0; j < s.k * s.m; ++j) msg(w * kFull * s.m + j) = rng() & 1;
  }
  RsWords out;
  out.itppBits = ref.encode(msg);
  auto symbolAt = [&](int w, int pos) {  // IT++ symbol index of shortened position pos
    return w * full + (pos < s.p ? kFull + pos : pos - s.p);
  };
  for (int w = 0; w < kBatch; ++w) {
    std::vector<int> pos(n);
    for (int i = 0; i < n; ++i) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int e = 0; e < s.p / 2; ++e) {
      const int value = 1 + static_cast<int>(rng() % (q - 1));
      for (int b = 0; b < s.m; ++b) {
        if ((value >> (s.m - 1 - b)) & 1) out.itppBits(symbolAt(w, pos[e]) * s.m + b) ^= 1;
      }
    }
    std::vector<int> rx(n);
    for (int i = 0; i < n; ++i) {
      int v = 0;
      for (int b = 0; b < s.m; ++b) v = (v << 1) | static_cast<int>(out.itppBits(symbolAt(w, i) * s.m + b).value());
      rx[i] = v;
    }
    out.received.push_back(rx);
  }
  return out;
}

void BM_RsDecodeAtT(benchmark::State& state, const RsSetup* s) {
  REED_SOLOMON_CODES rs(s->k, s->p, s->m, s->log, s->doubledAntilog, s->antilog);
  const RsWords words = MakeRsWords(*s);
  std::vector<int> out(s->k);
  for (auto _ : state) {
    for (const auto& rx : words.received) {
      const int r = rs.Decode(out.data(), rx.data(), nullptr, 0, 0);
      if (r != 0) state.SkipWithError("not decoded at t errors");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK_CAPTURE(BM_RsDecodeAtT, RS24_16_GF32, &kRs24_16Gf32);
BENCHMARK_CAPTURE(BM_RsDecodeAtT, RS24_12_GF64, &kRs24_12Gf64);
BENCHMARK_CAPTURE(BM_RsDecodeAtT, RS36_20_GF64, &kRs36_20Gf64);

void BM_ItppRsDecodeAtT(benchmark::State& state, const RsSetup* s) {
  itpp::Reed_Solomon ref(s->m, s->p / 2, true, 1);
  const RsWords words = MakeRsWords(*s);
  for (auto _ : state) {
    itpp::bvec decoded, valid;
    if (!ref.decode(words.itppBits, decoded, valid)) state.SkipWithError("IT++ failed");
    benchmark::DoNotOptimize(decoded._data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK_CAPTURE(BM_ItppRsDecodeAtT, RS24_16_GF32, &kRs24_16Gf32);
BENCHMARK_CAPTURE(BM_ItppRsDecodeAtT, RS24_12_GF64, &kRs24_12Gf64);
BENCHMARK_CAPTURE(BM_ItppRsDecodeAtT, RS36_20_GF64, &kRs36_20Gf64);

void BM_RsEncode(benchmark::State& state, const RsSetup* s) {
  REED_SOLOMON_CODES rs(s->k, s->p, s->m, s->log, s->doubledAntilog, s->antilog);
  std::vector<int> sym(s->k + s->p);
  for (auto _ : state) {
    for (int i = 0; i < s->k; ++i) sym[i] = (i * 5 + 1) & ((1 << s->m) - 1);
    rs.Encode(sym.data(), s->gen);
    benchmark::DoNotOptimize(sym.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_RsEncode, RS24_16_GF32, &kRs24_16Gf32);
BENCHMARK_CAPTURE(BM_RsEncode, RS24_12_GF64, &kRs24_12Gf64);

}  // namespace

KOVA_BENCHMARK_MAIN()
