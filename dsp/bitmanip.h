// Bit strings held most significant bit first: bit position p of a word array
// is bit 31 - (p mod 32) of word p / 32 (position 0 is the top bit of the first
// word); in byte arrays bit 7 - (p mod 8) of byte p / 8.
#pragma once

#include <cstdint>

namespace BitManip {

// Bounded first-in first-out store of bits.
class BitBuffer {
 public:
  explicit BitBuffer(uint32_t capacityBits);
  virtual ~BitBuffer();
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;

  // Empties the buffer and zeroes its storage.
  void clear();
  // Rebuilds the storage for a new capacity (empty, zeroed).
  void resize(uint32_t capacityBits);
  // Appends up to n bits of src from srcBitOffset; returns the bits taken.
  uint32_t append(const uint32_t* src, uint32_t srcBitOffset, uint32_t n);
  // Copies up to n of the oldest bits to dst at dstBitOffset without removing
  // them; returns the bits copied.
  uint32_t peek(uint32_t* dst, uint32_t dstBitOffset, uint32_t n) const;
  // Drops the n oldest bits; 0 (nothing changed) when fewer than n are held.
  uint32_t discard(uint32_t n);

  uint32_t capacity() const { return capacityBits_; }
  uint32_t size() const { return fillBits_; }
  // Held bits are positions 0 .. size() - 1 of these words.
  const uint32_t* data() const { return data_; }

 private:
  void build(uint32_t capacityBits);

  uint32_t capacityBits_ = 0;
  uint32_t fillBits_ = 0;
  uint32_t wordCount_ = 0;
  uint32_t* data_ = nullptr;
};

// Copies n bits from src position srcBit to dst position dstBit, first bit to
// last; destination bits outside the range keep their values. Moving bits
// towards the front of the same array (dst == src, dstBit < srcBit) is allowed.
void copyBits(const uint32_t* src, uint32_t srcBit, uint32_t n, uint32_t* dst, uint32_t dstBit);
void copyBits(const uint8_t* src, uint32_t srcBit, uint32_t n, uint8_t* dst, uint32_t dstBit);

// Searches nbits bits for the low patternBits bits of pattern (at most 64
// bits; bits above the 32 given count as 0) with at most maxErrors differing
// bits. Returns 1 with *position at the first match, else 0 with *position the
// number of start positions tried.
int findPattern(const uint32_t* words, uint32_t nbits, uint32_t pattern, uint32_t patternBits,
                uint32_t* position, uint32_t maxErrors);

// Linear-feedback generator: writes nbits output bits to out from position 0.
// Each step outputs state bit 0, then feeds the parity of the tapped state bits
// in at the highest tap position and shifts the state right by one.
void generateLfsr(uint32_t taps, uint32_t state, uint32_t nbits, uint32_t* out);

// Inverts the high bit of dibit i of in (positions 2i, 2i+1) where bit
// (bitOffset / 2 + i) mod 192 of kScrambleMask is set; writes nbits bits to out.
// An odd last bit is copied unchanged. in and out may be the same array.
void scrambleDibits(const uint32_t* in, uint32_t* out, uint32_t nbits, uint32_t bitOffset);

// The 192-bit dibit scrambling mask, most significant bit first.
constexpr uint32_t kScrambleMaskBits = 192;
extern const uint32_t kScrambleMask[6];

}  // namespace BitManip
