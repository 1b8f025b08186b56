// The link-control word of a P25 LDU1 as sent: nine bytes (72 bits) make 12
// hexbits, Reed-Solomon (24,12,13) over GF(64) (x^6 + x + 1, roots alpha^1 ..
// alpha^12) appends 12 parity hexbits, and each of the 24 symbols becomes a
// shortened Hamming (10,6,3) code word. The P25 modulator sends these code
// words; the P25 demodulator rebuilds its bit error rate reference from them.
#pragma once

#include <cstdint>

inline constexpr int kP25LinkControlBytes = 9;
inline constexpr int kP25LinkControlCodewords = 24;

// Packs `n` bytes (one per word, most significant bit first) into hexbits.
void P25BytesToHexbits(const uint32_t* bytes, int n, int* hexbits);

// `bytes`: the nine link-control bytes (one per word, first sent first);
// `codewords`: the 24 ten-bit code words in the order sent.
void P25EncodeLinkControl(const uint32_t* bytes, uint32_t* codewords);
