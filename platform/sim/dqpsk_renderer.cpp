/*
 * Renders pi/4-shifted DQPSK as complex baseband samples that run on from call to call. Symbol
 * pulls dibits from next_ on demand and adds up the phase in eighths of a turn. Render sums the
 * raised-cosine pulses of nearby symbols at each sample, rotates the result by the residual
 * carrier, and adds DC and noise. It then drops the symbols no later sample can reach. A
 * correction given to SetCorrection takes effect only when the next Render starts.
 */
#include "platform/sim/dqpsk_renderer.h"

#include <cmath>

namespace platform {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

int DqpskQuarterTurns(uint32_t dibit) {
  switch (dibit & 3u) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 2;
    default: return 3;
  }
}

DqpskRenderer::DqpskRenderer(const DqpskSignal& signal, std::function<uint32_t()> next)
    : signal_(signal), next_(std::move(next)), rng_(signal.seed) {}

double DqpskRenderer::Pulse(double t) const {
  const double a = signal_.rolloff;
  const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
  const double d = 1.0 - 4.0 * a * a * t * t;
  if (std::fabs(d) < 1e-9) return sinc * kPi / 4.0;  // the limit at t = 1/(2a)
  return sinc * std::cos(kPi * a * t) / d;
}

// Symbols before the first are silence; later ones are made on demand.
std::complex<double> DqpskRenderer::Symbol(int64_t k) {
  // Negative k is silence before the first symbol.
  if (k < 0 || k < firstSymbol_) return {0.0, 0.0};
  while (firstSymbol_ + static_cast<int64_t>(symbols_.size()) <= k) {
    // Eighths of a turn: a dibit's quarter turns plus one eighth per symbol.
    quarterTurns8_ = (quarterTurns8_ + 2 * DqpskQuarterTurns(next_()) + 1) & 7;
    symbols_.push_back(std::polar(1.0, quarterTurns8_ * kPi / 4.0));
  }
  return symbols_[static_cast<size_t>(k - firstSymbol_)];
}

void DqpskRenderer::Render(int64_t* iq, int n) {
  correction_ = pendingCorrection_;
  const double step = 2.0 * kPi * ResidualOffsetHz() / SampleRate();
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int i = 0; i < n; ++i, ++sample_) {
    const double t = static_cast<double>(sample_) / kSamplesPerSymbol - signal_.timing_phase;
    const int64_t centre = static_cast<int64_t>(std::floor(t));
    std::complex<double> v(0.0, 0.0);
    // Only the symbols from centre - span_ to centre + span_ + 1 contribute; the pulse tails
    // beyond them are dropped.
    for (int64_t k = centre - span_; k <= centre + span_ + 1; ++k) v += Symbol(k) * Pulse(t - static_cast<double>(k));
    v *= signal_.amplitude * std::polar(1.0, carrierPhase_);
    // fmod keeps the phase bounded over long runs.
    carrierPhase_ = std::fmod(carrierPhase_ + step, 2.0 * kPi);
    double re = v.real() + signal_.dc_i;
    double im = v.imag() + signal_.dc_q;
    if (signal_.noise_rms > 0.0) {
      re += signal_.noise_rms * noise(rng_);
      im += signal_.noise_rms * noise(rng_);
    }
    iq[2 * i] = std::llround(re);
    iq[2 * i + 1] = std::llround(im);
  }
  // Keep the symbols the next samples can still reach.
  const int64_t keep_from = static_cast<int64_t>(std::floor(static_cast<double>(sample_) / kSamplesPerSymbol -
                                                            signal_.timing_phase)) - span_ - 1;
  while (!symbols_.empty() && firstSymbol_ < keep_from) {
    symbols_.pop_front();
    ++firstSymbol_;
  }
}

std::vector<int64_t> DqpskRenderer::Render(int n) {
  std::vector<int64_t> out(2 * static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) Render(out.data(), n);
  return out;
}

std::vector<uint32_t> DqpskFifoWords(const int64_t* iq, int n) {
  std::vector<uint32_t> words(2 * static_cast<size_t>(n > 0 ? n : 0));
  // Each value is doubled and taken modulo 2^32, e.g. -3 becomes 0xFFFFFFFA.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(2 * iq[i]);
  return words;
}

}  // namespace platform
