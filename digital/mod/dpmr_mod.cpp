/*
 * Builds the dPMR transmit stream one 384-bit frame at a time and writes each frame to the symbol
 * FIFO. SetPattern maps the user pattern to an internal code and loads the rate, filter and symbol
 * levels. The setters fill four FrameRecords that BuildFrame reads, taking the record chosen by
 * the frame counter. BuildFrame turns that record into its lead, the encoded control channel and a
 * payload. The counter cycles 0 to 3 on every call, in the PN9 pattern too, so records 0 and 1
 * carry the called identity and records 2 and 3 the own one.
 */
#include "digital/mod/dpmr_mod.h"

#include <cstring>

#include "digital/codec/colour_codes.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/mod/arc_mod.h"
#include "digital/mod/aribt98_mod.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// User pattern number -> internal code.
constexpr int kCode[5] = {2, 16, 17, 18, 19};
// Internal code of pattern 0, the continuous PN9 stream; any code outside 16..19 takes that path
// in generate_pattern.
constexpr int kPnCode = 2;
constexpr int kCchBits = 72;

bool IsFrameCode(int code) { return code >= 16 && code <= 19; }

// Powers of 11 from 11^6 down: each address character is a base-11 digit, with '*' worth 10.
constexpr uint32_t kWeights[DPMR_MOD::kAddressChars] = {1464100, 146410, 14641, 1331, 121, 11, 1};

uint32_t BigEndianWord(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Bit n of the PN9 sequence from its start: the scrambling of the control channel.
uint32_t Pn9Bit(int n) { return (o153::kWords[static_cast<size_t>(n / 32)] >> (31 - n % 32)) & 1u; }

}  // namespace

DPMR_MOD::DPMR_MOD(const ModParams& params) : PlayingMod4fsk(params, "DPMR_MOD") {
  pattern_ = kPnCode;
  // Even records start with the frame sync and odd ones with the default colour code;
  // SetChannelCode later replaces only the odd ones.
  for (int r = 0; r < 4; ++r) records_[r].lead = r % 2 == 0 ? kFrameSync : kColourCodes[kDefaultChannelCode];
}

void DPMR_MOD::SetPattern(int pattern) {
  if (pattern < 0 || pattern > 4) {
    TRACE_PRINT("DPMR_MOD::SetPattern: %d Error\n", pattern);
    // An out-of-range pattern falls back to 0, the PN9 stream.
    pattern = 0;
  }
  symbolRate_ = 4800;
  refillCount_ = kRefill;
  if (duc_) {
    duc_->SetC4FSKScaling(kScaling);
    duc_->SetC4FSKRateSelect(1);
  }
  LoadFilterCoeffs(ARIBT98_MOD::TransmitFilter());
  LoadSymbolMap(350, 1050, -350, -1050);
  pattern_ = kCode[pattern];
}

int DPMR_MOD::GetPattern() {
  for (int p = 0; p < 5; ++p) {
    if (kCode[p] == pattern_) return p;
  }
  TRACE_PRINT("DPMR_MOD::GetPattern: %d Error\n", pattern_);
  // A pattern_ holding a code outside kCode reads back as -1.
  return -1;
}

uint32_t DPMR_MOD::AddressToId(const char* text) {
  // Seven characters: a short text padded on the left with '0', a long one cut.
  char digits[kAddressChars + 1];
  const size_t len = text ? strnlen(text, kAddressChars) : 0;
  const size_t pad = kAddressChars - len;
  std::memset(digits, '0', pad);
  if (len > 0) std::memcpy(digits + pad, text, len);
  digits[kAddressChars] = '\0';
  uint32_t id = 0;
  for (int i = 0; i < kAddressChars; ++i) {
    const char c = digits[i];
    uint32_t value = 0;
    if (c >= '0' && c <= '9') {
      value = static_cast<uint32_t>(c - '0');
    } else if (c == '*') {
      value = 10;
    } else {
      TRACE_PRINT("Error::invalid character %s entered", digits + i);
    }
    // For "12", the padded text is "0000012", which gives 1*11 + 2 = 13.
    id += value * kWeights[i];
  }
  return id;
}

void DPMR_MOD::SetId(int firstRecord, const char* text) {
  const uint32_t id = AddressToId(text);
  // The identity is split across the record pair, with bits 23..12 in the first record and bits
  // 11..0 in the second.
  records_[firstRecord].addressHalf = (id >> 12) & 0xFFFu;
  records_[firstRecord + 1].addressHalf = id & 0xFFFu;
}

void DPMR_MOD::GetId(int firstRecord, char* out) const {
  if (!out) return;
  const uint32_t id = records_[firstRecord].addressHalf << 12 | records_[firstRecord + 1].addressHalf;
  DPMR_DEMOD::ConvertIdToAddressDigits(id, out);
}

void DPMR_MOD::SetCallId(const char* text) { SetId(0, text); }
void DPMR_MOD::GetCalledId(char* out) { GetId(0, out); }
void DPMR_MOD::SetUnitId(const char* text) { SetId(2, text); }
void DPMR_MOD::GetCallingId(char* out) { GetId(2, out); }

