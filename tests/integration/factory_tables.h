// The tables of a factory-calibrated instrument for tests that start where a
// user's run starts: factorycal makes them once for each build of the tool
// and the engine (as scripts/run does for a new run root), in a folder of the
// build tree that the test processes share under a file lock, and each test
// copies them into its engine's root. Under ctest a setup test
// (FactoryTablesSetup) makes them before the tests that need them start, so
// that those do not hold a slot of a parallel run while they wait on the lock.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "build_paths.h"

namespace factory_tables {

// What the tables were made by: the tool's and the engine's binaries.
inline std::string MadeBy() {
  std::string stamp;
  for (const char* path : {build_paths::kFactorycal, build_paths::kEngine}) {
    struct stat st {};
    if (stat(path, &st) != 0) return "";
    stamp += std::string(path) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return stamp;
}

inline bool Calibrate(const std::string& root) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(build_paths::kFactorycal, build_paths::kFactorycal, "--root", root.c_str(), "--engine", build_paths::kEngine, "--force",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the tables when none of the current binaries are there (or, with
// `root` not empty, also copies the calibrated instrument's files,
// ROOT/opt/kova, into `root`); false with the reason in `error` when the
// calibration or the copy fails.
inline bool MakeAndCopy(const std::string& root, std::string* error) {
  namespace fs = std::filesystem;
  const std::string cache = build_paths::kFactoryTables;
  const std::string made = cache + "/root", stampFile = cache + "/made-by";
  std::error_code ec;
  fs::create_directories(cache, ec);
  const int lock = open((cache + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + cache + "/.lock";
    if (lock >= 0) close(lock);
    return false;
  }
  bool ok = true;
  const std::string want = MadeBy();
  std::ostringstream have;
  have << std::ifstream(stampFile).rdbuf();
  if (want.empty() || have.str() != want) {
    fs::remove(stampFile, ec);
    fs::remove_all(made, ec);
    fs::create_directories(made, ec);
    ok = Calibrate(made);
    if (ok)
      std::ofstream(stampFile) << want;
    else
      *error = "factorycal failed; see " + made + "/var/log/factory-cal.log";
  }
  if (ok && !root.empty()) {
    fs::create_directories(root + "/opt/kova", ec);
    fs::copy(made + "/opt/kova", root + "/opt/kova",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      ok = false;
      *error = "cannot copy the tables into " + root + ": " + ec.message();
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return ok;
}

// Copies the calibrated instrument's files (ROOT/opt/kova) into `root`,
// calibrating first when no tables of the current binaries are there.
inline bool CopyInto(const std::string& root, std::string* error) {
  if (root.empty()) {
    *error = "no root to copy the tables into";
    return false;
  }
  return MakeAndCopy(root, error);
}

// Makes the tables when none of the current binaries are there.
inline bool Make(std::string* error) { return MakeAndCopy("", error); }

}  // namespace factory_tables
