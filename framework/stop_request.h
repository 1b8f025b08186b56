// The request to stop the engine process.
//
// The process stops in one orderly way, whatever asks for it: SIGINT or
// SIGTERM, the end of the peer link, or a script's os.exit. Whoever notices
// the reason asks for the stop here; `main` waits for the request and then
// shuts every service down. Waits that would hold start-up or shutdown up
// (the connection to the peer, a service thread's pause) look at the request
// or poll its descriptor.
#pragma once

// Asks for the stop (any number of times, from any thread; the first counts,
// and so does its exit status).
void RequestStop(int exitStatus = 0);
// The exit status the first request asked for.
int StopExitStatus();
// Whether the stop has been asked for.
bool StopRequested();
// A descriptor that becomes readable once the stop has been asked for and
// stays readable (for poll); -1 when none could be made (StopRequested and
// WaitStopFor still work).
int StopRequestFd();
// Waits up to `ms` milliseconds for the request; true once it has come.
bool WaitStopFor(int ms);
