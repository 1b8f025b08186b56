// INTERNAL_METER: waits for a reading that one of the engine's own
// measurement services publishes on the bus.
//
// It subscribes to one message code and keeps a query thread (run gate 27)
// that stores payload word 0 of every message with the awaited code as the
// last reading and leaves at most one post pending on its semaphore, so a
// waiter always gets the newest reading. The normalisation builds one for the
// RSSI reading (0x202). The calibration steps use the same object; this is
// the part of it that the normalisation needs.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "framework/service.h"

constexpr int GATE_INTERNAL_METER = 27;

// Waits on a semaphore for at most `timeoutMs` milliseconds (monotonic clock).
// 0 when it was taken, -1 when the time ran out.
int WaitSemaphoreFor(sem_t* semaphore, int timeoutMs);

class INTERNAL_METER : public ServiceBase {
 public:
  // The subscription in command-code form with its system bits: value =
  // (command << 2) | command bits, mask = (mask << 2) | mask bits.
  INTERNAL_METER(uint32_t command, uint32_t commandBits, uint32_t mask, uint32_t maskBits, uint32_t awaitedCode);
  ~INTERNAL_METER() override;

  // Blocks until a reading arrived since the previous wait (one that arrived
  // before the call counts) and returns it.
  float WaitReading();
  // The same with a limit: 0 and the reading, or -1 when none came within
  // `timeoutMs` milliseconds.
  int WaitReadingFor(int timeoutMs, float* reading);
  // The last reading stored (0.0 before the first).
  float LastReading() const;
  uint32_t AwaitedCode() const { return awaited_; }

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  uint32_t awaited_;
  std::atomic<uint32_t> last_{0};
  sem_t ready_;
};
