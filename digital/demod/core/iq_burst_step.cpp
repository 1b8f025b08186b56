/*
 * Runs one gathered I/Q burst through the QPSK demodulator: pick_data filters and times it into
 * the output buffer, and process_block demodulates it under the shared mutex only once the FIFO
 * reader has counted more than one block.
 */
#include "digital/demod/core/iq_burst_step.h"

#include <algorithm>

#include "digital/demod/core/qpsk_core.h"

IqBurstBuffers::IqBurstBuffers()
    : output(2 * static_cast<size_t>(qpsk::kMaxSamples), 0),
      work(2 * static_cast<size_t>(qpsk::kMaxSymbols), 0),
      fifo(static_cast<size_t>(qpsk::kFifoBlockWords), 0) {}

int RunIqBurst(DIGITAL_DEMOD& d, const int64_t* iq, int n, IqBurstBuffers& b, std::mutex& demod_mutex) {
  if (d.runNorm != 0 || iq == nullptr) return 0;
  // Clamping turns a negative n into 0 and trims a longer burst so its I, Q pairs fit the output
  // buffer of 2 x kMaxSamples words.
  d.input_samples_per_block = std::clamp(n, 0, qpsk::kMaxSamples);
  d.iq_fifo_buffer = b.fifo.data();
  PickContext c = d.MakePickContext(kStreamIq, 1, nullptr, nullptr, nullptr, b.output.data());
  c.iq_input = iq;
  d.pick_data(&c);
  if (d.demod_iq_burst_counter <= 1) return 0;
  std::lock_guard<std::mutex> hold(demod_mutex);
  d.process_block(b.output.data(), b.work.data(), d.qpsk_bits.data());
  return 2 * std::clamp(d.constellation_symbols, 0, qpsk::kMaxSymbols);
}
