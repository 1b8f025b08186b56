/*
 * Keeps a fixed pool of equal-size message buffers carved from one zeroed block, with each
 * buffer's state held in its flags byte and changed only under one mutex. Create builds the table
 * of buffer pointers into the block. Malloc searches round-robin from where the last search
 * stopped for a buffer without the allocated flag. MarkQueued stops one buffer from being queued
 * twice, and Release clears the queued mark. DelMem drops everything and zeroes the counts; the
 * destructor and each Create run it first.
 */
#include "framework/dispatcher_memory.h"

#include <cstdlib>
#include <new>

#include "framework/log.h"

DISPATCHER_MEMORY* g_DispatcherMemory = nullptr;

DISPATCHER_MEMORY::DISPATCHER_MEMORY() {
  if (pthread_mutex_init(&lock_, nullptr) != 0) ASSERT_ERR("DISPATCHER_MEMORY");
  Create(kBufferWords, kBufferCount);
}

DISPATCHER_MEMORY::~DISPATCHER_MEMORY() {
  DelMem();
  pthread_mutex_destroy(&lock_);
}

int DISPATCHER_MEMORY::Create(uint32_t wordsPerBuffer, uint32_t bufferCount) {
  DelMem();
  pthread_mutex_lock(&lock_);
  table_ = new (std::nothrow) uint32_t*[bufferCount]();
  // One zero-filled block for all buffers, so the spare word after a payload
  // never carries stale heap bytes. A block this large comes straight from
  // the system as untouched zero pages: start-up pays for the pages the
  // messages use, not for clearing every buffer.
  block_ = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(wordsPerBuffer) * bufferCount, sizeof(uint32_t)));
  // calloc may give null for a zero-sized block without failing, so only the table is required
  // then; -1 reports the table, -2 the block.
  if (table_ == nullptr || (block_ == nullptr && bufferCount > 0 && wordsPerBuffer > 0)) {
    const int result = table_ == nullptr ? -1 : -2;
    delete[] table_;
    table_ = nullptr;
    std::free(block_);
    block_ = nullptr;
    pthread_mutex_unlock(&lock_);
    return result;
  }
  // Buffer i starts i × wordsPerBuffer words into the block: with 3750 words, buffer 2 starts at
  // word 7500.
  for (uint32_t i = 0; i < bufferCount; ++i) table_[i] = block_ + static_cast<size_t>(i) * wordsPerBuffer;
  nextSearch_ = 0;
  count_ = bufferCount;
  size_ = wordsPerBuffer;
  pthread_mutex_unlock(&lock_);
  return 0;
}

void DISPATCHER_MEMORY::DelMem() {
  pthread_mutex_lock(&lock_);
  TRACE_PRINT("DISPATCHER_MEMORY::DelMem");
  delete[] table_;
  table_ = nullptr;
  std::free(block_);
  block_ = nullptr;
  count_ = 0;
  size_ = 0;
  nextSearch_ = 0;
  pthread_mutex_unlock(&lock_);
}

int DISPATCHER_MEMORY::Malloc(uint32_t words, int releaseAfterSend, DispatcherMessage** out) {
  // Every buffer has the same size, so words is only checked against it and never picks a buffer.
  if (words > kBufferWords) {
    ERR_PRINT("DISPATCHER_MEMORY::Malloc message too big %d\n", static_cast<int>(words));
    return -1;
  }
  if (words > largest_) {
    TRACE_PRINT("DISPATCHER_MEMORY::Malloc MaxMsgSize %d\n", static_cast<int>(words));
    largest_ = words;
  }
  pthread_mutex_lock(&lock_);
  for (uint32_t probe = 0; probe < count_; ++probe) {
    // With 600 buffers, after index 599 nextSearch_ is 600 and the next probe wraps to 0; at most
    // count_ probes are made, so a full pool gives -2 after one round.
    uint32_t index = nextSearch_ < count_ ? nextSearch_ : 0;
    nextSearch_ = index + 1;
    auto* m = reinterpret_cast<DispatcherMessage*>(table_[index]);
    uint8_t flags = MsgFlags(m);
    if ((flags & MSG_FLAG_ALLOCATED) == 0) {
      // Drops the flags left by the buffer's previous use; only bit 0 of releaseAfterSend counts.
      flags = static_cast<uint8_t>((flags & ~(MSG_FLAG_QUEUED | MSG_FLAG_RELEASE_AFTER_SEND | MSG_FLAG_SPARE_WORD)) |
                                   MSG_FLAG_ALLOCATED);
      if (releaseAfterSend & 1) flags |= MSG_FLAG_RELEASE_AFTER_SEND;
      MsgSetFlags(m, flags);
      *out = m;
      pthread_mutex_unlock(&lock_);
      return 0;
    }
  }
  ERR_PRINT("DISPATCHER_MEMORY::Malloc allocation failure, buffers %d used, words %d , max size %d\n",
            static_cast<int>(count_), static_cast<int>(words), static_cast<int>(kBufferWords));
  pthread_mutex_unlock(&lock_);
  return -2;
}

void DISPATCHER_MEMORY::Release(DispatcherMessage* message) {
  if (message == nullptr) return;
  pthread_mutex_lock(&lock_);
  uint8_t flags = static_cast<uint8_t>(MsgFlags(message) & ~MSG_FLAG_QUEUED);
  // A buffer allocated without release-after-send stays allocated here; only its queued mark is
  // dropped.
  if (flags & MSG_FLAG_RELEASE_AFTER_SEND) flags &= static_cast<uint8_t>(~MSG_FLAG_ALLOCATED);
  MsgSetFlags(message, flags);
  pthread_mutex_unlock(&lock_);
}

int DISPATCHER_MEMORY::MarkQueued(DispatcherMessage* message) {
  pthread_mutex_lock(&lock_);
  uint8_t flags = MsgFlags(message);
  int result = (flags & MSG_FLAG_QUEUED) ? -2 : 0;
  if (result == 0) MsgSetFlags(message, static_cast<uint8_t>(flags | MSG_FLAG_QUEUED));
  pthread_mutex_unlock(&lock_);
  return result;
}

uint32_t DISPATCHER_MEMORY::InUse() {
  pthread_mutex_lock(&lock_);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i)
    if (MsgFlags(reinterpret_cast<DispatcherMessage*>(table_[i])) & MSG_FLAG_ALLOCATED) ++n;
  pthread_mutex_unlock(&lock_);
  return n;
}

void ReleaseMessage(DISPATCHER_MEMORY* pool, DispatcherMessage* message) {
  if (pool == nullptr || message == nullptr) return;
  pool->Release(message);
}
