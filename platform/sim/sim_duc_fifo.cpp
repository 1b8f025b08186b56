/*
 * Models the up-converter's transmit FIFO for one simulated FPGA window and turns what it sends
 * into a signal. Register writes reach Written, either through DucFifoBlock (control and data) or
 * through a write observer (the other mirrored registers); it queues data words and starts a
 * symbol clock. SetTimeNs moves time forward: AdvanceLocked pops words, splits each into 2-bit
 * symbols, raises threshold interrupts, flags underruns and keeps a bounded history of sent
 * symbols. Modulation reads that history at time t and sums raised-cosine pulses of FSK
 * frequencies or DQPSK phasors, delayed by kLatencySymbols. One mutex guards each model's state,
 * and a registry maps each window to its model.
 */
#include "platform/sim/sim_duc_fifo.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/sim_spi.h"
#include "platform/spi_port.h"

namespace platform {

namespace {

using namespace sim_duc_fifo;

// Sent symbols are dropped once they started over a second before now or the history exceeds 65536
// entries, whichever comes first.
constexpr double kHistorySeconds = 1.0;
constexpr size_t kHistoryLimit = 1u << 16;

// The windows' models. Never destroyed: a window held by a static object
// may go away after every other static at exit.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::pair<SimFpga*, std::shared_ptr<SimDucFifo>>>& Registry() {
  static auto* registry = new std::vector<std::pair<SimFpga*, std::shared_ptr<SimDucFifo>>>;
  return *registry;
}

// The registers read back through the model: the control word and the data port.
class DucFifoBlock final : public SimFpgaBlock {
 public:
  DucFifoBlock(SimFpga& fpga, std::shared_ptr<SimDucFifo> model) : fpga_(fpga), model_(std::move(model)) {}
  // Removes this window's registry entry, so SimDucFifoOf then returns null; the model itself
  // lives on while the write observer's copy of the pointer holds it.
  ~DucFifoBlock() override {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    std::erase_if(Registry(), [this](const auto& entry) { return entry.first == &fpga_; });
  }
  bool Covers(uint32_t busAddress) const override { return busAddress == kControl || busAddress == kData; }
  void AfterWrite(uint32_t busAddress, uint32_t value) override { model_->Written(busAddress, value); }
  // The control word read back is rebuilt from the model's state, ignoring the stored value; data
  // reads return what the bus stored.
  uint32_t OnRead(uint32_t busAddress, uint32_t stored) override {
    return busAddress == kControl ? model_->ReadControl(stored) : stored;
  }
  // Only write-one-to-clear status bits can be raised; any other request is refused.
  bool Raise(uint32_t busAddress, uint32_t bits) override {
    return busAddress == kControl && model_->RaiseStatus(bits);
  }

 private:
  SimFpga& fpga_;
  std::shared_ptr<SimDucFifo> model_;
};

// The other up-converter registers the FIFO path depends on.
bool Mirrored(uint32_t busAddress) {
  // The map range spans four 32-bit registers at byte addresses 4 apart, and the burst range
  // covers every address from kBurstControl to kBurstPeriod, which Written takes as control,
  // delay, duty and period.
  return busAddress == kModControl || busAddress == kScaling || busAddress == kCicInterpRate ||
         (busAddress >= kMapSymbol0 && busAddress < kMapSymbol0 + 16u) ||
         (busAddress >= kBurstControl && busAddress <= kBurstPeriod);
}

// The symbol path's pulse shapes, the same for every window: tabulated once,
// when the first symbol is shaped (not when the window is made).
const Fsk4Pulse& Fsk4SymbolPulse() {
  static const Fsk4Pulse pulse(Fsk4Signal::Pulse::RaisedCosine, kPulseRolloff);
  return pulse;
}
const Fsk4Pulse& DqpskSymbolPulse() {
  static const Fsk4Pulse pulse(Fsk4Signal::Pulse::RaisedCosine, kDqpskRolloff);
  return pulse;
}

}  // namespace

