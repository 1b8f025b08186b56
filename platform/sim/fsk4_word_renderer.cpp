/*
 * Turns 32-bit symbol words into a stream of frequency-deviation samples, and into a 48 kHz 16-bit
 * mono WAV. Fsk4WordRenderer unpacks each word into sixteen 2-bit symbols held in a FIFO. The
 * wrapped Fsk4Renderer draws levels through a callback that pops the FIFO and maps each symbol to
 * its level. Fsk4WordsToWav fixes the rate and scale, renders buffers until every symbol is
 * covered, then prepends the RIFF header.
 */
#include "platform/sim/fsk4_word_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

Fsk4Signal RendererSignal(const Fsk4WordSignal& s) {
  Fsk4Signal r;
  r.symbol_rate = s.symbol_rate;
  r.sample_rate = s.sample_rate;
  r.units_per_hz = s.units_per_hz;
  // One unit of level is one Hz once a long run of one symbol has settled:
  // the renderer scales the pulse to a peak of 1, whose sum over a run of
  // symbols is 1 / (1 - b + 4b/pi).
  r.deviation_hz = 3.0 * (1.0 - s.rolloff + 4.0 * s.rolloff / M_PI);
  r.pulse = Fsk4Signal::Pulse::RootRaisedCosine;
  r.rolloff = s.rolloff;
  r.timing_phase = s.timing_phase;
  return r;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  // Low byte first; e.g. v = 0x1234 with 2 bytes gives 0x34, 0x12.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Fsk4WordRenderer::Fsk4WordRenderer(const Fsk4WordSignal& signal)
    : map_(signal.map_hz), renderer_(RendererSignal(signal), [this] {
        // An empty FIFO yields level 0, so rendering past the queued words gives zero deviation.
        if (symbols_.empty()) return 0;
        const int level = map_[symbols_.front()];
        symbols_.pop_front();
        return level;
      }) {}

void Fsk4WordRenderer::Push(const uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    // s = 15 takes bits 31-30 first, so each word's top pair is queued first.
    for (int s = 15; s >= 0; --s) symbols_.push_back(static_cast<uint8_t>((words[i] >> (2 * s)) & 3u));
  }
}

std::vector<uint8_t> Fsk4WordsToWav(const uint32_t* words, int count, const Fsk4WordSignal& signal) {
  constexpr double kRate = 48000.0;
  Fsk4WordSignal s = signal;
  s.sample_rate = kRate;
  int outer = 1;
  for (int level : s.map_hz) outer = std::max(outer, std::abs(level));
  // E.g. an outer level of 1800 gives about 9.1 units per Hz, so 1800 Hz maps to 16384.
  s.units_per_hz = 16384.0 / outer;  // outer level near half full scale
  Fsk4WordRenderer r(s);
  r.Push(words, count);
  // E.g. 10 words at 4800 symbols/s make 160 symbols, which is 1600 samples.
  const size_t total = static_cast<size_t>(std::ceil(count * 16.0 * kRate / s.symbol_rate));
  std::vector<int16_t> pcm;
  std::vector<int32_t> buf(Fsk4WordRenderer::kBufferWords);
  while (pcm.size() < total) {
    r.Render(buf.data());
    // Starting at k = 1 skips each buffer's unused word 0.
    for (int k = 1; k < Fsk4WordRenderer::kBufferWords && pcm.size() < total; ++k) {
      pcm.push_back(static_cast<int16_t>(std::clamp(buf[static_cast<size_t>(k)], -32768, 32767)));
    }
  }
  std::vector<uint8_t> out;
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  PutLe(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, 1, 2);  // mono
  PutLe(out, 48000, 4);
  // Byte rate: 48000 samples/s × 2 bytes each.
  PutLe(out, 96000, 4);
  PutLe(out, 2, 2);
  PutLe(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutLe(out, dataBytes, 4);
  for (int16_t v : pcm) PutLe(out, static_cast<uint16_t>(v), 2);
  return out;
}

}  // namespace platform
