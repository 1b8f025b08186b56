/*
 * Produces the P25 transmit stream one nine-word block at a time: generate_pattern asks BuildBlock
 * for a block, flips optional error bits and writes the block to the symbol FIFO. BuildBlock uses
 * playback packets first, then O.153 words for pattern 2. Otherwise it copies the next nine words
 * from alternating 54-word LDU1 and LDU2 buffers, each rebuilt from the current NAC, link-control
 * and low-speed-data settings (plus encryption sync for LDU2) once it has been fully sent.
 * SetPattern reloads the up-converter, restarts the O.153 reader and copies a stored 117-word
 * image, whose NID bits UpdateImageNid then rewrites for the current NAC.
 */
#include "digital/mod/p25_mod.h"

#include <atomic>
#include <cstring>

#include "digital/codec/p25_link_control.h"
#include "dsp/bch_63_16.h"
#include "dsp/fec_codes.h"
#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// Only its 48 bits are written, first in every LDU and in each image head UpdateImageNid builds;
// that function copies none of these bits back, so the image keeps the sync bits it was loaded
// with.
constexpr uint64_t kFrameSync = 0x5575F5FF77FFull;

// Voice frames, 144 bits (18 bytes) each, most significant bit first.
using VoiceFrame = uint8_t[18];
// The 0 and 1 variants of each pair differ only in bit 142 (the last byte's 0x02 bit); BuildLdu
// alternates them, so LDU1 runs X0, X1, X0 ... and LDU2 starts with X1.
constexpr VoiceFrame kA0 = {0x38, 0x92, 0x84, 0x90, 0xD4, 0x33, 0xC0, 0xBE, 0x1B,
                            0x91, 0x84, 0x4F, 0xF0, 0x58, 0xA5, 0x89, 0xD8, 0x39};
constexpr VoiceFrame kA1 = {0x38, 0x92, 0x84, 0x90, 0xD4, 0x33, 0xC0, 0xBE, 0x1B,
                            0x91, 0x84, 0x4F, 0xF0, 0x58, 0xA5, 0x89, 0xD8, 0x3B};
constexpr VoiceFrame kB0 = {0x6C, 0x42, 0xE8, 0x5D, 0xE2, 0xE8, 0x26, 0x93, 0x63,
                            0xD9, 0x81, 0xF9, 0xBE, 0x23, 0xB1, 0x8A, 0xE0, 0x04};
constexpr VoiceFrame kB1 = {0x6C, 0x42, 0xE8, 0x5D, 0xE2, 0xE8, 0x26, 0x93, 0x63,
                            0xD9, 0x81, 0xF9, 0xBE, 0x23, 0xB1, 0x8A, 0xE0, 0x06};

// Pattern 1 XORs word i of an LDU with mask[i % 5]; the five words hold 8 set bits per 160, the 5
// % error rate. kLdu2Mask is kLdu1Mask shifted by one, and since 54 % 5 is 4, an LDU2 following an
// LDU1 continues the same five-word cycle.
constexpr uint32_t kLdu1Mask[5] = {0x00001000, 0x01000010, 0x00010000, 0x10000100, 0x00100001};
constexpr uint32_t kLdu2Mask[5] = {0x00100001, 0x00001000, 0x01000010, 0x00010000, 0x10000100};

