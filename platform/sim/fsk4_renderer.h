// A 4-level FSK signal as the receive capture pools deliver it.
//
// Renders symbols into buffers of 1 + 1500 words (word 0 is not a sample) at
// 125/12 x the symbol rate (50 kS/s at 4800 symbols/s, 25 kS/s at 2400); each
// sample is the instantaneous deviation in Hz x units_per_hz, the
// discriminator output the frequency stream carries. The matching envelope
// (the magnitude stream) is a constant level while the burst is keyed, 0
// otherwise. Symbol levels are +3, +1, -1, -3 (dibits 01, 00, 10, 11); the
// outer level deviates by deviation_hz.
//
// The frequency pulse is a Nyquist raised cosine by default (no
// intersymbol interference at symbol centres), or a root raised cosine or a
// rectangle. A carrier offset, a symbol-clock offset, a timing phase and
// Gaussian frequency noise are settable. The receiver's frequency correction
// is applied like the front end applies it to the down-converter: from the
// next buffer on, the residual offset is the carrier offset minus the
// correction.
//
// Written from the sample format alone, so that scene sources and protocol
// tests can place a 4FSK transmitter anywhere a capture pool is fed.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace platform {

struct Fsk4Signal {
  enum class Pulse { RaisedCosine, RootRaisedCosine, Rectangular };
  int symbol_rate = 4800;
  double units_per_hz = 83.3;
  double deviation_hz = 1800.0;  // outer symbols
  Pulse pulse = Pulse::RaisedCosine;
  double rolloff = 0.2;
  double carrier_offset_hz = 0.0;
  double clock_offset_ppm = 0.0;  // symbol clock, relative to symbol_rate
  double timing_phase = 0.0;      // delay of the symbol grid, in symbols
  double noise_hz_rms = 0.0;
  int32_t envelope = 1000000;     // magnitude samples while keyed
  uint32_t seed = 1;
  double sample_rate = 0.0;       // 0: 125/12 x symbol_rate
};

// The frequency pulse of a 4FSK signal, tabulated: its value u symbols from
// the symbol's centre (1 at the centre, 0 beyond +-Span() symbols). Shared by
// the renderer and the up-converter's symbol path.
class Fsk4Pulse {
 public:
  Fsk4Pulse(Fsk4Signal::Pulse shape, double rolloff);
  double operator()(double u) const;
  int Span() const { return span_; }

 private:
  std::vector<float> table_;  // kPulseSteps points per symbol over +-span symbols
  int span_ = 8;
};

// The level (+3, +1, -1, -3) of a dibit.
int DibitLevel(uint32_t dibit);
// The levels of nbits bits (most significant bit of each word first), two per symbol.
std::vector<int> LevelsFromBits(const uint32_t* words, int nbits);

class Fsk4Renderer {
 public:
  static constexpr int kBufferSamples = 1500;
  static constexpr int kBufferWords = kBufferSamples + 1;

  // `next` gives the level of each following symbol, in order.
  Fsk4Renderer(const Fsk4Signal& signal, std::function<int()> next);

  // Burst on (the default) or off, from the next sample on.
  void SetKeyed(bool on) { keyed_ = on; }
  void SetCarrierOffset(double hz) { signal_.carrier_offset_hz = hz; }
  // The receiver's correction; applies from the next buffer.
  void SetCorrection(double hz) { pendingCorrection_ = hz; }
  void SetNoise(double hz_rms) { signal_.noise_hz_rms = hz_rms; }

  // One buffer of kBufferWords words for each stream (envelope may be null).
  void Render(int32_t* frequency_words, int32_t* envelope_words = nullptr);

  double SampleRate() const {
    return signal_.sample_rate > 0.0 ? signal_.sample_rate : signal_.symbol_rate * 125.0 / 12.0;
  }
  double ResidualOffsetHz() const { return signal_.carrier_offset_hz - correction_; }
  int64_t SamplesRendered() const { return sample_; }
  // The level of symbol j (0 before the first symbol).
  int Level(int64_t j);

 private:
  Fsk4Signal signal_;
  std::function<int()> next_;
  std::vector<int> levels_;
  Fsk4Pulse pulse_;
  int span_ = 8;
  bool keyed_ = true;
  double correction_ = 0.0;
  double pendingCorrection_ = 0.0;
  int64_t sample_ = 0;
  std::mt19937_64 rng_;
};

}  // namespace platform
