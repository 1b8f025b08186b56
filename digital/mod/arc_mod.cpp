/*
 * Produces ARC transmit frames and sends them to the symbol FIFO. SetPattern maps a user pattern
 * number through kCode to an internal code and loads the rate, filter and symbol map. Each
 * generate_pattern call then either builds a full frame from the codec record selected by parity_,
 * or writes PN9 words for codes that are not frame codes. It then flips parity_, so the two
 * records alternate. BuildFrame takes its payload from the packet player when a packet is
 * available, otherwise from the pattern table. It adds header bits and a CRC-8, has ARC_CODEC code
 * them, and places sync, type, channel code, coded header and payload into the 24 words. The
 * address, format, emergency and channel setters write into both codec records, and every one of
 * them does nothing without a codec.
 */
#include "digital/mod/arc_mod.h"

#include <array>
#include <cstring>
#include <new>

#include "digital/codec/colour_codes.h"
#include "digital/mod/mod_filter_tables.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// User pattern number -> internal code (5: the fallback, PN9).
constexpr int kCode[10] = {2, 28, 29, 30, 31, 2, 33, 34, 35, 36};
// An invalid SetPattern falls back to user 0, whose code 2 is not a frame code, so
// generate_pattern sends PN9.
constexpr int kFallbackUser = 0;

constexpr int kPayloadBytes = 36;
using Payload = std::array<uint8_t, kPayloadBytes>;

// Repeats a 9-byte frame to fill 36 bytes: byte i is frame[i % 9].
constexpr Payload FourTimes(std::array<uint8_t, 9> frame) {
  Payload p{};
  for (int i = 0; i < kPayloadBytes; ++i) p[static_cast<size_t>(i)] = frame[static_cast<size_t>(i % 9)];
  return p;
}

// Indexed by user pattern number; 0 and 5 have none.
constexpr Payload kPayloads[10] = {
    {},
    FourTimes({0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A}),
    {0x4E, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A, 0xCE, 0xA8, 0xFE, 0x8B, 0xAC, 0xC4, 0x58, 0x20, 0x0A,
     0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0xA0, 0x0A, 0xCE, 0xA8, 0xFE, 0x83, 0xAC, 0xC4, 0x58, 0x20, 0x0A},
    {0x4E, 0xA8, 0xF6, 0x83, 0xAC, 0x44, 0x58, 0x28, 0x0A, 0xCE, 0x28, 0xFE, 0x8B, 0xAC, 0xC4, 0xD8, 0x20, 0x02,
     0xCE, 0xA8, 0x7E, 0x83, 0xA4, 0xC4, 0x58, 0xA0, 0x0A, 0xC6, 0xA8, 0xFE, 0x03, 0xAC, 0xCC, 0x58, 0x20, 0x8A},
    FourTimes({0xB9, 0xE8, 0x81, 0x52, 0x61, 0x73, 0x00, 0x2A, 0x6B}),
    {},
    FourTimes({0x41, 0xE2, 0x54, 0xDB, 0x8F, 0x72, 0xD1, 0xE0, 0x20}),
    FourTimes({0xF4, 0x10, 0x00, 0x0F, 0xFF, 0xFF, 0x80, 0x00, 0x00}),
    FourTimes({0x2B, 0x82, 0xEA, 0xA5, 0x0E, 0xFC, 0xCA, 0xC0, 0xFD}),
    FourTimes({0x6B, 0xE3, 0x11, 0x27, 0x41, 0x18, 0x66, 0xC4, 0x59}),
};

constexpr uint32_t kSyncWord = 0xF77DFDF5u;
constexpr uint32_t kSyncTail = 0x5F00u << 16;
constexpr uint32_t kFrameType = 125;
constexpr uint32_t kCalledAddress = 1234;
constexpr uint32_t kOwnAddress = 4321;

// True exactly for the codes of user patterns 1–4 and 6–9 in kCode.
bool IsFrameCode(int code) { return (code >= 28 && code <= 31) || (code >= 33 && code <= 36); }

// Skips entry 5, so code 2 maps back to user 0. Any code not in kCode gives -1.
int UserOf(int code) {
  for (int p = 0; p < 10; ++p) {
    if (p != 5 && kCode[p] == code) return p;
  }
  return -1;
}

uint32_t BigEndianWord(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Writes n bits of value (most significant first) into bits[at..].
void PutField(uint16_t* bits, int at, uint32_t value, int n) {
  // For example, value 5 with n 3 writes the bits 1, 0, 1 into bits[at], bits[at+1] and
  // bits[at+2].
  for (int i = 0; i < n; ++i) bits[at + i] = static_cast<uint16_t>((value >> (n - 1 - i)) & 1u);
}

}  // namespace

