/*
 * Decides which vector instruction sets the kernels may use by combining the processor's features,
 * probed once through the GCC CPU builtins, with a process-wide ceiling held in a relaxed atomic.
 * Each feature query needs both the feature and a ceiling at or above its level, while Widest and
 * Levels look only at the processor. Off x86-64, or without the GCC builtins, every feature reads
 * false, so only the scalar level remains.
 */
#include "dsp/vector_path.h"

#include <atomic>

namespace vector_path {
namespace {

struct Features {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  bool avx512dq = false;
};

// Looked up once, on first use (this also makes sure the compiler's
// processor table is initialised, whatever the order of static start-up).
const Features& Host() {
  static const Features features = [] {
    Features f;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.fma = __builtin_cpu_supports("fma") != 0;
    f.avx512f = __builtin_cpu_supports("avx512f") != 0;
    // DQ counts only together with F, so kAvx512 always implies both.
    f.avx512dq = f.avx512f && __builtin_cpu_supports("avx512dq") != 0;
#endif
    return f;
  }();
  return features;
}

// Starts at the top level, so by default only the processor limits the kernels.
std::atomic<int> g_ceiling{static_cast<int>(Level::kAvx512)};

bool Allows(Level level) { return g_ceiling.load(std::memory_order_relaxed) >= static_cast<int>(level); }

}  // namespace

Level Widest() {
  const Features& f = Host();
  if (f.avx512dq) return Level::kAvx512;
  if (f.avx2 && f.fma) return Level::kAvx2;
  return Level::kScalar;
}

std::vector<Level> Levels() {
  std::vector<Level> levels;
  for (Level l : {Level::kScalar, Level::kAvx2, Level::kAvx512})
    if (static_cast<int>(l) <= static_cast<int>(Widest())) levels.push_back(l);
  return levels;
}

Level Ceiling() { return static_cast<Level>(g_ceiling.load(std::memory_order_relaxed)); }
void SetCeiling(Level level) { g_ceiling.store(static_cast<int>(level), std::memory_order_relaxed); }

bool Avx2() { return Allows(Level::kAvx2) && Host().avx2; }
bool Avx2Fma() { return Allows(Level::kAvx2) && Host().avx2 && Host().fma; }
bool Avx512F() { return Allows(Level::kAvx512) && Host().avx512f; }
bool Avx512Dq() { return Allows(Level::kAvx512) && Host().avx512dq; }

const char* LevelName(Level level) {
  switch (level) {
    case Level::kScalar:
      return "scalar";
    case Level::kAvx2:
      return "avx2";
    case Level::kAvx512:
      return "avx512";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

bool ParseLevel(const std::string& text, Level* level) {
  for (Level l : {Level::kScalar, Level::kAvx2, Level::kAvx512})
    if (text == LevelName(l)) {
      *level = l;
      return true;
    }
  return false;
}

}  // namespace vector_path
