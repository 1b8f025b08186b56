// The burst demodulation type of the virtual bench.
//
// Type 28 loads the same program shape as the widest FM type (8): five
// instructions on channel 0, four on channel 1. What tells them apart is the
// channel filter: the widest FM deviation needs the widest channel, while the
// burst envelope channel is a good deal narrower. The bench measures the
// half-power point of channel 0's first FIR set from the loaded coefficients;
// the envelope itself (its peak following the burst power and the receive
// chain's gains) is the bench's built-in burst demodulator.
#pragma once

namespace platform {

struct SimDdcChannelState;

// Registers the kind (once; later calls do nothing).
void RegisterBurstSimKind();

namespace bench_model {
// Instructions of a channel's program in use (neither empty nor never written).
int UsedInstructions(const SimDdcChannelState& channel);
// Half-power point of a channel's first FIR set, as a fraction of the
// channel's sample rate; 0 when no FIR instruction is loaded.
double ChannelFilterCutoff(const SimDdcChannelState& channel);
}  // namespace bench_model

}  // namespace platform
