/*
 * Allocates zero-filled memory from anonymous private mappings, which read as zeros, or from
 * calloc when AddressSanitizer is detected, and Release frees it the matching way. Moves hand over
 * the pointer and size and leave the source empty.
 */
#include "framework/zeroed_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif
}  // namespace

ZeroedBlock::ZeroedBlock(size_t bytes) {
  if (bytes == 0) return;
  if (kFromHeap) {
    data_ = std::calloc(bytes, 1);
  } else {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : p;
  }
  // On failure bytes_ stays 0, so size() agrees with a null data() and Release does nothing.
  if (data_ != nullptr) bytes_ = bytes;
}

ZeroedBlock::~ZeroedBlock() { Release(); }

ZeroedBlock::ZeroedBlock(ZeroedBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ZeroedBlock& ZeroedBlock::operator=(ZeroedBlock&& other) noexcept {
  if (this != &other) {
    // The own block is freed before the other's is taken; the self-move check keeps a block from
    // freeing itself.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ZeroedBlock::Release() {
  if (data_ == nullptr) return;
  if (kFromHeap)
    std::free(data_);
  else
    munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}
