// The 511-bit O.153 test sequence a(n) = a(n-9) XOR a(n-5), a(0..8) = 1,
// held as 16 words (a(0) .. a(510), then a(0) again), read bit by bit.
#pragma once

#include <array>
#include <cstdint>

namespace o153 {

constexpr std::array<uint32_t, 16> MakeWords() {
  std::array<uint8_t, 512> a{};
  for (int n = 0; n < 9; ++n) a[n] = 1;
  for (int n = 9; n < 511; ++n) a[n] = a[n - 9] ^ a[n - 5];
  a[511] = a[0];
  std::array<uint32_t, 16> w{};
  for (int n = 0; n < 512; ++n) w[n / 32] |= static_cast<uint32_t>(a[n]) << (31 - n % 32);
  return w;
}

inline constexpr std::array<uint32_t, 16> kWords = MakeWords();

// Read position in the stored words; the sequence wraps after 511 bits.
class Reader {
 public:
  void Restart() {
    word_ = 0;
    bit_ = 31;
  }
  int NextBit() {
    const int b = static_cast<int>((kWords[word_] >> bit_) & 1u);
    if (--bit_ < 0) {
      bit_ = 31;
      ++word_;
    }
    if (word_ == 15 && bit_ == 0) Restart();  // bit 511 repeats a(0)
    return b;
  }
  // The next 32 bits, first in bit 31.
  uint32_t NextWord() {
    uint32_t w = 0;
    for (int i = 0; i < 32; ++i) w = (w << 1) | static_cast<uint32_t>(NextBit());
    return w;
  }
  int Word() const { return word_; }
  int Bit() const { return bit_; }

 private:
  int word_ = 0;
  int bit_ = 31;
};

}  // namespace o153
