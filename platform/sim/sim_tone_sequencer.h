// The simulated FPGA tone sequencer.
//
// The sequencer plays a list of steps on one audio function generator. A
// step is loaded with the load command (0xF1F0 to the command register): it
// takes the duration and gap registers (ms) and the settings of the generator
// whose registers were written last before the load, as they are at that
// moment. Setting control bit 0 claims the sequencer and starts a new list;
// control bit 1 starts playing the list in load order in simulated time;
// control bit 16 reads 1 until the last gap has ended, or until bits 0 and 1
// are cleared (stop). While the sequencer is claimed it keys its generator:
// the playing step's settings sound during the step's duration, and the
// generator is silent in the gaps, before the start and after the end.
//
// Simulated time is what SetTimeNs was last told (the virtual bench tells it
// at every step of its time); without a bench it stands still until a test
// moves it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

namespace sim_reg {
constexpr uint32_t kToneSequencerDuration = 0x292030A0u;
constexpr uint32_t kToneSequencerGap = 0x292030A4u;
constexpr uint32_t kToneSequencerControl = 0x292030B0u;
constexpr uint32_t kToneSequencerBusy = 1u << 16;
}  // namespace sim_reg

struct SimToneStep {
  uint32_t durationMs = 0;
  uint32_t gapMs = 0;
  int generator = -1;  // 0..3, -1 when no generator was written before the load
  uint32_t freqWord = 0;
  uint32_t gainWord = 0;
  double FreqHz() const { return freqWord / sim_block::kFgenWordPerHz; }
  double Gain() const { return (gainWord & 0xFFFFu) / sim_block::kGainUnity; }
};

// What the sequencer does with its generator over time.
struct SimToneSchedule {
  bool claimed = false;
  bool playing = false;
  int64_t startNs = 0;
  std::vector<SimToneStep> steps;
  // The generator the sequencer keys (-1 none while it is not claimed).
  int Generator() const;
  // When the generator `k` is keyed by the sequencer, replaces its settings by
  // those sounding at time `ns` (gain word 0 when silent) and gives true.
  bool Key(int k, int64_t ns, SimFgenState* fgen) const;
};

class SimToneSequencer final : public SimFpgaBlock {
 public:
  SimToneSequencer() = default;
  ~SimToneSequencer() override;

  bool Covers(uint32_t busAddress) const override;
  void AfterWrite(uint32_t busAddress, uint32_t value) override;
  uint32_t OnRead(uint32_t busAddress, uint32_t stored) override;

  void SetTimeNs(int64_t ns);
  int64_t TimeNs();
  // The steps loaded since the last claim.
  std::vector<SimToneStep> Steps();
  bool Busy();
  SimToneSchedule Schedule();
  // Starts of a claimed sequencer so far.
  uint64_t Starts();

 private:
  bool BusyLocked() const;

  std::mutex mutex_;
  int64_t nowNs_ = 0;
  uint32_t control_ = 0;
  uint32_t duration_ = 0;
  uint32_t gap_ = 0;
  uint32_t freqWords_[sim_block::kFgens] = {};
  uint32_t gainWords_[sim_block::kFgens] = {};
  int lastGenerator_ = -1;
  int loadBusyReads_ = 0;
  uint64_t starts_ = 0;
  SimToneSchedule schedule_;
};

// The sequencer model of a simulated window (null when it has none).
SimToneSequencer* SimToneSequencerOf(SimFpga& fpga);
// Adds the model to a window (once, at its opening).
void InstallSimToneSequencer(SimFpga& fpga);
// The state-file lines of the recorded steps: "tone_busy = B", "tone_steps = N"
// and per step "tone_step_I = HZ GAIN_WORD DURATION_MS GAP_MS GENERATOR".
void WriteSimToneSteps(std::FILE* file, SimToneSequencer& sequencer);

}  // namespace platform
