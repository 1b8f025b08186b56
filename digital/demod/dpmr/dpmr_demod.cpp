/*
 * Turns each demodulated 288-bit block into dPMR frames and error statistics. process_block
 * demodulates the block; then, for every pattern except 2, FrameLoop gathers blocks into 384-bit
 * frames that start at an FS2 sync word, and MeasureBlockBer scores the block. Between blocks,
 * FrameLoop keeps its partial frame, bits_missing and synchronised. DecodeCch descrambles,
 * de-interleaves, Hamming-corrects and CRC-checks the control channel, then files the fields under
 * the frame number it carries. last_frame_number changes only on a passing control channel, and it
 * picks the record used for payload storage, tracing and the payload error rate.
 */
#include "digital/demod/dpmr/dpmr_demod.h"

#include <array>
#include <cstring>

#include "digital/codec/colour_codes.h"
#include "dsp/bitmanip.h"
#include "framework/log.h"

namespace {

// Row i is the 12-bit codeword of data bit i alone; HammingDecode relies on the data byte sitting
// in the top 8 bits and the check bits in the low 4.
constexpr uint16_t kHammingRows[8] = {0x013, 0x026, 0x04C, 0x08B, 0x105, 0x20A, 0x407, 0x80E};
constexpr int kCchBits = 72;
// The control channel follows the 24-bit sync word at bits 0..23, and the 288 payload bits follow
// it at 24 + 72 = 96, running to the frame end at 384.
constexpr int kCchAt = 24;
constexpr int kPayloadAt = 96;
// External pattern number -> selected_pattern.
constexpr int kPatternCodes[6] = {2, 16, 17, 18, 19, 26};

inline uint32_t BitAt(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }

// 24 bits from bit `at` (words[at / 32 + 1] must be readable).
inline uint32_t Bits24(const uint32_t* w, int at) {
  // The two words holding the field are joined into 64 bits and shifted so bit `at` is on top,
  // then the top 24 are kept; for at = 40, words 1 and 2 are joined and shifted by 8, leaving bits
  // 40..63.
  const uint64_t pair = static_cast<uint64_t>(w[at >> 5]) << 32 | w[(at >> 5) + 1];
  return static_cast<uint32_t>((pair << (at & 31)) >> 40);
}

// The 72 bits of x^9 + x^5 + 1 from all ones: s[n + 9] = s[n] ^ s[n + 4].
std::array<uint8_t, kCchBits> MakeCchScrambling() {
  // Nine extra entries let the recurrence write s[n + 9] for the last n = 71; the first nine, all
  // ones, are the seed and also the first nine output bits.
  std::array<uint8_t, kCchBits + 9> s{};
  for (int i = 0; i < 9; ++i) s[static_cast<size_t>(i)] = 1;
  for (int n = 0; n < kCchBits; ++n) s[static_cast<size_t>(n + 9)] = s[static_cast<size_t>(n)] ^ s[static_cast<size_t>(n + 4)];
  std::array<uint8_t, kCchBits> out{};
  std::copy(s.begin(), s.begin() + kCchBits, out.begin());
  return out;
}

const std::array<uint8_t, kCchBits> kCchPn = MakeCchScrambling();

}  // namespace

DPMR_DEMOD::DPMR_DEMOD(const DEMOD_PARAMS* params)
    : DEMOD_4FSK(params), FrameRecorderSlots(2, "DPMR", "DPMR_DEMOD", 0.08, kPacketBytes) {
  selected_pattern = 2;
  units_per_hz = 166.6f;
  ber_search_bits = 30;
  TRACE_PRINT("create DPMR_DEMOD\n");
}

const uint8_t* DPMR_DEMOD::CchScrambling() { return kCchPn.data(); }

uint16_t DPMR_DEMOD::HammingEncode(uint8_t byte) {
  uint16_t w = 0;
  for (int i = 0; i < 8; ++i)
    if (byte >> i & 1) w ^= kHammingRows[i];
  return w;
}

uint8_t DPMR_DEMOD::HammingDecode(uint16_t word) {
  uint8_t byte = static_cast<uint8_t>(word >> 4);
  // XORing the received word with a re-encoding of its own data bits cancels the data part, so
  // after the 0xFFF mask the syndrome fits in the 4 check bits.
  const uint16_t syndrome = static_cast<uint16_t>((word ^ HammingEncode(byte)) & 0xFFF);
  // No error, or one check bit wrong.
  if (syndrome == 0 || (syndrome & (syndrome - 1)) == 0) return byte;
  // The rows' check nibbles are distinct and each has at least two bits set, so a single wrong
  // data bit matches exactly one row and is flipped back; a syndrome matching no row leaves the
  // data bits as received.
  for (int i = 0; i < 8; ++i) {
    if ((syndrome & 0xF) == (kHammingRows[i] & 0xF)) return static_cast<uint8_t>(byte ^ (1u << i));
  }
  return byte;
}

