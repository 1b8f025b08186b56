#pragma once
// Binary BCH(63,16,23) code of the P25 network identifier (NID): 16 information
// bits (NAC << 4 | DUID), 47 parity bits, then one further bit on air that the
// code does not cover. Corrects up to 11 bit errors.
//
// Code position k (0..62) is NID bit k + 1 (NID bit 63 is sent first); the
// information bits sit at positions 47..62 (information bit i at 47 + i), the
// parity bits at positions 0..46. Field GF(64) with primitive polynomial
// x^6 + x + 1.
#include <cstdint>

// The 48 NID bits that follow NAC and DUID on air for the information word
// `info` (low 16 bits used): bits 47..1 are the 47 parity bits (position 46 in
// bit 47), bit 0 is the XOR of the two lowest information bits. Bits 47..32 are
// the "high" part, bits 31..0 the "low" part.
uint64_t bch_encode(uint16_t info);

inline uint32_t bch_encode_high(uint64_t nid48) { return static_cast<uint32_t>(nid48 >> 32) & 0xFFFFu; }
inline uint32_t bch_encode_low(uint64_t nid48) { return static_cast<uint32_t>(nid48); }

// Corrects a received NID: `hi` holds NID bits 63..32 (information bits in the
// upper 16 bits), `lo` NID bits 31..0. Writes the 16 information bits to
// `*info` in every case (corrected on success, as received otherwise).
// Returns the number of corrected errors (1..11), 0 when the word is a code
// word, -1 when it cannot be corrected.
int bch_decode(uint32_t* info, uint32_t hi, uint32_t lo);

// Binary Berlekamp iteration over the syndromes S0..S22 (S0 = 1); writes the
// L + 1 coefficients of the error-locator polynomial (at most 22) and returns
// its degree L.
int bch_error_locator(const uint8_t syndromes[23], uint8_t locator[22]);

// GF(64) tables: antilog (125 entries, alpha^i for i = 0..124) and log (64).
extern const uint8_t kBchAntilog[125];
extern const uint8_t kBchLog[64];
