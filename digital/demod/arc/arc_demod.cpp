/*
 * Demodulates ARC 4FSK blocks and, unless pattern code 2 is selected, assembles frames from
 * successive blocks. Frame assembly first hunts for the frame sync inside one block. It then
 * collects bits into working_buffer until a frame is full, decodes the control channel into the
 * codec's record for the decoded frame number, and passes the payload to the frame recorder. The
 * block bits after a frame start the next frame. The state kept between blocks is synchronised,
 * bits_needed, the write position and current_frame_number. BER is measured on the raw block bits
 * for code 2, from sync errors for code 32, and on the payload for any other code.
 */
#include "digital/demod/arc/arc_demod.h"

#include <cmath>
#include <cstring>

#include "digital/codec/colour_codes.h"
#include "dsp/bitmanip.h"
#include "framework/log.h"

namespace {

constexpr int kCchAt = 72;
constexpr int kPayloadAt = 192;
constexpr uint32_t kSyncHead = 0xF77DFDF5u;  // the first 32 bits of the frame sync

// Bit 0 is the most significant bit of word 0. Example: i = 33 reads word 1 shifted right by 30.
inline uint32_t BitAt(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }

// count bits (at most 32) from bit `at`, first bit most significant.
inline uint32_t Field(const uint32_t* w, int at, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 1 | BitAt(w, at + i);
  return v;
}

inline uint32_t DataField(const uint16_t* d, int at, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 1 | (d[at + i] & 1u);
  return v;
}

// Pattern number -> selected_pattern.
constexpr int kPatternCodes[10] = {2, 28, 29, 30, 31, 32, 33, 34, 35, 36};

}  // namespace

ARC_DEMOD::ARC_DEMOD(const DEMOD_PARAMS* params)
    : DEMOD_4FSK(params),
      FrameRecorderSlots(10, "ARC", "ARC_DEMOD", 0.08, kPacketBytes),
      codec_(std::make_unique<ARC_CODEC>()) {
  TRACE_PRINT("create ARC_DEMOD\n");
  units_per_hz = 166.6f;
  ber_search_bits = 30;
  selected_pattern = 2;
}

ARC_DEMOD::~ARC_DEMOD() = default;

void ARC_DEMOD::SetPattern(int pattern) {
  // An out-of-range pattern falls back to code 2, which is pattern 0.
  if (pattern >= 0 && pattern < 10) {
    selected_pattern = kPatternCodes[pattern];
  } else {
    ERR_PRINT("ARC_DEMOD::SetPattern: %d Error\n", pattern);
    selected_pattern = 2;
  }
  // Any pattern change forces a new sync hunt on the next block.
  synchronised = false;
}

int ARC_DEMOD::GetPattern() {
  for (int i = 0; i < 10; ++i)
    if (kPatternCodes[i] == selected_pattern) return i;
  ERR_PRINT("ARC_DEMOD::GetPattern: %d Error\n", selected_pattern);
  return -1;
}

uint32_t ARC_DEMOD::GetChannelCodeIndex() const {
  const int i = ColourCodeIndex(RecordWord(0, kArcChannelCode));
  // A channel code with no colour-code index reports index 0.
  return i < 0 ? 0u : static_cast<uint32_t>(i);
}

int ARC_DEMOD::symbolConversion(float u) {
  // The levels below are int: u x 2160 and the sum u x (2160 + 720) must fit.
  constexpr float kMaxUnitsPerHz = static_cast<float>(INT32_MAX / 2880);
  // A refused value leaves every level unchanged. Example for 166.6: outer levels are ±359856,
  // inner levels are ±119952 and the threshold is 239904.
  if (!std::isfinite(u) || !(u > 0.0f) || u > kMaxUnitsPerHz) {
    ERR_PRINT("symbolConversion %f refused\n", static_cast<double>(u));
    return -1;
  }
  units_per_hz = u;
  level_outer_pos = static_cast<int>(u * 2160.0f);
  level_outer_neg = static_cast<int>(u * -2160.0f);
  level_inner_pos = static_cast<int>(u * 720.0f);
  level_inner_neg = static_cast<int>(u * -720.0f);
  slice_threshold = (level_outer_pos + level_inner_pos) / 2;
  TRACE_PRINT("symbolConversion %f %d %d %d %d %d \n", static_cast<double>(u), level_outer_pos, level_outer_neg,
              level_inner_pos, level_inner_neg, slice_threshold);
  return 0;
}

