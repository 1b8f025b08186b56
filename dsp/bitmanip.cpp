/*
 * Provides bit helpers over arrays of 32-bit words, where bit 0 is the most significant bit of
 * word 0. BitBuffer is a fixed-capacity bit queue: it appends at its fill mark, reads from the
 * front and discards by moving the remaining bits to the front, all through the word version of
 * copyBits. findPattern slides a window over a bit array looking for a pattern within an error
 * budget. generateLfsr writes a shift-register sequence, and scrambleDibits inverts the first bit
 * of the dibits selected by kScrambleMask.
 */
#include "dsp/bitmanip.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "framework/log.h"

namespace BitManip {

// 192 bits of the 9-stage maximal-length sequence x^9 + x^5 + 1 from the
// all-ones state: a dense, balanced choice of dibits to invert.
const uint32_t kScrambleMask[6] = {0xFF83DF17, 0x32094ED1, 0xE7CD8A91,
                                   0xC6D5C4C4, 0x4021184E, 0x5586F4DC};

namespace {

inline uint32_t getBit(const uint32_t* w, uint32_t pos) { return (w[pos >> 5] >> (31 - (pos & 31))) & 1u; }

inline void putBit(uint32_t* w, uint32_t pos, uint32_t bit) {
  const uint32_t m = 1u << (31 - (pos & 31));
  if (bit)
    w[pos >> 5] |= m;
  else
    w[pos >> 5] &= ~m;
}

// k (1 .. 32) bits from position pos, right-aligned; reads no word beyond the
// one holding the last bit.
inline uint32_t readBits(const uint32_t* w, uint32_t pos, uint32_t k) {
  const uint32_t word = pos >> 5;
  const uint32_t off = pos & 31;
  uint64_t v = static_cast<uint64_t>(w[word]) << 32;
  if (off + k > 32) v |= w[word + 1];
  // The word and its successor form 64 bits, and shifting left by the offset puts the wanted bits
  // on top. For example, pos 30 with k 4 takes bits 30 and 31 of one word and bits 0 and 1 of the
  // next.
  return static_cast<uint32_t>((v << off) >> (64 - k));
}

}  // namespace

// ---------------------------------------------------------------- BitBuffer

BitBuffer::BitBuffer(uint32_t capacityBits) { build(capacityBits); }

BitBuffer::~BitBuffer() { delete[] data_; }

void BitBuffer::build(uint32_t capacityBits) {
  fillBits_ = 0;
  capacityBits_ = 0;
  wordCount_ = 0;
  data_ = nullptr;
  if (capacityBits == 0) return;
  // Capacity is rounded up to whole words, so 33 bits need 2 words. On a failed allocation the
  // capacity stays 0, so append stores nothing.
  const uint32_t words = static_cast<uint32_t>((static_cast<uint64_t>(capacityBits) + 31) / 32);
  data_ = new (std::nothrow) uint32_t[words]();
  if (data_ == nullptr) {
    ASSERT_ERR("BitBuffer");
    return;
  }
  wordCount_ = words;
  capacityBits_ = capacityBits;
}

void BitBuffer::clear() {
  fillBits_ = 0;
  if (data_ != nullptr) std::memset(data_, 0, wordCount_ * sizeof(uint32_t));
}

void BitBuffer::resize(uint32_t capacityBits) {
  delete[] data_;
  build(capacityBits);
}

uint32_t BitBuffer::append(const uint32_t* src, uint32_t srcBitOffset, uint32_t n) {
  // Stores only what fits: with capacity 100 and 90 bits held, appending 20 stores 10 and returns
  // 10.
  const uint32_t m = std::min(n, capacityBits_ - fillBits_);
  copyBits(src, srcBitOffset, m, data_, fillBits_);
  fillBits_ += m;
  return m;
}

uint32_t BitBuffer::peek(uint32_t* dst, uint32_t dstBitOffset, uint32_t n) const {
  const uint32_t m = std::min(n, fillBits_);
  copyBits(data_, 0, m, dst, dstBitOffset);
  return m;
}

uint32_t BitBuffer::discard(uint32_t n) {
  // All or nothing: asking for more bits than are held removes none and returns 0.
  if (n > fillBits_) return 0;
  copyBits(data_, n, fillBits_ - n, data_, 0);
  fillBits_ -= n;
  return n;
}

// ---------------------------------------------------------------- free functions

void copyBits(const uint32_t* src, uint32_t srcBit, uint32_t n, uint32_t* dst, uint32_t dstBit) {
  // Each chunk is read before it is written and ends inside one destination
  // word, so a copy towards the front of the same array never reads a bit it
  // has already overwritten.
  while (n > 0) {
    const uint32_t off = dstBit & 31;
    // Each chunk runs to the end of the current destination word. For example, dstBit 30 with n 5
    // writes 2 bits, then 3 bits into the next word.
    const uint32_t k = std::min(n, 32 - off);
    const uint32_t value = readBits(src, srcBit, k);
    const uint32_t shift = 32 - off - k;
    const uint32_t mask = (k == 32 ? 0xFFFFFFFFu : ((1u << k) - 1)) << shift;
    uint32_t& word = dst[dstBit >> 5];
    word = (word & ~mask) | ((value << shift) & mask);
    srcBit += k;
    dstBit += k;
    n -= k;
  }
}

void copyBits(const uint8_t* src, uint32_t srcBit, uint32_t n, uint8_t* dst, uint32_t dstBit) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = srcBit + i;
    const uint32_t t = dstBit + i;
    const uint8_t bit = (src[s >> 3] >> (7 - (s & 7))) & 1u;
    const uint8_t m = static_cast<uint8_t>(1u << (7 - (t & 7)));
    dst[t >> 3] = static_cast<uint8_t>(bit ? (dst[t >> 3] | m) : (dst[t >> 3] & ~m));
  }
}

