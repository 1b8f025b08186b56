// Shared pieces of the benchmark programs: a main that writes colour codes
// only to a terminal, and a temporary root folder removed at exit.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// Google Benchmark's main, with --benchmark_color=false first when standard
// output is no terminal (a --benchmark_color given by the user still wins).
inline int KovaBenchmarkMain(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char noColour[] = "--benchmark_color=false";
  if (!isatty(STDOUT_FILENO)) args.insert(args.begin() + 1, noColour);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#define KOVA_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return KovaBenchmarkMain(argc, argv); }

// A folder under /tmp for one benchmark program, removed with its contents
// when the object goes.
class BenchTempRoot {
 public:
  explicit BenchTempRoot(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~BenchTempRoot() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchTempRoot(const BenchTempRoot&) = delete;
  BenchTempRoot& operator=(const BenchTempRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
