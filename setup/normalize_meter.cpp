/*
 * Stores readings and waits for them. HandleCommand keeps word 0 of each awaited message as raw
 * float bits and leaves at most one semaphore post pending. WaitReading or WaitReadingFor take
 * that post and read the stored bits back as a float. WaitSemaphoreFor turns a millisecond limit
 * into a monotonic deadline.
 */
#include "setup/normalize_meter.h"

#include <errno.h>
#include <time.h>

#include <cstring>

#include "framework/log.h"
#include "framework/thread.h"

namespace {

// Reinterprets the word as the float with the same bits, through memcpy rather than a pointer
// cast.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

int WaitSemaphoreFor(sem_t* semaphore, int timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  // For example, 2500 ms adds 2 s and 500000000 ns, and a nanosecond sum of one second or more is
  // carried into the seconds below.
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int result;
  // A signal interruption retries with the same deadline; a timeout or any other error gives -1.
  do result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -1;
}

INTERNAL_METER::INTERNAL_METER(uint32_t command, uint32_t commandBits, uint32_t mask, uint32_t maskBits,
                               uint32_t awaitedCode)
    : ServiceBase(ServiceConfig{"INTERNAL_METER", "INTERNAL_METER_CALLBACK", GATE_INTERNAL_METER}),
      awaited_(awaitedCode) {
  // Initial count 0: nothing is pending until the first awaited message arrives.
  sem_init(&ready_, 0, 0);
  Start({ServiceRegistration{(command << 2) | (commandBits & 3u), (mask << 2) | (maskBits & 3u)}});
}

INTERNAL_METER::~INTERNAL_METER() {
  Stop();
  sem_destroy(&ready_);
}

bool INTERNAL_METER::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  if (code != awaited_) return true;
  if (length <= kMsgHeaderWords) {
    ERR_PRINT("INTERNAL_METER::QryTask reading %X without a value; ignored\n", code);
    return true;
  }
  // Stored before the post, so a waiter woken by that post reads this value.
  last_.store(DISPATCHER_CALLBACK::GetMessageWord(slot, 0));
  // Only the newest reading counts: at most one post stays pending.
  DrainRunGate(&ready_);
  sem_post(&ready_);
  return true;
}

float INTERNAL_METER::WaitReading() {
  while (sem_wait(&ready_) != 0 && errno == EINTR) {
  }
  return LastReading();
}

int INTERNAL_METER::WaitReadingFor(int timeoutMs, float* reading) {
  // On a timeout *reading is left untouched.
  if (WaitSemaphoreFor(&ready_, timeoutMs) != 0) return -1;
  if (reading != nullptr) *reading = LastReading();
  return 0;
}

float INTERNAL_METER::LastReading() const { return FloatOf(last_.load()); }