SimDucFifo::SimDucFifo() = default;

// Bits 8..9 of the modulation control pick the mode; any value other than the FSK4 type counts as
// DQPSK.
bool SimDucFifo::DqpskLocked() const { return ((modControl_ >> 8) & 3u) != kFsk4ModType; }

double SimDucFifo::SymbolRateLocked() const {
  if (((modControl_ >> 8) & 3u) == kFsk4ModType)
    return (control_ & kRateSelect) ? kFsk4SlowSymbolRate : kFsk4SymbolRate;
  // DQPSK rate is the reference clock over the CIC rate over samples per symbol; the CIC rate is
  // taken as at least 2, so a zero register still gives a finite rate.
  return kReferenceClockHz / std::max<uint32_t>(cicRate_, 2u) / kCicSamplesPerSymbol;
}

// Tick 0 starts at the present time; if bursting is on, the burst schedule is anchored here as
// well.
void SimDucFifo::StartClockLocked() {
  clockRunning_ = true;
  clockOriginNs_ = nowNs_;
  clockRate_ = SymbolRateLocked();
  clockTicks_ = 0;
  symbolsLeft_ = 0;
  starved_ = false;
  if (burstControl_ & 1u) {
    burstOriginSet_ = true;
    burstOrigin_ = nowNs_ / 1e9;
  }
}

// A new rate takes over at the present time: the next symbol starts now.
void SimDucFifo::Reanchor() {
  const double rate = SymbolRateLocked();
  // Already emitted symbols keep their old period in the history; only ticks from now on use the
  // new rate.
  if (!clockRunning_ || rate == clockRate_) return;
  clockOriginNs_ = nowNs_;
  clockRate_ = rate;
  clockTicks_ = 0;
}

void SimDucFifo::Written(uint32_t busAddress, uint32_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  switch (busAddress) {
    case kControl: {
      // Write-one-to-clear bits clear matching status bits and are never stored in the control
      // word.
      status_ &= ~(value & kWriteOneToClear);
      const bool wasRunning = (control_ & kRunning) != 0;
      control_ = value & 0xFFFFu & ~kWriteOneToClear;
      const bool running = (control_ & kRunning) != 0;
      // Stopping discards queued words and the clock; starting with words queued starts the clock
      // now, and starting with an empty queue waits for the first data write.
      if (wasRunning && !running) {
        words_.clear();
        clockRunning_ = false;
        symbolsLeft_ = 0;
        burstOriginSet_ = false;
      } else if (running && !clockRunning_ && !words_.empty()) {
        StartClockLocked();
      } else {
        Reanchor();
      }
      return;
    }
    case kData:
      // A word written to a full queue is dropped and only counted.
      if (words_.size() >= kDepthWords) {
        ++lost_;
        return;
      }
      words_.push_back(value);
      if ((control_ & kRunning) && !clockRunning_) StartClockLocked();
      return;
    case kModControl:
      modControl_ = value;
      Reanchor();
      return;
    case kCicInterpRate:
      cicRate_ = value & 0xFFFFu;
      Reanchor();
      return;
    case kScaling:
      scaling_ = value & 0xFFFFu;
      return;
    case kBurstControl: {
      const bool wasOn = (burstControl_ & 1u) != 0;
      burstControl_ = value;
      // Turning bursting on while the clock runs anchors the bursts now; with the clock stopped,
      // StartClockLocked anchors them later.
      if (!(value & 1u)) {
        burstOriginSet_ = false;
      } else if (!wasOn && clockRunning_) {
        burstOriginSet_ = true;
        burstOrigin_ = nowNs_ / 1e9;
      }
      return;
    }
    case kBurstDelay:
      burstDelay_ = value;
      return;
    case kBurstDuty:
      burstDuty_ = value;
      return;
    case kBurstPeriod:
      burstPeriod_ = value;
      return;
    default:
      break;
  }
  // Only word-aligned map addresses are taken; the low 16 bits become a signed frequency in Hz for
  // that 2-bit symbol value.
  if (busAddress >= kMapSymbol0 && busAddress < kMapSymbol0 + 16u && (busAddress & 3u) == 0)
    map_[(busAddress - kMapSymbol0) / 4u] = static_cast<int16_t>(value & 0xFFFFu);
}

