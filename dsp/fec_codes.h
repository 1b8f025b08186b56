// Small channel codes of the digital radio protocols: a table-driven
// systematic block coder with a single-error decoder, the QR (16,7,6) code,
// the (16,8) shortened cyclic code, the Golay (23,12) / (24,12) decoder, a bit
// counter and the PN15 pseudo-random bit generator.
//
// Bit i of a value is the bit of weight 2^i. Only the PN generator keeps
// state; every other operation is a pure function of its arguments.
#pragma once

#include <cstdint>

// Description of a systematic block code. A codeword carries its data in bits
// p and up and its parity in bits 0 .. p-1; row i is the whole codeword of the
// data word 2^i.
struct BLOCK_CODE_DEF {
  uint32_t parityBits;    // p
  int32_t dataBits;       // k, the number of rows
  uint32_t length;        // n = k + p (informative)
  uint32_t parityMask;    // 2^p - 1
  const uint32_t* rows;   // k rows
};

// Hamming (7,4): the cyclic code of x^3 + x + 1.
extern const BLOCK_CODE_DEF g_Hamming7_4;
// Shortened Hamming (10,6).
extern const BLOCK_CODE_DEF g_Hamming10_6;
// Extended Hamming (16,11,4): the cyclic Hamming (15,11) code of x^4 + x + 1
// shifted up by one, with an even-parity bit over all 15 bits in bit 0.
extern const BLOCK_CODE_DEF g_Hamming16_11;

namespace fec_detail {

// Systematic codeword of a cyclic code: data * x^p + ((data * x^p) mod g(x)),
// with g given as a bit mask of degree p.
constexpr uint32_t CyclicCodeword(uint32_t data, uint32_t g, unsigned p) {
  uint64_t r = static_cast<uint64_t>(data) << p;
  for (int bit = 63; bit >= static_cast<int>(p); --bit) {
    if ((r >> bit) & 1) r ^= static_cast<uint64_t>(g) << (bit - p);
  }
  return static_cast<uint32_t>((static_cast<uint64_t>(data) << p) | r);
}

constexpr unsigned Parity(uint32_t v) {
  unsigned par = 0;
  while (v) {
    par ^= 1;
    v &= v - 1;
  }
  return par;
}

}  // namespace fec_detail

// Generator polynomial of the Golay (23,12) code: x^11+x^10+x^6+x^5+x^4+x^2+1.
inline constexpr uint32_t kGolayPoly = 0xC75;

// Row i of the extended Golay (24,12) code: the (23,12) codeword of data bit i
// shifted up by one, with an even-parity bit in bit 0.
constexpr uint32_t GolayRow24(unsigned i) {
  const uint32_t c = fec_detail::CyclicCodeword(1u << i, kGolayPoly, 11);
  return (c << 1) | fec_detail::Parity(c);
}

inline constexpr uint32_t kGolayRows24[12] = {
    GolayRow24(0), GolayRow24(1), GolayRow24(2),  GolayRow24(3),
    GolayRow24(4), GolayRow24(5), GolayRow24(6),  GolayRow24(7),
    GolayRow24(8), GolayRow24(9), GolayRow24(10), GolayRow24(11),
};

class FEC_CODES {
 public:
  FEC_CODES();
  ~FEC_CODES() {}

  // Loads the PN register.
  void SetPnState(uint32_t state) { m_PnRegister = state; }
  uint32_t PnState() const { return m_PnRegister; }

  // Produces nbits bits of the PN15 sequence, continuing from the register
  // state. Output bit j is ADDED into word j / 32 of out at bit 31 - (j mod 32)
  // (most significant bit first): out must be zero beforehand.
  void GeneratePn(unsigned nbits, uint32_t* out);

  // Number of set bits.
  static unsigned CountBits(uint32_t v);

  // XOR of the rows i for which data bit i is set, i < k.
  static uint32_t EncodeBlock(const BLOCK_CODE_DEF* def, uint32_t data);
  // Single-error-correcting decoder; adds the number of errors found to
  // *errors (2 when the syndrome matches no single error).
  static uint32_t DecodeBlock(const BLOCK_CODE_DEF* def, int* errors, uint32_t codeword);

  // QR (16,7,6): data bits 0 .. 6 land in codeword bits 9 .. 15.
  static uint32_t EncodeQr16_7(uint32_t data);
  // Corrects up to two errors; sets *errors to 0, 1, 2, or 3 when the word
  // is uncorrectable (data returned as received).
  static uint32_t DecodeQr16_7(int* errors, uint32_t codeword);

  // (16,8) shortened cyclic code of x^8 + x^5 + x^4 + x^3 + 1.
  static uint32_t EncodeCyclic16_8(uint32_t data);

  // Golay (23,12) decoder, or (24,12) when extended is non-zero, by error
  // trapping. Returns the 12-bit data and adds to *errors the number of
  // errors corrected; in extended mode 4 means a detected, uncorrectable word
  // (the received data bits are returned).
  static uint32_t DecodeGolay(int extended, int* errors, uint32_t word);

  // Feedback taps of the PN register (bit positions).
  static constexpr uint16_t kPnTaps[2] = {0, 1};

 private:
  uint32_t m_PnRegister;
  uint16_t m_PnLength;
  uint16_t m_PnTapCount;
};
