/*
 * Builds NXDN transmit frames. Constexpr helpers CRC, convolution-encode, puncture and interleave
 * the SACCH and FACCH1 fields, and with them the stored test and calibration superframes are
 * computed at compile time. SetNxdnRate sets up the up-converter, filter and symbol levels.
 * SetPattern copies a stored superframe into image_ and picks an internal code. Each
 * generate_pattern call takes a recorded frame if playback supplies one, otherwise builds frame_
 * for that code, writes it to the symbol FIFO and advances position_ through the four frames of a
 * superframe. position_ selects the SACCH structure value, the 18-bit piece of message_ and, at
 * 4800 symbols/s, the FACCH frames.
 */
#include "digital/mod/nxdn_mod.h"

#include <algorithm>
#include <cstring>

#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/mod_filter_tables.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// User pattern number -> internal code.
constexpr int kCode[5] = {7, 8, 2, 13, 23};
// Codes of user patterns 2, 3 and 1; codes 7 and 23 (patterns 0 and 4) are both framed as test
// superframes.
constexpr int kPnCode = 2;
constexpr int kSyncPnCode = 13;
constexpr int kCalCode = 8;

// Bit k counted from the top flips the high bit of SACCH symbol k; only the top 30 bits are read.
constexpr uint32_t kSacchPolarity = 0x2AC37A6Eu;

// Rate 1/2, K = 5: G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4, from state 0;
// per input bit the G1 bit, then the G2 bit.
constexpr void ConvEncode(const uint8_t* in, int n, uint8_t* out) {
  // d1..d4 hold the last four input bits, d1 the newest. From state zero, inputs 1 then 0 give 11
  // then 01.
  unsigned d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned b = in[i] & 1u;
    out[2 * i] = static_cast<uint8_t>(b ^ d3 ^ d4);
    out[2 * i + 1] = static_cast<uint8_t>(b ^ d1 ^ d2 ^ d4);
    d4 = d3;
    d3 = d2;
    d2 = d1;
    d1 = b;
  }
}

// CRC register preset to all ones, shifted left, generator without its top term.
constexpr unsigned Crc(const uint8_t* bits, int n, int width, unsigned poly) {
  // Because the shift drops the top register bit, poly omits the x^width term. For width 6 the
  // mask is 0x3F.
  const unsigned mask = (1u << width) - 1;
  unsigned reg = mask;
  for (int i = 0; i < n; ++i) {
    const unsigned fb = ((reg >> (width - 1)) ^ bits[i]) & 1u;
    reg = (reg << 1) & mask;
    if (fb) reg ^= poly;
  }
  return reg;
}

constexpr void PutBits(uint8_t* bits, int& at, uint32_t value, int n) {
  // Most significant bit first, advancing at by n: value 5 with n = 3 gives 1, 0, 1.
  for (int i = n - 1; i >= 0; --i) bits[at++] = static_cast<uint8_t>((value >> i) & 1u);
}

constexpr NXDN_MOD::SacchWords Sacch(uint32_t structure, uint32_t ran, uint32_t data18) {
  // 2 + 6 + 18 information bits, 6 CRC bits and 4 tail bits left zero by the initializer make 36.
  uint8_t info[36] = {};
  int at = 0;
  PutBits(info, at, structure, 2);
  PutBits(info, at, ran, 6);
  PutBits(info, at, data18, 18);
  PutBits(info, at, Crc(info, 26, 6, 0x27), 6);  // then four zero tail bits
  uint8_t coded[72] = {};
  ConvEncode(info, 36, coded);
  uint8_t kept[60] = {};
  // Dropping positions 5 and 11 of every 12 bits takes the 72 coded bits to 60.
  for (int i = 0, n = 0; i < 72; ++i)
    if (i % 12 != 5 && i % 12 != 11) kept[n++] = coded[i];
  uint8_t sent[60] = {};
  // Kept bits are read as five rows of 12 and written column by column: kept[12i + j] goes to
  // sent[5j + i].
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 12; ++j) sent[5 * j + i] = kept[12 * i + j];
  NXDN_MOD::SacchWords w{0, 0};
  for (int k = 0; k < 30; ++k) {
    // The first bit of each pair becomes the symbol's high bit.
    uint32_t s = static_cast<uint32_t>(sent[2 * k] << 1 | sent[2 * k + 1]);
    if ((kSacchPolarity >> (31 - k)) & 1u) s ^= 2u;
    // Fourteen symbols leave s0's top four bits zero, which is where the LICH's last nibble sits
    // in frame word 1.
    if (k < 14) {
      w.s0 = w.s0 << 2 | s;
    } else {
      w.s1 = w.s1 << 2 | s;
    }
  }
  return w;
}

