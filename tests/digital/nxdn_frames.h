// NXDN test frames built from the air format: sync word, LICH, a SACCH coded
// with an independent punctured convolutional encoder, interleaved, with its
// CRC-6, scrambled; the voice bits as given.
#pragma once

#include <itpp/comm/punct_convcode.h>

#include <array>
#include <cstdint>
#include <vector>

#include "demod_fixture.h"

namespace nxdntest {

using demodtest::BitOf;
using demodtest::SetBit;

// x^9 + x^4 + 1 from 0x0E4: each step outputs stage 0 and feeds stage 0 XOR stage 4 into stage 8.
inline std::array<uint8_t, 182> ScrambleBits() {
  std::array<uint8_t, 182> out{};
  unsigned s = 0x0E4;
  for (int i = 0; i < 182; ++i) {
    out[i] = static_cast<uint8_t>(s & 1u);
    s = (s >> 1) | ((((s >> 0) ^ (s >> 4)) & 1u) << 8);
  }
  return out;
}

// Punctured rate-1/2, K = 5 code (G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4).
inline std::vector<uint16_t> Encode(const std::vector<uint16_t>& in, bool sacch) {
  itpp::Punctured_Convolutional_Code code;
  itpp::ivec gen(2);
  gen(0) = 023;
  gen(1) = 035;
  code.set_generator_polynomials(gen, 5);
  code.set_puncture_matrix(sacch ? itpp::bmat("1 1 1; 1 1 0") : itpp::bmat("1 0; 1 1"));
  itpp::bvec b(static_cast<int>(in.size()));
  for (size_t i = 0; i < in.size(); ++i) b(static_cast<int>(i)) = in[i] & 1u;
  const itpp::bvec c = code.encode_trunc(b);
  std::vector<uint16_t> out(static_cast<size_t>(c.size()));
  for (int i = 0; i < c.size(); ++i) out[static_cast<size_t>(i)] = c(i) == itpp::bin(1) ? 1 : 0;
  return out;
}

// CRC register (preset all ones, no final inversion) over the bits.
inline unsigned Crc(const std::vector<uint16_t>& bits, int width, unsigned poly) {
  const unsigned top = 1u << (width - 1), mask = (1u << width) - 1;
  unsigned reg = mask;
  for (uint16_t b : bits) reg = (((reg & top) != 0) != (b != 0)) ? ((reg << 1) ^ poly) & mask : (reg << 1) & mask;
  return reg;
}

// 36 decoder bits of one SACCH: structure, RAN, 18 data bits, CRC-6, tail.
inline std::vector<uint16_t> SacchInfo(unsigned structure, unsigned ran, uint32_t data18, bool break_crc = false) {
  std::vector<uint16_t> u;
  for (int i = 1; i >= 0; --i) u.push_back(static_cast<uint16_t>((structure >> i) & 1u));
  for (int i = 5; i >= 0; --i) u.push_back(static_cast<uint16_t>((ran >> i) & 1u));
  for (int i = 17; i >= 0; --i) u.push_back(static_cast<uint16_t>((data18 >> i) & 1u));
  const unsigned crc = Crc(u, 6, 0x27) ^ (break_crc ? 1u : 0u);
  for (int i = 5; i >= 0; --i) u.push_back(static_cast<uint16_t>((crc >> i) & 1u));
  for (int i = 0; i < 4; ++i) u.push_back(0);
  return u;
}

// The 60 SACCH bits as sent (interleaved: sent bit 5c + r is coded bit 12r + c).
inline std::vector<uint16_t> SacchAir(const std::vector<uint16_t>& info) {
  const std::vector<uint16_t> coded = Encode(info, true);
  std::vector<uint16_t> air(60);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 12; ++c) air[5 * c + r] = coded[12 * r + c];
  return air;
}

// A whole frame (12 words): lich 7 bits (bit 0 first), SACCH air bits (or
// none), the 288 voice bits at frame bits 96-383 as sent.
inline std::vector<uint32_t> Frame(unsigned lich7, const std::vector<uint16_t>& sacch_air, const uint32_t* voice, int voice_from) {
  std::vector<uint32_t> f(12, 0);
  for (int i = 0; i < 20; ++i) SetBit(f.data(), i, (0xCDF59u >> (19 - i)) & 1u);
  const auto scr = ScrambleBits();
  for (int k = 0; k < 8; ++k) {
    const unsigned bit = k < 7 ? (lich7 >> (6 - k)) & 1u : 0u;
    SetBit(f.data(), 20 + 2 * k, bit ^ scr[k]);
  }
  for (int k = 8; k < 38; ++k) {
    const unsigned a = sacch_air.empty() ? 0u : sacch_air[2 * (k - 8)];
    const unsigned b = sacch_air.empty() ? 0u : sacch_air[2 * (k - 8) + 1];
    SetBit(f.data(), 20 + 2 * k, a ^ scr[k]);
    SetBit(f.data(), 21 + 2 * k, b);
  }
  for (int i = 0; i < 288; ++i) SetBit(f.data(), 96 + i, voice == nullptr ? 0u : BitOf(voice, (voice_from + i) % 288));
  return f;
}

// LICH of a voice frame with SACCH: channel type 2, USC 0, option 3.
constexpr unsigned kVoiceLich = (2u << 5) | (0u << 3) | (3u << 1);

// The nine VCALL octets: message type 1, call type, source and group.
inline std::array<uint8_t, 9> VcallOctets(unsigned call_type, uint16_t source, uint16_t group) {
  return {0x01, 0x80, static_cast<uint8_t>(call_type << 5 | 0x10), static_cast<uint8_t>(source >> 8),
          static_cast<uint8_t>(source), static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group), 0x45, 0x00};
}

// Piece k (0..3) of a superframe: structure 3, 2, 1, 0 and 18 octet bits.
inline std::vector<uint16_t> SuperframePiece(const std::array<uint8_t, 9>& oct, int k, unsigned ran, bool break_crc = false) {
  uint32_t d = 0;
  for (int i = 0; i < 18; ++i) {
    const int b = 18 * k + i;
    d = d << 1 | ((oct[b / 8] >> (7 - b % 8)) & 1u);
  }
  return SacchInfo(static_cast<unsigned>(3 - k), ran, d, break_crc);
}

}  // namespace nxdntest
