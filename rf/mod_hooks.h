// Where the modulation chain reaches the services above it.
//
// The digital transmit interface installs its switch-off when it is created
// (it turns its current protocol off and returns when the digital
// modulation is off); the chain calls it whenever it is switched on. The
// DTMF encoder installs its four tone-level setters, which the
// ":upconverter:dtmf:" commands call. An empty place is skipped (with a print
// for the DTMF setters, whose command then changes nothing).
#pragma once

namespace up {

using DigitalModOffHook = void (*)();
void SetDigitalModOffHook(DigitalModOffHook hook);
// Switches the digital modulation off through the installed hook.
void DigitalModOff();

struct DtmfLevelOps {
  void (*setAmLowLevel)(float percent);
  void (*setFmLowLevel)(float percent);
  void (*setAmHighLevel)(float percent);
  void (*setFmHighLevel)(float percent);
};
// Installs the DTMF encoder's setters (null removes them).
void SetDtmfLevelOps(const DtmfLevelOps* ops);
const DtmfLevelOps* DtmfLevels();

}  // namespace up