// Stored superframes: sync and LICH 0xD5DF, the SACCH of the calibration
// data with RAN 1, then the 288 bits of voice.
constexpr uint32_t kVoiceA[9] = {0x4caade8b, 0x26e4f282, 0x88c68a74, 0x29a4ecd0, 0x0822cea2,
                                 0xfc018cec, 0xda0aa0ee, 0x8a7e2b26, 0xccf88a08};
constexpr uint32_t kVoiceB[9] = {0x3beaa15a, 0xeb53aa88, 0xe9b1ca0b, 0xf8695b88, 0x0243b9e2,
                                 0x83d0415b, 0x8200c199, 0xca01faeb, 0x7ba08069};
// One 18-bit SACCH field per superframe position, used by the stored superframes and by FrameCal.
constexpr uint32_t kCalData[4] = {0x00400, 0x20000, 0x04000, 0x10000};
constexpr uint32_t kStoredRan = 1;

using Superframe = std::array<uint32_t, NXDN_MOD::kSuperframeWords>;

constexpr Superframe MakeSuperframe(const uint32_t* voice) {
  Superframe s{};
  for (int f = 0; f < 4; ++f) {
    // Frames 0..3 carry structure values 3, 2, 1, 0.
    const NXDN_MOD::SacchWords w = Sacch(static_cast<uint32_t>(3 - f), kStoredRan, kCalData[f]);
    uint32_t* frame = s.data() + 12 * f;
    // 20 sync bits and the LICH's first 12; word 1's 0xF nibble completes the LICH above s0.
    frame[0] = 0xCDF59D5Du;
    frame[1] = 0xF0000000u | w.s0;
    frame[2] = w.s1;
    for (int i = 0; i < 9; ++i) frame[3 + i] = voice[i];
  }
  return s;
}

// The calibration superframe: superframe A with bits 19 + 20k inverted.
constexpr Superframe MakeCalibration() {
  Superframe s = MakeSuperframe(kVoiceA);
  // Bits are numbered from the top of word 0. 1536 bits give k = 0..75, so 76 bits are inverted.
  for (int bit = 19; bit < 32 * NXDN_MOD::kSuperframeWords; bit += 20) s[static_cast<size_t>(bit / 32)] ^= 0x80000000u >> (bit % 32);
  return s;
}

constexpr Superframe kSuperframeA = MakeSuperframe(kVoiceA);
constexpr Superframe kSuperframeB = MakeSuperframe(kVoiceB);
constexpr Superframe kCalibration = MakeCalibration();

// Bit k of the scrambling table, counted from the top of its first word.
uint32_t ScrambleBit(int k) { return (NXDN_DEMOD::kScramble[k / 32] >> (31 - k % 32)) & 1u; }

// Symbol value (0..3) at frame symbol position s (16 a word, first in bits 31-30).
void PutSymbol(uint32_t* words, int s, uint32_t value) { words[s / 16] |= (value & 3u) << (30 - 2 * (s % 16)); }

}  // namespace

NXDN_MOD::NXDN_MOD(const ModParams& params) : PlayingMod4fsk(params, "NXDN_MOD") {
  // image_ stays all zero until SetPattern copies a superframe in; message_ starts from the field
  // defaults.
  pattern_ = kCode[0];
  RecomputeMessage();
}

const uint32_t* NXDN_MOD::SuperframeA() { return kSuperframeA.data(); }
const uint32_t* NXDN_MOD::SuperframeB() { return kSuperframeB.data(); }
const uint32_t* NXDN_MOD::CalibrationSuperframe() { return kCalibration.data(); }

NXDN_MOD::SacchWords NXDN_MOD::EncodeSacch(uint32_t structure, uint32_t ran, uint32_t data18) {
  return Sacch(structure, ran, data18);
}

