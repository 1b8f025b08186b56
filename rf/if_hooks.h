// Where the receiver hands its residual IF after every successful tuning.
//
// The analog demodulator control, the digital receive front end and the
// spectrum analyzer each install their setter when they are created and clear
// it (null) when they go; an empty place is skipped. The receiver calls them
// in the order demodulator, digital receive, analyzer.
#pragma once

namespace rec {

using IfFreqHook = void (*)(double mhz);

void SetDemodIfHook(IfFreqHook hook);     // DEMOD::SetIfFreq
void SetC4fskIfHook(IfFreqHook hook);     // C4FSK_INTERFACE::SetIfFreq (its result is not used)
void SetAnalyzerIfHook(IfFreqHook hook);  // ANALYZER::set_frequency_iffreq

// Calls every installed hook with the IF, in the order above.
void PassIfFreq(double mhz);

}  // namespace rec
