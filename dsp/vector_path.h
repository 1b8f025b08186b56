// Which vector instructions the hand-written kernels may use (the FFT's
// butterflies, the QPSK burst core's stages, the PTC burst assembly).
//
// The processor's features are looked up here once, and only here; every
// kernel with an AVX2 or AVX-512 form asks these functions before it runs
// it. Each vector form gives the same words as the scalar code, so the
// level changes the speed, never an answer. A ceiling set for the whole
// process lowers the level below the processor's, so that tests and the
// fingerprint program can run the AVX2 and scalar forms on a processor that
// has AVX-512 (where they would otherwise only see block tails) and compare
// the words.
#pragma once

#include <string>
#include <vector>

namespace vector_path {

enum class Level { kScalar = 0, kAvx2 = 1, kAvx512 = 2 };

// The widest level the processor (and the operating system) supports:
// kAvx512 needs AVX-512 F and DQ, kAvx2 needs AVX2 and FMA.
Level Widest();

// The levels this processor can run, scalar first, Widest() last.
std::vector<Level> Levels();

// The ceiling in force (kAvx512 unless lowered): the kernels use at most
// the lower of it and Widest(). Set it while no kernel runs (at start, or
// between the steps of a test).
Level Ceiling();
void SetCeiling(Level level);

// Whether a kernel may use these instructions now (present and allowed).
bool Avx2();      // AVX2
bool Avx2Fma();   // AVX2 with FMA
bool Avx512F();   // AVX-512 F
bool Avx512Dq();  // AVX-512 F and DQ

// "scalar", "avx2", "avx512"; ParseLevel takes the same names (false for
// any other text).
const char* LevelName(Level level);
bool ParseLevel(const std::string& text, Level* level);

// Lowers the ceiling for a scope and puts the previous one back.
class ScopedCeiling {
 public:
  explicit ScopedCeiling(Level level) : previous_(Ceiling()) { SetCeiling(level); }
  ~ScopedCeiling() { SetCeiling(previous_); }
  ScopedCeiling(const ScopedCeiling&) = delete;
  ScopedCeiling& operator=(const ScopedCeiling&) = delete;

 private:
  Level previous_;
};

}  // namespace vector_path
