/*
 * Models a simulated bus block that records tone steps from register writes and, once started,
 * gives the settings that sound at a simulated time. AfterWrite latches the duration, the gap and
 * each generator's words. A load command copies them into a step while the block is claimed and
 * not playing. Control bit edges claim the block (clearing the list) and start play, stamped with
 * the time last given to SetTimeNs. OnRead reports the load flag and the busy bit. A process-wide
 * registry pairs each window with its model, which the window then owns; the destructor removes
 * the model's entry.
 */
#include "platform/sim/sim_tone_sequencer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/sim/sim_fpga_blocks.h"

namespace platform {

namespace {

// Durations are widened to int64_t before multiplying by this, so a full 32-bit millisecond value
// cannot overflow.
constexpr int64_t kNsPerMs = 1000000;

// The windows' models. Never destroyed: a window held by a static object
// may go away after every other static at exit.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::pair<SimFpga*, SimToneSequencer*>>& Registry() {
  static auto* registry = new std::vector<std::pair<SimFpga*, SimToneSequencer*>>;
  return *registry;
}

// The generator a register belongs to, and whether it is its gain register.
int GeneratorOf(uint32_t busAddress, bool* gain) {
  // Returns -1 and leaves *gain untouched when no generator's frequency or gain register matches.
  for (int k = 0; k < sim_block::kFgens; ++k) {
    if (busAddress == sim_block::FgenFreq(k)) {
      *gain = false;
      return k;
    }
    if (busAddress == sim_block::FgenGain(k)) {
      *gain = true;
      return k;
    }
  }
  return -1;
}

}  // namespace

// Steps loaded before any generator register was written carry -1 and are skipped, so a claimed
// list with only such steps keys nothing.
int SimToneSchedule::Generator() const {
  if (!claimed) return -1;
  for (const SimToneStep& step : steps)
    if (step.generator >= 0) return step.generator;
  return -1;
}

// Gain is zeroed first, so every time outside a sounding step of k leaves the generator silent,
// with its frequency as given. Example: steps of 2 ms plus 1 ms gap and then 3 ms, with startNs 0.
// At 2.5e6 ns the time is in the first gap, so the generator is silent; at 4e6 ns it is inside the
// second step (ending 6e6), so that step sounds.
bool SimToneSchedule::Key(int k, int64_t ns, SimFgenState* fgen) const {
  if (k < 0 || k != Generator()) return false;
  fgen->gainWord = 0;
  fgen->gain = 0.0;
  if (!playing || ns < startNs) return true;
  int64_t at = startNs;
  for (const SimToneStep& step : steps) {
    const int64_t toneEnd = at + static_cast<int64_t>(step.durationMs) * kNsPerMs;
    if (ns < toneEnd) {
      // A step loaded for another generator, or for none, keeps k silent for its whole duration.
      if (step.generator == k) {
        fgen->freqWord = step.freqWord;
        fgen->freqHz = step.FreqHz();
        fgen->gainWord = step.gainWord & 0xFFFFu;
        fgen->gain = step.Gain();
      }
      return true;
    }
    at = toneEnd + static_cast<int64_t>(step.gapMs) * kNsPerMs;
    if (ns < at) return true;  // the gap
  }
  // Past the last step's gap the keyed generator stays silent.
  return true;
}

SimToneSequencer::~SimToneSequencer() {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  std::erase_if(Registry(), [this](const auto& entry) { return entry.second == this; });
}

bool SimToneSequencer::Covers(uint32_t busAddress) const {
  if (busAddress == sim_reg::kToneSequencerCommand || busAddress == sim_reg::kToneSequencerControl ||
      busAddress == sim_reg::kToneSequencerDuration || busAddress == sim_reg::kToneSequencerGap)
    return true;
  bool gain = false;
  return GeneratorOf(busAddress, &gain) >= 0;
}

