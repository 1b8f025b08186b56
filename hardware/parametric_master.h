// PARAMETRIC_MASTER: the FIFO capture service.
//
// Twelve capture slots (PARAMETRIC_THREAD) move sample blocks from the FPGA's
// four read FIFOs into the sample pools (SPOOL_DATA) of the services that
// process them. A service binds the FIFO read node at the end of its route to
// a slot with Grabe, attaches its pools to the slot's consumer chain, and
// starts the FIFO's interrupt with Enable. One interrupt task (priority 80,
// run gate 34) blocks on the SPI device's FIFO event; at each event it reads
// one block from every running slot whose status bit is set and offers it to
// each attached pool in chunks of that pool's buffer size.
//
// Calling order: Grabe(node) -> SetupAddQueue(handle, pool) -> Enable(handle,
// words) -> ... -> SetupDelQueue -> Disable(handle) -> ... -> Release(handle).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/zeroed_block.h"
#include "platform/spi_port.h"

class SPOOL_DATA;
class TDM_FIFO_READ_DEF;

class PARAMETRIC_THREAD {
 public:
  static constexpr uint32_t kSampleWords = 2048;
  static constexpr int kDebugRings = 12;
  static constexpr uint32_t kInitialBlockWords = 1024;
  static constexpr uint32_t kInitialIrqThreshold = 2;
  static constexpr uint32_t kMaxIrqThreshold = 3;
  static constexpr int kWaitIdlePolls = 100;
  static constexpr uint32_t kWaitIdleMicros = 10000;

  enum State : int32_t { STOP_REQUESTED = 0, IDLE = 1, RUNNING = 2 };

  PARAMETRIC_THREAD();
  ~PARAMETRIC_THREAD();
  PARAMETRIC_THREAD(const PARAMETRIC_THREAD&) = delete;
  PARAMETRIC_THREAD& operator=(const PARAMETRIC_THREAD&) = delete;

  // With a bound FIFO: stores the block size and starts (SetState(2)); -4 without.
  int Start(uint32_t words);
  int Stop();
  // A requested stop becomes idle.
  void AckStop();
  // Returns when the slot is idle; after about 1 s forces it idle.
  void WaitIdle();
  // The state table: 0 on a change, -1/-2/-3 for a repeated state.
  int SetState(int32_t state);
  // One block: read, debug copy, push into the pools, drain on overflow.
  void Capture(uint32_t overflow);
  void AddConsumer(SPOOL_DATA* pool);
  void DelConsumer(SPOOL_DATA* pool);
  void SetIRQThreshold(uint32_t threshold);
  void DebugCapture();
  void DebugDump();

  TDM_FIFO_READ_DEF* Fifo() const { return fifo_.load(); }
  void Bind(TDM_FIFO_READ_DEF* fifo) { fifo_.store(fifo); }
  int32_t GetState() const { return state_.load(); }
  uint32_t BlockWords() const { return blockWords_.load(); }
  uint32_t IrqMask() const { return irqMask_.load(); }
  uint32_t OverflowMask() const { return overflowMask_.load(); }
  void SetMasks(uint32_t irq, uint32_t overflow) {
    irqMask_.store(irq);
    overflowMask_.store(overflow);
  }
  uint32_t IrqThreshold() const { return irqThreshold_.load(); }
  uint32_t DebugCopyWords();
  // A copy of debug ring `ring` (kSampleWords words); false for a bad index.
  bool DebugRing(int ring, uint32_t* out);
  SPOOL_DATA* ChainHead();

 private:
  void DebugCopy(uint32_t words, int32_t* tag);
  void ClearConsumers();
  void HwStart();
  void HwStop();

