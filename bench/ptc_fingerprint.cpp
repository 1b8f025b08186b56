// A fingerprint of the PTC receive path's answers: rendered FIFO 3 blocks at
// 16000 and 8000 symbols/s, on carrier and 150 Hz off, in burst and in bit
// error rate mode, through the FIFO reader's steps (waitForFullBuffer, the
// pick, process_block). Every output of each burst (bits, constellation,
// symbols, EVM, BER, power, frequency loop, carrier feedthrough, the
// counts) goes into a 64-bit FNV-1a hash per case and one over all cases.
// The hash over all cases is stored below (kExpected); `--check` exits 1
// when the run gives another (ctest runs it so at each vector level), and
// `--level scalar|avx2|avx512` caps the vector kernels the path may use, so
// that every level is held to the same words. A change that is meant to
// move the answers stores the new hash with it. Not a timing program.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "digital/demod/core/demod_params.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "dsp/vector_path.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/platform.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/sim_spi.h"
#include "rf/demod.h"

namespace {

struct Hash {
  uint64_t h = 0xcbf29ce484222325ull;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void Value(const T& v) {
    Bytes(&v, sizeof(v));
  }
};

// The hash over all cases of the receive path as it stands.
constexpr uint64_t kExpected = 0xf885f867f0ed0145ull;

constexpr int kBurst = 1344;
constexpr int kFrameBits = 640;
constexpr int kFrameSamples = kFrameBits / 2 * 4;

// A continuous train of 640-bit frames (24 zero bits, the sync 0xF33, then
// random bits), for the bit error rate mode's alignment; random dibits for
// burst mode.
std::vector<uint32_t> Dibits(bool frames, uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> out;
  while (static_cast<int>(out.size()) < count) {
    if (!frames) {
      out.push_back(rng() & 3u);
      continue;
    }
    std::vector<uint32_t> bits(kFrameBits, 0);
    for (int i = 0; i < 12; ++i) bits[static_cast<size_t>(24 + i)] = (0xF33u >> (11 - i)) & 1u;
    for (int i = 36; i < kFrameBits; ++i) bits[static_cast<size_t>(i)] = rng() & 1u;
    for (int i = 0; i < kFrameBits; i += 2) out.push_back((bits[static_cast<size_t>(i)] << 1) | bits[static_cast<size_t>(i) + 1]);
  }
  return out;
}

struct Summary {
  int bursts = 0;
  float evm = 0.0f, ber = 0.0f, frequency = 0.0f;
  int symbols = 0;
};

uint64_t RunCase(C4FSK_INTERFACE* fe, int rate, double offsetHz, int berState, int blocks, Summary* sum) {
  fe->SetPtcRate(rate);
  fe->SetDemodState(kProtocolPtc, 1);
  fe->SetPtcBerState(berState);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  d->demod_iq_burst_counter = 2;
  std::mt19937 prng(11);
  std::vector<uint32_t> pattern(kFrameBits / 32);
  for (auto& w : pattern) w = prng();
  d->SetPatternReference(pattern.data(), nullptr, kFrameBits, 0);

  const std::vector<uint32_t> dibits = Dibits(berState != 0, 5, (blocks + 2) * kFrameSamples / 4);
  size_t next = 0;
  platform::DqpskSignal s;
  s.symbol_rate = rate;
  s.carrier_offset_hz = offsetHz;
  s.noise_rms = 200.0;
  s.timing_phase = 0.3;
  platform::DqpskRenderer r(s, [&] { return dibits[next++ % dibits.size()]; });
  const std::vector<int64_t> stream = r.Render((blocks + 1) * kFrameSamples);

  constexpr int kBlockPairs = c4fsk::BurstReader::kBlockWords / 2;
  Hash h;
  for (int b = 0; b < blocks; ++b) {
    const int start = b * kFrameSamples + (b * 3) % 8;
    const std::vector<uint32_t> words = platform::DqpskFifoWords(stream.data() + 2 * static_cast<size_t>(start), kBurst);
    std::vector<int32_t> block(2 * kBlockPairs, 0);
    for (size_t i = 0; i < words.size(); ++i) block[160 + i] = static_cast<int32_t>(words[i]);
    int64_t* burst = waitForFullBuffer(fe, block.data());
    c4fsk::BurstState& st = fe->Burst();
    h.Value(st.haveFullBurst);
    if (st.haveFullBurst != 1) continue;
    st.haveFullBurst = 0;
    d->iq_fifo_buffer = fe->FifoBlock();
    PickContext c = d->MakePickContext(kStreamIq, 1, nullptr, fe->FifoBlock(), nullptr, fe->FreqRaw());
    c.iq_input = burst;
    h.Value(d->pick_data(&c));
    {
      std::lock_guard<std::mutex> hold(demod_mutex);
      d->process_block(fe->FreqRaw(), fe->PtcSymbols(), d->qpsk_bits.data());
    }
    auto* q = static_cast<PTC_DEMOD*>(d);
    h.Bytes(q->qpsk_bits.data(), sizeof(q->qpsk_bits));
    h.Bytes(q->constellation_message.data(), q->constellation_message.size() * sizeof(q->constellation_message[0]));
    h.Bytes(fe->PtcSymbols(), 2 * qpsk::kMaxSymbols * sizeof(int32_t));
    h.Bytes(fe->FreqRaw(), 2 * qpsk::kMaxSamples * sizeof(int32_t));
    h.Value(q->evm);
    h.Value(q->ber);
    h.Value(q->power);
    h.Value(q->frequency_correction);
    h.Value(q->frequency_step);
    h.Value(q->phase_correction);
    h.Value(q->pangle_start);
    h.Value(q->pangle_end);
    h.Value(q->dc_avg_i);
    h.Value(q->dc_avg_q);
    h.Value(q->constellation_symbols);
    h.Value(q->input_samples_per_block);
    h.Value(q->bad_evm_count);
    h.Value(q->one_to_pick.load());
    sum->bursts++;
    sum->evm = q->evm;
    sum->ber = q->ber;
    sum->frequency = q->frequency_correction;
    sum->symbols = q->constellation_symbols;
    for (DemodStat k : {kStatPwr, kStatFreqErr, kStatCarrierFeed, kStatBer, kStatModFid}) {
      h.Value(q->stat(k).Count());
      h.Value(q->stat(k).Mean());
    }
  }
  fe->SetPtcBerState(0);
  fe->SetDemodState(kProtocolPtc, 0);
  return h.h;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--level scalar|avx2|avx512] [--check]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    vector_path::Level level;
    if (arg == "--help" || arg == "-h") {
      Usage(argv[0]);
      return 0;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--level" && i + 1 < argc && vector_path::ParseLevel(argv[i + 1], &level)) {
      vector_path::SetCeiling(level);
      ++i;
    } else {
      return Usage(argv[0]);
    }
  }
  g_LogLevel = 0;
  platform::GetSettings().side = platform::Side::Sim;
  InitThreadControl();
  FPGA_init();
  TDM_FIFO_READ_DEF::ResetSharedState();
  platform::ResetSimSpi();
  platform::CurrentSimSpi();
  for (int gate : {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER})
    thread_control_state(gate, 0);
  auto master = std::make_unique<PARAMETRIC_MASTER>();
  g_ParametricMaster = master.get();
  auto fe = std::make_unique<C4FSK_INTERFACE>();

  Hash all;
  for (int rate : {16000, 8000})
    for (double offset : {0.0, 150.0})
      for (int ber : {0, 1}) {
        Summary sum;
        const uint64_t h = RunCase(fe.get(), rate, offset, ber, 40, &sum);
        std::printf("rate %5d offset %5.1f Hz %-5s %016llx  (%d bursts; last: evm %.2f ber %.2f freq %.1f symbols %d)\n",
                    rate, offset, ber ? "ber" : "burst", static_cast<unsigned long long>(h), sum.bursts, sum.evm,
                    sum.ber, sum.frequency, sum.symbols);
        all.Value(h);
      }
  const vector_path::Level used = std::min(vector_path::Ceiling(), vector_path::Widest());
  std::printf("all %016llx (vector level %s)\n", static_cast<unsigned long long>(all.h), vector_path::LevelName(used));
  if (check && all.h != kExpected) {
    std::printf("expected %016llx: the receive path's answers moved\n", static_cast<unsigned long long>(kExpected));
    return 1;
  }
  return 0;
}
