// The digital radio receive signal model of the virtual bench.
//
// While channel 0 of the down-converter runs one of the digital programs, the
// FIFOs wired to its outputs carry what the digital receive front end reads:
//   - input 28 (channel 0): the instantaneous frequency of the strongest signal
//     in the channel, relative to the channel's NCO (so the receiver's tuning
//     and the front end's frequency correction show as the hardware applies
//     them), in units per Hz of the loaded program;
//   - input 27 (channel 1): that signal's envelope, scaled so that the receive
//     chain's level reading gives back the signal's power;
//   - input 48 (PTC program): complex baseband I/Q pairs at four samples per
//     symbol, phase-integrated from the signal's frequency, as the PTC burst
//     reader takes them.
// Both routed streams run at 125/12 x the program's symbol rate. The model
// reads only SimRfSignal::modulation, so it serves any signal at the port: a
// scene's transmitter, a source kind below or the generator looped back.
//
// Scene source kinds (sim_scene.h: "kind = NAME ARGS"):
//   p25 PORT MHZ DBM [PATTERN [NAC]]
//                                  P25 voice superframes (an LDU1 and an LDU2
//                                  with the 1011 Hz test tone, talk group 1,
//                                  source 1; p25_frames.h): pattern 0 clean
//                                  (the default), 1 with about 5 % of the bits
//                                  inverted; NAC in hexadecimal, 0x optional
//                                  (default 293)
//   dmr PORT MHZ DBM SLOTS [DB] [TRAFFIC]
//                                  a DMR channel: SLOTS both, one or none
//                                  (bursts in both time slots, in the first
//                                  only, or idle symbols without a sync); DB:
//                                  the second slot's level relative to the
//                                  first (default 0); TRAFFIC data (the
//                                  default: a base station's bursts with the
//                                  data sync and random payload) or voice (a
//                                  mobile's group call in each active slot:
//                                  MS voice superframes with the voice test
//                                  pattern and the embedded link control,
//                                  colour code 1, talk group 1, source 1)
//   ptc PORT MHZ DBM [RATE]        PTC bursts of 1344 samples (pi/4 DQPSK,
//                                  RATE 16000 or 8000 symbols/s)
// PORT is tr or ant.
//
// The digital programs the bench tells apart (sim_digital_ddc.h) read as the
// types 21 (P25), 22 (DMR), 23 (dPMR, ARIB T98 and ARC, 2400 symbols/s), 25
// (NXDN at 2400 symbols/s), 26 (NXDN at 4800 symbols/s) and 31 (PTC at 16000
// symbols/s).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/p25_frames.h"

namespace platform {

struct SimFifoFeed;

// Registers the FIFO source and the source kinds (once; later calls do nothing).
void RegisterDigitalRxSimKinds();

namespace bench_model {
// The routed streams of a digital program family: symbol rate, units per Hz
// of the frequency stream, envelope counts at the receive chain's scale (dB).
struct DigitalRxStream {
  int symbolRate;
  double unitsPerHz;
  double envelopeDb;
};
// The frames of a p25 source from its arguments (PORT MHZ DBM [PATTERN [NAC]]);
// false with a message for a bad pattern or NAC or a surplus argument.
bool P25FrameArgs(const std::vector<std::string>& args, p25::FrameSettings* frames, std::string* error);
// The streams of a recognised type; false for a type that is not digital.
bool DigitalRxStreamOf(int ddcType, DigitalRxStream* out);
// The samples one FIFO gets over its feed; false when the model does not serve it.
bool DigitalRxSamples(const SimFifoFeed& feed, std::vector<int32_t>* samples);
}  // namespace bench_model

}  // namespace platform