  std::atomic<TDM_FIFO_READ_DEF*> fifo_{nullptr};
  std::atomic<int32_t> state_{IDLE};
  int32_t debugPosition_ = 0;  // under mutex_
  std::atomic<uint32_t> debugRequest_{0};
  int32_t* samples_ = nullptr;
  std::atomic<uint32_t> blockWords_{kInitialBlockWords};
  SPOOL_DATA* head_ = nullptr;  // under mutex_
  pthread_mutex_t mutex_;
  std::mutex stateMutex_;  // serialises the state changes and their register writes
  std::atomic<uint32_t> irqMask_{0};
  std::atomic<uint32_t> overflowMask_{0};
  std::atomic<uint32_t> irqThreshold_{kInitialIrqThreshold};
  uint32_t debugCopyWords_ = kSampleWords;  // under mutex_
  uint32_t* rings_[kDebugRings] = {};
  // The memory of samples_ and rings_, untouched until a capture uses it.
  ZeroedBlock samplesBlock_;
  ZeroedBlock ringBlocks_[kDebugRings];
};

class PARAMETRIC_MASTER {
 public:
  static constexpr int kSlots = 12;
  static constexpr uint32_t kFifoIrqRegister = 0x29200004u;
  static constexpr uint32_t kIrqBit = 2u;
  static constexpr uint32_t kOverflowBit = 32u;
  static constexpr uint32_t kNoDevicePollMicros = 10000;
  static constexpr uint32_t kEventRetryMicros = 10000;

  // Creates the slots, then opens the SPI device and starts the interrupt task.
  PARAMETRIC_MASTER();
  // Ends the interrupt task first, then stops and deletes the slots.
  ~PARAMETRIC_MASTER();
  PARAMETRIC_MASTER(const PARAMETRIC_MASTER&) = delete;
  PARAMETRIC_MASTER& operator=(const PARAMETRIC_MASTER&) = delete;

  // The handle also gets its source id (CaptureSourceId), which Release withdraws.
  PARAMETRIC_THREAD* Grabe(TDM_FIFO_READ_DEF* fifo);
  void SetupAddQueue(PARAMETRIC_THREAD* handle, SPOOL_DATA* pool);
  void SetupDelQueue(PARAMETRIC_THREAD* handle, SPOOL_DATA* pool);
  // 0; -30 null handle; -20 unknown handle; -10 no FIFO bound; -40 more words
  // than the sample buffer holds (2048); or Start's -4.
  int Enable(PARAMETRIC_THREAD* handle, uint32_t words);
  // Requests the stop and makes the slot idle once no pass of the interrupt
  // task that found it running is still going (a stopped slot's FIFO raises
  // no interrupt of its own to acknowledge the stop); clears its masks.
  void Disable(PARAMETRIC_THREAD* handle);
  int Release(PARAMETRIC_THREAD* handle);
  int GetSlot(PARAMETRIC_THREAD* a, uint32_t x, PARAMETRIC_THREAD* b, uint32_t y);
  void DebugMarker(uint32_t a, uint32_t b);
  void DebugCapture(uint32_t index);
  void DebugFifoDataWrite(uint32_t index);

  PARAMETRIC_THREAD* Slot(int index) const { return index >= 0 && index < kSlots ? slots_[index] : nullptr; }
  bool HasDevice() const { return static_cast<bool>(port_); }
  // Interrupts the task has handled to the end (blocks pushed, acknowledged).
  uint64_t InterruptCount() const { return interrupts_.load(); }

  static void* IrqTaskEntry(void* self);
  void IrqTask();

 private:
  int IndexOf(const PARAMETRIC_THREAD* handle) const;
  void Pause(uint32_t micros);
  void HandleInterrupt();

  pthread_t irqTask_{};
  bool irqStarted_ = false;
  PARAMETRIC_THREAD* slots_[kSlots] = {};
  std::unique_ptr<platform::SpiPort> port_;
  std::atomic<bool> stopping_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseCv_;
  std::mutex bindMutex_;
  // Held by the interrupt task for each pass over the slots.
  std::mutex passMutex_;
  std::atomic<uint64_t> interrupts_{0};
};

extern PARAMETRIC_MASTER* g_ParametricMaster;
