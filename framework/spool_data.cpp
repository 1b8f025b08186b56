/*
 * Runs a fixed pool of up to 19 sample buffers: fill_ counts the data words written to each buffer
 * (0 means free), and tags_ marks it. Full buffers travel to the consumer as pointers on the
 * filled queue. The mutex guards the fill counts, tags and search position, and the queue carries
 * the handoff. FillBuffer takes chunks of exactly one buffer. FillBufferSpread spreads a longer
 * block over several buffers: it first tops up a partly filled buffer and leaves a trailing part
 * in the pool for the next block.
 */
#include "framework/spool_data.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/log.h"
#include "framework/queue.h"

SPOOL_DATA::SPOOL_DATA(uint32_t bufferCount, uint32_t bufferWords, uint32_t headerWords) {
  ConfigQueue(bufferCount, bufferWords, headerWords);
  // A failed mutex setup is only printed; the object is still used.
  if (pthread_mutex_init(&mutex_, nullptr) != 0) std::perror("SPOOL_DATA::SPOOL_DATA pthread_mutexattr_init err\n");
}

SPOOL_DATA::~SPOOL_DATA() {
  if (filled_ != nullptr) {
    filled_->Flush();
    delete filled_;
  }
  pthread_mutex_destroy(&mutex_);
}

void SPOOL_DATA::ConfigQueue(uint32_t count, uint32_t size, uint32_t headerWords) {
  // Repeating the current configuration keeps the buffers and whatever is queued.
  if (count == count_ && size == size_ && headerWords == headerWords_)
    return;
  // At most kMaxBuffers - 1 (19) buffers; a larger count leaves the old configuration in place.
  if (count > kMaxBuffers - 1) {
    ERR_PRINT("SPOOL_DATA::ConfigQueue err[%d %d]\n", static_cast<int>(count), static_cast<int>(kMaxBuffers));
    return;
  }
  if (filled_ != nullptr) {
    filled_->Flush();
    delete filled_;
  }
  // All 20 entries are cleared, so a smaller new count leaves no stale pointers from a larger old
  // one.
  for (uint32_t i = 0; i < kMaxBuffers; ++i) {
    storage_[i] = ZeroedBlock();
    buffers_[i] = nullptr;
    fill_[i] = 0;
    tags_[i] = 0;
  }
  size_ = size;
  headerWords_ = headerWords;
  decimationCounter_ = 0;
  filled_ = nullptr;
  count_ = count;
  for (uint32_t i = 0; i < count; ++i) {
    // Each buffer holds header words, data words and 2 more; size 1024 with 4 header words gives
    // 1030 words, 4120 bytes.
    storage_[i] = ZeroedBlock((static_cast<size_t>(size) + 2 + headerWords) * sizeof(uint32_t));
    buffers_[i] = storage_[i].Words();
    // A failed allocation leaves a null entry, which FillBuffer reports as -3 when it picks it.
    if (buffers_[i] == nullptr) ERR_PRINT("SPOOL_DATA::SPOOL_DATA err[%d]\n", static_cast<int>(i));
  }
  filled_ = new (std::nothrow) QUEUE(sizeof(uint32_t*), count, 0);
  if (filled_ == nullptr) ERR_PRINT("SPOOL_DATA::SPOOL_DATA QUEUE err\n");
}

int SPOOL_DATA::SearchFree() {
  // A pool of no buffers probes once, where the search stood: that entry is
  // free (the configuration cleared it) and has no buffer.
  uint32_t probes = count_ == 0 ? 1 : count_;
  uint32_t index = nextSearch_ < kMaxBuffers ? nextSearch_ : 0;
  for (uint32_t p = 0; p < probes; ++p) {
    // Probing wraps at count_; with count_ 4 and the search at 3 it tries 3, 0, 1, 2.
    if (index >= count_ && count_ != 0) index = 0;
    if (fill_[index] == 0) {
      // The next search starts after the entry found, so buffers are used in turn.
      nextSearch_ = index + 1 >= count_ ? 0 : index + 1;
      return static_cast<int>(index);
    }
    ++index;
  }
  return -1;
}

int SPOOL_DATA::FillBuffer(const uint32_t* source, uint32_t words, int32_t tag) {
  // With decimation 3 the counter values 1 and 2 are dropped and 3 is stored; 0 and 1 store every
  // block.
  if (decimation != 0) {
    ++decimationCounter_;
    if (decimationCounter_ % decimation != 0) return 0;
  }
  // A chunk of any other length returns 0, like a stored one.
  if (words != size_) return 0;

  pthread_mutex_lock(&mutex_);
  int index = SearchFree();
  pthread_mutex_unlock(&mutex_);
  if (index < 0) return -4;

  pthread_mutex_lock(&mutex_);
  uint32_t* buffer = buffers_[index];
  if (buffer == nullptr) {
    pthread_mutex_unlock(&mutex_);
    return -3;
  }
  std::memcpy(buffer + headerWords_, source, static_cast<size_t>(words) * 4);
  // A free entry goes from 0 to size_ here, which FreeBuffer later expects.
  fill_[index] += words;
  tags_[index] = tag;
  pthread_mutex_unlock(&mutex_);

  // The producer is the capture task: it never waits for a slow consumer. A
  // chunk that finds the filled queue full is dropped and its buffer freed.
  if (filled_ == nullptr || filled_->PutQueue(&buffer) != 0) return QueueFull(buffer);
  return 0;
}

