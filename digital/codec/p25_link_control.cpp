/*
 * Builds the 24 ten-bit code words of a P25 link-control word. Nine bytes are split into 12
 * hexbits, Reed-Solomon parity hexbits are appended, and each symbol is Hamming-encoded.
 */
#include "digital/codec/p25_link_control.h"

#include <cstring>

#include "dsp/fec_codes.h"
#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"

void P25BytesToHexbits(const uint32_t* bytes, int n, int* hexbits) {
  uint32_t acc = 0;
  int held = 0, out = 0;
  for (int i = 0; i < n; ++i) {
    acc = (acc << 8) | (bytes[i] & 0xFFu);
    held += 8;
    // Each hexbit is emitted as soon as six bits are held. Example: byte 0xA4 (10100100) gives
    // hexbit 41 and holds two bits; trailing bits fewer than six are dropped.
    while (held >= 6) {
      hexbits[out++] = static_cast<int>((acc >> (held - 6)) & 0x3Fu);
      held -= 6;
    }
  }
}

void P25EncodeLinkControl(const uint32_t* bytes, uint32_t* codewords) {
  int symbols[kP25LinkControlCodewords] = {};
  P25BytesToHexbits(bytes, kP25LinkControlBytes, symbols);
  // The encoder leaves the quotient where the data was: the data goes back.
  int data[12];
  std::memcpy(data, symbols, sizeof data);
  // A new coder is built on every call from the shared GF(64) tables.
  REED_SOLOMON_CODES rs(12, 12, 6, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(), kRsGf64.antilog.data());
  rs.Encode(symbols, &g_RsGen24_12Gf64);
  std::memcpy(symbols, data, sizeof data);
  for (int i = 0; i < kP25LinkControlCodewords; ++i) {
    // All 24 symbols are encoded, the 12 data hexbits first and then the 12 parity hexbits, with
    // each masked to six bits.
    codewords[i] = FEC_CODES::EncodeBlock(&g_Hamming10_6, static_cast<uint32_t>(symbols[i]) & 0x3Fu);
  }
}
