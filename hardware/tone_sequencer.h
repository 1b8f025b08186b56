// TONE_SEQUENCER: the one-owner guard of the FPGA's tone sequencer.
//
// Each signaling encoder that can play tone sequences embeds a guard. Only one
// guard in the process owns the sequencer at a time; it performs the register
// protocol for its encoder. Every operation of a guard that does not own the
// sequencer does nothing.
#pragma once

#include <atomic>
#include <cstdint>

class TONE_SEQUENCER {
 public:
  static constexpr uint32_t kDurationAddr = 0x292030A0u;
  static constexpr uint32_t kGapAddr = 0x292030A4u;
  static constexpr uint32_t kControlAddr = 0x292030B0u;  // bit 0 claimed, bit 1 run, bit 16 busy
  static constexpr uint32_t kCommandAddr = 0x292030B4u;  // load command; bit 0 reads 1 while loading
  static constexpr uint32_t kLoadCommand = 0xF1F0u;
  static constexpr uint64_t kLoadPollMicros = 20;
  // Polls of the load-done bit before LoadStep gives up (about 100 ms).
  static constexpr int kLoadPollLimit = 5000;

  TONE_SEQUENCER() = default;
  // Does nothing: an owner releases before its encoder goes away.
  ~TONE_SEQUENCER() = default;
  TONE_SEQUENCER(const TONE_SEQUENCER&) = delete;
  TONE_SEQUENCER& operator=(const TONE_SEQUENCER&) = delete;

  // 0 when this guard now owns the sequencer (control bit 0 set); 1 when another guard owns it.
  int Acquire();
  // Owner only: loads one step (duration, gap) and waits until the load is
  // done. 0 when loaded; -1 for a guard that is not owner (nothing written);
  // -2 when the load-done bit stayed set for kLoadPollLimit polls.
  int LoadStep(uint32_t duration, uint32_t gap);
  // Owner only: starts the loaded sequence.
  void Start();
  // 0 for a non-owner; otherwise bit 16 of the control register.
  int IsBusy();
  // Owner only: halts the sequencer but keeps the ownership.
  void Stop();
  // Owner only: halts the sequencer and gives up the ownership.
  void Release();

  bool IsOwner() const { return owner_.load(std::memory_order_acquire); }
  // Guards that own the sequencer (0 or 1).
  static int OwnerCount();

 private:
  std::atomic<bool> owner_{false};
};