// The default is user pattern 1. If the codec cannot be allocated, the records are never set up,
// and every codec-dependent method returns early.
ARC_MOD::ARC_MOD(const ModParams& params) : PlayingMod4fsk(params, "ARC_MOD"), codec_(new (std::nothrow) ARC_CODEC()) {
  pattern_ = kCode[1];
  if (!codec_) {
    ASSERT_ERR("ARC_MOD");
    return;
  }
  // Record r carries frame number r; record 0 starts with the called address, record 1 with the
  // own address.
  for (int r = 0; r < 2; ++r) {
    uint32_t* rec = Record(r);
    rec[kArcSyncWord] = kSyncWord;
    rec[kArcSyncTail] = kSyncTail;
    rec[kArcChannelCode] = 0;
    rec[kArcFrameType] = kFrameType;
    rec[kArcFrameNumber] = static_cast<uint32_t>(r);
    rec[kArcCallAddress] = r == 0 ? kCalledAddress : kOwnAddress;
  }
}

ARC_MOD::~ARC_MOD() = default;

const uint8_t* ARC_MOD::PatternPayload(int pattern) {
  if (pattern <= 0 || pattern > 9 || pattern == 5) return nullptr;
  return kPayloads[pattern].data();
}

void ARC_MOD::SetPattern(int pattern) {
  // Pattern 5 counts as invalid too. The rate, DUC scaling, filter and symbol map are loaded on
  // every call, so calling SetPattern(GetPattern()) reloads the whole transmit setup.
  if (pattern < 0 || pattern > 9 || pattern == 5) {
    TRACE_PRINT("ARC_MOD::SetPattern: %d Error\n", pattern);
    pattern = kFallbackUser;
  }
  symbolRate_ = 2400;
  refillCount_ = kRefill;
  if (duc_) {
    duc_->SetC4FSKScaling(kScaling);
    duc_->SetC4FSKRateSelect(1);
  }
  LoadFilterCoeffs(kArcTransmitFilter);
  LoadSymbolMap(720, 2160, -720, -2160);
  pattern_ = kCode[pattern];
  TRACE_PRINT("arc SetPattern %d \n", pattern_);
}

int ARC_MOD::GetPattern() {
  const int user = UserOf(pattern_);
  // Only a code set outside SetPattern can give -1 here, since SetPattern stores kCode entries
  // only.
  if (user < 0) TRACE_PRINT("ARC_MOD::GetPattern: %d Error\n", pattern_);
  return user;
}

void ARC_MOD::SetCallId(uint32_t address) {
  if (codec_) Record(0)[kArcCallAddress] = address;
}
uint32_t ARC_MOD::GetCalledId() { return codec_ ? Record(0)[kArcCallAddress] : 0; }
void ARC_MOD::SetUnitId(uint32_t address) {
  if (codec_) Record(1)[kArcCallAddress] = address;
}
uint32_t ARC_MOD::GetCallingId() { return codec_ ? Record(1)[kArcCallAddress] : 0; }

void ARC_MOD::SetCommsFormat(int format) {
  if (!codec_) return;
  // Only the low 2 bits are kept, matching the 2-bit header field at bit 30.
  for (int r = 0; r < 2; ++r) Record(r)[kArcCommsFormat] = static_cast<uint32_t>(format) & 3u;
}
int ARC_MOD::GetCommsFormat() { return codec_ ? static_cast<int>(Record(0)[kArcCommsFormat]) : -1; }

void ARC_MOD::SetEmergencyPriority(int value) {
  if (!codec_) return;
  // Stored unmasked; BuildFrame puts only the lowest bit into the 1-bit header field.
  for (int r = 0; r < 2; ++r) Record(r)[kArcEmergency] = static_cast<uint32_t>(value);
}
int ARC_MOD::GetEmergencyPriority() { return codec_ ? static_cast<int>(Record(0)[kArcEmergency]) : -1; }

void ARC_MOD::SetChannelCode(int index) {
  // A negative number counts from the end of the table, never outside it.
  const int n = static_cast<int>(kColourCodes.size());
  // Wraps any index into the table. With n entries, index -1 picks entry n-1 and index n+1 picks
  // entry 1. The trace is written even when there is no codec.
  const int i = ((index % n) + n) % n;
  const uint32_t code = kColourCodes[static_cast<size_t>(i)];
  TRACE_PRINT("SetChannelCode %d, 0x%X\n", index, code);
  if (!codec_) return;
  for (int r = 0; r < 2; ++r) Record(r)[kArcChannelCode] = code;
}

int ARC_MOD::GetChannelCode() {
  if (!codec_) return -1;
  const uint32_t code = Record(0)[kArcChannelCode];
  TRACE_PRINT("GetChannelCode %d\n", code);
  const int i = ColourCodeIndex(code);
  // A stored code that is not in the table reads back as index 0.
  const int index = i < 0 ? 0 : i;
  TRACE_PRINT("GetChannelCode %d, %d\n", code, index);
  return index;
}