void ARC_DEMOD::process_block(const int* samples, int* work, uint32_t* /*bits_out*/) {
  Demodulate(samples, work);
  // Code 2 measures BER on the raw bits and never assembles frames.
  if (selected_pattern != 2) {
    if (DebugStages == 193)
      TRACE_PRINT("bits :: %08X%08X%08X%08X%08X%08X%08X%08X%08X \n", bits[0], bits[1], bits[2], bits[3], bits[4],
                  bits[5], bits[6], bits[7], bits[8]);
    AssembleFrame(bits.data());
  }
  // The trace shows the record of the most recently decoded frame number.
  const uint32_t* record = codec_->records[current_frame_number];
  if (DebugStages == 198) {
    TRACE_PRINT("decoded crc = %d, frame_number = %d, callAddress = 0X%X, comms_mode = %d, version = %d\n", crc_result,
                record[kArcFrameNumber], record[kArcCallAddress], record[kArcCommsMode], record[kArcVersion]);
    TRACE_PRINT("comms_format = %d, emergency priority %d, slow_data = 0X%08X 0X%08X, channelCode = 0X%X, frameType %d\n",
                record[kArcCommsFormat], record[kArcEmergency], record[kArcSlowData1], record[kArcSlowData2],
                record[kArcChannelCode], record[kArcFrameType]);
    const uint32_t* p = record + kArcPayload;
    TRACE_PRINT("Payload = %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X\n",
                p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15],
                p[16], p[17]);
  }
  MeasureBlockBer();
}

void ARC_DEMOD::MeasureBlockBer() {
  if (selected_pattern == 2) {
    // The block's own bits: compare no more than the block holds, whatever
    // a frame pattern left in digNumBits.
    digNumBits = kBlockBits;
    ComputeBer(bits.data(), 0, 1, 0);
  } else if (selected_pattern == 32) {
    // The sync errors counted over 24 bits become a percentage. Example: 2 errors add 8.33.
    stat(kStatBer).Add(static_cast<float>(sync_bit_errors * 100.0 / 24.0));
  } else {
    digNumBits = kPayloadBits;
    ComputeBer(codec_->records[current_frame_number] + kArcPayload, 0, 1, 0);
  }
}

int ARC_DEMOD::FindFrameSync(const uint32_t* block) {
  // 50 is the count left in place when no sync is found in the block.
  sync_bit_errors = 50;
  for (int p = 0; p <= kLastSyncStart; ++p) {
    const int w = p >> 5, s = p & 31;
    // 40 bits at p; a third word only when they reach into it (p <= 247 keeps
    // every word read inside the block's nine).
    const uint64_t hi = static_cast<uint64_t>(block[w]) << 32 | block[w + 1];
    // The 64 bits from two words are shifted left by s, and >> 24 keeps the top 40 bits. When s is
    // above 24, fewer than 40 bits remain, so the third word fills them. Example: p = 60 gives s =
    // 28 and needs the third word.
    const uint64_t window = (hi << s | (s > 24 ? static_cast<uint64_t>(block[w + 2]) >> (32 - s) : 0)) >> 24;
    const int errors = __builtin_popcountll(window ^ kFrameSync);
    // Up to two mismatched bits out of 40 are accepted, and the earliest matching position wins.
    if (errors <= 2) {
      handleFsDetected();
      sync_bit_errors = errors;
      return p;
    }
  }
  return -1;
}

// Example: 100 bits held puts the write position at word 3, bit 27.
void ARC_DEMOD::HoldBits(int bits_held) {
  write_word = bits_held / 32;
  write_bit = 31 - bits_held % 32;
}

