/*
 * Implements the bounded waits of INTERNAL_METER: the query thread's HandleCommand stores each
 * usable reading's bits in an atomic and leaves one semaphore post, and the wait methods take that
 * post within a deadline and then read the stored bits. WaitSemaphoreFor measures the deadline on
 * the monotonic clock, so changes of the wall clock neither lengthen nor shorten a wait.
 */
#include "framework/internal_meter.h"

#include <errno.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/log.h"
#include "framework/thread.h"

namespace {

// Shared by every meter and read at each wait, so a change applies from the next wait on.
std::atomic<int> g_referenceTimeoutMs{10000};

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

// Zero and negative limits become 1 ms so the limit stays positive.
void SetReferenceReadingTimeoutMs(int ms) { g_referenceTimeoutMs.store(ms > 0 ? ms : 1); }
int ReferenceReadingTimeoutMs() { return g_referenceTimeoutMs.load(); }

int WaitSemaphoreFor(sem_t* semaphore, int timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: 2500 ms adds 2 s and 500,000,000 ns; if tv_nsec was 600,000,000, the sum
  // 1,100,000,000 carries one second and leaves 100,000,000.
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int result;
  // A signal that interrupts the wait retries against the same absolute deadline, so the total
  // wait does not grow.
  do result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -1;
}

INTERNAL_METER::INTERNAL_METER(uint32_t command, uint32_t commandBits, uint32_t mask, uint32_t maskBits,
                               uint32_t awaitedCode)
    : ServiceBase(ServiceConfig{"INTERNAL_METER", "INTERNAL_METER_CALLBACK", GATE_INTERNAL_METER}),
      awaited_(awaitedCode) {
  sem_init(&ready_, 0, 0);
  // Example: command 0x80 with bits 1 gives the value 0x201; the mask is shifted the same way so
  // it covers the same places.
  Start({ServiceRegistration{(command << 2) | (commandBits & 3u), (mask << 2) | (maskBits & 3u)}});
}

INTERNAL_METER::~INTERNAL_METER() {
  Stop();
  sem_destroy(&ready_);
}

bool INTERNAL_METER::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  // Messages of other codes that pass the subscription mask are ignored.
  if (code != awaited_) return true;
  // A message of only the header words has no payload word 0 to read.
  if (length <= kMsgHeaderWords) {
    ERR_PRINT("INTERNAL_METER::QryTask reading %X without a value; ignored\n", code);
    return true;
  }
  const uint32_t word = DISPATCHER_CALLBACK::GetMessageWord(slot, 0);
  // NaN is what the waits report on a timeout, so such a reading is dropped and the last one
  // stays.
  if (std::isnan(FloatOf(word))) {
    ERR_PRINT("INTERNAL_METER::QryTask reading %X is not a number; dropped\n", code);
    return true;
  }
  // Stored before the post, so a waiter woken by the post reads this word or a newer one.
  last_.store(word);
  // Only the newest reading counts: at most one post stays pending.
  DrainRunGate(&ready_);
  sem_post(&ready_);
  return true;
}

float INTERNAL_METER::WaitReading() {
  float reading = std::numeric_limits<float>::quiet_NaN();
  if (WaitReadingFor(ReferenceReadingTimeoutMs(), &reading) != 0)
    ERR_PRINT("INTERNAL_METER::WaitReading no reading %X within %d ms\n", awaited_, ReferenceReadingTimeoutMs());
  return reading;
}

float INTERNAL_METER::WaitNewReading() {
  float reading = std::numeric_limits<float>::quiet_NaN();
  if (WaitNewReadingFor(ReferenceReadingTimeoutMs(), &reading) != 0)
    ERR_PRINT("INTERNAL_METER::WaitNewReading no reading %X within %d ms\n", awaited_, ReferenceReadingTimeoutMs());
  return reading;
}

int INTERNAL_METER::WaitReadingFor(int timeoutMs, float* reading) {
  if (WaitSemaphoreFor(&ready_, timeoutMs) != 0) return -1;
  // The reading is the latest stored when it is read, which may be newer than the one whose post
  // ended the wait.
  if (reading != nullptr) *reading = LastReading();
  return 0;
}

int INTERNAL_METER::WaitNewReadingFor(int timeoutMs, float* reading) {
  // A pending post is discarded so only a reading posted after this point ends the wait.
  DrainRunGate(&ready_);
  return WaitReadingFor(timeoutMs, reading);
}

// The stored bits are read back as the float they were sent as.
float INTERNAL_METER::LastReading() const { return FloatOf(last_.load()); }
