// P25 logical link data units as a transmitter puts them on the air, for the
// bench's 4FSK renderer: the voice superframe of an LDU1 and an LDU2 with the
// 1011 Hz test tone's voice frames, built field by field.
//
// Built from the air-interface constants alone (frame sync, the BCH (63,16)
// network identifier, the Reed-Solomon and Hamming codes of the link control
// and encryption sync, the cyclic code of the low speed data, a status symbol
// after every 70 bits), never from the receiver's tables.
//
// An LDU is 1728 bits (54 words, most significant bit first). Its 1680
// information bits are, in order: frame sync (48), NAC (12), DUID (4), the 48
// NID parity bits, then nine 144-bit voice frames with the 24 ten-bit code
// words of the link control (LDU1) or encryption sync (LDU2) in six groups of
// four after voice frames 2 to 7, and two 16-bit low speed data code words
// after voice frame 8. A status symbol (00) follows every 70 of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace platform::p25 {

constexpr uint64_t kFrameSync = 0x5575F5FF77FFull;
constexpr int kLduBits = 1728;
constexpr int kLduWords = kLduBits / 32;
constexpr int kSuperframeBits = 2 * kLduBits;
constexpr int kSuperframeWords = 2 * kLduWords;
constexpr uint32_t kDuidLdu1 = 5;
constexpr uint32_t kDuidLdu2 = 10;

using Ldu = std::array<uint32_t, kLduWords>;

// The 48 bits that follow NAC and DUID (info = NAC << 4 | DUID): the 47
// parity bits of BCH (63,16), first sent in bit 47, then one bit that is the
// XOR of the two lowest information bits.
uint64_t NidParity(uint16_t info);

// A 6-bit symbol as a shortened Hamming (10,6,3) code word: symbol << 4 | parity.
uint32_t EncodeHamming10_6(uint32_t symbol);

// The parity symbols of a Reed-Solomon code over GF(64) (x^6 + x + 1, roots
// alpha^1 .. alpha^parity) for the data symbols, first sent first.
std::vector<uint8_t> ReedSolomonParity(const std::vector<uint8_t>& data, int parity);

// A byte as a shortened cyclic (16,8) code word: byte << 8 | parity.
uint32_t EncodeCyclic16_8(uint32_t byte);

// What a transmitter puts in its frames.
struct FrameSettings {
  uint16_t nac = 0x293;       // 12 bits
  uint16_t talk_group = 1;    // link control of the LDU1
  uint32_t source = 1;        // 24 bits
  uint8_t algorithm = 0x80;   // encryption sync of the LDU2: unencrypted
  bool errored = false;       // 8 of every 160 bits inverted (about 5 %)
};

// One LDU (duid 5 or 10).
Ldu BuildLdu(const FrameSettings& settings, uint32_t duid);
// An LDU1 followed by an LDU2: kSuperframeWords words.
std::vector<uint32_t> Superframe(const FrameSettings& settings);

}  // namespace platform::p25
