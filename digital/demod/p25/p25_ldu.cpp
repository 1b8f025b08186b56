// Link-control decoding of the logical link data units: Hamming (10,6,3) per
// hexbit, then Reed-Solomon over GF(64) (x^6 + x + 1).
#include <algorithm>
#include <cstdio>

#include "digital/codec/p25_link_control.h"
#include "digital/demod/p25/p25_demod.h"
#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"
#include "framework/log.h"

namespace {

constexpr RsFieldTables<6> kLduField = MakeRsFieldTables<6>(0x43);

// Hamming-decodes the 24 code words into hexbits, first received as index 23.
void Hexbits(const uint16_t* codewords, int* symbols) {
  for (int i = 0; i < 24; ++i) {
    int errors = 0;
    symbols[23 - i] = static_cast<int>(FEC_CODES::DecodeBlock(&g_Hamming10_6, &errors, codewords[i]) & 0x3Fu);
  }
}


// Concatenates data hexbits from index k-1 down (first sent first) into bytes.
void HexbitsToBytes(const int* data, int k, uint8_t* bytes) {
  int acc = 0, held = 0, out = 0;
  for (int j = k - 1; j >= 0; --j) {
    acc = (acc << 6) | (data[j] & 0x3F);
    held += 6;
    while (held >= 8) {
      bytes[out++] = static_cast<uint8_t>(acc >> (held - 8));
      held -= 8;
      acc &= (1 << held) - 1;
    }
  }
}

}  // namespace

std::unique_ptr<REED_SOLOMON_CODES> P25_DEMOD::MakeLduCode(int k, int p) {
  return std::make_unique<REED_SOLOMON_CODES>(k, p, 6, kLduField.log.data(), kLduField.doubledAntilog.data(),
                                              kLduField.antilog.data());
}

int P25_DEMOD::DecodeLinkControl(const uint16_t* codewords, uint8_t* lc) {
  int received[24];
  Hexbits(codewords, received);
  int data[12] = {};
  const int result = rs_ldu1_->Decode(data, received, nullptr, 0, 0);
  if (result >= 0) HexbitsToBytes(data, 12, lc);
  return result;
}

void P25_DEMOD::DecodeLdu1() {
  uint8_t lc[kP25LinkControlBytes] = {};
  if (DecodeLinkControl(lc_codewords, lc) < 1) return;
  lc_format = lc[0];
  if (lc_format == 0) {
    lc_talk_group = lc[4] << 8 | lc[5];
    lc_source = lc[6] << 16 | lc[7] << 8 | lc[8];
  } else if (lc_format == 3) {
    lc_destination = lc[3] << 16 | lc[4] << 8 | lc[5];
    lc_source = lc[6] << 16 | lc[7] << 8 | lc[8];
  }
  lc_service_options = lc[2];
  lc_emergency = lc[2] >> 7;
  lc_mfid = lc[1];
  // The reference takes a new link control as it takes a new NAC; with the
  // NAC invalid it keeps its table until a NAC is decoded again.
  if (!lc_received_valid || !std::equal(lc, lc + kP25LinkControlBytes, lc_received)) {
    std::copy(lc, lc + kP25LinkControlBytes, lc_received);
    lc_received_valid = true;
    if (stored_nac != -1) update_pattern();
  }
}

void P25_DEMOD::DecodeLdu2() {
  int received[24];
  Hexbits(lc_codewords, received);
  int data[16] = {};
  const int result = rs_ldu2_->Decode(data, received, nullptr, 0, 0);
  if (DebugStages == 198) {
    for (int i = 0; i < 24; ++i) TRACE_PRINT("rhexIn(%d)=hex2dec('%X');\n", i + 1, received[23 - i]);
    for (int i = 0; i < 16; ++i) TRACE_PRINT("rhexOut(%d)=hex2dec('%X');\n", i + 1, data[15 - i]);
    TRACE_PRINT("quality %d \n", result);
  }
  if (result < 0) return;
  uint8_t mi[12] = {};
  HexbitsToBytes(data, 16, mi);
  lc_algid = mi[9];
  lc_kid = mi[10] << 8 | mi[11];
}