// Pattern images of user patterns 0 and 1 (the superframe and the same with
// the error masks applied).
constexpr uint32_t kImage0[117] = {
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xE4E24A10, 0x90D433C0, 0xBE1B9184, 0x4CFC1629,
    0x62760EC0, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83900, 0x0000001C, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58,
    0x9D83B000, 0x00000070, 0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962,
    0x760E6DE5, 0xD548ADE3, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD83BA141, 0xC2D2BA38, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D,
    0x8394C8FB, 0x0235A4E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276,
    0x0EC00000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760E4,
    0x5575F5FF, 0x77FF293A, 0xB8A4EFB0, 0x9A8ACE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xECE24A10, 0x90D433C0, 0xBE1B9184, 0x4CFC1629,
    0x62760E40, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83B00, 0x00000000, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58,
    0x9D839000, 0x00000000, 0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962,
    0x760EE0E0, 0x00000003, 0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624,
    0xD839AE8B, 0x48B64938, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D,
    0x83B9A8F4, 0xF1FD60E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276,
    0x0E400000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760EC,
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9,
    0x1844FCC1, 0x62962760, 0xE4E24A10,
};
// UpdateImageNid applies the LDU masks to the NID bits it rewrites in this image, so they are
// masked the way BuildLdu masks a live pattern-1 LDU.
constexpr uint32_t kImage1[117] = {
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9,
    0x1944FCD1, 0x62972760, 0xF4E24B10, 0x90C433C1, 0xBE1B8184, 0x4DFC1639,
    0x62770EC0, 0x10000100, 0x03992848, 0x0D432C02, 0xF96E4601, 0x3FC06294,
    0x99D83800, 0x0010001D, 0x3824B124, 0x340CF03F, 0x86E51844, 0xEF058B58,
    0x9D93B001, 0x00001070, 0xE34A1250, 0xD432C0BE, 0x0B91854F, 0xF0062963,
    0x760E7DE5, 0xD448ADF3, 0x8929490D, 0x533C09F8, 0x6E56113E, 0xC1628624,
    0xD93BA151, 0xC2D3BA38, 0x80A12535, 0x0CE02F87, 0xE46054FF, 0x048A588D,
    0x8395C8FB, 0x1235A5E2, 0x4A024351, 0x33C0AE1B, 0x90844FE0, 0x58286276,
    0x1EC00100, 0x001C8929, 0x490D533C, 0x0AE1B856, 0x113EC162, 0x862761E4,
    0x5565F5FE, 0x77FF393A, 0xB9A4EFA0, 0x9A8BCE24, 0xB1240C43, 0x3C1BE1B8,
    0x1844ECC1, 0x63962770, 0xECE34A10, 0x80D432C0, 0xBE0B9185, 0x4CFC0629,
    0x63760E50, 0x00010000, 0x13892949, 0x0D533C03, 0xF86E5611, 0x3EC16284,
    0x89D93B00, 0x10000100, 0x3834A125, 0x350CE02F, 0x87E41854, 0xFF048A58,
    0x8D839100, 0x00100001, 0xE24A0240, 0xD533C0AE, 0x1B90844F, 0xE0162862,
    0x761EE0E1, 0x00001003, 0x8828491D, 0x433D08F8, 0x7E46103F, 0xC1729625,
    0xD839BE8B, 0x49B64928, 0x90A02435, 0x1CF02E86, 0xE47044FE, 0x058A489D,
    0x82B9A8E4, 0xF1FC60E2, 0x5A124250, 0x33D0BE1A, 0x91845FF0, 0x59296266,
    0x0E410000, 0x100C8828, 0x491D433D, 0x0BE1A846, 0x103FC172, 0x962660EC,
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9,
    0x1944FCD1, 0x62972760, 0xF4E24B10,
};

// First half of a symmetric 130-tap transmit filter; MakeFilter mirrors it, so the two centre taps
// (64 and 65) both get 14424.
constexpr int16_t kFilterHalf[65] = {
    84,    109,   121,   116,   91,    47,    -15,   -88,   -164,  -234,  -287,  -313,  -305,  -258,
    -171,  -50,   97,    255,   407,   534,   619,   645,   601,   485,   298,   54,    -228,  -520,
    -792,  -1011, -1147, -1175, -1079, -855,  -512,  -73,   425,   938,   1412,  1793,  2030,  2081,
    1921,  1538,  947,   181,   -703,  -1631, -2517, -3268, -3792, -4007, -3850, -3280, -2286, -888,
    860,   2875,  5050,  7261,  9373,  11254, 12785, 13865, 14424};

struct FilterWords {
  uint32_t w[P25_MOD::kFilterTaps];
};
constexpr FilterWords MakeFilter() {
  FilterWords f{};
  for (int k = 0; k < 65; ++k) {
    // Each tap becomes an 18-bit two's-complement field: -15 sign-extends to 0xFFFFFFF1 and is
    // masked to 0x3FFF1; every value in the table fits in 18 signed bits.
    const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(kFilterHalf[k])) & 0x3FFFFu;
    f.w[k] = word;
    // Tap k is copied to 129 - k, e.g. tap 0 to 129.
    f.w[P25_MOD::kFilterTaps - 1 - k] = word;
  }
  return f;
}
constexpr FilterWords kFilter = MakeFilter();

