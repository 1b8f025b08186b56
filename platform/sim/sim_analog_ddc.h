// The analog narrow FM down-converter types on the virtual bench.
//
// The built-in recogniser reads every program of the narrow FM shape as
// type 0. This one tells the types apart by what the loaded program does, not
// by a copy of the tables: channel 1's channel filter (its first FIR set) runs
// at 100 kHz and passes +-B/2 for an IF bandwidth B, and a narrow FM type's
// bandwidth is its full-scale deviation (kFmFullScaleHz).
#pragma once

#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

// The narrow FM type (0..8, the nearest full scale) of the loaded program,
// -1 for any other shape.
int RecogniseNarrowFm(const SimFpgaBlockState& s);

// Registers the recogniser with the bench (once; later calls do nothing).
void RegisterAnalogDdcKinds();

}  // namespace platform
