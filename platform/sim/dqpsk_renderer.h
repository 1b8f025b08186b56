// A pi/4-shifted DQPSK signal as the I/Q burst buffer holds it.
//
// Complex baseband at 4 samples per symbol, each sample a pair of signed
// 64-bit values (I, Q) on the scale of the FIFO words halved. Each dibit
// steps the carrier phase (00: 0, 01: +90, 11: 180, 10: -90 degrees) and
// every symbol adds a further 45 degrees. Pulses are Nyquist raised cosines
// (no intersymbol interference at the symbol instants).
//
// The signal is continuous from call to call, so bursts can be cut from one
// stream. A carrier offset, a timing phase, a DC offset and Gaussian noise
// are settable. The receiver's frequency correction is applied as the front
// end applies it to the down-converter: from the next Render on, the
// residual offset is the carrier offset minus the correction.
//
// Written from the modulation's definition alone, as the test signal of the
// QPSK demodulator.
#pragma once

#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace platform {

struct DqpskSignal {
  int symbol_rate = 16000;
  double amplitude = 8192.0;   // symbol magnitude, in sample units
  double rolloff = 0.35;
  double carrier_offset_hz = 0.0;
  double timing_phase = 0.0;   // delay of the symbol grid, in symbols
  double dc_i = 0.0;           // added to every sample, in sample units
  double dc_q = 0.0;
  double noise_rms = 0.0;      // per axis, in sample units
  uint32_t seed = 1;
};

// The phase step, in quarter turns, of a dibit (00: 0, 01: 1, 11: 2, 10: 3).
int DqpskQuarterTurns(uint32_t dibit);

class DqpskRenderer {
 public:
  static constexpr int kSamplesPerSymbol = 4;

  // `next` gives each following dibit, in order.
  DqpskRenderer(const DqpskSignal& signal, std::function<uint32_t()> next);

  // n complex samples into iq (2n values).
  void Render(int64_t* iq, int n);
  std::vector<int64_t> Render(int n);

  void SetCorrection(double hz) { pendingCorrection_ = hz; }
  void SetCarrierOffset(double hz) { signal_.carrier_offset_hz = hz; }
  void SetDc(double i, double q) {
    signal_.dc_i = i;
    signal_.dc_q = q;
  }
  double ResidualOffsetHz() const { return signal_.carrier_offset_hz - correction_; }
  double SampleRate() const { return signal_.symbol_rate * static_cast<double>(kSamplesPerSymbol); }

 private:
  std::complex<double> Symbol(int64_t k);
  double Pulse(double t) const;

  DqpskSignal signal_;
  std::function<uint32_t()> next_;
  std::deque<std::complex<double>> symbols_;  // symbols from firstSymbol_ on
  int64_t firstSymbol_ = 0;
  int quarterTurns8_ = 0;  // carrier phase of the last symbol, in eighths of a turn
  int span_ = 8;
  double correction_ = 0.0;
  double pendingCorrection_ = 0.0;
  double carrierPhase_ = 0.0;
  int64_t sample_ = 0;
  std::mt19937_64 rng_;
};

// The FIFO words of n rendered samples (each value doubled, I then Q).
std::vector<uint32_t> DqpskFifoWords(const int64_t* iq, int n);

}  // namespace platform
