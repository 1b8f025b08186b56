// SPOOL_DATA: a fixed pool of sample buffers between one producer (the FIFO
// capture task) and one consumer (a measurement service's processing thread).
//
// The producer offers equal chunks with FillBuffer; full buffers go on a
// queue in fill order; the consumer takes them with GetFilledBuffer and gives
// them back with FreeBuffer. A decimation keeps only every n-th offered block.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "framework/zeroed_block.h"

class QUEUE;

class SPOOL_DATA {
 public:
  static constexpr uint32_t kMaxBuffers = 20;  // array size; at most 19 are configured

  SPOOL_DATA(uint32_t bufferCount, uint32_t bufferWords, uint32_t headerWords);
  ~SPOOL_DATA();
  SPOOL_DATA(const SPOOL_DATA&) = delete;
  SPOOL_DATA& operator=(const SPOOL_DATA&) = delete;

  void ConfigQueue(uint32_t count, uint32_t size, uint32_t headerWords);

  // 0: stored, or dropped by decimation or length. -3: the chosen buffer is
  // missing. -4: the chunk is lost for lack of room (no free buffer, or the
  // consumer has not taken the queued buffers; the buffer goes back to the pool).
  int FillBuffer(const uint32_t* source, uint32_t words, int32_t tag);
  int GetFilledBuffer(uint32_t** out);
  // The same with a limit: -1 when no buffer was filled within timeoutMicros.
  int GetFilledBufferTimed(uint32_t** out, uint64_t timeoutMicros);
  void FreeBuffer(uint32_t* buffer);

  int GetFreeBuffer();
  int GetFreeOrPartialBuffer();
  int AddToBuffer(uint32_t index, int append, uint32_t words, const uint32_t* source, uint32_t** out);
  int FillBufferSpread(const uint32_t* source, uint32_t words);

  uint32_t BufferCount() const { return count_; }
  uint32_t BufferSize() const { return size_; }
  uint32_t HeaderWords() const { return headerWords_; }
  uint32_t* Buffer(uint32_t i) const { return i < kMaxBuffers ? buffers_[i] : nullptr; }
  uint32_t FillCount(uint32_t i) const { return i < kMaxBuffers ? fill_[i] : 0; }
  int32_t Tag(uint32_t i) const { return i < kMaxBuffers ? tags_[i] : -1; }
  // Chunks lost because the consumer had not emptied the filled queue.
  uint32_t DropCount() const { return drops_.load(); }

  uint32_t decimation = 0;  // store only every n-th offered block; 0 and 1 store all
  SPOOL_DATA* next = nullptr;  // link of a capture slot's consumer chain

 private:
  int SearchFree();  // round-robin search; call under the mutex
  int QueueFull(uint32_t* buffer);

  uint32_t count_ = 0;
  uint32_t size_ = 0;
  uint32_t* buffers_[kMaxBuffers] = {};
  ZeroedBlock storage_[kMaxBuffers];  // the buffers' memory, untouched until a buffer is used
  uint32_t fill_[kMaxBuffers] = {};
  int32_t tags_[kMaxBuffers] = {};
  uint32_t nextSearch_ = 0;
  uint32_t headerWords_ = 0;
  uint32_t decimationCounter_ = 0;
  QUEUE* filled_ = nullptr;
  pthread_mutex_t mutex_;
  std::atomic<uint32_t> drops_{0};
};
