/*
 * Renders a 4FSK transmitter as discriminator frequency samples plus a magnitude envelope, one
 * buffer of 1500 samples at a time. Fsk4Pulse tabulates the chosen pulse once and interpolates it
 * linearly. Fsk4Renderer pulls symbol levels from next_ as needed and keeps every level it has
 * pulled. At each sample it sums the pulses of nearby symbols, scaled by a third of the deviation.
 * Keying takes effect from the next sample, and a correction waits for the next Render.
 */
#include "platform/sim/fsk4_renderer.h"

#include <cmath>

namespace platform {
namespace {

constexpr int kPulseSteps = 1024;  // table points per symbol

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

double RaisedCosine(double u, double b) {
  const double d = 2.0 * b * u;
  // At |2bu| = 1 the general formula divides by zero; this is its limit there.
  if (b > 0.0 && std::fabs(std::fabs(d) - 1.0) < 1e-9) return M_PI / 4.0 * Sinc(1.0 / (2.0 * b));
  return Sinc(u) * std::cos(M_PI * b * u) / (1.0 - d * d);
}

double RootRaisedCosine(double u, double b) {
  // At u = 0 the general formula is 0/0; this value is also the peak that the constructor divides
  // by to scale the centre to 1.
  if (u == 0.0) return 1.0 - b + 4.0 * b / M_PI;
  const double d = 4.0 * b * u;
  if (b > 0.0 && std::fabs(std::fabs(d) - 1.0) < 1e-9)
    return b / std::sqrt(2.0) * ((1 + 2 / M_PI) * std::sin(M_PI / (4 * b)) + (1 - 2 / M_PI) * std::cos(M_PI / (4 * b)));
  return (std::sin(M_PI * u * (1 - b)) + d * std::cos(M_PI * u * (1 + b))) / (M_PI * u * (1 - d * d));
}

}  // namespace

int DibitLevel(uint32_t dibit) {
  switch (dibit & 3u) {
    case 1: return 3;
    case 0: return 1;
    case 2: return -1;
    default: return -3;
  }
}

std::vector<int> LevelsFromBits(const uint32_t* words, int nbits) {
  std::vector<int> out;
  for (int i = 0; i + 1 < nbits; i += 2) {
    const uint32_t b0 = (words[i >> 5] >> (31 - (i & 31))) & 1u;
    const uint32_t b1 = (words[(i + 1) >> 5] >> (31 - ((i + 1) & 31))) & 1u;
    out.push_back(DibitLevel((b0 << 1) | b1));
  }
  return out;
}

Fsk4Pulse::Fsk4Pulse(Fsk4Signal::Pulse shape, double rolloff) {
  // A rectangle is nonzero only within half a symbol, so one symbol on each side is enough.
  span_ = shape == Fsk4Signal::Pulse::Rectangular ? 1 : 8;
  const double peak = shape == Fsk4Signal::Pulse::RootRaisedCosine ? RootRaisedCosine(0.0, rolloff) : 1.0;
  // Index i stands for u = i / kPulseSteps - span_; the extra points give operator() a right
  // neighbour at the end.
  table_.resize(static_cast<size_t>(2 * span_ * kPulseSteps + 2));
  for (size_t i = 0; i < table_.size(); ++i) {
    const double u = static_cast<double>(i) / kPulseSteps - span_;
    double g = 0.0;
    switch (shape) {
      case Fsk4Signal::Pulse::RaisedCosine: g = RaisedCosine(u, rolloff); break;
      case Fsk4Signal::Pulse::RootRaisedCosine: g = RootRaisedCosine(u, rolloff) / peak; break;
      case Fsk4Signal::Pulse::Rectangular: g = (u >= -0.5 && u < 0.5) ? 1.0 : 0.0; break;
    }
    table_[i] = static_cast<float>(g);
  }
}

double Fsk4Pulse::operator()(double u) const {
  const double x = (u + span_) * kPulseSteps;
  // Outside the table the pulse is 0; e.g. u = 0 reads index span_ * 1024 with f = 0.
  if (x < 0.0 || x >= static_cast<double>(table_.size() - 1)) return 0.0;
  const size_t i = static_cast<size_t>(x);
  const double f = x - static_cast<double>(i);
  return table_[i] + f * (table_[i + 1] - table_[i]);
}

Fsk4Renderer::Fsk4Renderer(const Fsk4Signal& signal, std::function<int()> next)
    : signal_(signal), next_(std::move(next)), pulse_(signal.pulse, signal.rolloff), rng_(signal.seed) {
  span_ = pulse_.Span();
}

int Fsk4Renderer::Level(int64_t j) {
  if (j < 0) return 0;
  while (static_cast<int64_t>(levels_.size()) <= j) levels_.push_back(next_ ? next_() : 0);
  return levels_[static_cast<size_t>(j)];
}

void Fsk4Renderer::Render(int32_t* freq, int32_t* envelope) {
  correction_ = pendingCorrection_;
  const double fs = SampleRate();
  // Symbols advanced per sample: at 4800 symbols/s and the default 50 kS/s this is 0.096; the ppm
  // offset stretches the symbol clock.
  const double symbolsPerSample = signal_.symbol_rate * (1.0 + signal_.clock_offset_ppm * 1e-6) / fs;
  // Levels run from -3 to +3, so level 3 reaches deviation_hz.
  const double perLevel = signal_.deviation_hz / 3.0;
  const double residual = ResidualOffsetHz();
  std::normal_distribution<double> noise(0.0, 1.0);
  // Word 0 is not a sample; the samples fill words 1..1500.
  freq[0] = 0;
  if (envelope != nullptr) envelope[0] = 0;
  for (int k = 1; k <= kBufferSamples; ++k, ++sample_) {
    double hz = residual;
    if (keyed_) {
      const double x = static_cast<double>(sample_) * symbolsPerSample - signal_.timing_phase;
      const int64_t j0 = static_cast<int64_t>(std::floor(x));
      double sum = 0.0;
      for (int64_t j = j0 - span_; j <= j0 + span_; ++j) {
        const int level = Level(j);
        // Level 0, which includes symbols before the first, adds nothing, so the pulse is skipped.
        if (level != 0) sum += level * pulse_(x - static_cast<double>(j));
      }
      hz += sum * perLevel;
    }
    if (signal_.noise_hz_rms > 0.0) hz += signal_.noise_hz_rms * noise(rng_);
    const double v = std::round(hz * signal_.units_per_hz);
    // Clamped to the int32 range before the conversion.
    freq[k] = static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, v)));
    if (envelope != nullptr) envelope[k] = keyed_ ? signal_.envelope : 0;
  }
}

}  // namespace platform
