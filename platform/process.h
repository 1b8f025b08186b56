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

}  // namespace platform
