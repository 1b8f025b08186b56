// DISPATCHER_MEMORY: the process-wide pool of message buffers.
//
// 600 buffers of 3750 words are allocated once; Malloc hands out a free buffer
// (round-robin, never touching the heap) and ReleaseMessage gives it back.
// A buffer's bookkeeping lives in its header's flags byte.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "framework/message.h"

class DISPATCHER_MEMORY {
 public:
  static constexpr uint32_t kBufferWords = kMsgPoolWords;
  static constexpr uint32_t kBufferCount = 600;

  DISPATCHER_MEMORY();
  ~DISPATCHER_MEMORY();
  DISPATCHER_MEMORY(const DISPATCHER_MEMORY&) = delete;
  DISPATCHER_MEMORY& operator=(const DISPATCHER_MEMORY&) = delete;

  int Create(uint32_t wordsPerBuffer, uint32_t bufferCount);
  void DelMem();
  // 0 and the buffer; -1 when words exceeds 3750; -2 when no buffer is free.
  int Malloc(uint32_t words, int releaseAfterSend, DispatcherMessage** out);
  void Release(DispatcherMessage* message);
  // Sets the queued flag under the pool lock: -2 when it was already set.
  int MarkQueued(DispatcherMessage* message);

  uint32_t BufferCount() const { return count_; }
  uint32_t BufferWords() const { return size_; }
  uint32_t LargestRequest() const { return largest_; }
  // Buffers currently allocated (statistics and tests).
  uint32_t InUse();

 private:
  uint32_t count_ = 0;
  uint32_t size_ = 0;
  uint32_t nextSearch_ = 0;
  uint32_t** table_ = nullptr;  // the buffers, in order, within block_
  uint32_t* block_ = nullptr;
  pthread_mutex_t lock_;
  std::atomic<uint32_t> largest_{0};  // statistics only, updated without the lock
};

// Gives a buffer back to its pool; a null message is ignored.
void ReleaseMessage(DISPATCHER_MEMORY* pool, DispatcherMessage* message);

// The process-wide pool, created by main before any sender exists.
extern DISPATCHER_MEMORY* g_DispatcherMemory;
