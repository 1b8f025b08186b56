/*
 * Fixes the row tables of the block codes at compile time, some given as constants and some
 * computed from generator polynomials, with static asserts on chosen rows. Encoders XOR together
 * the rows of the set data bits. The block and QR decoders re-encode the received data bits and
 * match the resulting syndrome against single-bit, row and two-bit patterns. The Golay decoder
 * rotates the word until its errors are trapped.
 */
#include "dsp/fec_codes.h"

#include <array>
#include <bit>

namespace {

// ---- Block code instances -------------------------------------------------

constexpr uint32_t kHamming7_4Rows[4] = {0x0B, 0x16, 0x27, 0x45};
constexpr uint32_t kHamming10_6Rows[6] = {0x1C, 0x23, 0x47, 0x8B, 0x10D, 0x20E};

// Row i of the extended Hamming (16,11): the cyclic (15,11) codeword of data
// bit i (generator x^4 + x + 1) shifted up by one, plus its even parity.
constexpr uint32_t Hamming16_11Row(unsigned i) {
  // Example, i = 0: 0x10 leaves remainder 0x3 by 0x13, so c = 0x13; its three set bits give parity
  // 1 and row (0x13 << 1) | 1 = 0x27.
  const uint32_t c = fec_detail::CyclicCodeword(1u << i, 0x13, 4);
  return (c << 1) | fec_detail::Parity(c);
}
constexpr uint32_t kHamming16_11Rows[11] = {
    Hamming16_11Row(0), Hamming16_11Row(1), Hamming16_11Row(2), Hamming16_11Row(3),
    Hamming16_11Row(4), Hamming16_11Row(5), Hamming16_11Row(6), Hamming16_11Row(7),
    Hamming16_11Row(8), Hamming16_11Row(9), Hamming16_11Row(10),
};
static_assert(kHamming16_11Rows[0] == 0x27 && kHamming16_11Rows[10] == 0x8013);

// ---- QR (16,7,6) ------------------------------------------------------------

constexpr uint32_t kQrRows[7] = {0x0273, 0x04E5, 0x09C9, 0x11E2, 0x21B7, 0x411E, 0x804F};

// Rows put data bit i in codeword bit 9 + i, with nine parity bits below.
constexpr uint32_t QrEncode(uint32_t data) {
  uint32_t c = 0;
  for (unsigned i = 0; i < 7; ++i) {
    if ((data >> i) & 1) c ^= kQrRows[i];
  }
  return c;
}

struct QrPair {
  uint16_t pattern;   // two-bit error pattern
  uint16_t syndrome;  // its syndrome
};

// Every 16-bit pattern with exactly two bits set, in increasing order, with
// its syndrome.
constexpr std::array<QrPair, 120> MakeQrDoubleTable() {
  std::array<QrPair, 120> t{};
  unsigned n = 0;
  for (uint32_t e = 0; e < 0x10000; ++e) {
    if (std::popcount(e) != 2) continue;
    t[n].pattern = static_cast<uint16_t>(e);
    // Re-encoding the pattern's own data bits cancels its high bits. For 0xC000, data 0x60 selects
    // rows 5 and 6: 0x411E ^ 0x804F = 0xC151, leaving syndrome 0x151.
    t[n].syndrome = static_cast<uint16_t>(e ^ QrEncode(e >> 9));
    ++n;
  }
  return t;
}
constexpr std::array<QrPair, 120> kQrDoubleTable = MakeQrDoubleTable();
static_assert(kQrDoubleTable[0].pattern == 0x0003 && kQrDoubleTable[0].syndrome == 0x003);
static_assert(kQrDoubleTable[119].pattern == 0xC000 && kQrDoubleTable[119].syndrome == 0x151);

// ---- (16,8) cyclic code -----------------------------------------------------

constexpr uint32_t kCyclic16_8Rows[8] = {0x139, 0x272, 0x4E4, 0x8F1, 0x10DB, 0x208F, 0x4027, 0x804E};

// ---- Golay --------------------------------------------------------------

constexpr uint32_t kGolayMask23 = 0x7FFFFF;
// Whole (23,12) codewords of data bits 5 and 6: the two trial bits.
constexpr uint32_t kGolayTrial5 = 0x10366;
constexpr uint32_t kGolayTrial6 = 0x206CC;
static_assert((kGolayRows24[0] == 0x18EB) && (kGolayRows24[11] == 0x800C75));
static_assert(kGolayRows24[5] >> 1 == kGolayTrial5 && kGolayRows24[6] >> 1 == kGolayTrial6);

// Parity (low eleven bits) of the (23,12) codeword of a 12-bit data word,
// by three nibble tables built from the rows.
struct GolayParityTables {
  uint16_t nib[3][16];
};
constexpr GolayParityTables MakeGolayParityTables() {
  GolayParityTables t{};
  for (unsigned part = 0; part < 3; ++part) {
    for (unsigned v = 0; v < 16; ++v) {
      uint32_t p = 0;
      for (unsigned b = 0; b < 4; ++b) {
        if ((v >> b) & 1) p ^= kGolayRows24[part * 4 + b] >> 1;
      }
      t.nib[part][v] = static_cast<uint16_t>(p & 0x7FF);
    }
  }
  return t;
}
constexpr GolayParityTables kGolayParity = MakeGolayParityTables();

inline uint32_t GolayCodeword(uint32_t data) {
  return (data << 11) | (kGolayParity.nib[0][data & 15] ^ kGolayParity.nib[1][(data >> 4) & 15] ^
                        kGolayParity.nib[2][(data >> 8) & 15]);
}

inline uint32_t RotateRight23(uint32_t w) { return ((w >> 1) | ((w & 1) << 22)) & kGolayMask23; }

inline uint32_t RotateLeft23(uint32_t w, unsigned r) {
  if (r == 0) return w;
  return ((w << r) | (w >> (23 - r))) & kGolayMask23;
}

}  // namespace

