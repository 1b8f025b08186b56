// The three threads of the receive front end. Each passes its run gate at the
// top of every turn and reads the current demodulator once per pass. The
// processing and the burst assembly come with the receive processing; until
// then a pass only serves what the thread owns (the FIFO reader: a requested
// burst reset) and waits for the next turn.
#include <time.h>

#include "digital/demod/core/digital_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "framework/thread.h"

namespace {

constexpr long kParkedPassNanos = 10 * 1000 * 1000;

// One pass of a thread that has nothing to process: the demodulator it would
// hand blocks to is the one read at the top of the pass.
void ParkedPass(C4FSK_INTERFACE* self, int which, const DIGITAL_DEMOD* demod) {
  if (demod != nullptr) (void)demod->demod_freq_burst_counter.load(std::memory_order_relaxed);
  self->CountPass(which);
  timespec pause{0, kParkedPassNanos};
  nanosleep(&pause, nullptr);  // a cancellation point: the destructor's stop ends the thread here
}

}  // namespace

void* PostProcessTDM_Freq(void* arg) {
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  while (WaitWhileStopped(c4fsk::GATE_C4FSK_FREQ)) ParkedPass(self, 0, self->CurrentDemod());
  return nullptr;
}

void* PostProcessTDM(void* arg) {
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  while (WaitWhileStopped(c4fsk::GATE_C4FSK_MAG)) ParkedPass(self, 1, self->CurrentDemod());
  return nullptr;
}

void* FifoReaderTask(void* arg) {
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  while (WaitWhileStopped(c4fsk::GATE_C4FSK_FIFO_READER)) {
    self->ServeBurstReset();
    ParkedPass(self, 2, self->CurrentDemod());
  }
  return nullptr;
}
