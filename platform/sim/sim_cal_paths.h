// The paths of the virtual bench that the receiver and audio input
// calibrations measure: the generator loop's frequency response, the
// receiver pre-amplifier's gain and the reference voltages an operator puts
// on the external audio input, one per input load.
//
// Scene keys (sim_scene.h):
//   loop_response = DB_PER_GHZ RIPPLE_DB PERIOD_MHZ
//       extra loss of the generator loop: a slope plus a slow ripple, added to
//       loop_loss (so the loop's loss differs from point to point)
//   preamp_gain = DB DB_PER_GHZ
//       the pre-amplifier's gain at 0 Hz and its slope; the gain at any
//       frequency is held within 10..30 dB (default 20 dB, flat)
//   audio_reference = HZ V0 V1 V2 V3 V4
//       a tone on the external audio input whose RMS voltage follows the
//       input load the audio block selects (loads 0..4)
#pragma once

#include <cstdint>

#include "platform/sim/sim_scene.h"

namespace platform::bench_model {

// Extra loss of the generator loop at `mhz` from the scene's loop_response (dB).
double LoopResponseDb(const SimScene& scene, double mhz);
// Gain of the receiver's pre-amplifier at `mhz` (dB, 10..30).
double PreampGainDb(const SimScene& scene, double mhz);
// The input load (0..4) that the external audio A/D control's load bits
// (bits 4-7, shifted down) select; -1 for a pattern no load gives.
int ExtAudioLoadOfBits(uint32_t loadBits);
// The external audio input's attenuation ahead of its A/D converter for
// those load bits: load 4 is the high-voltage input, divided by 10.
double ExtAudioInputDivider(uint32_t loadBits);
// RMS voltage of the audio reference tone for those load bits (0 without one).
double AudioReferenceVrms(const SimScene& scene, uint32_t loadBits);

}  // namespace platform::bench_model
