/*
 * Implements QUEUE as a ring of fixed-size slots indexed by atomic read and write places: a mutex
 * makes each put and take exact, the items_ semaphore wakes readers, and space_ is posted whenever
 * a take leaves more free places than the threshold, for WaitSpace. The destructor sets a closing
 * flag and releases blocked readers before tearing anything down. The file also holds the bounded
 * string copy and append, the clamps and the console opener.
 */
#include "framework/queue.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/log.h"
#include "platform/platform.h"

namespace {
// Each queue takes the next number, counting from 0 across the process.
std::atomic<uint32_t> g_nextQueueUid{0};

// Keeps the reader count of a queue while a thread is inside GetQueue, also
// when the thread is cancelled in its semaphore wait.
struct ReaderScope {
  explicit ReaderScope(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
  ~ReaderScope() { n_.fetch_sub(1); }
  std::atomic<int>& n_;
};
}  // namespace

QUEUE::QUEUE(uint32_t elementSize, uint32_t elementCount, uint32_t spaceThreshold)
    : elementSize_(elementSize),
      ring_(static_cast<uint8_t*>(std::calloc(elementCount ? elementCount : 1, elementSize ? elementSize : 1))),
      elementCount_(elementCount ? elementCount : 1),
      spaceThreshold_(spaceThreshold),
      uid_(g_nextQueueUid.fetch_add(1)) {
  TRACE_PRINT("QUEUE::QUEUE  Uid %d\n", static_cast<int>(uid_));
  if (ring_ == nullptr) ASSERT_ERR("QUEUE");
  // Both semaphores start at 0: items_ is posted by each put, space_ by each take that leaves room
  // above the threshold.
  sem_init(&items_, 0, 0);
  sem_init(&space_, 0, 0);
  pthread_mutex_init(&lock_, nullptr);
}

QUEUE::~QUEUE() {
  closing_.store(true);
  // Release every blocked reader and wait until each has left GetQueue, so
  // none touches the semaphore or the ring after they are destroyed.
  while (readers_.load() > 0) {
    sem_post(&items_);
    sched_yield();
  }
  // One more post after the last reader has left; the lock and unlock below wait for any thread
  // still inside a locked section.
  sem_post(&items_);
  pthread_mutex_lock(&lock_);
  pthread_mutex_unlock(&lock_);
  pthread_mutex_destroy(&lock_);
  sem_destroy(&items_);
  sem_destroy(&space_);
  std::free(ring_);
}

int QUEUE::PutQueue(const void* element) {
  if (closing_.load() || ring_ == nullptr) return -1;
  // Quick full test without the lock; the locked test below makes it exact.
  uint32_t read = readPlace_.load(std::memory_order_acquire);
  // The place just before the read place: when the write place stands there the ring holds n - 1
  // elements and is full. Example n = 4, read 0: beforeRead is 3.
  uint32_t beforeRead = read == 0 ? elementCount_ - 1 : read - 1;
  if (beforeRead == writePlace_.load(std::memory_order_acquire)) return -1;

  int result = 0;
  pthread_mutex_lock(&lock_);
  uint32_t write = writePlace_.load(std::memory_order_relaxed);
  // Advancing onto the read place would make a full ring look empty, so one place always stays
  // unused.
  uint32_t advanced = Next(write);
  if (advanced == readPlace_.load(std::memory_order_relaxed)) {
    result = -1;  // another writer took the last free place
  } else {
    std::memcpy(ring_ + static_cast<size_t>(write) * elementSize_, element, elementSize_);
    writePlace_.store(advanced, std::memory_order_release);
    count_.fetch_add(1, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&lock_);
  sem_post(&items_);
  return result;
}

int QUEUE::GetQueue(void* element) {
  ReaderScope scope(readers_);
  // The places are rechecked after each wake-up, since a post may come from the destructor or from
  // a put whose element another reader already took.
  for (;;) {
    if (closing_.load() || ring_ == nullptr) return -1;
    if (readPlace_.load(std::memory_order_acquire) != writePlace_.load(std::memory_order_acquire))
      break;
    sem_wait(&items_);
  }
  return TakeOne(element);
}

int QUEUE::GetQueueTimed(void* element, uint64_t timeoutMicros) {
  ReaderScope scope(readers_);
  // An absolute monotonic deadline; example 1,500,000 µs adds 1 s and 500,000,000 ns, carrying a
  // second when the nanoseconds reach one.
  struct timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMicros / 1000000u);
  deadline.tv_nsec += static_cast<long>(timeoutMicros % 1000000u) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    if (closing_.load() || ring_ == nullptr) return -1;
    if (readPlace_.load(std::memory_order_acquire) != writePlace_.load(std::memory_order_acquire))
      break;
    if (sem_clockwait(&items_, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT) {
      // An element put just before the deadline is still taken rather than reported as a timeout.
      if (readPlace_.load(std::memory_order_acquire) != writePlace_.load(std::memory_order_acquire)) break;
      return -2;
    }
  }
  return TakeOne(element);
}

int QUEUE::TakeOne(void* element) {
  int result = 0;
  pthread_mutex_lock(&lock_);
  uint32_t read = readPlace_.load(std::memory_order_relaxed);
  if (read == writePlace_.load(std::memory_order_relaxed)) {
    result = -1;  // another reader took the element
  } else {
    std::memcpy(element, ring_ + static_cast<size_t>(read) * elementSize_, elementSize_);
    readPlace_.store(Next(read), std::memory_order_release);
    count_.fetch_sub(1, std::memory_order_relaxed);
  }
  // Example: 10 places, 3 held, threshold 5: 7 free is above 5, so a thread in WaitSpace is
  // released.
  if (spaceThreshold_ != 0 && elementCount_ - count_.load(std::memory_order_relaxed) > spaceThreshold_)
    sem_post(&space_);
  pthread_mutex_unlock(&lock_);
  return result;
}

void QUEUE::Flush() {
  // Every held element is dropped by resetting both places; their items_ posts stay pending, and
  // readers recheck the places after waking.
  if (EmptyState() == 2) return;
  pthread_mutex_lock(&lock_);
  readPlace_.store(0, std::memory_order_release);
  writePlace_.store(0, std::memory_order_release);
  count_.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&lock_);
}

