// Where the generator hands its residual IF and its digital level trim, and
// where it learns whether the receiver is active.
//
// The up-converter (modulation chain) and the digital transmit interface
// install their setters when they are created and clear them (null) when they
// go; an empty place is skipped. The generator calls the up-converter first,
// then the digital transmit interface. The receiver's active flag is read from
// the receiver (g_Receiver) unless a reader is installed in its place.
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
// Whether a receiver exists, and its active flag (0 without one).
bool ReceiverPresent();
int ReceiverActive();

}  // namespace gen
