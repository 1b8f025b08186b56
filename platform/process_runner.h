// Runs helper programs without a shell: the program and its arguments are
// given as a vector, so no outside text can change what is run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Runs argv[0] with the arguments and waits for it. Returns its exit status
// (0 = success), or -1 when it could not be started or ended by a signal.
int RunProgram(const std::vector<std::string>& argv);

// What a program run by RunProgramWith reads and how much it may write.
struct ProgramLimits {
  std::string inputPath;      // its standard input (empty: the engine's own)
  uint64_t maxFileBytes = 0;  // no file it writes may grow past this (0: no bound)
};

// RunProgram with standard input taken from a file and a bound on the size of
// every file the program writes: a program writing past the bound is stopped
// by the system (the result is then -1). -1 also when the input cannot be opened.
int RunProgramWith(const std::vector<std::string>& argv, const ProgramLimits& limits);

}  // namespace platform
