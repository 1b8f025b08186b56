// ZeroedBlock: zero-filled memory for the large buffers a service makes when
// it is created and may not use for a long time (sample pools, capture
// records, message slots).
//
// The block is taken straight from fresh pages of the system: it reads as
// zeros, and each page is mapped in only when it is first touched, so a
// buffer that stays unused costs neither start-up time nor resident memory.
// (Filling a heap block with zeros touches every page of it at once.) In a
// sanitizer build the block comes from calloc, so that its bounds are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class ZeroedBlock {
 public:
  ZeroedBlock() = default;
  // `bytes` zero bytes; data() is null when the memory cannot be had (or for 0 bytes).
  explicit ZeroedBlock(size_t bytes);
  ~ZeroedBlock();
  ZeroedBlock(ZeroedBlock&& other) noexcept;
  ZeroedBlock& operator=(ZeroedBlock&& other) noexcept;
  ZeroedBlock(const ZeroedBlock&) = delete;
  ZeroedBlock& operator=(const ZeroedBlock&) = delete;

  void* data() const { return data_; }
  size_t size() const { return bytes_; }
  uint32_t* Words() const { return static_cast<uint32_t*>(data_); }

 private:
  void Release();

  void* data_ = nullptr;
  size_t bytes_ = 0;
};

// `n` zero values of a trivial type T in a ZeroedBlock.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivial_v<T>, "the block's zero bytes must be valid values of T");

 public:
  explicit ZeroedArray(size_t n) : block_(n * sizeof(T)), size_(block_.data() != nullptr ? n : 0) {}

  T* data() const { return static_cast<T*>(block_.data()); }
  size_t size() const { return size_; }
  T& operator[](size_t i) const { return data()[i]; }

 private:
  ZeroedBlock block_;
  size_t size_;
};
