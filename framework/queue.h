// QUEUE: the bounded queue of fixed-size elements used by every service.
//
// Any thread may put without blocking (-1 when full); the reader blocks while
// the queue is empty. A ring of n places holds at most n - 1 elements.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

class QUEUE {
 public:
  QUEUE(uint32_t elementSize, uint32_t elementCount, uint32_t spaceThreshold);
  ~QUEUE();
  QUEUE(const QUEUE&) = delete;
  QUEUE& operator=(const QUEUE&) = delete;

  int PutQueue(const void* element);
  int GetQueue(void* element);
  // As GetQueue, but gives up after `timeoutMicros` (-2, nothing taken).
  int GetQueueTimed(void* element, uint64_t timeoutMicros);
  void Flush();
  void SetThreshold(uint32_t n);
  void WaitSpace();
  int EmptyState();  // 2 empty, 1 holds elements
  int FullState();   // 3 full, 4 otherwise
  int GetUid() const { return static_cast<int>(uid_); }
  uint32_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  // Takes the oldest element under the lock (-1 when another reader was first).
  int TakeOne(void* element);
  uint32_t Next(uint32_t place) const { return place + 1 == elementCount_ ? 0 : place + 1; }

  std::atomic<uint32_t> count_{0};
  uint32_t elementSize_;
  std::atomic<uint32_t> readPlace_{0};
  std::atomic<uint32_t> writePlace_{0};
  uint8_t* ring_;
  uint32_t elementCount_;
  uint32_t spaceThreshold_;
  std::atomic<bool> closing_{false};
  uint32_t uid_;
  // Readers inside GetQueue; the destructor waits for them to leave.
  std::atomic<int> readers_{0};
  pthread_mutex_t lock_;
  sem_t items_;
  sem_t space_;
};

// Bounded string copy and append; both keep the destination terminated.
// 0 on success, -1 for a null destination, -2 when the text does not fit.
int pstrncpy(char* destination, const char* source, int size);
int pstrcat(char* destination, const char* source, int size);

// The value limited to [low, high]; the upper bound is tested first.
float clamp(float low, float high, float value);
int clamp(int low, int high, int value);
double clamp(double low, double high, double value);

// Opens the serial console once for the life of the process; null on failure.
FILE* OpenConsole();