// Shared by every P25_MOD in the process, so the error bit position moves on with each errored
// block from any instance; only ResetErrorBlockCounter sets it back to zero.
std::atomic<uint32_t> g_ErrorBlockCounter{0};

// Writes bits most significant first into an LDU buffer, leaving a two-bit
// status symbol (00) after every 70 bits.
class LduWriter {
 public:
  // Bit only ORs ones into the buffer, so it must start cleared; the caller owns it and must size
  // it for every position written.
  explicit LduWriter(uint32_t* words) : words_(words) {}
  // Zero bits just advance the position. After every 70 data bits two positions are skipped, so
  // data bit 70 lands at position 72; an LDU's 1680 data bits plus 24 skipped pairs make 1728
  // bits, exactly 54 words.
  void Bit(uint32_t b) {
    if (b & 1u) words_[pos_ / 32] |= 0x80000000u >> (pos_ % 32);
    ++pos_;
    if (++run_ == 70) {
      run_ = 0;
      pos_ += 2;
    }
  }
  // Writes the low n bits of value, highest first; Bit looks only at bit 0 of each shifted value.
  void Bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(static_cast<uint32_t>(value >> i));
  }
  void Frame(const VoiceFrame& f) {
    for (uint8_t byte : f) Bits(byte, 8);
  }
  // Writes cw[first] through cw[first + count - 1], each as its low width bits.
  void Codewords(const uint32_t* cw, int first, int count, int width) {
    for (int i = first; i < first + count; ++i) Bits(cw[i], width);
  }

 private:
  uint32_t* words_;
  int pos_ = 0;
  int run_ = 0;
};

// Only the low six bits of symbol are encoded; callers write the result as a 10-bit codeword.
uint32_t Hamming10(int symbol) {
  return FEC_CODES::EncodeBlock(&g_Hamming10_6, static_cast<uint32_t>(symbol) & 0x3Fu);
}

uint32_t ImageBit(const uint32_t* words, int pos) { return (words[pos / 32] >> (31 - pos % 32)) & 1u; }

}  // namespace

// The levels go in as 16-bit two's complement, so -600 is stored as 0xFDA8 and -1800 as 0xF8F8;
// SetPattern loads the same four levels.
P25_MOD::P25_MOD(const ModParams& params) : PlayingMod4fsk(params, "P25_MOD") {
  symbolMap_ = {600, 1800, static_cast<uint16_t>(-600), static_cast<uint16_t>(-1800)};
}

const uint32_t* P25_MOD::TransmitFilter() { return kFilter.w; }

void P25_MOD::ResetErrorBlockCounter() { g_ErrorBlockCounter.store(0); }

// Pattern 2 and any other number give null, so SetPattern leaves image_ as it was for them.
const uint32_t* P25_MOD::StoredImage(int pattern) {
  if (pattern == 0) return kImage0;
  if (pattern == 1) return kImage1;
  if (pattern != 3) return nullptr;
  // The pattern-3 superframe: built once by a modulator at its defaults.
  static const PatternImage image3 = [] {
    PatternImage img{};
    P25_MOD m(ModParams{});
    m.pattern_ = kPattern3Code;
    for (int b = 0; b < 13; ++b) {
      m.BuildBlock();
      for (int i = 0; i < kBlockWords; ++i) img[static_cast<size_t>(b * kBlockWords + i)] = m.block_[i];
    }
    return img;
  }();
  return image3.data();
}

void P25_MOD::DumpCoeffs() {
  for (int i = 0; i < kImageWords; ++i) TRACE_PRINT("%08X, %08X\n", image_[static_cast<size_t>(i)], kImage1[i]);
}