void ARC_MOD::BuildFrame() {
  const int r = static_cast<int>(parity_);
  uint32_t* rec = Record(r);
  uint32_t* payload = rec + kArcPayload;

  // Payload: the next recorded packet over the record's payload area (a short
  // packet leaves the rest as it was), or the pattern's payload twice.
  uint8_t bytes[kPacketBytes];
  for (int w = 0; w < kArcPayloadWords; ++w)
    for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(payload[w] >> (24 - 8 * b));
  if (player_.Fetch(bytes, kPacketBytes, false)) {
    for (int w = 0; w < kArcPayloadWords; ++w) payload[w] = BigEndianWord(bytes + 4 * w);
  } else if (const uint8_t* p = PatternPayload(UserOf(pattern_))) {
    // The 36-byte pattern payload fills 18 words, and word 9 starts again at byte 0. Without a
    // packet or a pattern payload, the words keep whatever the record held.
    for (int w = 0; w < 2 * kPayloadBytes / 4; ++w) payload[w] = BigEndianWord(p + (4 * w) % kPayloadBytes);
  }

  // Header: 72 field bits and the CRC-8, bit 0 of the CRC first.
  uint16_t header[ARC_CODEC::kDataBits] = {};
  // Header bit 0 is the frame number; then come the address in bits 1–24, mode 25–27, version
  // 28–29, format 30–31, emergency 32, encryption 33, reserved 34–35, and zeros up to bit 71.
  header[0] = static_cast<uint16_t>(r);
  PutField(header, 1, rec[kArcCallAddress], 24);
  PutField(header, 25, rec[kArcCommsMode], 3);
  PutField(header, 28, rec[kArcVersion], 2);
  PutField(header, 30, rec[kArcCommsFormat], 2);
  PutField(header, 32, rec[kArcEmergency], 1);
  PutField(header, 33, rec[kArcEncryption], 1);
  PutField(header, 34, rec[kArcReserved], 2);
  const uint8_t crc = ARC_CODEC::Crc8(header, 72);
  for (int i = 0; i < 8; ++i) header[72 + i] = static_cast<uint16_t>((crc >> i) & 1u);
  if (DebugStages == 198) {
    TRACE_PRINT("cch_bits:: ");
    for (int i = 0; i < 72; ++i) TRACE_PRINT("%X", header[i]);
    TRACE_PRINT("\ncrc 0x%X \n", crc);
  }

  uint16_t coded[ARC_CODEC::kCodedBits];
  // The header is packed into the codec's symbols before Encode fills coded, and the symbol dumps
  // show the array before and after coding.
  codec_->PackSymbols(header);
  if (DebugStages == 198) {
    for (int i = 0; i < ARC_CODEC::kSymbols; ++i) TRACE_PRINT("inRS(%d)=%d;\n", i + 1, codec_->Symbols()[i]);
  }
  codec_->Encode(coded);
  if (DebugStages == 198) {
    for (int i = 0; i < ARC_CODEC::kSymbols; ++i) TRACE_PRINT("outRS(%d)=%d;\n", i + 1, codec_->Symbols()[i]);
  }

  const uint32_t channel = rec[kArcChannelCode] & 0xFFFFFFu;
  frame_[0] = rec[kArcSyncWord];
  // Bits 0–31 hold the sync word, 32–39 the top byte of the sync tail, 40–47 the frame type and
  // 48–71 the 24-bit channel code, whose low byte spills into word 2.
  frame_[1] = (rec[kArcSyncTail] >> 24) << 24 | (rec[kArcFrameType] & 0xFFu) << 16 | channel >> 8;
  frame_[2] = (channel & 0xFFu) << 24;
  for (int k = 0; k < ARC_CODEC::kCodedBits; ++k) {
    const int bit = 72 + k;
    // The coded header is ORed in from bit 72, most significant bit first, which relies on frame_
    // having been zeroed in generate_pattern.
    frame_[bit / 32] |= static_cast<uint32_t>(coded[k] & 1u) << (31 - bit % 32);
  }
  // The payload occupies words 6–23, the last 576 bits of the frame.
  for (int w = 0; w < 18; ++w) frame_[6 + w] = payload[w];
  if (DebugStages == 198) {
    for (int i = 0; i < kBlockWords; ++i) TRACE_PRINT("data(%d)=0x%08X\n", i + 1, frame_[i]);
  }
}

void ARC_MOD::generate_pattern() {
  std::memset(frame_, 0, sizeof frame_);
  if (IsFrameCode(pattern_) && codec_) {
    BuildFrame();
  } else {
    FillPn9Words("ARC_MOD", frame_, kBlockWords);
  }
  if (DebugStages == 1) TRACE_PRINT("write FPGA %d\n", errorCount.load());
  WriteSymbolFifo(frame_, kBlockWords);
  // The parity flips after PN9 blocks as well, so the record used by the next frame depends on how
  // many blocks have been written.
  parity_ ^= 1u;
}

void ARC_MOD::ScaleCoeffs(float factor) { LoadScaledFilterCoeffs("ARC_MOD", kArcTransmitFilter, factor); }

int ARC_MOD::startPlayback() {
  return StartPlayingFrom(kPlaybackPattern, 10);
}
