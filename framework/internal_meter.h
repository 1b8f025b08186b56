// INTERNAL_METER: waits for a reading that one of the engine's own
// measurement services publishes on the bus (the RSSI reading 0x202, the
// audio level reading 0x8000020).
//
// It subscribes to one message code for its whole life and keeps a query
// thread (run gate 27) that stores payload word 0 of every message with the
// awaited code as the last reading and leaves at most one post pending on its
// semaphore (drain, then post), so a waiter never sees an old reading twice.
// The normalisation waits with it for detector readings, and the calibration
// steps for their reference readings.
//
// Every wait is bounded: a meter that never publishes ends the wait with no
// reading (NaN, or -1 from the *For forms) after the reference-reading time
// limit, so the caller can give up instead of holding its thread for ever.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "framework/service.h"

constexpr int GATE_INTERNAL_METER = 27;

// Waits on a semaphore for at most `timeoutMs` milliseconds (monotonic clock).
// 0 when it was taken, -1 when the time ran out.
int WaitSemaphoreFor(sem_t* semaphore, int timeoutMs);

// The longest wait for one reference reading (the internal and external
// meters, and the readings the peer measures for a calibration step).
// 10000 ms by default; values below 1 count as 1.
void SetReferenceReadingTimeoutMs(int ms);
int ReferenceReadingTimeoutMs();

class INTERNAL_METER : public ServiceBase {
 public:
  // The subscription in command-code form with its system bits: value =
  // (command << 2) | command bits, mask = (mask << 2) | mask bits.
  INTERNAL_METER(uint32_t command, uint32_t commandBits, uint32_t mask, uint32_t maskBits, uint32_t awaitedCode);
  ~INTERNAL_METER() override;

  // A reading that arrived since the previous wait (one that arrived before
  // the call counts); NaN when none came within the reference-reading limit.
  float WaitReading();
  // Discards a reading that arrived before the call and returns one published
  // after it; NaN when none came within the limit.
  float WaitNewReading();
  // The same two with an explicit limit: 0 and the reading, or -1 when none
  // came within `timeoutMs` milliseconds.
  int WaitReadingFor(int timeoutMs, float* reading);
  int WaitNewReadingFor(int timeoutMs, float* reading);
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
