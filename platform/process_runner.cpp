/*
 * Runs a program by fork and execv and waits for it. Standard input can optionally be redirected
 * from a file, and the size of written files can be bounded with RLIMIT_FSIZE. RunProgram is
 * RunProgramWith with default limits: no input file and no bound.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int RunProgram(const std::vector<std::string>& argv) { return RunProgramWith(argv, ProgramLimits{}); }

int RunProgramWith(const std::vector<std::string>& argv, const ProgramLimits& limits) {
  if (argv.empty()) return -1;
  int input = -1;
  if (!limits.inputPath.empty()) {
    // Opened in the parent, so an open failure returns -1 before any fork; O_CLOEXEC keeps the
    // descriptor from passing exec except as the dup2'd stdin.
    input = ::open(limits.inputPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (input < 0) return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    if (input >= 0) ::close(input);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The engine's
    // threads block SIGINT and SIGTERM (they reach it through one watcher);
    // the program gets the signals back.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (input >= 0 && dup2(input, STDIN_FILENO) < 0) _exit(127);
    if (limits.maxFileBytes > 0) {
      rlimit bound{static_cast<rlim_t>(limits.maxFileBytes), static_cast<rlim_t>(limits.maxFileBytes)};
      if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(127);
    }
    // argv[0] is taken as a path; execv does no PATH search.
    execv(args[0], args.data());
    // Reached only when exec fails; 127 then becomes the exit status the parent sees.
    _exit(127);
  }
  if (input >= 0) ::close(input);
  int status = 0;
  // A wait interrupted by a signal is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal, including SIGXFSZ from the size bound, gives -1.
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace platform
