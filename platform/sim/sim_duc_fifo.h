// The up-converter's 4FSK symbol FIFO on the simulated FPGA.
//
// Words written to the FIFO data register (0x29D0001C) queue up; each carries
// 16 symbols of two bits. With the significant bit (bit 1 of the control word
// 0x29D00018) set the first symbol is in bits 31-30, with it clear in bits
// 1-0. While the FIFO runs (control bit 0) the up-converter takes one symbol
// per tick of its symbol clock and a new word from the FIFO every 16 symbols.
// The clock is 4800 symbols/s, or 2400 with the rate select (control bit 12),
// in modulation type 3 (bits 8-9 of the modulation control word 0x29D00000);
// in the other types it is 80 MHz / CIC interpolation rate (0x29D00064) / 4.
// It starts with the first word the running FIFO holds, so a FIFO switched on
// before it is filled does not count as run empty; stopping the FIFO empties
// it and stops the clock.
//
// The control word reads back as written, with the hardware's bits in place:
// error flag (bit 3) and interrupt status (bit 5), which a write of 1 clears;
// empty (16), full (17) and the fill count (18-19, quarters of the depth).
// While the FIFO runs with its interrupt enabled (bit 4), its level falling to
// the threshold of the threshold code (bits 6-7) sets the interrupt status and
// raises the SPI device's transmit FIFO event (request 33). The clock needing
// a word from an empty FIFO sets the error flag; the symbols go out without
// deviation until words arrive again. Words written to a full FIFO are lost.
// The test mode and the debug multiplexer are stored only.
//
// Depth and thresholds are this model's choice: 1024 words, thresholds 128,
// 256, 384 and 512 words. A refill of about 260 words at threshold 0 leaves
// room to spare, and threshold 0 gives the refill thread 427 ms at 4800
// symbols/s (128 ms at 16000) before the FIFO runs empty.
//
// What goes out: symbol value v deviates the carrier by the level of
// C4FSKMapSymbol v (0x29D00020 + 4v, a signed 16-bit value in Hz) while the
// C4FSK scaling (0x29D00014) is not 0; a scaling of 0 sends no deviation. The
// scaling otherwise matches the gain of the up-converter's loadable resampler
// filter, which the bench replaces by its own pulse: a raised cosine with
// roll-off 0.2, so the deviation at each symbol's centre is its level. The
// output lags the symbol clock by kLatencySymbols symbols (interpolation and
// pipeline). With DMR burst gating on (bit 0 of 0x29D00070) the carrier is
// keyed only in the burst windows: the first starts the delay (0x29D00074)
// after the symbol clock started (or after gating was switched on, when the
// clock already ran), each lasts the duty time (0x29D00078) and they repeat
// every period (0x29D0007C), all in 1/50000 s; with a period of 0 there is
// one window. The init state (bit 1) is stored only.
//
// In the other modulation types (PTC's type 0) the FIFO's symbols are the
// dibits of pi/4-shifted DQPSK: each steps the carrier phase by its quarter
// turns (DqpskQuarterTurns: 00 0, 01 +90, 11 180, 10 -90 degrees) plus 45
// degrees, with Nyquist raised-cosine pulses of roll-off 0.35, as the scene's
// PTC source sends them. The up-converter produces four samples per symbol;
// the carrier's frequency at t is its phase step from t to the next of those
// samples, so a receiver sampling at that rate integrates the exact phase,
// and its amplitude is the envelope relative to the signal's RMS. A missing
// symbol or a scaling of 0 sends no symbol.
//
// Simulated time is what SetTimeNs was last told (the virtual bench tells it
// at every step of its time); without a bench the FIFO does not drain.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/fsk4_renderer.h"
#include "platform/sim/sim_fpga.h"

namespace platform {

namespace sim_duc_fifo {
constexpr uint32_t kModControl = 0x29D00000u;
constexpr uint32_t kScaling = 0x29D00014u;
constexpr uint32_t kControl = 0x29D00018u;
constexpr uint32_t kData = 0x29D0001Cu;
constexpr uint32_t kMapSymbol0 = 0x29D00020u;
constexpr uint32_t kCicInterpRate = 0x29D00064u;
constexpr uint32_t kBurstControl = 0x29D00070u;
constexpr uint32_t kBurstDelay = 0x29D00074u;
constexpr uint32_t kBurstDuty = 0x29D00078u;
constexpr uint32_t kBurstPeriod = 0x29D0007Cu;

// Control word bits.
constexpr uint32_t kRunning = 1u << 0;
constexpr uint32_t kSignificantBit = 1u << 1;
constexpr uint32_t kErrorFlag = 1u << 3;
constexpr uint32_t kInterruptEnable = 1u << 4;
constexpr uint32_t kInterruptStatus = 1u << 5;
constexpr int kThresholdShift = 6;
constexpr uint32_t kRateSelect = 1u << 12;
constexpr uint32_t kEmpty = 1u << 16;
constexpr uint32_t kFull = 1u << 17;
constexpr int kFillShift = 18;
constexpr uint32_t kWriteOneToClear = kErrorFlag | kInterruptStatus;

constexpr size_t kDepthWords = 1024;
constexpr size_t kThresholdWords[4] = {128, 256, 384, 512};
constexpr int kSymbolsPerWord = 16;
constexpr uint32_t kFsk4ModType = 3;
constexpr double kFsk4SymbolRate = 4800.0;
constexpr double kFsk4SlowSymbolRate = 2400.0;
constexpr double kReferenceClockHz = 80e6;
constexpr double kCicSamplesPerSymbol = 4.0;
constexpr double kBurstTicksPerSecond = 50000.0;
constexpr int kLatencySymbols = 17;
constexpr double kPulseRolloff = 0.2;
constexpr double kDqpskRolloff = 0.35;
}  // namespace sim_duc_fifo

class SimDucFifo {
 public:
  // One symbol the up-converter sent: its start on the symbol clock (s), its
  // length (s) and its deviation (Hz; 0 for a symbol missing from an empty
  // FIFO); a DQPSK symbol's carrier phase (radians) and magnitude (0 or 1).
  struct Symbol {
    double start;
    double period;
    double hz;
    bool sent;
    double phase = 0.0;
    double magnitude = 0.0;
  };