uint32_t SimDucFifo::ReadControl(uint32_t /*stored*/) {
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t level = words_.size();
  uint32_t v = control_ | status_;
  if (level == 0) v |= kEmpty;
  if (level >= kDepthWords) v |= kFull;
  // Fill quarters: a queue at half depth reads 2, and anything from three quarters up reads 3.
  v |= static_cast<uint32_t>(std::min<size_t>(3, level * 4 / kDepthWords)) << kFillShift;
  return v;
}

bool SimDucFifo::RaiseStatus(uint32_t bits) {
  std::lock_guard<std::mutex> hold(mutex_);
  if ((bits & kWriteOneToClear) == 0) return false;
  status_ |= bits & kWriteOneToClear;
  return true;
}

void SimDucFifo::AdvanceLocked(int64_t ns, int* interrupts) {
  if (!clockRunning_ || ns < clockOriginNs_) return;
  const double period = 1.0 / clockRate_;
  const double origin = clockOriginNs_ / 1e9;
  // Symbols started by `ns`; the small margin keeps a start that falls on
  // the nanosecond from being lost to rounding.
  const int64_t due = static_cast<int64_t>(std::floor(static_cast<double>(ns - clockOriginNs_) * clockRate_ / 1e9 + 1e-6)) + 1;
  for (; clockTicks_ < due; ++clockTicks_) {
    Symbol s{origin + static_cast<double>(clockTicks_) * period, period, 0.0, false};
    if (symbolsLeft_ == 0 && !words_.empty()) {
      word_ = words_.front();
      words_.pop_front();
      symbolsLeft_ = kSymbolsPerWord;
      const size_t threshold = kThresholdWords[(control_ >> kThresholdShift) & 3u];
      // Compared after the pop, so the interrupt fires once as the queue passes the threshold, not
      // on every word below it.
      if ((control_ & kInterruptEnable) && words_.size() == threshold) {
        status_ |= kInterruptStatus;
        ++*interrupts;
        ++totals_.interrupts;
      }
    }
    ++totals_.symbols;
    // With no word the tick is still recorded with sent false and no frequency; the error flag
    // stays set, and runsEmpty counts each run of empty ticks once.
    if (symbolsLeft_ == 0) {
      status_ |= kErrorFlag;
      if (!starved_) ++totals_.runsEmpty;
      starved_ = true;
    } else {
      starved_ = false;
      const int i = kSymbolsPerWord - symbolsLeft_;
      // Most-significant-first takes bits 31..30 as the word's first symbol, otherwise bits 1..0.
      const int shift = (control_ & kSignificantBit) ? 30 - 2 * i : 2 * i;
      const uint32_t v = (word_ >> shift) & 3u;
      --symbolsLeft_;
      s.sent = true;
      if (DqpskLocked()) {
        // The phase advances by an odd multiple of pi/4, (2q+1) pi/4, and is kept within [-pi,
        // pi].
        dqpskPhase_ = std::remainder(dqpskPhase_ + (2 * DqpskQuarterTurns(v) + 1) * (M_PI / 4.0), 2.0 * M_PI);
        s.phase = dqpskPhase_;
        s.magnitude = scaling_ != 0 ? 1.0 : 0.0;
      } else {
        // A scaling of zero sends the symbol silent, as no frequency.
        s.hz = scaling_ != 0 ? map_[v] : 0.0;
      }
    }
    sent_.push_back(s);
  }
  const double now = ns / 1e9;
  while (!sent_.empty() && (sent_.size() > kHistoryLimit || sent_.front().start < now - kHistorySeconds))
    sent_.pop_front();
}

