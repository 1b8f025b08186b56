// The generator's output level as the virtual bench computes it, published
// in the simulated link channel's folder for the peer simulator, which plays
// the external power meter (and the peer's own level measurement) with it.
//
// The bench writes the file "generator-level" (one line: the level in dBm at
// the generator's active connector, -200 when it is off) each time the level
// changes; nothing is written until a folder is set.
#pragma once

#include <string>

namespace platform {

constexpr const char* kGeneratorLevelFile = "generator-level";

// The folder to publish in; empty stops publishing.
void SetGeneratorLevelChannel(const std::string& folder);
// Called by the bench after each step of sim time.
void PublishGeneratorLevel(double dbm);
// The last published level in `folder`; false when there is none.
bool ReadGeneratorLevel(const std::string& folder, double* dbm);

}  // namespace platform
