// The set-up blocks several self tests share. Every message goes to this
// processor's services.
#pragma once

#include "framework/dispatcher_tool.h"

namespace selftest_setup {

DISPATCHERTOOL Local();
// Generator and receiver on port 1 at `mhz`, generator at -30 dBm, no
// attenuation.
void RfLoop(double mhz);
// The receiver's gain control on, fast, in mode 1.
void ReceiverAgc();
// Both audio function generators on (1 kHz at 1.0, 1.8 kHz at 0.1) and routed
// for the self tests; the tear-down takes them off again.
void AudioPair();
void AudioPairTearDown();
// The modulation chain's sources: modulation type, tone generators 1 and 2
// on or off, microphone and external input off, DCS on or off.
void ModulationSources(int type, int fgen1, int fgen2, int dcs);
// The demodulator on in configuration `config`, the modulation meter on `type`.
void DemodOn(int config, int type);
// The demodulator off, and the normalisation service told so.
void DemodOffWithMirror();

}  // namespace selftest_setup
