// Where the generator hands its residual IF and its digital level trim, and
// where it learns whether the receiver is active.
//
// The up-converter (modulation chain) and the digital transmit interface
// install their setters when they are created and clear them (null) when they
// go; an empty place is skipped. The generator calls the up-converter first,
// then the digital transmit interface. The receiver service installs its
// active-flag reader the same way; without it the receiver counts as absent.
#pragma once

namespace gen {

using IfFreqHook = void (*)(double mhz);
using IfLevelHook = void (*)(float db);
using ReceiverActiveHook = int (*)();

void SetUpconverterIfFreqHook(IfFreqHook hook);    // UPCONVERTER::SetIfFreq
void SetModIfFreqHook(IfFreqHook hook);            // C4FSK_MOD_INTERFACE::SetIfFreq
void SetUpconverterIfLevelHook(IfLevelHook hook);  // UPCONVERTER::SetIfLevelOffset
void SetModIfLevelHook(IfLevelHook hook);          // C4FSK_MOD_INTERFACE::SetIfLevel
void SetReceiverActiveHook(ReceiverActiveHook hook);

// Calls the installed IF setters, up-converter first.
void PassIfFreq(double mhz);
// Calls the installed level setters, up-converter first.
void PassIfLevel(float db);
// Whether a receiver is installed, and its active flag (0 without one).
bool ReceiverPresent();
int ReceiverActive();

}  // namespace gen
