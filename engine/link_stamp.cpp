// The engine's build stamp: compiled anew each time the engine is linked, so
// "*idn?" and the start-up line give the time of the link, not of the first
// compile of some library.
#include "framework/build_stamp.h"

extern const char kBuildDate[] = __DATE__;
extern const char kBuildTime[] = __TIME__;
