// Execution of the RCICMD instruction (the RCI statement at run time).
//
// In order: wait for an armed completion (rci/completion.h); join the command
// tokens into the command text (":rfpow:range:dbm:manual", "*idn?",
// ":gen:freq?"); store the argument values in the global table RciArgs; call
// the global function main_interp with the command text; the statement's value
// is then the global RciResult; sleep 10 ms.
#pragma once

// Longest command text: longer ones are refused with a line on standard output.
constexpr int kRciCommandTextMax = 255;
// Pause after each RCI statement's command, in microseconds.
constexpr int kRciStatementPauseUs = 10000;
