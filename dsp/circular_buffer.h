// Ring of a fixed number of fixed-size elements, copied in and out by value.
// Nothing blocks and nothing is overwritten: a put that does not fit and a get
// that asks for more than is held fail without changing anything.
#pragma once

#include <cstddef>
#include <cstdint>

class CIRCULAR_BUFFER {
 public:
  CIRCULAR_BUFFER(uint32_t capacity, uint32_t elementSize);
  virtual ~CIRCULAR_BUFFER();
  CIRCULAR_BUFFER(const CIRCULAR_BUFFER&) = delete;
  CIRCULAR_BUFFER& operator=(const CIRCULAR_BUFFER&) = delete;

  // Empties the ring and zeroes its storage.
  void Clear();
  // Rebuilds the storage for new sizes (empty, zeroed).
  void Resize(uint32_t capacity, uint32_t elementSize);

  // All return 1 on success, 0 on refusal (nothing changed).
  int Put(const void* element);
  int PutMany(int n, const void* src);
  int Get(void* dst);
  int GetMany(int n, void* dst);

  int32_t GetCount() const { return count_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetElementSize() const { return elementSize_; }
  // The raw ring storage (capacity x element size bytes), for diagnostics.
  const uint8_t* Storage() const { return storage_; }

 private:
  void Build(uint32_t capacity, uint32_t elementSize, bool zero);
  size_t Bytes() const { return static_cast<size_t>(capacity_) * elementSize_; }

  int32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t elementSize_ = 0;
  uint8_t* storage_ = nullptr;
  uint8_t* write_ = nullptr;  // where the next element goes
  uint8_t* read_ = nullptr;   // the oldest element
};
