// The I/Q stream's step for one complete burst, as the receive front end's
// FIFO reader runs it for the QPSK demodulator (PTC).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "digital/demod/core/digital_demod.h"

// The buffers of the I/Q stream, owned by the front end.
struct IqBurstBuffers {
  IqBurstBuffers();
  std::vector<int> output;        // pick output: one burst of complex 32-bit samples
  std::vector<int> work;          // process_block's symbol buffer (336 complex samples)
  std::vector<int32_t> fifo;      // the raw FIFO block the stages drain into (3008 words)
};

// One gathered burst of n complex samples (I, Q pairs; at most 1344 used):
// input_samples_per_block := n, iq_fifo_buffer := the FIFO block, pick_data,
// then, once demod_iq_burst_counter (counted per FIFO block by the reader)
// exceeds 1, process_block under demod_mutex. Returns the number of
// constellation words to display (2 x constellation_symbols), 0 when nothing
// was demodulated. Does nothing while runNorm is set.
int RunIqBurst(DIGITAL_DEMOD& demod, const int64_t* iq, int n, IqBurstBuffers& buffers, std::mutex& demod_mutex);