void NXDN_MOD::EncodeFacch1(const uint8_t* octets, uint8_t* symbols) {
  uint8_t info[96] = {};
  int at = 0;
  for (int i = 0; i < kMessageOctets; ++i) PutBits(info, at, octets[i], 8);
  PutBits(info, at, Crc(info, 80, 12, 0x80F), 12);  // then four zero tail bits
  uint8_t coded[192];
  ConvEncode(info, 96, coded);
  uint8_t kept[144];
  for (int i = 0, n = 0; i < 192; ++i)
    if (i % 4 != 2) kept[n++] = coded[i];
  uint8_t sent[144];
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 16; ++j) sent[9 * j + i] = kept[16 * i + j];
  for (int k = 0; k < 72; ++k) symbols[k] = static_cast<uint8_t>(sent[2 * k] << 1 | sent[2 * k + 1]);
}

std::string NXDN_MOD::getProtocolName() {
  // Names give the bit rate, two bits per symbol; any other stored rate gives the plain name.
  if (nxdnRate_ == 2400) return "NXDN_4800";
  if (nxdnRate_ == 4800) return "NXDN_9600";
  return "NXDN";
}

void NXDN_MOD::RecomputeMessage() {
  // Each ID is loaded once, so its high and low octets come from the same value.
  const uint32_t source = sourceUnitId_, destination = destinationId_;
  const uint32_t octets[kMessageOctets] = {
      messageType_ & 0x3Fu,
      (emergency_ & 1u) << 7 | (visitor_ & 1u) << 6 | (priorityPaging_ & 1u) << 5,
      (callType_ & 7u) << 5 | (duplex_ & 1u) << 4 | (transmissionMode_ & 7u),
      (source >> 8) & 0xFFu,
      source & 0xFFu,
      (destination >> 8) & 0xFFu,
      destination & 0xFFu,
      (cipherType_ & 3u) << 6 | (keyId_ & 0x3Fu),
      0,
      0};
  // Octets are stored one by one; a concurrent reader can see a mix of old and new octets.
  for (int i = 0; i < kMessageOctets; ++i) message_[static_cast<size_t>(i)] = octets[i];
}

void NXDN_MOD::SetEmergency(uint32_t on) {
  emergency_ = on;
  RecomputeMessage();
}
void NXDN_MOD::SetPriorityPaging(uint32_t on) {
  priorityPaging_ = on;
  RecomputeMessage();
}
void NXDN_MOD::SetSourceUnitId(uint32_t id) {
  sourceUnitId_ = id;
  RecomputeMessage();
}
void NXDN_MOD::SetDestinationId(uint32_t id) {
  destinationId_ = id;
  RecomputeMessage();
}

// Splits the first 72 message bits into four 18-bit pieces, one per position. For p = 0, octet 0
// lands in bits 17..10, octet 1 in 9..2 and octet 2's top two bits in 1..0. Any p above 2 takes
// the last piece.
uint32_t NXDN_MOD::SacchData(uint32_t p) const {
  auto o = [this](int i) { return message_[static_cast<size_t>(i)].load(); };
  switch (p) {
    case 0: return o(0) << 10 | o(1) << 2 | o(2) >> 6;
    case 1: return (o(2) & 0x3Fu) << 12 | o(3) << 4 | o(4) >> 4;
    case 2: return (o(4) & 0x0Fu) << 14 | o(5) << 6 | o(6) >> 2;
    default: return (o(6) & 3u) << 16 | o(7) << 8 | o(8);
  }
}

// The raw rate is kept, but every rate other than 2400 configures the hardware as 4800.
void NXDN_MOD::SetNxdnRate(int rate) {
  nxdnRate_ = rate;
  const int32_t* coeffs = nullptr;
  int16_t inner = 0, outer = 0;
  if (rate == 2400) {
    symbolRate_ = 2400;
    refillCount_ = kRefill;
    inner = 350;
    outer = 1050;
    if (duc_) {
      duc_->SetC4FSKScaling(kScaling);
      duc_->SetC4FSKRateSelect(1);
      duc_->SetCicInterpRate(10000);
      duc_->SetCicOutputSelect(21);
    }
    coeffs = ARIBT98_MOD::TransmitFilter();
  } else {
    symbolRate_ = 4800;
    refillCount_ = kRefill;
    inner = 800;
    outer = 2400;
    if (duc_) {
      duc_->SetC4FSKScaling(kScaling);
      duc_->SetC4FSKRateSelect(0);
      duc_->SetCicInterpRate(5000);
      duc_->SetCicOutputSelect(20);
    }
    coeffs = kNxdn4800TransmitFilter;
  }
  wordsPerFrame_ = kBlockWords;
  LoadFilterCoeffs(coeffs);
  // Indices 0..3 take +inner, +outer, -inner, -outer; outer is three times inner at both rates.
  LoadSymbolMap(inner, outer, static_cast<int16_t>(-inner), static_cast<int16_t>(-outer));
}