// pattern_ holds kPattern3Code for user pattern 3; any other unexpected value gives -1.
int P25_MOD::GetPattern() {
  switch (pattern_) {
    case 0:
    case 1:
    case 2:
      return pattern_;
    case kPattern3Code:
      return 3;
    default:
      TRACE_PRINT("P25_MOD::GetPattern: %d Error\n", pattern_);
      return -1;
  }
}

// Changing the pattern does not reset the LDU buffers or positions: the LDU being sent finishes
// from its old contents, and new voice frames and masks appear when each LDU is next rebuilt.
void P25_MOD::SetPattern(int pattern) {
  TRACE_PRINT("P25_MOD::SetPattern: %d\n", pattern);
  // Out-of-range values fall back to pattern 2, the O.153 sequence.
  if (pattern < 0 || pattern > 3) {
    TRACE_PRINT("P25_MOD::SetPattern: %d Error\n", pattern);
    pattern = 2;
  }
  // Pattern 2 therefore begins again at a(0).
  pn9_.Restart();
  if (duc_) duc_->SetC4FSKScaling(kScaling);
  refillCount_ = kRefill;
  // Set before UpdateImageNid runs, since that function decides by pattern_ whether to rewrite the
  // image and whether to mask it.
  pattern_ = pattern == 3 ? kPattern3Code : pattern;
  if (duc_) {
    duc_->CicFilterCoeffLoad(kFilter.w, kFilterTaps);
    duc_->SetC4FSKRateSelect(0);
  }
  // StoredImage takes the user number, not pattern_; the first call for pattern 3 builds that
  // image with a temporary modulator.
  if (const uint32_t* stored = StoredImage(pattern)) {
    std::memcpy(image_.data(), stored, sizeof(uint32_t) * kImageWords);
    UpdateImageNid();
  }
  LoadSymbolMap(600, 1800, -600, -1800);
}

// Only 12 bits are kept; with the default 0x293 the LDU1 NID value is 0x293 << 4 | 5 = 0x2935. The
// running LDU buffers pick the new NAC up only at their next rebuild.
void P25_MOD::SetNac(int nac) {
  nac_ = static_cast<uint32_t>(nac) & 0xFFFu;
  UpdateImageNid();
}

void P25_MOD::UpdateImageNid() {
  // Pattern 2 has no stored image to patch.
  if (pattern_ != 0 && pattern_ != 1 && pattern_ != kPattern3Code) return;
  struct Region {
    int word;
    uint32_t duid;
    const uint32_t* mask;
  };
  // Image words 0, 54 and 108 start LDU1, LDU2 and the repeated LDU1 head, with DUIDs 5, 10 and 5.
  const Region regions[3] = {{0, 5, kLdu1Mask}, {54, 10, kLdu2Mask}, {108, 5, kLdu1Mask}};
  for (const Region& r : regions) {
    // Four cleared words (128 bits) hold the 48 sync bits, 64 NID bits and the status pair after
    // data bit 69, ending at position 113.
    uint32_t head[4] = {};
    LduWriter w(head);
    const uint32_t v = nac_ << 4 | r.duid;
    w.Bits(kFrameSync, 48);
    w.Bits(v, 16);
    w.Bits(bch_encode(static_cast<uint16_t>(v)), 48);
    // Head words are the first four words of an LDU, so mask[i % 5] here matches the masking
    // BuildLdu applies to the same words.
    if (pattern_ == 1) {
      for (int i = 0; i < 4; ++i) head[i] ^= r.mask[i % 5];
    }
    // Only positions 48..113, the NID with the status pair inside it, are copied; each bit is
    // forced to the head's value, clearing as well as setting.
    for (int p = 48; p < 114; ++p) {
      if (p == 70 || p == 71) continue;  // the status symbol stays as stored
      uint32_t& dst = image_[static_cast<size_t>(r.word + p / 32)];
      const uint32_t bit = 0x80000000u >> (p % 32);
      dst = ImageBit(head, p) ? (dst | bit) : (dst & ~bit);
    }
  }
}