void SimDucFifo::SetTimeNs(int64_t ns) {
  int interrupts = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Time only moves forward; interrupts are raised on the SPI model after the lock is released.
    if (ns <= nowNs_) return;
    AdvanceLocked(ns, &interrupts);
    nowNs_ = ns;
  }
  SimSpi* spi = interrupts > 0 ? CurrentSimSpi() : nullptr;
  for (int i = 0; spi != nullptr && i < interrupts; ++i) spi->Raise(XSPI_BLOCK_FOR_TX_FIFO);
}

int64_t SimDucFifo::TimeNs() {
  std::lock_guard<std::mutex> hold(mutex_);
  return nowNs_;
}

size_t SimDucFifo::Level() {
  std::lock_guard<std::mutex> hold(mutex_);
  return words_.size();
}

uint64_t SimDucFifo::WordsLost() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lost_;
}

SimDucFifo::Counts SimDucFifo::Totals() {
  std::lock_guard<std::mutex> hold(mutex_);
  return totals_;
}

bool SimDucFifo::Running() {
  std::lock_guard<std::mutex> hold(mutex_);
  return (control_ & kRunning) != 0;
}

double SimDucFifo::SymbolRate() {
  std::lock_guard<std::mutex> hold(mutex_);
  return SymbolRateLocked();
}

std::vector<SimDucFifo::Symbol> SimDucFifo::Sent() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::vector<Symbol>(sent_.begin(), sent_.end());
}

bool SimDucFifo::KeyedLocked(double t) const {
  // With bursting off the signal is always keyed; on but not anchored, never. Delay, duty and
  // period are in ticks of kBurstTicksPerSecond, and a period of zero gives one burst of the duty
  // length.
  if (!(burstControl_ & 1u)) return true;
  if (!burstOriginSet_) return false;
  const double x = t - burstOrigin_ - burstDelay_ / kBurstTicksPerSecond;
  if (x < 0.0) return false;
  const double duty = burstDuty_ / kBurstTicksPerSecond;
  if (burstPeriod_ == 0) return x < duty;
  return std::fmod(x, burstPeriod_ / kBurstTicksPerSecond) < duty;
}

// The DQPSK symbols' complex envelope at t.
std::complex<double> SimDucFifo::DqpskEnvelopeLocked(double t) const {
  std::complex<double> v(0.0, 0.0);
  // The first symbol starting after t; symbols are walked back from there, each adding its pulse
  // centred kLatencySymbols + 0.5 periods after its start.
  auto it = std::upper_bound(sent_.begin(), sent_.end(), t, [](double x, const Symbol& s) { return x < s.start; });
  const Fsk4Pulse& pulse = DqpskSymbolPulse();
  const int reach = kLatencySymbols + pulse.Span() + 1;
  while (it != sent_.begin()) {
    --it;
    // Stops at the first symbol that started more than the pulse's reach before t, since older
    // ones add nothing.
    if (it->start < t - reach * it->period) break;
    if (it->magnitude == 0.0) continue;
    const double centre = it->start + (0.5 + kLatencySymbols) * it->period;
    v += std::polar(it->magnitude * pulse((t - centre) / it->period), it->phase);
  }
  return v;
}

