// Where this build put the programs the integration tests start, and the
// checkout they read scenes from. The values are compiled into one generated
// file of the build folder, so every other test file compiles the same in
// any checkout and a compiler cache can share its objects between clones.
#pragma once

namespace build_paths {

extern const char* const kEngine;          // the engine binary
extern const char* const kFactorycal;      // the factory calibration tool
extern const char* const kFactoryTables;   // where the calibrated tables are kept
extern const char* const kSourceDir;       // the checkout

}  // namespace build_paths
