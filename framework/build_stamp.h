// The build stamp of the software: date and time fixed when it is built. The
// start-up line "main %s, %s" and the identification reply both use it.
#pragma once

extern const char kBuildDate[];
extern const char kBuildTime[];
