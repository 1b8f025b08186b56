/*
 * Keeps a byte ring with a write pointer, a read pointer and a count. The count alone tells full
 * from empty, since the two pointers are equal in both cases. Each pointer wraps to the start on
 * reaching the end, and the many-element forms split their copy in two when it crosses the end.
 */
#include "dsp/circular_buffer.h"

#include <cstring>
#include <new>

#include "framework/log.h"

CIRCULAR_BUFFER::CIRCULAR_BUFFER(uint32_t capacity, uint32_t elementSize) { Build(capacity, elementSize, false); }

CIRCULAR_BUFFER::~CIRCULAR_BUFFER() { delete[] storage_; }

void CIRCULAR_BUFFER::Build(uint32_t capacity, uint32_t elementSize, bool zero) {
  count_ = 0;
  capacity_ = capacity;
  elementSize_ = elementSize;
  // The constructor leaves these bytes unset; Resize asks for them zeroed.
  storage_ = zero ? new (std::nothrow) uint8_t[Bytes()]() : new (std::nothrow) uint8_t[Bytes()];
  if (storage_ == nullptr) {
    ASSERT_ERR("CIRCULAR_BUFFER");
    // With no storage the capacity is 0, so Put and any PutMany of one or more elements are
    // refused.
    capacity_ = 0;
  }
  write_ = read_ = storage_;
}

void CIRCULAR_BUFFER::Clear() {
  if (storage_ != nullptr) std::memset(storage_, 0, Bytes());
  count_ = 0;
  write_ = read_ = storage_;
}

void CIRCULAR_BUFFER::Resize(uint32_t capacity, uint32_t elementSize) {
  delete[] storage_;
  Build(capacity, elementSize, true);
}

int CIRCULAR_BUFFER::Put(const void* element) {
  if (static_cast<uint32_t>(count_) >= capacity_) return 0;
  std::memcpy(write_, element, elementSize_);
  write_ += elementSize_;
  if (write_ == storage_ + Bytes()) write_ = storage_;
  ++count_;
  return 1;
}

int CIRCULAR_BUFFER::Get(void* dst) {
  if (count_ == 0) return 0;
  std::memcpy(dst, read_, elementSize_);
  read_ += elementSize_;
  if (read_ == storage_ + Bytes()) read_ = storage_;
  --count_;
  return 1;
}

int CIRCULAR_BUFFER::PutMany(int n, const void* src) {
  // Free room is capacity minus count; a request that does not wholly fit is refused, not partly
  // written.
  if (n < 0 || static_cast<uint32_t>(n) > capacity_ - static_cast<uint32_t>(count_)) return 0;
  if (n == 0) return 1;
  const size_t bytes = static_cast<size_t>(n) * elementSize_;
  const uint8_t* from = static_cast<const uint8_t*>(src);
  uint8_t* end = storage_ + Bytes();
  const size_t toEnd = static_cast<size_t>(end - write_);
  // Example: capacity 4, element size 2 (8 bytes), write_ at byte 6, n = 2: bytes = 4 and toEnd =
  // 2, so two bytes go at the end, two at the start, and write_ ends at byte 2.
  if (bytes > toEnd) {
    std::memcpy(write_, from, toEnd);
    std::memcpy(storage_, from + toEnd, bytes - toEnd);
    write_ = storage_ + (bytes - toEnd);
  } else {
    std::memcpy(write_, from, bytes);
    write_ += bytes;
    if (write_ == end) write_ = storage_;
  }
  count_ += n;
  return 1;
}

int CIRCULAR_BUFFER::GetMany(int n, void* dst) {
  if (n < 0 || count_ < n) return 0;
  if (n == 0) return 1;
  const size_t bytes = static_cast<size_t>(n) * elementSize_;
  uint8_t* to = static_cast<uint8_t*>(dst);
  uint8_t* end = storage_ + Bytes();
  const size_t toEnd = static_cast<size_t>(end - read_);
  if (bytes > toEnd) {
    std::memcpy(to, read_, toEnd);
    std::memcpy(to + toEnd, storage_, bytes - toEnd);
    read_ = storage_ + (bytes - toEnd);
  } else {
    std::memcpy(to, read_, bytes);
    read_ += bytes;
    if (read_ == end) read_ = storage_;
  }
  count_ -= n;
  return 1;
}
