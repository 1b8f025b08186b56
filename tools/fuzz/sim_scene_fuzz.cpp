// Fuzz harness: bytes as the text of a bench scene file, through the scene
// reader, then the loop loss the bench computes from what it read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/sim_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> problems;
  platform::SimScene scene = platform::ParseSimScene(std::string(reinterpret_cast<const char*>(data), size), &problems);
  double sum = 0.0;
  for (double mhz : {1.0, 150.0, 1000.0}) sum += scene.LoopLossDb(mhz);
  for (const auto& p : problems)
    if (p.empty()) std::abort();  // every problem says something
  volatile double sink = sum;
  (void)sink;
  return 0;
}