  SimDucFifo();

  // The register side (the window's block and write observer call these).
  void Written(uint32_t busAddress, uint32_t value);
  uint32_t ReadControl(uint32_t stored);
  bool RaiseStatus(uint32_t bits);

  // Advances to sim time `ns` (never back): drains the FIFO and raises the
  // transmit FIFO event on the current SPI model for each fall to the threshold.
  void SetTimeNs(int64_t ns);
  int64_t TimeNs();

  size_t Level();
  uint64_t WordsLost();
  // Since the window opened: symbols the clock ticked, times the clock found
  // the FIFO empty (one for each run of missing words) and threshold interrupts.
  struct Counts {
    uint64_t symbols = 0;
    uint64_t runsEmpty = 0;
    uint64_t interrupts = 0;
  };
  Counts Totals();
  bool Running();
  double SymbolRate();
  // The symbols sent over the last second of sim time, oldest first.
  std::vector<Symbol> Sent();
  // The carrier's deviation (Hz) and keying (1 keyed, 0 off) at sim time t (s).
  void Modulation(double t, double* offsetHz, double* amplitude);

 private:
  void AdvanceLocked(int64_t ns, int* interrupts);
  void StartClockLocked();
  void Reanchor();
  double SymbolRateLocked() const;
  bool KeyedLocked(double t) const;
  bool DqpskLocked() const;
  std::complex<double> DqpskEnvelopeLocked(double t) const;

  std::mutex mutex_;
  int64_t nowNs_ = 0;
  uint32_t control_ = 0;  // as written, low 16 bits, without the status bits
  uint32_t status_ = 0;   // error flag and interrupt status
  uint32_t modControl_ = 0;
  uint32_t scaling_ = 0;
  int16_t map_[4] = {};
  uint32_t cicRate_ = 0;
  uint32_t burstControl_ = 0;
  uint32_t burstDelay_ = 0;
  uint32_t burstDuty_ = 0;
  uint32_t burstPeriod_ = 0;
  bool burstOriginSet_ = false;
  double burstOrigin_ = 0.0;

  std::deque<uint32_t> words_;
  uint64_t lost_ = 0;
  Counts totals_;
  bool starved_ = false;  // the last symbol found no word
  bool clockRunning_ = false;
  int64_t clockOriginNs_ = 0;
  double clockRate_ = 0.0;
  int64_t clockTicks_ = 0;  // symbols started since the origin
  uint32_t word_ = 0;
  int symbolsLeft_ = 0;     // of word_

  double dqpskPhase_ = 0.0;  // of the last DQPSK symbol

  std::deque<Symbol> sent_;
};

// The FIFO model of a simulated window (null when it has none).
std::shared_ptr<SimDucFifo> SimDucFifoOf(SimFpga& fpga);
// Adds the model to a window (once, at its opening).
void InstallSimDucFifo(SimFpga& fpga);
// The state-file lines of the FIFO: "duc_fifo_running = R", "duc_fifo_level =
// N", "duc_fifo_symbol_rate = S", "duc_fifo_symbols = N", "duc_fifo_runs_empty
// = N", "duc_fifo_words_lost = N" (words written to the full FIFO),
// "duc_fifo_interrupts = N" and "duc_fifo_levels_hz = ..." (the distinct
// deviations sent over the last second, ascending).
void WriteSimDucFifoState(std::FILE* file, SimDucFifo& fifo);
// The generator's modulation while the FIFO drives it (4FSK in type 3, PTC's
// DQPSK in type 0): the FIFO's symbols and burst keying on top of `analog` (the input slot's modulation; may be empty).
std::function<void(double t, double* offsetHz, double* amplitude)> SimDucFifoModulation(
    std::shared_ptr<SimDucFifo> fifo, std::function<void(double t, double* offsetHz, double* amplitude)> analog);

}  // namespace platform
