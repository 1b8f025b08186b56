/*
 * Shares one FPGA tone sequencer among many guards. A process-wide atomic count moves from 0 to 1
 * only for the guard whose Acquire wins, and that guard's own owner_ flag gates every register
 * access. The owner loads steps one at a time, starts and stops the sequencer, and finally
 * releases it, which clears the run and claim bits before the count drops back to 0.
 */
#include "hardware/tone_sequencer.h"

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sleeper.h"

namespace {
std::atomic<int> g_ownerCount{0};
}

int TONE_SEQUENCER::OwnerCount() { return g_ownerCount.load(); }

int TONE_SEQUENCER::Acquire() {
  int expected = 0;
  // Only one caller can move the count from 0 to 1; a losing caller returns 1 without writing
  // anything.
  if (!g_ownerCount.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return 1;
  owner_.store(true, std::memory_order_release);
  FpgaWrite(kControlAddr, FpgaRead(kControlAddr) | 0x1u);
  return 0;
}

int TONE_SEQUENCER::LoadStep(uint32_t duration, uint32_t gap) {
  if (!IsOwner()) return -1;
  FpgaWrite(kDurationAddr, duration);
  FpgaWrite(kGapAddr, gap);
  FpgaWrite(kCommandAddr, kLoadCommand);
  for (int poll = 0; poll < kLoadPollLimit; ++poll) {
    if ((FpgaRead(kCommandAddr) & 1u) == 0) return 0;
    platform::SleepMicros(kLoadPollMicros);
  }
  ERR_PRINT("TONE_SEQUENCER::LoadStep load not done after %d polls\n", kLoadPollLimit);
  return -2;
}

void TONE_SEQUENCER::Start() {
  if (!IsOwner()) return;
  FpgaWrite(kControlAddr, FpgaRead(kControlAddr) | 0x2u);
}

int TONE_SEQUENCER::IsBusy() {
  if (!IsOwner()) return 0;
  return static_cast<int>((FpgaRead(kControlAddr) >> 16) & 1u);
}

void TONE_SEQUENCER::Stop() {
  if (!IsOwner()) return;
  FpgaWrite(kControlAddr, FpgaRead(kControlAddr) & ~0x3u);
}

void TONE_SEQUENCER::Release() {
  if (!IsOwner()) return;
  FpgaWrite(kControlAddr, FpgaRead(kControlAddr) & ~0x3u);
  owner_.store(false, std::memory_order_release);
  g_ownerCount.fetch_sub(1, std::memory_order_acq_rel);
}
