// DEMOD_QPSK: the burst demodulator of pi/4-shifted differential QPSK.
//
// The front end gathers one burst of complex samples (I, Q as signed 64-bit
// values, four samples per symbol) and, in its I/Q reader, calls pick_data
// (polyphase filter, square-law symbol timing, second filter pass at the
// chosen fractional delay) and then the protocol's process_block, which runs
// Demodulate: decimation to symbols, removal of the 45-degree advance per
// symbol, fourth-power phase and frequency estimation, phase-ramp
// correction, normalisation, hard decisions with differential decoding,
// sync search and, by mode, the bit error rate or the burst EVM.
//
// Fixed point: coefficients, phasors and rotations are Q18 (262144 = 1.0).
// Products and sums of products are formed modulo 2^64 and brought back by
// r(x) = (x + 2^17) >> 18. Symbols and filtered samples are 32-bit pairs.
//
// Modes (ptc_ber_state): 0 burst mode (single bursts; the burst is shortened
// at the pick and at each derotation), 1 BER mode (a continuous test pattern:
// the whole block is kept, the bits are aligned to the 12-bit sync 0xF33 and
// rated against the installed pattern with a skip of 136 bits).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "digital/demod/core/digital_demod.h"

// Q18 helpers shared by the QPSK code: products and sums wrap at 64 bits.
namespace qpsk {
constexpr int64_t kOne = 262144;         // 1.0
constexpr int64_t kHalf = 131072;        // rounding constant 2^17
constexpr int64_t kPoint = 185336;       // ideal QPSK coordinate
constexpr int64_t kConstPoint = 131033;  // inner coordinate of the 8-point constellation
constexpr int kMaxSamples = 1344;        // one burst: 336 symbols at 4 samples per symbol
constexpr int kMaxSymbols = 336;
constexpr int kBitWords = 21;
constexpr int kFifoBlockWords = 3008;
constexpr uint32_t kSyncWord = 0xF33;
constexpr int kBerSkip = 136;
constexpr int kReacquireEvm = 25;

inline int64_t Mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t Add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// r(x): x rounded by 2^18.
inline int64_t Round18(int64_t x) { return Add(x, kHalf) >> 18; }
}  // namespace qpsk

class DEMOD_QPSK : public DIGITAL_DEMOD {
 public:
  explicit DEMOD_QPSK(const DEMOD_PARAMS* params);

  // The context's iq_input holds input_samples_per_block complex samples
  // (at most 1344 are used); output has room for as many complex 32-bit
  // samples. Returns one_to_pick.
  float pick_data(PickContext* context) override;
  // flag 0: the mean square of the words, in dBm with the receiver's
  // corrections. A count of 0 or less reads as no signal.
  void peak_power(const int* words, float* power_dbm, int count, int flag) override;

  // One burst: `filtered` is the pick output (input_samples_per_block complex
  // samples), `symbols` the work area (room for 336 complex samples). The
  // decided bits go to qpsk_bits; `bits` is not used.
  void Demodulate(const int* filtered, int* symbols, uint32_t* bits);

  // ---- Stages (public for tests; counts are in symbols) ----
  // Output n = sum over k < min(n + 1, taps) of h[k] x[n - k], rounded by 2^18.
  void FilterBlock(const int64_t* h, int taps, const int64_t* iq, int n, int* out);
  void EstimateTiming(const int* filtered, int n, int phases, const int64_t* phasors);
  void DecimateSymbols(const int* filtered, int* symbols, int nsym);
  void Derotate(const int* source, int* destination, int count);
  void EstimatePhase(const int* symbols);
  float EstimateFrequency();
  void CorrectPhase(int* symbols, int* constellation);
  void Normalize(int* symbols, int* constellation, int count);
  void HardIQDeci(const int* symbols, int count);
  // False (and *out untouched) when there is no reading.
  bool MeasureCarrierFeed(const int* constellation, float* out, int count);
  bool ComputeEvm(const int* symbols, float* out, int count);
  // One step keeping the FPGA's I/Q FIFO read while a long stage runs;
  // DrainActive: whether there is a FIFO to keep read (checked once per stage).
  void DrainFifo();
  bool DrainActive() const;

  int Symbols() const { return samples_per_symbol > 0 ? input_samples_per_block / samples_per_symbol : 0; }

  // ---- Own state ----
  int fir_phases = 0;                       // polyphase filters L
  int fir_taps = 0;                         // taps per filter T
  const int64_t* timing_phasors = nullptr;  // samples_per_symbol (cos, sin) pairs, Q18
  uint32_t bad_evm_count = 0;
  std::array<int64_t, 8> rot_cos{};
  std::array<int64_t, 8> rot_sin{};
  std::array<Int64Complex, qpsk::kMaxSymbols> fourth_powers{};
  int fourth_power_count = 0;  // entries stored by the last EstimatePhase
  int16_t dibit_table[4][4] = {};
  int16_t last_quadrant = 0;
  float pangle_start = 0.0f;
  float pangle_end = 0.0f;
  int64_t dc_avg_i = 0;
  int64_t dc_avg_q = 0;

 protected:
  // FilterBlock in two steps: the samples as doubles (after 2 (taps - 1)
  // zeros) with their peak, then one coefficient list over them. pick_data
  // filters the same samples twice and loads them once.
  void LoadFilterInput(const int64_t* iq, int n, int taps);
  // DrainFifo's step, for stages that checked DrainActive once before their loop.
  void DrainStep();
  void FilterLoaded(const int64_t* h, int taps, const int64_t* iq, int n, int* out);
  // CorrectPhase's Q18 cosine and sine words, one per symbol.
  std::array<int64_t, qpsk::kMaxSymbols> phase_cos_{};
  std::array<int64_t, qpsk::kMaxSymbols> phase_sin_{};
  std::vector<double> filter_in_;
  std::vector<double> filter_taps_;
  double filter_peak_ = 0.0;
  int filter_pad_ = 0;
  // The coefficient lists (fir_phases of them, fir_taps each), set by the protocol.
  const int64_t* const* CoefficientLists() const { return static_cast<const int64_t* const*>(fir_coeffs); }
};
