/*
 * Codes the 80 data bits of the ARC control channel into 120 scrambled bits and back. The
 * constructor builds the RS(24,16) coder over the shared GF(32) tables and precomputes the
 * scrambling bits. PackSymbols fills symbols_, which Encode then reads, so PackSymbols must be
 * called first. Decode overwrites symbols_ with the received symbols.
 */
#include "digital/codec/arc_codec.h"

#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"

ARC_CODEC::ARC_CODEC()
    : rs_(std::make_unique<REED_SOLOMON_CODES>(kDataSymbols, kSymbols - kDataSymbols, 5, kRsGf32.log.data(),
                                               kRsGf32.doubledAntilog.data(), kRsGf32.antilog.data())) {
  // s[n] = s[n-1] ^ s[n-3] ^ s[n-12] ^ s[n-16], the register starting at all ones.
  uint16_t reg[16 + kCodedBits];
  // The register is seeded with 16 ones; these seed bits are never output, and each scrambling bit
  // comes from four earlier register bits.
  for (int i = 0; i < 16; ++i) reg[i] = 1;
  for (int n = 0; n < kCodedBits; ++n) {
    const int at = n + 16;
    reg[at] = static_cast<uint16_t>(reg[at - 1] ^ reg[at - 3] ^ reg[at - 12] ^ reg[at - 16]);
    scramble_[n] = reg[at];
  }
}

ARC_CODEC::~ARC_CODEC() = default;

uint8_t ARC_CODEC::Crc8(const uint16_t* bits, int nbits) {
  uint8_t crc = 0;
  if (bits == nullptr) return crc;
  for (int i = 0; i < nbits; ++i) {
    // The CRC shifts right and takes the lowest bit of each word first, so only bit 0 of every
    // input word counts.
    if ((crc ^ bits[i]) & 1u) {
      crc = static_cast<uint8_t>((crc >> 1) ^ 0xE0u);
    } else {
      crc = static_cast<uint8_t>(crc >> 1);
    }
  }
  return crc;
}

void ARC_CODEC::PackSymbols(const uint16_t* bits) {
  for (int& s : symbols_) s = 0;
  for (int i = 0; i < kDataSymbols; ++i) {
    int v = 0;
    for (int j = 0; j < 5; ++j) v = (v << 1) | (bits[5 * i + j] & 1);
    symbols_[i] = v;
  }
}

void ARC_CODEC::Encode(uint16_t* out) {
  int data[kDataSymbols];
  for (int i = 0; i < kDataSymbols; ++i) data[i] = symbols_[i];
  rs_->Encode(symbols_, &g_RsGen24_16Gf32);
  // The data symbols saved before encoding are copied back, so positions 0 to 15 hold data and 16
  // to 23 hold parity.
  for (int i = 0; i < kDataSymbols; ++i) symbols_[i] = data[i];
  for (int i = 0; i < kSymbols; ++i)
    for (int j = 0; j < 5; ++j)
      out[5 * i + j] = static_cast<uint16_t>(((symbols_[i] >> (4 - j)) & 1) ^ scramble_[5 * i + j]);
}

int ARC_CODEC::Decode(const uint32_t* in, uint16_t* data, uint16_t* descrambled) {
  for (int& s : symbols_) s = 0;
  for (int k = 0; k < kCodedBits; ++k)
    descrambled[k] = static_cast<uint16_t>(((in[k / 32] >> (31 - k % 32)) & 1u) ^ scramble_[k]);
  // Ascending degree: bits 0..4 are the coefficient of x^23.
  for (int i = 0; i < kSymbols; ++i) {
    int v = 0;
    for (int j = 0; j < 5; ++j) v = (v << 1) | descrambled[5 * i + j];
    // The received order is reversed into the decoder's layout, and the decoded data symbols are
    // reversed back when unpacked.
    symbols_[kSymbols - 1 - i] = v;
  }
  int out[kDataSymbols];
  // A negative result from the decoder means the block is uncorrectable; data is left untouched,
  // while descrambled is already written.
  if (rs_->Decode(out, symbols_, nullptr, 0, 0) < 0) return -1;
  for (int i = 0; i < kDataSymbols; ++i)
    for (int j = 0; j < 5; ++j) data[5 * i + j] = static_cast<uint16_t>((out[kDataSymbols - 1 - i] >> (4 - j)) & 1);
  return 1;
}
