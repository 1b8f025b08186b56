#include "platform/sim/p25_frames.h"

#include <cstddef>

namespace platform::p25 {

namespace {

// BCH (63,16) generator, degree 47 (octal 6331141367235453).
constexpr uint64_t kBchGenerator = 0xCD930BDD3B2Bull;
constexpr int kBchParityBits = 47;

// Shortened Hamming (10,6,3): the parity of each of the six symbol bits, bit 0 first.
constexpr uint32_t kHammingParity[6] = {0xC, 0x3, 0x7, 0xB, 0xD, 0xE};

// Shortened cyclic (16,8): x^8 + x^5 + x^4 + x^3 + 1.
constexpr uint32_t kCyclicGenerator = 0x139;

// GF(64) with x^6 + x + 1.
constexpr uint32_t kGfPolynomial = 0x43;
constexpr int kGfOrder = 63;

// The 1011 Hz test tone's voice frames, 144 bits each. An LDU1 sends them
// A0, A1, A0, ..., A0, an LDU2 A1, A0, ..., A1, so that they alternate over
// the superframe.
constexpr int kVoiceBytes = 18;
constexpr uint8_t kVoiceA0[kVoiceBytes] = {0x38, 0x92, 0x84, 0x90, 0xD4, 0x33, 0xC0, 0xBE, 0x1B,
                                           0x91, 0x84, 0x4F, 0xF0, 0x58, 0xA5, 0x89, 0xD8, 0x39};
constexpr uint8_t kVoiceA1[kVoiceBytes] = {0x38, 0x92, 0x84, 0x90, 0xD4, 0x33, 0xC0, 0xBE, 0x1B,
                                           0x91, 0x84, 0x4F, 0xF0, 0x58, 0xA5, 0x89, 0xD8, 0x3B};

// The errored frames: word i of an LDU is XORed with word i mod 5 of its
// mask (8 of 160 bits), frame sync, NID and status symbols included.
constexpr uint32_t kErrorMaskLdu1[5] = {0x00001000, 0x01000010, 0x00010000, 0x10000100, 0x00100001};
constexpr uint32_t kErrorMaskLdu2[5] = {0x00100001, 0x00001000, 0x01000010, 0x00010000, 0x10000100};

constexpr int kStatusEvery = 70;

struct Gf64 {
  uint8_t exp[2 * kGfOrder];
  uint8_t log[kGfOrder + 1];
  Gf64() : exp{}, log{} {
    uint32_t x = 1;
    for (int i = 0; i < kGfOrder; ++i) {
      exp[i] = exp[i + kGfOrder] = static_cast<uint8_t>(x);
      log[x] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x40) x ^= kGfPolynomial;
    }
  }
  uint8_t Mul(uint8_t a, uint8_t b) const { return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]]; }
};

const Gf64& Field() {
  static const Gf64 field;
  return field;
}

// Writes information bits into an LDU, most significant bit first, leaving a
// status symbol (00) after every 70 of them.
class LduWriter {
 public:
  explicit LduWriter(Ldu* ldu) : ldu_(ldu) { ldu_->fill(0); }
  void Put(uint64_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if ((value >> b) & 1u) (*ldu_)[static_cast<size_t>(pos_ >> 5)] |= 0x80000000u >> (pos_ & 31);
      ++pos_;
      if (++run_ == kStatusEvery) {
        pos_ += 2;
        run_ = 0;
      }
    }
  }
  void PutBytes(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) Put(bytes[i], 8);
  }
 private:
  Ldu* ldu_;
  int pos_ = 0;
  int run_ = 0;
};

// Bytes as 6-bit symbols, most significant bit first (the bit count a multiple of 6).
std::vector<uint8_t> Hexbits(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int have = 0;
  for (uint8_t byte : bytes) {
    acc = acc << 8 | byte;
    have += 8;
    while (have >= 6) {
      have -= 6;
      out.push_back(static_cast<uint8_t>((acc >> have) & 0x3F));
    }
  }
  return out;
}

// The 24 Hamming-coded symbols of a Reed-Solomon (24, data) code word.
std::vector<uint32_t> CodeWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> symbols = Hexbits(bytes);
  const std::vector<uint8_t> parity = ReedSolomonParity(symbols, 24 - static_cast<int>(symbols.size()));
  symbols.insert(symbols.end(), parity.begin(), parity.end());
  std::vector<uint32_t> out;
  for (uint8_t s : symbols) out.push_back(EncodeHamming10_6(s));
  return out;
}

std::vector<uint32_t> LinkControlWords(const FrameSettings& s) {
  // Format 0 (group voice), manufacturer 0, service options 0.
  return CodeWords({0, 0, 0, 0, static_cast<uint8_t>(s.talk_group >> 8), static_cast<uint8_t>(s.talk_group),
                    static_cast<uint8_t>(s.source >> 16), static_cast<uint8_t>(s.source >> 8),
                    static_cast<uint8_t>(s.source)});
}

