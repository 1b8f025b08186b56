// Bit streams for the 2400 symbols/s protocol tests: bit writers and a
// renderer -> front-end step -> demodulator loop.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/time_of_day.h"

namespace demodtest {

// Writes count bits of value (most significant first) at bit `at`.
inline void PutBits(std::vector<uint32_t>& w, int64_t at, uint64_t value, int count) {
  if (static_cast<size_t>((at + count) / 32 + 2) > w.size()) w.resize(static_cast<size_t>((at + count) / 32 + 2), 0);
  for (int i = 0; i < count; ++i)
    SetBit(w.data(), static_cast<int>(at + i), static_cast<uint32_t>(value >> (count - 1 - i)) & 1u);
}

// Renders `stream` (stream_bits bits, sent over and over) at 2400 symbols/s
// and 166.6 units per Hz and runs `buffers` capture buffers through the
// front end's frequency step; after_block runs after each block.
inline void RunLink(DIGITAL_DEMOD& demod, int protocol, const DEMOD_PARAMS& params, double deviation_hz,
                    const std::vector<uint32_t>& stream, int64_t stream_bits, int buffers,
                    const BlockHook& after_block = nullptr) {
  platform::Fsk4Signal sig;
  sig.symbol_rate = 2400;
  sig.units_per_hz = 166.6;
  sig.deviation_hz = deviation_hz;
  sig.timing_phase = 0.37;
  int64_t sent = 0;
  platform::Fsk4Renderer renderer(sig, [&] {
    uint32_t d = 0;
    for (int k = 0; k < 2; ++k, ++sent) d = d << 1 | BitOf(stream.data(), static_cast<int>(sent % stream_bits));
    return platform::DibitLevel(d);
  });
  DemodStreamBuffers buffers_of(params.input_samples_per_block, params.samples_per_block);
  std::mutex lock;
  std::vector<int32_t> buf(platform::Fsk4Renderer::kBufferWords);
  for (int b = 0; b < buffers; ++b) {
    renderer.Render(buf.data());
    RunFrequencyBuffer(demod, protocol, buf.data(), buffers_of, lock, after_block);
  }
}

// The last value added to the ber statistic (-1 when none).
inline float LastBer(DIGITAL_DEMOD& demod) {
  const RunningStats r = demod.stat(kStatBer).Snapshot();
  return r.count > 0 ? r.readings[(r.writeIndex + r.length - 1) % r.length] : -1.0f;
}

// The first n bits of the 511-bit test sequence, repeated as needed.
inline std::vector<uint32_t> SequenceBits(int n, int from = 0) {
  std::vector<uint32_t> w(static_cast<size_t>(n + 31) / 32 + 2, 0);
  for (int i = 0; i < n; ++i) SetBit(w.data(), i, BitOf(Pn9Sequence(), (from + i) % kPn9Bits));
  return w;
}

inline platform::TimeOfDay& FakeNow() {
  static platform::TimeOfDay now{};
  return now;
}
inline platform::TimeOfDay FakeClock() { return FakeNow(); }

}  // namespace demodtest