uint8_t DPMR_DEMOD::Crc7(uint64_t value, int nbits) {
  // Bit-serial, most significant bit first, from a zero register with polynomial 0x09 and no final
  // XOR; DecodeCch runs it over the whole 48-bit control word and accepts only remainder 0.
  uint8_t crc = 0;
  for (int i = nbits - 1; i >= 0; --i) {
    const uint32_t feedback = ((crc >> 6) & 1u) ^ static_cast<uint32_t>((value >> i) & 1u);
    crc = static_cast<uint8_t>((crc << 1) & 0x7F);
    if (feedback) crc ^= 0x09;
  }
  return crc;
}

void DPMR_DEMOD::SetPattern(int pattern) {
  if (pattern >= 0 && pattern < 6) {
    selected_pattern = kPatternCodes[pattern];
  } else {
    ERR_PRINT("DPMR_DEMOD::SetPattern: %d Error\n", pattern);
    // Out-of-range numbers fall back to code 2, which is pattern 0.
    selected_pattern = 2;
  }
}

int DPMR_DEMOD::GetPattern() {
  for (int i = 0; i < 6; ++i)
    if (kPatternCodes[i] == selected_pattern) return i;
  ERR_PRINT("DPMR_DEMOD::GetPattern: %d Error\n", selected_pattern);
  return -1;
}

uint32_t DPMR_DEMOD::GetChannelCodeIndex() const {
  // Uses the sync word stored with frame number 1; a sync word that matches no colour code reads
  // as index 0.
  const int i = ColourCodeIndex(records[1].sync_word);
  return i < 0 ? 0u : static_cast<uint32_t>(i);
}

void DPMR_DEMOD::ConvertIdToAddressDigits(uint32_t id, char* output) {
  // Mixed radix: the last four digits are base 11 and so reach 10, written '*', while the middle
  // two only reach 9 and the first is id / 1464100 without bound. For example, id 14641 gives
  // "0010000" and id 10 gives "000000*". A first digit above 10 (id of 16105100 or more) is logged
  // and its character left as it was.
  static constexpr uint32_t kWeights[7] = {1464100, 146410, 14641, 1331, 121, 11, 1};
  uint32_t rest = id;
  for (int i = 0; i < 7; ++i) {
    const uint32_t digit = rest / kWeights[i];
    rest %= kWeights[i];
    if (digit <= 9) {
      output[i] = static_cast<char>('0' + digit);
    } else if (digit == 10) {
      output[i] = '*';
    } else {
      ERR_PRINT("Error in conversion. dec_addr_digit[%d] = %d\n", i, static_cast<int>(digit));
    }
  }
}

void DPMR_DEMOD::process_block(const int* samples, int* work, uint32_t* /*bits_out*/) {
  Demodulate(samples, work);
  if (selected_pattern != 2) FrameLoop(bits.data());

  // After a failed control channel last_frame_number still names the previous good frame, so the
  // trace shows that record beside the new cch_crc.
  const FrameRecord& r = records[last_frame_number];
  if (DebugStages == 8) {
    TRACE_PRINT("decoded crc = %d, frame_number = %d, id = 0X%X, comms_mode = %d, version = %d\n", cch_crc,
                r.frame_number, r.id_half.load(), r.comms_mode, r.version);
    TRACE_PRINT("comms_format = %d, emergency priority %d, slow_data = 0X%05X, sync_code = 0X%06X, number %d\n",
                r.comms_format.load(), r.emergency_priority.load(), r.slow_data, r.sync_word.load(), r.colour_code_index);
    TRACE_PRINT("Payload = %08X %08X %08X %08X %08X %08X %08X %08X %08X\n", r.payload[0], r.payload[1], r.payload[2],
                r.payload[3], r.payload[4], r.payload[5], r.payload[6], r.payload[7], r.payload[8]);
  }

  MeasureBlockBer();
}

void DPMR_DEMOD::MeasureBlockBer() {
  if (selected_pattern == 2) {
    digNumBits = kBlockBits;
    ComputeBer(bits.data(), 0, 1, 0);
  } else if (selected_pattern == 26) {
    // FS2 bit errors of the latest search as a percent of 24, e.g. 3 errors give 12.5; while
    // synchronised no search runs, so the last search's value is reused.
    stat(kStatBer).Add(static_cast<float>(fs2_errors) * 100.0f / 24.0f);
  } else {
    digNumBits = kPayloadBits;
    // These are the payload bits FrameLoop stored last, which it stores even when the control
    // channel failed.
    ComputeBer(records[last_frame_number].payload, 0, 1, 0);
  }
}

void DPMR_DEMOD::HoldBits(int bits_held) {
  write_word = bits_held / 32;
  // The bit is counted down from 31 as the most significant; 96 bits held give word 3, bit 31.
  write_bit = 31 - bits_held % 32;
}