int findPattern(const uint32_t* words, uint32_t nbits, uint32_t pattern, uint32_t patternBits,
                uint32_t* position, uint32_t maxErrors) {
  *position = 0;
  if (words == nullptr || patternBits == 0) return 0;
  // The window holds 64 bits, and a pattern longer than the bits searched has
  // no start position at all.
  if (patternBits > 64 || nbits < patternBits) return 0;

  const uint64_t mask = patternBits == 64 ? ~0ull : ((1ull << patternBits) - 1);
  const uint64_t pat = static_cast<uint64_t>(pattern) & mask;
  uint64_t window = 0;
  // The window's low patternBits bits hold the bits under the current start, first bit highest,
  // and are compared with the pattern's low bits. A pattern longer than 32 bits has zeros above
  // bit 31.
  for (uint32_t i = 0; i < patternBits; ++i) window = (window << 1) | getBit(words, i);

  const uint32_t starts = nbits - patternBits + 1;
  for (uint32_t s = 0; s < starts; ++s) {
    if (static_cast<uint32_t>(std::popcount((window ^ pat) & mask)) <= maxErrors) {
      *position = s;
      return 1;
    }
    if (s + 1 < starts) window = ((window << 1) | getBit(words, s + patternBits)) & mask;
  }
  *position = starts;
  return 0;
}

void generateLfsr(uint32_t taps, uint32_t state, uint32_t nbits, uint32_t* out) {
  // Feedback enters at the highest tap bit. Each step outputs bit 0 of the state, ORs the parity
  // of the tapped bits in at that bit and shifts right.
  const uint32_t top = taps == 0 ? 0 : 31 - static_cast<uint32_t>(std::countl_zero(taps));
  for (uint32_t j = 0; j < nbits; ++j) {
    putBit(out, j, state & 1u);
    const uint32_t f = static_cast<uint32_t>(std::popcount(state & taps)) & 1u;
    state = (state | (f << top)) >> 1;
  }
}

void scrambleDibits(const uint32_t* in, uint32_t* out, uint32_t nbits, uint32_t bitOffset) {
  const uint32_t dibits = nbits / 2;
  // The mask index follows the dibit's position in the whole stream, so pieces scrambled with
  // their own bit offsets give the same result as one pass. For example, bitOffset 6 or 7 starts
  // at mask bit 3, and a second pass restores the input.
  const uint32_t first = (bitOffset / 2) % kScrambleMaskBits;
  for (uint32_t i = 0; i < dibits; ++i) {
    const uint32_t hi = getBit(in, 2 * i);
    const uint32_t lo = getBit(in, 2 * i + 1);
    const uint32_t flip = getBit(kScrambleMask, (first + i) % kScrambleMaskBits);
    putBit(out, 2 * i, hi ^ flip);
    putBit(out, 2 * i + 1, lo);
  }
  if (nbits & 1u) putBit(out, nbits - 1, getBit(in, nbits - 1));
}

}  // namespace BitManip