void DPMR_MOD::SetCommsFormat(int format) {
  for (FrameRecord& r : records_) r.commsFormat = static_cast<uint32_t>(format);
}
int DPMR_MOD::GetCommsFormat() { return static_cast<int>(records_[0].commsFormat); }

void DPMR_MOD::SetEmergencyPriority(int value) {
  for (FrameRecord& r : records_) r.emergencyPriority = static_cast<uint32_t>(value);
}
int DPMR_MOD::GetEmergencyPriority() { return static_cast<int>(records_[0].emergencyPriority); }

void DPMR_MOD::SetChannelCode(int index) {
  // A negative number counts from the end of the table, never outside it.
  const int n = static_cast<int>(kColourCodes.size());
  // The double modulo wraps any index into range: with n entries, -1 gives n-1 and n gives 0.
  const uint32_t code = kColourCodes[static_cast<size_t>(((index % n) + n) % n)];
  records_[1].lead = code;
  records_[3].lead = code;
}

int DPMR_MOD::GetChannelCode() {
  const int i = ColourCodeIndex(records_[1].lead);
  // A lead that is not in the table reads back as 0.
  return i < 0 ? 0 : i;
}

void DPMR_MOD::BuildFrame(uint32_t f) {
  FrameRecord& rec = records_[f];

  // Payload: the next recorded packet over the record's payload (a short one
  // leaves the rest as it was), or the pattern's four vocoder frames.
  uint8_t bytes[kPacketBytes];
  for (int w = 0; w < 9; ++w)
    for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(rec.payload[w] >> (24 - 8 * b));
  // Without a packet, pattern_ - 15 turns codes 16..19 into pattern payloads 1..4; if neither
  // yields data, the record keeps its previous payload.
  if (player_.Fetch(bytes, kPacketBytes, false)) {
    for (int w = 0; w < 9; ++w) rec.payload[w] = BigEndianWord(bytes + 4 * w);
  } else if (const uint8_t* p = ARC_MOD::PatternPayload(pattern_ - 15)) {
    for (int w = 0; w < 9; ++w) rec.payload[w] = BigEndianWord(p + 4 * w);
  }

  // Control channel: 41 information bits, CRC-7, most significant first.
  uint64_t v = uint64_t{f & 3u} << 46 | uint64_t{rec.addressHalf & 0xFFFu} << 34 | uint64_t{rec.commsMode & 7u} << 31 |
               uint64_t{rec.version & 3u} << 29 | uint64_t{rec.commsFormat & 3u} << 27 |
               uint64_t{rec.emergencyPriority & 1u} << 26 | uint64_t{rec.reservedBit & 1u} << 25 |
               uint64_t{rec.slowData & 0x3FFFFu} << 7;
  // The 48-bit word runs from the frame number in bits 47..46 down to the slow data in bits 24..7;
  // Crc7 covers those 41 bits and fills bits 6..0.
  v |= DPMR_DEMOD::Crc7(v >> 7, 41);
  uint16_t codewords[6];
  // Each of the six bytes, bits 47..40 first, becomes a 12-bit Hamming codeword.
  for (int i = 0; i < 6; ++i) codewords[i] = DPMR_DEMOD::HammingEncode(static_cast<uint8_t>(v >> (40 - 8 * i)));

  // The sync or colour code takes the top 24 bits of word 0.
  frame_[0] = (rec.lead & 0xFFFFFFu) << 8;
  for (int k = 0; k < kCchBits; ++k) {
    // Column read-out of the six codewords, then scrambling.
    const uint32_t bit = ((codewords[k % 6] >> (11 - k / 6)) & 1u) ^ Pn9Bit(k);
    const int at = 24 + k;
    // The control bits follow the lead, from bit 7 of word 0 through word 2; the OR relies on
    // generate_pattern clearing frame_ first.
    frame_[at / 32] |= bit << (31 - at % 32);
  }
  // The payload fills words 3..11, 288 bits.
  for (int w = 0; w < 9; ++w) frame_[3 + w] = rec.payload[w];
}

void DPMR_MOD::generate_pattern() {
  // BuildFrame ORs bits into frame_, so the frame has to start cleared.
  std::memset(frame_, 0, sizeof frame_);
  if (IsFrameCode(pattern_)) {
    BuildFrame(frameCounter_);
  } else {
    FillPn9Words("DPMR_MOD", frame_, kBlockWords);
  }
  if (DebugStages == 1) TRACE_PRINT("write FPGA %d\n", errorCount.load());
  WriteSymbolFifo(frame_, kBlockWords);
  // The counter advances in every pattern, PN9 included, so switching to a frame pattern starts at
  // whichever record is next.
  frameCounter_ = (frameCounter_ + 1) % 4;
}

void DPMR_MOD::ScaleCoeffs(float factor) { LoadScaledFilterCoeffs("DPMR_MOD", ARIBT98_MOD::TransmitFilter(), factor); }

int DPMR_MOD::startPlayback() {
  return StartPlayingFrom(kPlaybackPattern, 2);
}
