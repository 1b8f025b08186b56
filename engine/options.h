// The engine's command-line options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct EngineOptions {
  int calLoadTimeoutMs = 2000;
  int calReadingTimeoutMs = 10000;  // longest wait for one calibration reference reading
  int completionTimeoutMs = 30000;
  int importLimitMb = 64;  // bound on what one imported archive unpacks
  int luaMemoryMb = 256;  // memory bound of the interpreter state
  // Register read values of the simulated FPGA (address, value).
  std::vector<std::pair<uint32_t, uint32_t>> simPresets;
  // Scene file of the simulated instrument's virtual bench (re-read when it changes).
  std::string simScene;
  bool help = false;
};

// Parses the options into the platform settings and `out`. Returns 0, or 2
// with a message on standard error for a bad option.
int ParseEngineOptions(int argc, char** argv, EngineOptions* out);
void PrintEngineUsage();