const BLOCK_CODE_DEF g_Hamming7_4 = {3, 4, 7, 0x7, kHamming7_4Rows};
const BLOCK_CODE_DEF g_Hamming10_6 = {4, 6, 10, 0xF, kHamming10_6Rows};
const BLOCK_CODE_DEF g_Hamming16_11 = {5, 11, 16, 0x1F, kHamming16_11Rows};

FEC_CODES::FEC_CODES() : m_PnRegister(0x7FFF), m_PnLength(15), m_PnTapCount(2) {}

void FEC_CODES::GeneratePn(unsigned nbits, uint32_t* out) {
  uint32_t reg = m_PnRegister;
  for (unsigned j = 0; j < nbits; ++j) {
    uint32_t f = 0;
    // Feedback is the parity of the tapped bits; from 0x7FFF the first step outputs 1, feeds back
    // 1 ^ 1 = 0 at bit 14 and leaves 0x3FFF.
    for (unsigned t = 0; t < m_PnTapCount; ++t) f ^= (reg >> kPnTaps[t]) & 1;
    const uint32_t bit = reg & 1;
    reg = (reg >> 1) + (f << (m_PnLength - 1));
    out[j >> 5] += bit << (31 - (j & 31));
  }
  m_PnRegister = reg;
}

unsigned FEC_CODES::CountBits(uint32_t v) { return static_cast<unsigned>(std::popcount(v)); }

uint32_t FEC_CODES::EncodeBlock(const BLOCK_CODE_DEF* def, uint32_t data) {
  // A u32 data word has at most 32 rows to select.
  const int k = def->dataBits < 32 ? def->dataBits : 32;
  uint32_t c = 0;
  for (int i = 0; i < k; ++i) {
    if ((data >> i) & 1) c ^= def->rows[i];
  }
  return c;
}

