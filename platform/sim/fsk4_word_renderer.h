// The up-converter's four-level FSK path as the bench sees it: symbol FIFO
// words (16 symbols a word, the first in bits 31-30) become frequency samples.
// Symbol value d is sent at map level d (Hz), shaped by a root raised cosine
// (roll-off 0.2), at a chosen sample rate; each sample is the deviation in Hz
// x units_per_hz. With no words queued the deviation is 0.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/sim/fsk4_renderer.h"

namespace platform {

struct Fsk4WordSignal {
  int symbol_rate = 4800;
  double sample_rate = 0.0;  // 0: 125/12 x symbol_rate (the 4FSK core input rate)
  double units_per_hz = 83.3;
  std::array<int, 4> map_hz{600, 1800, -600, -1800};
  double rolloff = 0.2;
  double timing_phase = 0.0;  // in symbols
};

class Fsk4WordRenderer {
 public:
  static constexpr int kBufferWords = Fsk4Renderer::kBufferWords;
  static constexpr int kBufferSamples = Fsk4Renderer::kBufferSamples;

  explicit Fsk4WordRenderer(const Fsk4WordSignal& signal);

  void Push(const uint32_t* words, int count);
  size_t QueuedSymbols() const { return symbols_.size(); }
  // One buffer: word 0 unused, then kBufferSamples samples.
  void Render(int32_t* frequency_words) { renderer_.Render(frequency_words); }
  double SampleRate() const { return renderer_.SampleRate(); }

 private:
  std::array<int, 4> map_;
  std::deque<uint8_t> symbols_;
  Fsk4Renderer renderer_;
};

// The 48 kHz 16-bit mono WAV image of the words: the outer map level at
// about half full scale.
std::vector<uint8_t> Fsk4WordsToWav(const uint32_t* words, int count, const Fsk4WordSignal& signal);

}  // namespace platform
