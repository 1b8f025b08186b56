// The digital radio down-converter types on the virtual bench.
//
// The digital receive front end loads one of the types 21 to 26 and 31 to 34.
// All but 33 run a five-instruction program on channel 0 (a 32-tap pre-filter
// followed by the channel filter) and leave channel 1 empty; the channel
// filter's length tells three shapes apart: 127 taps (type 21), 121 taps
// (22 to 26 and 34) and 125 taps (31 and 32, read as 31). The 121-tap
// programs differ in their channel filter's IF bandwidth B, measured from the
// loaded coefficients as the analog types' are (sim_analog_ddc.h): 6.25 kHz
// type 22, 12.5 kHz types 23, 24 and 34 (read as 23), 25 kHz type 25, 9 kHz
// type 26. Type 33 has the shape of the analog narrow types and is
// recognised with them.
#pragma once

namespace platform {

struct SimFpgaBlockState;

// The type of the loaded digital program as above, -1 for any other program.
int RecogniseDigitalDdc(const SimFpgaBlockState& s);

// Registers the recogniser with the bench, and the digital receive signal
// model (sim_digital_rx.h) with it (once; later calls do nothing).
void RegisterDigitalDdcKinds();

}  // namespace platform
