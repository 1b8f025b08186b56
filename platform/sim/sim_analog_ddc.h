// The analog narrow FM down-converter types on the virtual bench.
//
// The built-in recogniser reads every program of the narrow FM shape as
// type 0. This one tells the types apart by what the loaded program does, not
// by a copy of the tables: the tap count and stages of channel 1's channel
// filter (its last FIR stage) give the shape, and its corner gives the IF
// bandwidth B: it passes +-B/2 at a rate of twice max(50 kHz, 1.25 B), and a
// narrow FM type's bandwidth is its full-scale deviation (kFmFullScaleHz).
// Types 5 and 6 load the same filter and read as type 5; a program of an FM
// shape whose corner matches no FM type (the AM and data types that share
// the shape) is left to the other recognisers.
#pragma once

#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

// The narrow FM type (0..8) of the loaded program, -1 for any other.
int RecogniseNarrowFm(const SimFpgaBlockState& s);

// Registers the recogniser with the bench (once; later calls do nothing).
void RegisterAnalogDdcKinds();

}  // namespace platform