void QUEUE::SetThreshold(uint32_t n) {
  // Free places never exceed the place count, so a threshold at or above it could never be passed
  // and is ignored.
  if (n < elementCount_) spaceThreshold_ = n;
}

void QUEUE::WaitSpace() {
  // An empty queue has room, so it returns at once.
  if (EmptyState() == 2) return;
  sem_wait(&space_);
}

int QUEUE::EmptyState() {
  return readPlace_.load(std::memory_order_acquire) == writePlace_.load(std::memory_order_acquire) ? 2 : 1;
}

int QUEUE::FullState() {
  // Full when advancing the write place would reach the read place, the same n - 1 limit PutQueue
  // keeps.
  return Next(writePlace_.load(std::memory_order_acquire)) == readPlace_.load(std::memory_order_acquire) ? 3 : 4;
}

int pstrncpy(char* destination, const char* source, int size) {
  if (destination == nullptr) return -1;
  // A null source copies as the empty text.
  if (source == nullptr) source = "";
  if (size <= 0) return -2;
  size_t length = std::strlen(source);
  // Example: size 8 and a 10-character source write 7 characters and the terminator, and -2
  // reports the cut.
  if (length > static_cast<size_t>(size - 1)) {
    std::memcpy(destination, source, static_cast<size_t>(size - 1));
    destination[size - 1] = '\0';
    ERR_PRINT("pstrncpy truncated, [%s] Dst Max %d, Src Len %d <<<<<<<<<<<<<<<<\n", source, size,
              static_cast<int>(length));
    return -2;
  }
  std::memcpy(destination, source, length + 1);
  return 0;
}

int pstrcat(char* destination, const char* source, int size) {
  if (destination == nullptr) return -1;
  if (source == nullptr) source = "";
  size_t sourceLength = std::strlen(source);
  // Example: size 10 and destination "abc": a 4-character source gives total 8 and is appended; a
  // 5-character source gives 9, not below 9, and is refused with the destination unchanged.
  size_t total = std::strlen(destination) + sourceLength + 1;
  // One place more than the terminator strictly needs is kept free.
  if (size <= 0 || total >= static_cast<size_t>(size - 1)) {
    ERR_PRINT("pstrcat err, [%s] Dst Max %d, Src Len %d, Total %d <<<<<<<<<<<<<<<<\n", source, size,
              static_cast<int>(sourceLength), static_cast<int>(total));
    return -2;
  }
  std::strcat(destination, source);
  return 0;
}

float clamp(float low, float high, float value) {
  // With low 5 and high 1, the value 3 returns 1, because the upper bound is tested first.
  if (value > high) return high;
  if (value < low) return low;
  return value;
}
int clamp(int low, int high, int value) {
  if (value > high) return high;
  if (value < low) return low;
  return value;
}
double clamp(double low, double high, double value) {
  if (value > high) return high;
  if (value < low) return low;
  return value;
}

namespace {
FILE* g_console = nullptr;
}

// The stream is kept in g_console and also returned; each call replaces the kept stream.
FILE* OpenConsole() {
  g_console = platform::OpenConsoleStream();
  return g_console;
}
