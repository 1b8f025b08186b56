// Runs helper programs without a shell: the program and its arguments are
// given as a vector, so no outside text can change what is run.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs argv[0] with the arguments and waits for it. Returns its exit status
// (0 = success), or -1 when it could not be started or ended by a signal.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace platform