void NXDN_MOD::DumpCoeffs() {
  // Prints the image beside the calibration superframe, word by word.
  for (int i = 0; i < kSuperframeWords; ++i) TRACE_PRINT("%08X, %08X\n", image_[static_cast<size_t>(i)], kCalibration[static_cast<size_t>(i)]);
}

void NXDN_MOD::SetPattern(int pattern) {
  // Out-of-range patterns fall back to 2, the plain PN stream.
  if (pattern < 0 || pattern > 4) {
    TRACE_PRINT("NXDN_MOD::SetPattern: %d Error\n", pattern);
    pattern = 2;
  }
  const uint32_t* stored = nullptr;
  if (pattern == 0) stored = kSuperframeA.data();
  if (pattern == 1) stored = kCalibration.data();
  if (pattern == 4) stored = kSuperframeB.data();
  if (stored) std::memcpy(image_.data(), stored, sizeof(uint32_t) * kSuperframeWords);
  // Patterns 2 and 3 keep the previous image, but the read position still restarts at 0.
  imageIndex_ = 0;
  pattern_ = kCode[pattern];
}

// Reverse lookup of kCode; a code not in the table yields -1.
int NXDN_MOD::GetPattern() {
  for (int p = 0; p < 5; ++p) {
    if (kCode[p] == pattern_) return p;
  }
  TRACE_PRINT("NXDN_MOD::GetPattern: %d Error\n", pattern_);
  return -1;
}

void NXDN_MOD::FillPn9(int from, int bits) {
  // ORs bits in, so frame_ must be cleared first, as both callers do.
  for (int b = from; b < from + bits; ++b) frame_[b / 32] |= static_cast<uint32_t>(pn9_.NextBit()) << (31 - b % 32);
}

void NXDN_MOD::PutSacch(const uint32_t* source, uint32_t sourceIndex, int words, bool haveSacch, SacchWords s) {
  for (int i = 0; i < words; ++i) {
    // The index wraps at 48, so a block can run past the superframe end. Word 1 of each frame
    // keeps its top (LICH) nibble under the new s0, and word 2 becomes s1.
    const uint32_t index = (sourceIndex + static_cast<uint32_t>(i)) % kSuperframeWords;
    uint32_t w = source[index];
    if (haveSacch && index % 12 == 1) w = (w & 0xF0000000u) | s.s0;
    if (haveSacch && index % 12 == 2) w = s.s1;
    frame_[i] = w;
  }
}

void NXDN_MOD::FrameTest(int words) {
  if (DebugStages == 1) TRACE_PRINT("NXDN_MOD frame_nxdn_1031 %d, %d\n", pattern_, imageIndex_);
  RecomputeMessage();
  // The structure value 3 - position_ matches the one the stored superframes use.
  const SacchWords s = Sacch(3 - position_, ran_ & 0x3Fu, SacchData(position_) & 0x3FFFFu);
  PutSacch(image_.data(), imageIndex_, words, true, s);
  // With 12-word blocks the index stays on frame boundaries.
  imageIndex_ = (imageIndex_ + static_cast<uint32_t>(words)) % kSuperframeWords;
}

void NXDN_MOD::FrameCal(int words) {
  if (DebugStages == 1) TRACE_PRINT("NXDN_MOD frame_nxdn_cal %d, %d\n", pattern_, calIndex_);
  // position_ stays below 4 through the modulo in generate_pattern; an unknown value would send
  // the frame with its stored SACCH.
  const bool known = position_ < 4;
  if (!known) TRACE_PRINT("Framing NXDN CAL. Unknown frame number %d", position_);
  const SacchWords s = known ? Sacch(3 - position_, ran_ & 0x3Fu, kCalData[position_]) : SacchWords{0, 0};
  // The calibration index counts frames: every 48 a call writes nothing. Each
  // frame is the calibration frame of the superframe position, whole.
  PutSacch(kCalibration.data(), 12 * position_ % kSuperframeWords, words, known, s);
  ++calIndex_;
}