int DPMR_DEMOD::SearchFs2(const uint32_t* words, int n) {
  int least = 50;
  // Only positions whose whole 24-bit word lies within n are tried; Bits24 then reads one word
  // further, which FrameLoop's zero-filled 13-word frame provides.
  for (int q = 0; q + 24 <= n; ++q) {
    const uint32_t w = Bits24(words, q);
    // FS3 is reported at every close position up to the FS2 hit, and it does not stop the search.
    if (__builtin_popcount(w ^ kFs3) <= 2) handleFs3Detected();
    const int d = __builtin_popcount(w ^ kFs2);
    if (d <= 2) {
      handleFs2Detected();
      fs2_errors = d;
      return q;
    }
    if (d < least) least = d;
  }
  // With no hit, fs2_errors holds the smallest distance seen; 50 exceeds any 24-bit distance, so
  // it is always lowered.
  fs2_errors = least;
  return -1;
}

void DPMR_DEMOD::FrameLoop(const uint32_t* block) {
  if (!synchronised) {
    std::memset(frame, 0, sizeof(frame));
    std::memcpy(frame, block, kBlockBits / 8);
    const int p = SearchFs2(frame, kBlockBits);
    fs2_position = p;
    if (p < 0) return;
    synchronised = true;
    uint32_t shifted[kFrameWords] = {};
    // The frame is shifted so the sync word starts at bit 0; for p = 100, 188 bits are held and
    // 196 are missing.
    BitManip::copyBits(frame, static_cast<uint32_t>(p), static_cast<uint32_t>(kBlockBits - p), shifted, 0);
    std::memcpy(frame, shifted, sizeof(frame));
    HoldBits(kBlockBits - p);
    bits_missing = kFrameBits - (kBlockBits - p);
    return;
  }
  const int m = bits_missing;
  const int held = kFrameBits - m;
  // The block cannot complete the frame, so all 288 bits are appended; for example, 92 held and
  // 292 missing become 380 held and 4 missing.
  if (m > kBlockBits) {
    BitManip::copyBits(block, 0, kBlockBits, frame, static_cast<uint32_t>(held));
    HoldBits(held + kBlockBits);
    bits_missing = m - kBlockBits;
    return;
  }
  BitManip::copyBits(block, 0, static_cast<uint32_t>(m), frame, static_cast<uint32_t>(held));
  const int crc = DecodeCch(frame);
  // Looked up after DecodeCch, which may have changed last_frame_number.
  FrameRecord& r = records[last_frame_number];
  std::memset(r.payload, 0, sizeof(r.payload));
  BitManip::copyBits(frame, kPayloadAt, kPayloadBits, r.payload, 0);
  if (crc == 0) {
    unsigned char packet[kPacketBytes];
    BitWordsToBytes(r.payload, kPacketBytes, packet);
    processRecordPacket(packet, kPacketBytes);
  } else {
    // The bits after this frame are still carried below, but the unsynchronised branch overwrites
    // them with the next block, so the search starts afresh.
    synchronised = false;
  }
  std::memset(frame, 0, sizeof(frame));
  // The remaining 288 - m bits start the next frame; with m = 196, 92 are carried and 292 = 384 -
  // 92 are missing.
  BitManip::copyBits(block, static_cast<uint32_t>(m), static_cast<uint32_t>(kBlockBits - m), frame, 0);
  HoldBits(kBlockBits - m);
  bits_missing = m + (kFrameBits - kBlockBits);
}

int DPMR_DEMOD::DecodeCch(const uint32_t* f) {
  uint16_t words[6] = {};
  for (int k = 0; k < kCchBits; ++k) {
    const uint32_t b = BitAt(f, kCchAt + k) ^ kCchPn[static_cast<size_t>(k)];
    // Bit k goes to codeword k % 6 at position 11 - k / 6, so the six 12-bit codewords are filled
    // column by column; bit 7 lands in codeword 1, position 10.
    words[k % 6] = static_cast<uint16_t>(words[k % 6] | b << (11 - k / 6));
  }
  uint64_t v = 0;
  for (uint16_t w : words) v = v << 8 | HammingDecode(w);
  const int crc = Crc7(v, 48);
  cch_crc = crc;
  // A failed check changes only cch_crc; no record and no last_frame_number is touched.
  if (crc != 0) return crc;
  // The top two bits choose one of four records; GetCallId joins the 12-bit id halves of records 0
  // and 1, and GetUnitId those of records 2 and 3.
  const int number = static_cast<int>(v >> 46 & 3u);
  FrameRecord& r = records[number];
  r.frame_number = number;
  r.id_half = static_cast<uint32_t>(v >> 34 & 0xFFFu);
  r.comms_mode = static_cast<uint32_t>(v >> 31 & 7u);
  r.version = static_cast<uint32_t>(v >> 29 & 3u);
  r.comms_format = static_cast<uint32_t>(v >> 27 & 3u);
  r.emergency_priority = static_cast<uint32_t>(v >> 26 & 1u);
  r.slow_data = static_cast<uint32_t>(v >> 7 & 0x3FFFFu);
  r.sync_word = Bits24(f, 0);
  // Only frame numbers 1 and 3 get a colour code, and an unmatched sync word keeps the previous
  // index; frames 0 and 2 are marked kNoColourCode.
  if (number == 1 || number == 3) {
    const int index = ColourCodeIndex(r.sync_word);
    if (index >= 0) r.colour_code_index = index;
  } else {
    r.colour_code_index = kNoColourCode;
  }
  last_frame_number = number;
  return 0;
}
