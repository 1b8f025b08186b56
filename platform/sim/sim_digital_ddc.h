// The digital radio down-converter types on the virtual bench.
//
// The digital receive front end loads one of the types 21 to 26 and 31 to 34.
// All but 33 run a five-instruction program on channel 0 (a 32-tap pre-filter
// followed by the channel filter) and leave channel 1 empty; the channel
// filter's length tells three families apart: 127 taps (type 21), 121 taps
// (22 to 26 and 34) and 125 taps (31 and 32). A family reads as its first
// type. Type 33 has the shape of the analog narrow types and is recognised
// with them.
#pragma once

namespace platform {

struct SimFpgaBlockState;

// The first type of the loaded digital family, -1 for any other program.
int RecogniseDigitalDdc(const SimFpgaBlockState& s);

// Registers the recogniser with the bench, and the digital receive signal
// model (sim_digital_rx.h) with it (once; later calls do nothing).
void RegisterDigitalDdcKinds();

}  // namespace platform