// Packs nine bytes: format, manufacturer, emergency in bit 7 with priority in bits 0..2, a zero
// byte, the 16-bit talk group and the 24-bit unit id, high byte first. With the defaults bytes
// 4..8 are 00 01 00 00 01. BuildLdu then reads lcCodewords_ as 24 ten-bit codewords.
void P25_MOD::EncodeLinkControl() {
  lcBytes_[0] = lcFormat_ & 0xFFu;
  lcBytes_[1] = manufacturer_ & 0xFFu;
  lcBytes_[2] = (emergency_ << 7 | (priority_ & 7u)) & 0xFFu;
  lcBytes_[3] = 0;
  lcBytes_[4] = talkGroup_ >> 8 & 0xFFu;
  lcBytes_[5] = talkGroup_ & 0xFFu;
  lcBytes_[6] = unitId_ >> 16 & 0xFFu;
  lcBytes_[7] = unitId_ >> 8 & 0xFFu;
  lcBytes_[8] = unitId_ & 0xFFu;
  P25EncodeLinkControl(lcBytes_, lcCodewords_);
}

void P25_MOD::EncodeEncryptionSync() {
  std::memset(esBytes_, 0, sizeof esBytes_);
  esBytes_[9] = 0x80;  // algorithm id: clear
  // Twelve bytes give 16 hexbits (96 bits / 6) in symbols[0..15]; entries 16..23 stay zero until
  // Encode runs.
  int symbols[24] = {};
  P25BytesToHexbits(esBytes_, 12, symbols);
  // DebugStages 198 traces the hexbits before encoding, straight after it and after the data
  // hexbits are restored.
  const bool dump = DebugStages == 198;
  if (dump) {
    for (int i = 0; i < 24; ++i) TRACE_PRINT("eshexIn(%d)=hex2dec('%X');\n", i + 1, symbols[i]);
  }
  int data[16];
  std::memcpy(data, symbols, sizeof data);
  REED_SOLOMON_CODES rs(16, 8, 6, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(), kRsGf64.antilog.data());
  rs.Encode(symbols, &g_RsGen24_16Gf64);
  if (dump) {
    for (int i = 0; i < 24; ++i) TRACE_PRINT("eshexOut1(%d)=hex2dec('%X');\n", i + 1, symbols[i]);
  }
  // The 16 data hexbits are put back as converted, whatever Encode left in them; entries 16..23
  // keep what Encode wrote.
  std::memcpy(symbols, data, sizeof data);
  if (dump) {
    for (int i = 0; i < 24; ++i) TRACE_PRINT("eshexOut2(%d)=hex2dec('%X');\n", i + 1, symbols[i]);
  }
  // Each of the 24 hexbits becomes a 10-bit codeword; BuildLdu writes four after each of voice
  // frames 2..7, all 24 per LDU2.
  for (int i = 0; i < 24; ++i) esCodewords_[i] = Hamming10(symbols[i]);
}

// Splits the 32-bit lowSpeedData_ into four bytes, high byte first, each coded into a 16-bit
// codeword; LDU1 sends codewords 0 and 1, LDU2 codewords 2 and 3.
void P25_MOD::EncodeLowSpeedData() {
  for (int i = 0; i < 4; ++i) {
    lsdCodewords_[i] = FEC_CODES::EncodeCyclic16_8(lowSpeedData_ >> (24 - 8 * i) & 0xFFu);
  }
}