std::vector<uint32_t> EncryptionSyncWords(const FrameSettings& s) {
  // A zero message indicator (9 bytes), the algorithm, key id 0.
  std::vector<uint8_t> bytes(9, 0);
  bytes.push_back(s.algorithm);
  bytes.push_back(0);
  bytes.push_back(0);
  return CodeWords(bytes);
}

}  // namespace

uint64_t NidParity(uint16_t info) {
  uint64_t reg = static_cast<uint64_t>(info) << kBchParityBits;
  for (int bit = 62; bit >= kBchParityBits; --bit)
    if ((reg >> bit) & 1u) reg ^= kBchGenerator << (bit - kBchParityBits);
  return reg << 1 | ((info ^ (info >> 1)) & 1u);
}

uint32_t EncodeHamming10_6(uint32_t symbol) {
  uint32_t parity = 0;
  for (int i = 0; i < 6; ++i)
    if ((symbol >> i) & 1u) parity ^= kHammingParity[i];
  return (symbol & 0x3F) << 4 | parity;
}

std::vector<uint8_t> ReedSolomonParity(const std::vector<uint8_t>& data, int parity) {
  const Gf64& gf = Field();
  // g(x) = (x + a^1) ... (x + a^parity), g[i] the coefficient of x^i.
  std::vector<uint8_t> g(static_cast<size_t>(parity) + 1, 0);
  g[0] = 1;
  for (int root = 1; root <= parity; ++root) {
    const uint8_t a = gf.exp[root];
    for (int i = root; i >= 1; --i) g[i] = static_cast<uint8_t>(g[i - 1] ^ gf.Mul(g[i], a));
    g[0] = gf.Mul(g[0], a);
  }
  // The remainder of d(x) x^parity by g(x); reg[i] the coefficient of x^i.
  std::vector<uint8_t> reg(static_cast<size_t>(parity), 0);
  for (uint8_t d : data) {
    const uint8_t feedback = static_cast<uint8_t>((d & 0x3F) ^ reg[static_cast<size_t>(parity) - 1]);
    for (int i = parity - 1; i >= 1; --i) reg[i] = static_cast<uint8_t>(reg[i - 1] ^ gf.Mul(feedback, g[i]));
    reg[0] = gf.Mul(feedback, g[0]);
  }
  return std::vector<uint8_t>(reg.rbegin(), reg.rend());
}

uint32_t EncodeCyclic16_8(uint32_t byte) {
  uint32_t reg = (byte & 0xFF) << 8;
  for (int bit = 15; bit >= 8; --bit)
    if ((reg >> bit) & 1u) reg ^= kCyclicGenerator << (bit - 8);
  return (byte & 0xFF) << 8 | (reg & 0xFF);
}

Ldu BuildLdu(const FrameSettings& s, uint32_t duid) {
  const bool ldu1 = duid == kDuidLdu1;
  const std::vector<uint32_t> words = ldu1 ? LinkControlWords(s) : EncryptionSyncWords(s);
  const uint16_t info = static_cast<uint16_t>((s.nac & 0xFFF) << 4 | (duid & 0xF));
  // Low speed data 0: code words 0 and 1 go in the LDU1, 2 and 3 in the LDU2.
  const uint32_t lowSpeed = EncodeCyclic16_8(0);

  Ldu ldu;
  LduWriter w(&ldu);
  w.Put(kFrameSync, 48);
  w.Put(info, 16);
  w.Put(NidParity(info), 48);
  for (int frame = 0; frame < 9; ++frame) {
    const bool first = frame % 2 == 0;
    w.PutBytes(first == ldu1 ? kVoiceA0 : kVoiceA1, kVoiceBytes);
    if (frame >= 1 && frame <= 6)
      for (int k = 0; k < 4; ++k) w.Put(words[static_cast<size_t>(4 * (frame - 1) + k)], 10);
    if (frame == 7) {
      w.Put(lowSpeed, 16);
      w.Put(lowSpeed, 16);
    }
  }
  if (s.errored) {
    const uint32_t* mask = ldu1 ? kErrorMaskLdu1 : kErrorMaskLdu2;
    for (int i = 0; i < kLduWords; ++i) ldu[static_cast<size_t>(i)] ^= mask[i % 5];
  }
  return ldu;
}

std::vector<uint32_t> Superframe(const FrameSettings& settings) {
  std::vector<uint32_t> out;
  for (uint32_t duid : {kDuidLdu1, kDuidLdu2}) {
    const Ldu ldu = BuildLdu(settings, duid);
    out.insert(out.end(), ldu.begin(), ldu.end());
  }
  return out;
}

}  // namespace platform::p25