// Finds the entry by pointer, marks it free with tag -1, counts the drop and gives -4.
int SPOOL_DATA::QueueFull(uint32_t* buffer) {
  drops_.fetch_add(1);
  pthread_mutex_lock(&mutex_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (buffers_[i] == buffer) {
      fill_[i] = 0;
      tags_[i] = -1;
    }
  }
  pthread_mutex_unlock(&mutex_);
  return -4;
}

int SPOOL_DATA::GetFilledBuffer(uint32_t** out) {
  if (filled_ == nullptr) return -1;
  // Gives 0 with the buffer pointer in *out, or -1 when there is no queue or the queue fails.
  return filled_->GetQueue(out) == 0 ? 0 : -1;
}

int SPOOL_DATA::GetFilledBufferTimed(uint32_t** out, uint64_t timeoutMicros) {
  if (filled_ == nullptr) return -1;
  return filled_->GetQueueTimed(out, timeoutMicros) == 0 ? 0 : -1;
}

void SPOOL_DATA::FreeBuffer(uint32_t* buffer) {
  pthread_mutex_lock(&mutex_);
  for (uint32_t i = 0; i < count_; ++i) {
    // A null pointer or one not in the pool frees nothing.
    if (buffers_[i] != buffer || buffer == nullptr) continue;
    // A buffer returned before it was full is reported but still freed.
    if (fill_[i] != size_)
      ERR_PRINT("SPOOL_DATA::FreeBuffer err[%d %d %d]\n", static_cast<int>(i), static_cast<int>(fill_[i]),
                static_cast<int>(size_));
    tags_[i] = -1;
    fill_[i] = 0;
    break;
  }
  pthread_mutex_unlock(&mutex_);
}

int SPOOL_DATA::GetFreeBuffer() {
  pthread_mutex_lock(&mutex_);
  // An empty pool gives -1 here instead of SearchFree's single probe.
  int index = count_ == 0 ? -1 : SearchFree();
  pthread_mutex_unlock(&mutex_);
  return index;
}

int SPOOL_DATA::GetFreeOrPartialBuffer() {
  pthread_mutex_lock(&mutex_);
  for (uint32_t i = 0; i < count_; ++i) {
    // A partly filled buffer wins over a free one, the lowest index first, so a spread block
    // continues the previous block's tail.
    if (fill_[i] != 0 && fill_[i] < size_) {
      pthread_mutex_unlock(&mutex_);
      return static_cast<int>(i);
    }
  }
  int index = count_ == 0 ? -1 : SearchFree();
  pthread_mutex_unlock(&mutex_);
  return index;
}

int SPOOL_DATA::AddToBuffer(uint32_t index, int append, uint32_t words, const uint32_t* source, uint32_t** out) {
  pthread_mutex_lock(&mutex_);
  if (index >= count_ || buffers_[index] == nullptr) {
    pthread_mutex_unlock(&mutex_);
    return 0;
  }
  // With append 0 the buffer is overwritten from its first data word.
  uint32_t offset = append ? fill_[index] : 0;
  // Never write past the data words of the buffer.
  if (offset > size_) offset = size_;
  if (words > size_ - offset) words = size_ - offset;
  std::memcpy(buffers_[index] + headerWords_ + offset, source, static_cast<size_t>(words) * 4);
  fill_[index] = offset + words;
  if (out != nullptr) *out = buffers_[index];
  // For example size 100, fill 70, appending 50 words: 30 are copied, fill reaches 100, and the
  // result is 1.
  int full = fill_[index] >= size_ ? 1 : 0;
  pthread_mutex_unlock(&mutex_);
  return full;
}

int SPOOL_DATA::FillBufferSpread(const uint32_t* source, uint32_t words) {
  if (decimation != 0) {
    ++decimationCounter_;
    if (decimationCounter_ % decimation != 0) return 0;
  }
  // Only blocks longer than one buffer are spread; shorter or equal ones give -1.
  if (words <= size_) return -1;
  int index = GetFreeOrPartialBuffer();
  if (index < 0) return -5;
  if (buffers_[index] == nullptr) return -4;
  uint32_t* buffer = nullptr;
  // Size 100, partial fill 40, 250 words: topUp is 60, then chunks of 100 and 90. The last buffer
  // stays at 90, unqueued, for the next call.
  uint32_t topUp = size_ - fill_[index];
  AddToBuffer(static_cast<uint32_t>(index), 1, topUp, source, &buffer);
  // The topped-up buffer is queued without checking AddToBuffer's result.
  if (filled_ == nullptr || filled_->PutQueue(&buffer) != 0) QueueFull(buffer);
  uint32_t offset = topUp;
  while (offset < words) {
    index = GetFreeBuffer();
    if (index < 0) return -3;
    uint32_t chunk = words - offset < size_ ? words - offset : size_;
    if (buffers_[index] != nullptr) {
      // Only a chunk that fills its buffer is queued.
      if (AddToBuffer(static_cast<uint32_t>(index), 0, chunk, source + offset, &buffer) == 1) {
        if (filled_ == nullptr || filled_->PutQueue(&buffer) != 0) QueueFull(buffer);
      }
    }
    offset += chunk;
  }
  return 0;
}
