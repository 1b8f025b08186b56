// What the receiver side uses of the spectrum analyzer.
//
// The spectrum analyzer worker implements this interface; the analyzer
// service installs it with SetAnalyzer when it creates the worker (null when
// it goes). This is the frequency finder's one way to the analyzer. Until one
// is installed, GetAnalyzer returns a stand-in that acquires nothing: it
// finds no peak and keeps the running flag as asked. (The receiver hands its
// IF to the analyzer through its IF hooks, rf/if_hooks.h.)
#pragma once

#include <atomic>
#include <cstdint>

class AnalyzerAccess {
 public:
  virtual ~AnalyzerAccess() = default;
  // Tunes to *mhz, takes one spectrum of span Hz and moves *mhz to the
  // strongest bin: 0, or a negative code (no peak, peak too near the edge).
  virtual int find_peak_frequency(double* mhz, int spanHz) = 0;
  // Starts (non-zero) or stops the acquisition; no action when unchanged.
  virtual void set_analyzer_state(int on) = 0;

  // Non-zero while the analyzer acquires.
  std::atomic<uint8_t> running{0};
  // While set, the analyzer's reading thread skips its own trace processing.
  std::atomic<uint8_t> hold{0};
};

// The analyzer until the real one exists.
class AnalyzerStandIn : public AnalyzerAccess {
 public:
  int find_peak_frequency(double*, int) override { return -1; }
  void set_analyzer_state(int on) override { running.store(on != 0 ? 1 : 0); }
};

void SetAnalyzer(AnalyzerAccess* analyzer);
AnalyzerAccess& GetAnalyzer();
// True while a real analyzer is installed.
bool AnalyzerInstalled();