// Every write is handled under mutex_, the same lock the readers take.
void SimToneSequencer::AfterWrite(uint32_t busAddress, uint32_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  switch (busAddress) {
    case sim_reg::kToneSequencerDuration:
      duration_ = value;
      return;
    case sim_reg::kToneSequencerGap:
      gap_ = value;
      return;
    case sim_reg::kToneSequencerCommand:
      // Only this command value loads; other values leave the state as it was.
      if (value != sim_reg::kToneSequencerLoad) return;
      // The load flag is armed even when no step is recorded.
      loadBusyReads_ = kSimToneLoadBusyReads;
      if (schedule_.claimed && !schedule_.playing) {
        SimToneStep step;
        step.durationMs = duration_;
        step.gapMs = gap_;
        // The settings are copied now, so later generator writes do not change steps already
        // loaded.
        step.generator = lastGenerator_;
        if (lastGenerator_ >= 0) {
          step.freqWord = freqWords_[lastGenerator_];
          step.gainWord = gainWords_[lastGenerator_];
        }
        schedule_.steps.push_back(step);
      }
      return;
    case sim_reg::kToneSequencerControl: {
      const uint32_t before = control_;
      control_ = value;
      // Only a rising edge of bit 0 clears the list; rewriting control with bit 0 still set keeps
      // it.
      if ((value & 1u) && !(before & 1u)) {  // a new claim starts a new list
        schedule_.claimed = true;
        schedule_.playing = false;
        schedule_.steps.clear();
        lastGenerator_ = -1;
      }
      // Play starts only on a rising edge of bit 1 while claimed, timed from nowNs_ at this write.
      if ((value & 2u) && !(before & 2u) && schedule_.claimed) {
        schedule_.playing = true;
        schedule_.startNs = nowNs_;
        ++starts_;
      }
      // Clearing a bit stops or releases the block but keeps the steps until the next claim.
      if (!(value & 2u)) schedule_.playing = false;
      if (!(value & 1u)) schedule_.claimed = false;
      return;
    }
    default:
      break;
  }
  bool gain = false;
  const int k = GeneratorOf(busAddress, &gain);
  if (k < 0) return;
  (gain ? gainWords_ : freqWords_)[k] = value & (gain ? 0xFFFFu : 0x7FFFFu);
  lastGenerator_ = k;
}

uint32_t SimToneSequencer::OnRead(uint32_t busAddress, uint32_t stored) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Bit 0 reads 1 for the next kSimToneLoadBusyReads reads after a load, then 0.
  if (busAddress == sim_reg::kToneSequencerCommand) {
    if (loadBusyReads_ > 0) {
      --loadBusyReads_;
      return stored | 1u;
    }
    return stored & ~1u;
  }
  if (busAddress == sim_reg::kToneSequencerControl)
    return (stored & ~sim_reg::kToneSequencerBusy) | (BusyLocked() ? sim_reg::kToneSequencerBusy : 0u);
  return stored;
}

// The caller must hold mutex_. The steps' durations and gaps are summed, final gap included: steps
// of 2+1 ms and 3+0 ms give 6e6 ns, so busy holds until startNs + 6e6.
bool SimToneSequencer::BusyLocked() const {
  if (!schedule_.playing) return false;
  int64_t total = 0;
  for (const SimToneStep& step : schedule_.steps)
    total += (static_cast<int64_t>(step.durationMs) + step.gapMs) * kNsPerMs;
  return nowNs_ < schedule_.startNs + total;
}

// Time moves only when told, and may be set backwards.
void SimToneSequencer::SetTimeNs(int64_t ns) {
  std::lock_guard<std::mutex> hold(mutex_);
  nowNs_ = ns;
}

int64_t SimToneSequencer::TimeNs() {
  std::lock_guard<std::mutex> hold(mutex_);
  return nowNs_;
}

std::vector<SimToneStep> SimToneSequencer::Steps() {
  std::lock_guard<std::mutex> hold(mutex_);
  return schedule_.steps;
}

bool SimToneSequencer::Busy() {
  std::lock_guard<std::mutex> hold(mutex_);
  return BusyLocked();
}

uint64_t SimToneSequencer::Starts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return starts_;
}

SimToneSchedule SimToneSequencer::Schedule() {
  std::lock_guard<std::mutex> hold(mutex_);
  return schedule_;
}

// Returns the first model paired with this window, or null.
SimToneSequencer* SimToneSequencerOf(SimFpga& fpga) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  for (const auto& [window, model] : Registry())
    if (window == &fpga) return model;
  return nullptr;
}

// The raw pointer is registered before ownership passes to the window; the model's destructor
// takes it out again.
void InstallSimToneSequencer(SimFpga& fpga) {
  auto model = std::make_unique<SimToneSequencer>();
  SimToneSequencer* raw = model.get();
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    Registry().emplace_back(&fpga, raw);
  }
  fpga.AddBlock(std::move(model));
}

// Steps and Busy each lock separately, so the busy flag and the list are two snapshots. Steps are
// numbered from 1.
void WriteSimToneSteps(std::FILE* file, SimToneSequencer& sequencer) {
  const std::vector<SimToneStep> steps = sequencer.Steps();
  std::fprintf(file, "tone_busy = %d\ntone_steps = %zu\n", sequencer.Busy() ? 1 : 0, steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const SimToneStep& s = steps[i];
    std::fprintf(file, "tone_step_%zu = %.2f %u %u %u %d\n", i + 1, s.FreqHz(), unsigned(s.gainWord),
                 unsigned(s.durationMs), unsigned(s.gapMs), s.generator);
  }
}

}  // namespace platform
