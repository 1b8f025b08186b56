// AUDIO_CAL: the external audio input calibration (step 2 of the sequencer).
//
// For each level range the operator applies the range's reference signal
// and confirms it (Continue); the step turns the digitizer's audio level
// reading into the range's correction factor. When every factor lies within
// 0.75..1.5 they go to the digitizer (0x8000046) and into the stored table
// audio_in_data; otherwise, or when stopped, the digitizer reloads its stored
// factors. A Stop also ends a wait for the operator, and a reading that does
// not come in time gives no factor and fails the range.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "calibration/cal_base.h"
#include "framework/internal_meter.h"

namespace audiocal {

constexpr int kRanges = 5;
// The value announced for a range (0x800001E) and the numerator of its factor.
float RangeValue(int range);
float FactorOf(int range, float reading);
// 0.75 <= factor <= 1.5 (a factor that is not a number fails).
bool FactorAccepted(float factor);
// Five ranges from I/O board revision 2 on, else three.
int RangeCount(uint32_t ioBoardRevision);

}  // namespace audiocal

class AUDIO_CAL : public CAL_BASE {
 public:
  enum State { kIdle = 0, kRunning = 1, kWaiting = 2 };

  explicit AUDIO_CAL(CAL_BASE* next);
  ~AUDIO_CAL() override;

  int Start(int arg, int flag) override;
  int Stop(int arg) override;
  int Save(int /*arg*/) override { return 0; }  // the step saves by itself
  void Continue() override;
  int GetState() override { return state_.load(); }

  void Calibrate();

  // Tests: where the I/O board revision comes from (default GetMfioRev).
  void SetRevisionSource(std::function<uint32_t()> source) { revision_ = std::move(source); }

 private:
  INTERNAL_METER level_;
  std::atomic<int> stop_{0};
  sem_t continue_;
  std::atomic<int> state_{kIdle};
  std::function<uint32_t()> revision_;
};