void SimDucFifo::Modulation(double t, double* offsetHz, double* amplitude) {
  std::lock_guard<std::mutex> hold(mutex_);
  *amplitude = KeyedLocked(t) ? 1.0 : 0.0;
  if (DqpskLocked()) {
    *offsetHz = 0.0;
    // No clock has ever started, so there is no symbol grid: silent.
    if (clockRate_ <= 0.0) {
      *amplitude = 0.0;
      return;
    }
    // The phase step to the up-converter's next sample, as a frequency; the
    // envelope relative to the RMS of raised-cosine symbols (1 - roll-off / 4).
    const double step = 1.0 / (clockRate_ * kCicSamplesPerSymbol);
    const std::complex<double> a = DqpskEnvelopeLocked(t);
    const std::complex<double> b = DqpskEnvelopeLocked(t + step);
    // The frequency is the phase step from a to b over one up-converter sample; where either
    // envelope is zero the offset stays 0.
    if (std::abs(a) > 0.0 && std::abs(b) > 0.0) *offsetHz = std::arg(b * std::conj(a)) / (2.0 * M_PI * step);
    *amplitude *= std::abs(a) / std::sqrt(1.0 - kDqpskRolloff / 4.0);
    return;
  }
  double hz = 0.0;
  // Symbols starting after t are still in the pipeline; walk back from there.
  auto it = std::upper_bound(sent_.begin(), sent_.end(), t, [](double x, const Symbol& s) { return x < s.start; });
  const Fsk4Pulse& pulse = Fsk4SymbolPulse();
  const int reach = kLatencySymbols + pulse.Span() + 1;
  while (it != sent_.begin()) {
    --it;
    if (it->start < t - reach * it->period) break;
    if (it->hz == 0.0) continue;
    const double centre = it->start + (0.5 + kLatencySymbols) * it->period;
    hz += it->hz * pulse((t - centre) / it->period);
  }
  *offsetHz = hz;
}

// Null for a window that was never installed or whose block has been destroyed.
std::shared_ptr<SimDucFifo> SimDucFifoOf(SimFpga& fpga) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  for (const auto& [window, model] : Registry())
    if (window == &fpga) return model;
  return nullptr;
}

void InstallSimDucFifo(SimFpga& fpga) {
  auto model = std::make_shared<SimDucFifo>();
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    Registry().emplace_back(&fpga, model);
  }
  fpga.AddBlock(std::make_unique<DucFifoBlock>(fpga, model));
  // The observer holds its own copy of the model pointer, so mirrored writes still reach the model
  // after the registry entry goes.
  fpga.AddWriteObserver([model](uint32_t address, uint32_t value) {
    if (Mirrored(address)) model->Written(address, value);
  });
}

void WriteSimDucFifoState(std::FILE* file, SimDucFifo& fifo) {
  const SimDucFifo::Counts totals = fifo.Totals();
  std::fprintf(file,
               "duc_fifo_running = %d\nduc_fifo_level = %zu\nduc_fifo_symbol_rate = %.1f\nduc_fifo_symbols = %llu\n"
               "duc_fifo_runs_empty = %llu\nduc_fifo_words_lost = %llu\nduc_fifo_interrupts = %llu\n"
               "duc_fifo_levels_hz =",
               fifo.Running() ? 1 : 0, fifo.Level(), fifo.SymbolRate(), static_cast<unsigned long long>(totals.symbols),
               static_cast<unsigned long long>(totals.runsEmpty), static_cast<unsigned long long>(fifo.WordsLost()),
               static_cast<unsigned long long>(totals.interrupts));
  // Distinct frequencies of the sent symbols in the history, sorted; DQPSK symbols all list as 0.
  std::vector<double> levels;
  for (const SimDucFifo::Symbol& s : fifo.Sent())
    if (s.sent && std::find(levels.begin(), levels.end(), s.hz) == levels.end()) levels.push_back(s.hz);
  std::sort(levels.begin(), levels.end());
  for (double hz : levels) std::fprintf(file, " %.0f", hz);
  std::fprintf(file, "\n");
}

std::function<void(double, double*, double*)> SimDucFifoModulation(
    std::shared_ptr<SimDucFifo> fifo, std::function<void(double, double*, double*)> analog) {
  // The analog part and the FIFO symbols combine: frequency offsets add and amplitudes multiply,
  // so either part's keying silences the signal.
  return [fifo = std::move(fifo), analog = std::move(analog)](double t, double* offsetHz, double* amplitude) {
    double offset = 0.0, keyed = 1.0, symbols = 0.0, gate = 1.0;
    if (analog) analog(t, &offset, &keyed);
    fifo->Modulation(t, &symbols, &gate);
    *offsetHz = offset + symbols;
    *amplitude = keyed * gate;
  };
}

}  // namespace platform
