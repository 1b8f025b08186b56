// Process-level set-up that depends on the platform.
#pragma once

namespace platform {

// Ignores SIGPIPE (a closed peer or client socket is an error result, not a
// signal) and keeps standard output line-buffered, so that each progress line
// reaches a pipe as soon as it is printed.
void InitProcess();

// Switches the process to SCHED_FIFO at `priority` according to the real-time
// policy. Returns 0 when the engine may go on (real-time in use, or not
// required), -1 when real-time is required and refused (the caller reports
// "error setting priority" and exits). When real-time is only tried and
// refused, one line says so and the threads run with normal scheduling.
int EnableRealtime(int priority);

// Turns SIGINT and SIGTERM into a call of `onStop` instead of their default
// action. Call it before any other thread exists: it blocks both signals in
// the calling thread, so every thread created later inherits the block and
// none is interrupted, and starts one thread that waits for them and calls
// `onStop` with the signal's number, on that thread, for each one that
// arrives. Programs started with RunProgram get the default mask back.
// Returns 0, or -1 when the signals cannot be watched (they keep their
// default action then).
int WatchStopSignals(void (*onStop)(int signal));

}  // namespace platform