// Pattern 3 uses the B frames, others the A frames; LDU1 starts with X0 and LDU2 with X1, and
// odd-numbered frames take first.
void P25_MOD::BuildLdu(uint32_t* buffer, bool ldu1) {
  const bool b = pattern_ == kPattern3Code;
  const VoiceFrame& first = ldu1 ? (b ? kB0 : kA0) : (b ? kB1 : kA1);
  const VoiceFrame& second = ldu1 ? (b ? kB1 : kA1) : (b ? kB0 : kA0);
  // duid_ is set by BuildBlock just before this call (5 or 10), so v and its BCH code match the
  // LDU being built.
  const uint32_t v = nac_ << 4 | duid_;
  const uint64_t code = bch_encode(static_cast<uint16_t>(v));
  // The codes are recomputed on every rebuild, so changes to talk group, unit id, priority or
  // emergency are sent from the next LDU1 on.
  if (ldu1) {
    EncodeLinkControl();
    EncodeLowSpeedData();
  } else {
    EncodeLowSpeedData();
    EncodeEncryptionSync();
  }
  const uint32_t* cw = ldu1 ? lcCodewords_ : esCodewords_;
  LduWriter w(buffer);
  w.Bits(kFrameSync, 48);
  w.Bits(v, 16);
  w.Bits(code, 48);
  // Nine voice frames; after frames 2..7 four link-control or encryption-sync
  // codewords, after frame 8 the two low speed data codewords.
  for (int f = 1; f <= 9; ++f) {
    w.Frame(f % 2 == 1 ? first : second);
    // Frame 2 takes codewords 0..3 and frame 7 codewords 20..23.
    if (f >= 2 && f <= 7) w.Codewords(cw, 4 * (f - 2), 4, 10);
    if (f == 8) w.Codewords(lsdCodewords_, ldu1 ? 0 : 2, 2, 16);
  }
  // Applied over all 54 words after every field is written, status positions included.
  if (pattern_ == 1) {
    const uint32_t* mask = ldu1 ? kLdu1Mask : kLdu2Mask;
    for (int i = 0; i < kLduWords; ++i) buffer[i] ^= mask[i % 5];
  }
}

// Does nothing unless errorCount is 1..8; then the same bit k is flipped in each of the first n
// words, and the shared counter advances once per errored block. For example n = 3 with the
// counter at 33 flips bit 1 (0x00000002) of words 0, 1 and 2.
void P25_MOD::ApplyBitErrors(uint32_t* words) {
  const int n = errorCount.load();
  if (n < 1 || n > 8) return;
  const uint32_t k = g_ErrorBlockCounter.fetch_add(1) % 32;
  for (int i = 0; i < n; ++i) words[i] ^= 1u << k;
}

void P25_MOD::BuildBlock() {
  uint8_t packet[kBlockBytes];
  // When playback supplies the block nothing else runs, so the LDU positions and the O.153 reader
  // stay where they were.
  if (player_.FetchWords(block_, kBlockWords, packet, kBlockBytes)) return;
  if (pattern_ == 2) {
    for (uint32_t& word : block_) word = pn9_.NextWord();
    return;
  }
  // nextLdu_ holds the DUID of the LDU being sent, starting with LDU1 (5).
  const bool ldu1 = nextLdu_ == 5;
  uint32_t* buffer = ldu1 ? ldu1_ : ldu2_;
  // References pick the chosen LDU's own rebuild flag and read position, so each LDU keeps its
  // state while the other is sent.
  bool& rebuild = ldu1 ? rebuildLdu1_ : rebuildLdu2_;
  int& pos = ldu1 ? ldu1Pos_ : ldu2Pos_;
  if (rebuild) {
    std::memset(buffer, 0, sizeof(uint32_t) * kLduWords);
    duid_ = ldu1 ? 5 : 10;
    if (ldu1)
      BuildLdu1(buffer);
    else
      BuildLdu2(buffer);
    rebuild = false;
  }
  std::memcpy(block_, buffer + pos, sizeof block_);
  // A 54-word LDU gives six blocks (positions 0, 9, ... 45); when the position wraps to 0 that LDU
  // is marked for rebuild and the other one is sent next.
  pos = (pos + kBlockWords) % kLduWords;
  if (pos == 0) {
    rebuild = true;
    nextLdu_ = ldu1 ? 10 : 5;
  }
}

void P25_MOD::generate_pattern() {
  if (DebugStages == 1) TRACE_PRINT("P25_MOD generate_pattern %d\n", pattern_);
  BuildBlock();
  // DebugStages 2 shows the block before bit errors are applied; the FIFO gets it after them.
  if (DebugStages == 2) {
    for (int i = 0; i < kBlockWords; ++i) TRACE_PRINT("packed_data(%d)=0x%08X;\n", i + 1, block_[i]);
  }
  ApplyBitErrors(block_);
  WriteSymbolFifo(block_, kBlockWords);
}

// GetPattern reports 3 for pattern 3 and -1 for an unknown code.
int P25_MOD::startPlayback() {
  // Packets play whatever the pattern; the pattern is kept (no switch asked).
  return player_.Start(GetPattern(), false, 0);
}
