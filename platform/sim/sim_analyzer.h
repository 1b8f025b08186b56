// The virtual bench's spectrum analyzer block: the receiver's 80 MHz IF stream
// mixed to complex baseband by the block's NCO, decimated by a five-stage CIC
// and written into a 4096-sample I/Q capture RAM.
//
// Registers: the control word at 0x29300000 (bits 0-10 CIC decimation R,
// 12-17 output shift, 18 ADC input disabled, 28 NCO frequency negative,
// 29 capture running, 30 mixer on), the NCO word at 0x29308000, the write
// index at 0x29304000 (running with sim time while bit 29 is set, frozen while
// it is clear) and the I and Q RAMs at 0x29310000 and 0x29318000, each
// showing its 4096 samples twice in a row.
//
// When the capture freezes, the RAM is filled with the most recent 4096
// samples of what the receiver passes: the signals at its port (through its
// LO to the IF) inside its IF filter (narrow or wide, RF control bit 20) and
// the noise floor spread across that filter, all relative to the receive
// chain's full scale. The bench hands the block what it knows of the receiver
// (Publish) at every refresh; the block never calls back into the bench.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/sim_fpga.h"

namespace platform {

// What the receiver passes to the analyzer, as the bench last decoded it.
struct SimAnalyzerView {
  struct Signal {
    double ifMHz = 0.0;    // where the receiver's LO put it
    double levelDb = -200;  // relative to the receive chain's full scale
    // Frequency offset (Hz) and amplitude factor at sim time t; empty: a plain carrier.
    std::function<void(double t, double* offsetHz, double* amplitude)> modulation;
  };
  double seconds = 0.0;
  std::vector<Signal> signals;
  // The receiver's IF filter: its centre and half its width (MHz).
  double ifCentreMHz = 13.0;
  double ifHalfMHz = 1.0;
  // The noise floor's density (per Hz) relative to full scale, in dB.
  double noiseDbPerHz = -400.0;
  uint64_t seed = 1;
};

class SimAnalyzerModel {
 public:
  // Adds the block and its write observer to the window.
  explicit SimAnalyzerModel(SimFpga& fpga);
  ~SimAnalyzerModel();
  SimAnalyzerModel(const SimAnalyzerModel&) = delete;
  SimAnalyzerModel& operator=(const SimAnalyzerModel&) = delete;

  // The receiver's state and sim time, for the next freeze and the running index.
  void Publish(SimAnalyzerView view);

  class Block;

 private:
  void OnControlWrite(uint32_t value);

  SimFpga& fpga_;
  Block* block_;
  int observer_;
};

namespace bench_model {
// The NCO frequency (MHz, signed) for a control word and an NCO word.
double AnalyzerNcoMHz(uint32_t control, uint32_t ncoWord);
// `count` consecutive capture samples whose last one is taken at the view's
// time, oldest first, for a control word and an NCO word.
void AnalyzerCapture(uint32_t control, uint32_t ncoWord, const SimAnalyzerView& view, size_t count, int32_t* i,
                     int32_t* q);
}  // namespace bench_model

}  // namespace platform