void ARC_DEMOD::AssembleFrame(const uint32_t* block) {
  if (!synchronised) {
    std::memset(working_buffer, 0, sizeof(working_buffer));
    std::memcpy(working_buffer, block, kBlockBits / 8);
    sync_position = FindFrameSync(working_buffer);
    // bits_needed is set even when no sync was found; the next block hunts again because
    // synchronised stays false.
    bits_needed = kFrameBits;
    if (sync_position < 0) return;
    const int p = sync_position;
    synchronised = true;
    uint32_t shifted[kBufferWords] = {};
    BitManip::copyBits(working_buffer, static_cast<uint32_t>(p), static_cast<uint32_t>(kBlockBits - p), shifted, 0);
    std::memcpy(working_buffer, shifted, sizeof(working_buffer));
    // The bits from the sync position to the end of the block are moved to the front of the buffer
    // as the start of the frame.
    bits_needed = kFrameBits - (kBlockBits - p);
    HoldBits(kBlockBits - p);
    return;
  }
  const int n = bits_needed;
  const int held = kFrameBits - n;
  // While the frame needs more bits than a block holds, the whole block is appended and no decode
  // happens.
  if (n > kBlockBits) {
    BitManip::copyBits(block, 0, kBlockBits, working_buffer, static_cast<uint32_t>(held));
    bits_needed = n - kBlockBits;
    HoldBits(held + kBlockBits);
    return;
  }
  // Exactly the n missing bits complete the frame; the rest of the block is kept afterwards as the
  // start of the next frame.
  BitManip::copyBits(block, 0, static_cast<uint32_t>(n), working_buffer, static_cast<uint32_t>(held));
  DecodeCch();
  if (crc_result == 0) {
    unsigned char packet[kPacketBytes];
    BitWordsToBytes(codec_->records[current_frame_number] + kArcPayload, kPacketBytes, packet);
    processRecordPacket(packet, kPacketBytes);
  } else {
    // After a CRC failure the next block hunts again, and that hunt clears the leftover kept
    // below.
    synchronised = false;
  }
  std::memset(working_buffer, 0, sizeof(working_buffer));
  BitManip::copyBits(block, static_cast<uint32_t>(n), static_cast<uint32_t>(kBlockBits - n), working_buffer, 0);
  bits_needed = kFrameBits - (kBlockBits - n);
  HoldBits(kBlockBits - n);
}

void ARC_DEMOD::DecodeCch() {
  if (DebugStages == 198) {
    TRACE_PRINT("demodbits:: ");
    for (int i = 0; i < 24; ++i) TRACE_PRINT("%08X", working_buffer[i]);
    TRACE_PRINT("\n");
  }
  if (working_buffer[0] == kSyncHead) {
    frames_without_sync = 0;
  } else {
    TRACE_PRINT("working_buffer:: %08X \n", working_buffer[0]);
    // The acquisition is reset on the tenth consecutive frame whose first word is not the sync
    // head.
    if (++frames_without_sync > 9) {
      TRACE_PRINT("working_buffer:: %08X reset \n", working_buffer[0]);
      reset_acq();
      frames_without_sync = 0;
    }
  }
  uint32_t cch[4] = {};
  BitManip::copyBits(working_buffer, kCchAt, ARC_CODEC::kCodedBits, cch, 0);
  uint16_t data[ARC_CODEC::kDataBits] = {};
  uint16_t descrambled[ARC_CODEC::kCodedBits];
  uint32_t* r = nullptr;
  if (codec_->Decode(cch, data, descrambled) > 0) {
    // The frame number is data bit 0. Only frame 0 is CRC-checked; a frame 1 that decodes is taken
    // as passing.
    current_frame_number = data[0] & 1;
    r = codec_->records[current_frame_number];
    // The frame type and channel code come from the raw buffer bits, so they are stored whether or
    // not the CRC passes.
    StoreRecordWord(r, kArcFrameType, Field(working_buffer, 40, 8));
    StoreRecordWord(r, kArcChannelCode, Field(working_buffer, 48, 24));
    r[kArcFrameNumber] = static_cast<uint32_t>(current_frame_number);
    crc_result = current_frame_number == 0 ? ARC_CODEC::Crc8_80(data) : 0;
    if (DebugStages == 197) TRACE_PRINT("cch_crc %d ;\n", crc_result);
    if (crc_result == 0) {
      StoreRecordWord(r, kArcCallAddress, DataField(data, 1, 24));
      r[kArcCommsMode] = DataField(data, 25, 3);
      StoreRecordWord(r, kArcVersion, DataField(data, 28, 2));
      StoreRecordWord(r, kArcCommsFormat, DataField(data, 30, 2));
      StoreRecordWord(r, kArcEmergency, DataField(data, 32, 1));
      StoreRecordWord(r, kArcEncryption, DataField(data, 33, 1));
      r[kArcReserved] = DataField(data, 34, 2);
      r[kArcSlowData1] = DataField(data, 36, 32);
      r[kArcSlowData2] = DataField(data, 68, 4);
    }
  } else {
    // Not correctable: the frame number is unknown, the previous one keeps the frame.
    crc_result = -1;
    // When the block is uncorrectable, the payload still overwrites the record of the previous
    // frame number.
    r = codec_->records[current_frame_number];
  }
  // The 576 payload bits, then 64 zero bits (the buffer is clear behind the frame).
  BitManip::copyBits(working_buffer, kPayloadAt, 32 * kArcPayloadWords, r + kArcPayload, 0);
}