void NXDN_MOD::FrameFacch() {
  RecomputeMessage();
  // lich_ is set only here, so it reports the LICH of the last FACCH frame.
  lich_ = kFacchLich;
  const SacchWords s = Sacch(3 - position_, ran_ & 0x3Fu, SacchData(position_) & 0x3FFFFu);
  std::memset(frame_, 0, sizeof frame_);
  // 0xCDF59 << 12 | 0xD57 gives 0xCDF59D57; the LICH's last nibble 0xF heads word 1.
  frame_[0] = kFrameSync << 12 | lich_ >> 4;
  frame_[1] = (lich_ & 0xFu) << 28 | s.s0;
  frame_[2] = s.s1;
  uint8_t octets[kMessageOctets];
  for (int i = 0; i < kMessageOctets; ++i) octets[i] = static_cast<uint8_t>(message_[static_cast<size_t>(i)]);
  uint8_t symbols[72];
  EncodeFacch1(octets, symbols);
  // Two copies; symbol k after the frame sync (10 symbols) takes scrambling bit k.
  for (int block = 0; block < 2; ++block) {
    for (int j = 0; j < 72; ++j) {
      // Sync 10, LICH 8 and SACCH 30 symbols put the first FACCH symbol at k = 38. The second copy
      // ends at k = 181, frame symbol 191, the frame's last.
      const int k = 38 + 72 * block + j;
      // The scrambling bit flips the symbol's high bit.
      PutSymbol(frame_, 10 + k, symbols[j] ^ (ScrambleBit(k) << 1));
    }
  }
}

void NXDN_MOD::generate_pattern() {
  if (DebugStages == 1) TRACE_PRINT("NXDN_MOD generate_pattern %d, %d, %d\n", pattern_, imageIndex_, wordsPerFrame_);
  // Reset first, so an early return reports that nothing was written.
  lastWords_ = 0;
  // wordsPerFrame_ is 0 until SetNxdnRate, so before then each call writes no words but still
  // advances position_.
  const int words = static_cast<int>(std::min<unsigned>(wordsPerFrame_, kBlockWords));
  // A recorded packet is a whole frame; the buffer's own size goes to the
  // storage, whatever its packet size.
  uint8_t packet[kFrameBytes];
  // A recorded frame fills all 12 words, whatever the word count written.
  if (!player_.FetchWords(frame_, kBlockWords, packet, kFrameBytes)) {
    // 2400 symbols/s gives 2 x 192 = 384 bits; 4800 gives 768, halved to 384.
    int bits = 2 * static_cast<int>(symbolRate_ * 0.08);
    if (nxdnRate_ == 4800) bits /= 2;
    bits = std::clamp(bits, 0, kFrameBits);
    // FACCH only at 4800 symbols/s, in frames 1 and 3.
    const bool facch = nxdnRate_ == 4800 && (position_ == 1 || position_ == 3);
    switch (pattern_) {
      case kPnCode:
        std::memset(frame_, 0, sizeof frame_);
        FillPn9(0, bits);
        break;
      case kSyncPnCode:
        std::memset(frame_, 0, sizeof frame_);
        frame_[0] = kFrameSync << 12;
        // The sync takes the first 20 bits; PN9 fills the rest.
        FillPn9(20, std::max(bits - 20, 0));
        break;
      case 7:
      case 23:
        if (facch) {
          FrameFacch();
        } else {
          FrameTest(words);
        }
        break;
      case kCalCode:
        if (facch) {
          FrameFacch();
        } else if (calIndex_ > 47) {
          calIndex_ = 0;
          return;
        } else {
          FrameCal(words);
        }
        break;
      default:
        // An unknown code writes nothing and leaves position_ unchanged.
        TRACE_PRINT("generate_pattern error, no pattern %d!!!!\n", pattern_);
        return;
    }
  }
  if (DebugStages == 2) {
    for (int i = 0; i < words; ++i) TRACE_PRINT("data(%d)=0x%08X;\n", i + 1, frame_[i]);
  }
  if (DebugStages == 1) TRACE_PRINT("write FPGA %d\n", errorCount.load());
  WriteSymbolFifo(frame_, static_cast<uint32_t>(words));
  lastWords_ = words;
  // Advances for every written frame, including PN and played frames.
  position_ = (position_ + 1) % 4;
}

void NXDN_MOD::ScaleCoeffs(float factor) { LoadScaledFilterCoeffs("NXDN_MOD", ARIBT98_MOD::TransmitFilter(), factor); }

int NXDN_MOD::startPlayback() {
  // 4 is both the playback pattern and this modulator's protocol number; no switch is requested
  // when pattern 4 is already current.
  return StartPlayingFrom(kPlaybackPattern, 4);
}