uint32_t FEC_CODES::DecodeBlock(const BLOCK_CODE_DEF* def, int* errors, uint32_t codeword) {
  const uint32_t p = def->parityBits;
  const uint32_t d = p >= 32 ? 0 : codeword >> p;
  // Rows are systematic, so the data parts cancel and s holds only the disagreeing parity places.
  const uint32_t s = codeword ^ EncodeBlock(def, d);
  if (s == 0) return d;
  if (std::popcount(s) == 1) {
    *errors += 1;  // the error is in a parity bit
    return d;
  }
  const int k = def->dataBits < 32 ? def->dataBits : 32;
  for (int i = 0; i < k; ++i) {
    // A match means s is the parity of row i, so data bit i flipped. Example, Hamming (7,4)
    // received 0x08: d = 1, s = 0x08 ^ 0x0B = 0x3, (0x3 ^ 0x0B) & 7 = 0, so removing row 0 gives
    // 0x3 and data 0.
    if (((s ^ def->rows[i]) & def->parityMask) == 0) {
      *errors += 1;
      const uint32_t c = codeword ^ def->rows[i];
      return p >= 32 ? 0 : c >> p;
    }
  }
  *errors += 2;
  return d;
}

uint32_t FEC_CODES::EncodeQr16_7(uint32_t data) { return QrEncode(data & 0x7F); }

uint32_t FEC_CODES::DecodeQr16_7(int* errors, uint32_t codeword) {
  const uint32_t d = (codeword >> 9) & 0x7F;
  const uint32_t s = (codeword ^ QrEncode(d)) & 0x1FF;
  if (s == 0) {
    *errors = 0;
    return d;
  }
  if (std::popcount(s) == 1) {
    *errors = 1;
    return d;
  }
  for (unsigned i = 0; i < 7; ++i) {
    // The low nine bits of row i are the syndrome of a lone error in data bit i.
    if (s == (kQrRows[i] & 0x1FF)) {
      *errors = 1;
      return ((codeword ^ kQrRows[i]) >> 9) & 0x7F;
    }
  }
  for (const QrPair& e : kQrDoubleTable) {
    if (e.syndrome == s) {
      *errors = 2;
      return ((codeword ^ e.pattern) >> 9) & 0x7F;
    }
  }
  *errors = 3;
  return d;
}

uint32_t FEC_CODES::EncodeCyclic16_8(uint32_t data) {
  uint32_t c = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if ((data >> i) & 1) c ^= kCyclic16_8Rows[i];
  }
  return c;
}

uint32_t FEC_CODES::DecodeGolay(int extended, int* errors, uint32_t word) {
  // In extended mode, bit 0 carries the overall parity and is dropped here; d0 keeps the received
  // data bits for the uncorrectable returns.
  uint32_t w = (extended ? word >> 1 : word) & kGolayMask23;
  const uint32_t d0 = w >> 11;
  // Rotations of a codeword are codewords, so each pass re-tests the word with its errors moved
  // one place down, bit 0 wrapping to bit 22.
  for (unsigned r = 0; r < 23; ++r) {
    uint32_t c = GolayCodeword(w >> 11);
    const uint32_t s = (c ^ w) & 0x7FF;
    if (s == 0) return d0;
    int t;
    const int ws = std::popcount(s);
    if (ws <= 3) {
      t = ws;  // every error lies in the eleven parity places
    } else if (std::popcount(s ^ (kGolayTrial5 & 0x7FF)) <= 2) {
      t = std::popcount(s ^ (kGolayTrial5 & 0x7FF)) + 1;
      c ^= kGolayTrial5;
    } else if (std::popcount(s ^ (kGolayTrial6 & 0x7FF)) <= 2) {
      t = std::popcount(s ^ (kGolayTrial6 & 0x7FF)) + 1;
      c ^= kGolayTrial6;
    } else {
      w = RotateRight23(w);
      continue;
    }
    const uint32_t corrected = RotateLeft23(c, r);
    // After three corrections, the parity of the corrected 23 bits must agree with the received
    // bit 0; a mismatch makes the word uncorrectable.
    if (extended && t == 3 && (static_cast<uint32_t>(std::popcount(corrected)) & 1) != (word & 1)) {
      *errors += 4;  // a fourth error: detected, not corrected
      return d0;
    }
    *errors += t;
    return corrected >> 11;
  }
  *errors += 11;
  return d0;
}
