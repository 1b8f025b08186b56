// The analog down-converter types of the narrow FM shape on the virtual bench.
//
// The built-in recogniser reads every program of the narrow FM shape as
// type 0. This one tells the types apart by what the loaded program does, not
// by a copy of the tables: the tap count and stages of channel 1's channel
// filter (its last FIR stage) give the shape, and its corner gives the IF
// bandwidth B: it passes +-B/2 at a rate of twice 1.25 B rounded up to whole
// 50 kHz steps, and a narrow FM type's bandwidth is its full-scale deviation
// (kFmFullScaleHz). The AM types 14 and 15 share the shape of FM types 5 and
// 6 (a five-instruction channel 0 and one 114-tap stage on channel 1): such a
// program whose corner is neither of theirs is AM type 14. A program of
// another FM shape whose corner matches no FM type is left to the other
// recognisers.
#pragma once

#include <vector>

#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

namespace bench_model {
// A FIR stage of a channel's program: its tap count and the offset of its
// coefficient set.
struct FirStage {
  int taps;
  int offset;
};
// The FIR stages of a channel's program, in order.
std::vector<FirStage> FirStages(const SimDdcChannelState& c);
// The half-amplitude corner of an even-length symmetric filter whose first
// half is stored at the stage's offset, as a fraction of its rate; 0 when it
// has no gain.
double MeasuredCutoff(const SimDdcChannelState& c, const FirStage& stage);
// The corner (B / 2) of a channel filter for the IF bandwidth B, as a
// fraction of its rate: it runs at twice the channel's complex output rate,
// max(50 kHz, 1.25 B).
double DesignCutoff(double bandwidthHz);
}  // namespace bench_model

// The narrow FM type (0..8) of the loaded program, 14 for an AM type of FM
// types 5 and 6's shape, -1 for any other.
int RecogniseNarrowShape(const SimFpgaBlockState& s);

// Registers the recogniser with the bench (once; later calls do nothing).
void RegisterAnalogDdcKinds();

}  // namespace platform
