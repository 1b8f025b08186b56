#include "framework/build_stamp.h"

// Stand-ins for programs other than the engine (tests, benchmarks): the time
// this file was compiled. The engine links its own stamp, made when it is
// linked (engine/link_stamp.cpp), which takes precedence.
extern const char kBuildDate[] __attribute__((weak)) = __DATE__;
extern const char kBuildTime[] __attribute__((weak)) = __TIME__;
