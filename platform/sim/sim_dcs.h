// The bench's model of the DCS code generator (slot 12): while running, it
// sends the 23-bit code word of its 9-bit code, least significant bit first,
// over and over at 134.4 bit/s, as the 24-bit level of a logic 1 or a logic
// 0; the polarity bit swaps the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sim/sim_fpga_block_state.h"

namespace platform::bench_model {

// The 23-bit word: the 12 data bits (the code, then the fixed bits 100)
// followed by their 11 Golay check bits.
uint32_t DcsCodeWord(uint32_t code);

// Fills out[0..n) with the generator's samples (units of a 24-bit sample),
// from sample index `first` of the 50 kHz sample clock on; silent while the
// generator is stopped or disabled.
void DcsSamples(const SimDcsState& dcs, int64_t first, size_t n, std::vector<double>& out);

}  // namespace platform::bench_model
