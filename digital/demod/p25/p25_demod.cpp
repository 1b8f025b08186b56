#include "digital/demod/p25/p25_demod.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "digital/codec/p25_link_control.h"
#include "dsp/bch_63_16.h"
#include "dsp/reed_solomon.h"
#include "dsp/target_clones.h"
#include "framework/log.h"

namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
constexpr int kNidWindows[3] = {48, 1776, 3504};

inline uint32_t BitAt(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }
inline void PutBit(uint32_t* w, int i, uint32_t v) {
  const uint32_t m = 1u << (31 - (i & 31));
  w[i >> 5] = v ? (w[i >> 5] | m) : (w[i >> 5] & ~m);
}
inline void FlipBit(uint32_t* w, int i) { w[i >> 5] ^= 1u << (31 - (i & 31)); }

// Set bits of a 64-bit word without a library call on targets that lack a
// population-count instruction.
inline int Ones64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Row of the table whose first two words differ least from `rx` (the lowest
// row on a tie) and that count. Built for the population-count instruction
// too where the processor has one.
KOVA_TARGET_CLONES("popcnt", "default")
int BestAlignment(const uint32_t* table, int rows, uint64_t rx, int* min_sum) {
  int best = -1;
  int least = *min_sum;
  for (int r = 0; r < rows; ++r) {
    const uint32_t* row = table + static_cast<size_t>(r) * kPatternShiftRowWords;
    const int sum = __builtin_popcountll(rx ^ (static_cast<uint64_t>(row[0]) << 32 | row[1]));
    if (sum < least) {
      least = sum;
      best = r;
    }
  }
  *min_sum = least;
  return best;
}

// a mod m in 0 .. m - 1; 0 when m is not positive.
inline int Mod(int64_t a, int m) {
  if (m <= 0) return 0;
  const int64_t r = a % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

// Frame bit of bit k (0 first sent) of LDU1 link-control code word c: four
// code words follow each of voice frames 2 to 7, from information bit 400
// on, 184 bits apart; a status symbol follows every 70 information bits.
int LinkControlBit(int c, int k) {
  const int info = 400 + 184 * (c / 4) + 10 * (c % 4) + k;
  return info + 2 * (info / 70);
}

// Writes `count` bits of `value` (most significant first) at bit `at`.
void PutField(uint32_t* w, int at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) PutBit(w, at + i, static_cast<uint32_t>(value >> (count - 1 - i)) & 1u);
}

}  // namespace

P25_DEMOD::P25_DEMOD(const DEMOD_PARAMS* params)
    : DEMOD_4FSK(params),
      fec_(std::make_unique<FEC_CODES>()),
      rs_ldu1_(MakeLduCode(12, 12)),
      rs_ldu2_(MakeLduCode(16, 8)),
      own_shift_table_(static_cast<size_t>(kPatternShiftRows) * kPatternShiftRowWords, 0),
      pattern_copy_((kPatternCopyBits + 31) / 32, 0),
      search_buffer_(std::make_unique<BitManip::BitBuffer>(kFrameBits)),
      frame_buffer_(std::make_unique<BitManip::BitBuffer>(kFrameBits)) {
  units_per_hz = 83.3f;
  ber_search_bits = 30;
}

P25_DEMOD::~P25_DEMOD() = default;

void P25_DEMOD::process_block(const int* samples, int* work, uint32_t* /*bits_out*/) {
  Demodulate(samples, work);
  processBitsForRecord();
}

void P25_DEMOD::SetPattern(int pattern) {
  switch (pattern) {
    case 0: selected_pattern = 0; break;
    case 1: selected_pattern = 1; break;
    case 2: selected_pattern = 2; break;
    case 3: selected_pattern = 24; break;
    default:
      std::fprintf(stderr, "P25_DEMOD::SetPattern: %d Error\n", pattern);
      selected_pattern = 2;
  }
}

int P25_DEMOD::GetPattern() {
  switch (selected_pattern) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 24: return 3;
    default:
      std::fprintf(stderr, "P25_DEMOD::GetPattern: %d Error\n", selected_pattern);
      return -1;
  }
}

void P25_DEMOD::SearchFrameSync(const uint32_t* words, int n, int* errors, int* position) {
  *errors = 48;
  if (n < 49) return;
  uint64_t window = 0;
  for (int i = 0; i <= n - 2; ++i) {
    window = ((window << 1) | BitAt(words, i)) & kMask48;
    if (i < 47) continue;
    const int d = Ones64(window ^ kFrameSync);
    if (d < *errors) {
      *errors = d;
      *position = i - 47;
      captured_fs = window;
    }
  }
}

void P25_DEMOD::try_framesync(int* found, int length) {
  ++try_count;
  ++acuire_cnt;
  if (DebugStages == 94) TRACE_PRINT("try_framesync found %d, acuire_cnt %d\n", *found, acuire_cnt);

  // The previous block's last 48 bits followed by this block.
  const int words = bit_words_per_block > 0 ? std::min(bit_words_per_block, static_cast<int>(bits.size())) : 0;
  const int nbits = std::min(digNumBits, words * 32);
  uint32_t array[20] = {};
  array[0] = static_cast<uint32_t>(prev_tail >> 16);
  array[1] = static_cast<uint32_t>(prev_tail << 16);
  for (int i = 0; i < nbits; ++i) PutBit(array, 48 + i, BitAt(bits.data(), i));
  const int n = nbits + 48;

  int errors = 48, position = 0;
  if (!*found) {
    SearchFrameSync(array, n, &errors, &position);
    if (errors <= 3) {
      BerPosition = Mod(static_cast<int64_t>(length) - position + 48, length);
      *found = 1;
      acuire_cnt = 0;
    }
    try_count = 0;
  } else if (try_count > 5) {
    const int expected = Mod(static_cast<int64_t>(length) - BerPosition + 48, kFrameBits);
    if (expected >= digNumBits) {
      *found = 0;
    } else {
      SearchFrameSync(array, n, &errors, &position);
      try_count = 0;
      if (errors > 3) {
        *found = 0;
      } else if (position != expected) {
        BerPosition = Mod(static_cast<int64_t>(length) - position + 48, length);
        if (DebugStages == 94) TRACE_PRINT("new BERPos %d\n", BerPosition);
      }
    }
  }

  fs_bit_errors = std::popcount(captured_fs ^ kFrameSync);
  uint64_t tail = 0;
  for (int i = std::max(0, nbits - 48); i < nbits; ++i) tail = (tail << 1) | BitAt(bits.data(), i);
  prev_tail = tail & kMask48;
}

int P25_DEMOD::ExtractPatternBits(int position, int count, uint32_t* out) {
  const int s = BerPosition;
  const int e = s + digNumBits;
  const int from = std::max(s, position);
  const int to = std::min(e, position + count);
  if (count <= 0 || from >= to) return -1;
  const int words = (count + 31) / 32;
  const int lead = words * 32 - count;
  for (int q = from; q < to; ++q) PutBit(out, lead + (q - position), BitAt(bits.data(), q - s));
  pending_bits = digNumBits - (to - s);
  return to == position + count ? 1 : 0;
}

int P25_DEMOD::NidWindow() const {
  const int s = BerPosition;
  const int e = s + digNumBits;
  // The block meets a NID: one that goes on past the block's end is
  // completed by the next block (the receive blocks keep their phase against
  // the frames, so a NID that straddles one boundary straddles it in every
  // frame).
  int index = -1;
  for (int k = 0; k < 3; ++k) {
    if (e > kNidWindows[k] && s < kNidWindows[k] + 66) index = k;
  }
  return index < 0 ? -1 : kNidWindows[index];
}

int P25_DEMOD::ExtractNid(int w) {
  ExtractPatternBits(w, 12, &nid_nac);
  ExtractPatternBits(w + 12, 4, &nid_duid);
  ExtractPatternBits(w + 16, 6, &nid_parity_high);
  const int done = ExtractPatternBits(w + 24, 42, nid_parity_low);
  nid_open = done != 1;
  return done;
}

void P25_DEMOD::BeginNextNid() {
  const int w = NidWindow();
  if (w < 0 || BerPosition + digNumBits >= w + 66) return;
  const int collector_pending = pending_bits;
  ExtractNid(w);
  pending_bits = collector_pending;
}

void P25_DEMOD::DecodeNid() {
  if (selected_pattern == 2) return;
  const int w = NidWindow();
  if (w < 0) {
    nid_open = false;
    return;
  }
  const int done = ExtractNid(w);
  if (debug_counter > 0) {
    TRACE_PRINT("p25 duid: %d, nac: %X, done: %d, fs: %d cnt: %d power: %f\n", static_cast<int>(nid_duid),
                static_cast<unsigned>(nid_nac), done, fs_bit_errors, acuire_cnt, static_cast<double>(power));
  }
  if (done != 1) return;

  const uint32_t rx_nac = nid_nac & 0xFFFu;
  uint32_t nac = rx_nac;
  uint32_t id = nid_duid & 0xFu;
  const uint32_t rx_high = ((nid_parity_high & 0x3Fu) << 10) | (nid_parity_low[0] & 0x3FFu);
  const uint32_t rx_low = nid_parity_low[1];
  const uint64_t expected = bch_encode(static_cast<uint16_t>(nac << 4 | id));
  if (bch_encode_high(expected) == rx_high && bch_encode_low(expected) == rx_low) {
    if (static_cast<int>(nac) != stored_nac) {
      stored_nac = static_cast<int>(nac);
      update_pattern();
    }
  } else {
    uint32_t info = 0;
    const int count = bch_decode(&info, (nac << 4 | id) << 16 | rx_high, rx_low);
    if (DebugStages == 94) TRACE_PRINT("BCH recovers NAC (0x%08X) with error count %d\n", info, count);
    if (count < 1 || count > 63) {
      stored_nac = -1;
    } else {
      nac = (info >> 4) & 0xFFFu;
      id = info & 0xFu;
      if (static_cast<int>(nac) != stored_nac) {
        stored_nac = static_cast<int>(nac);
        update_pattern();
      }
    }
  }
  duid = static_cast<int>(id);
  nac_bit_errors = 0;
  if (stored_nac != -1 && rx_nac != static_cast<uint32_t>(stored_nac)) {
    nac_bit_errors = std::popcount((rx_nac ^ static_cast<uint32_t>(stored_nac)) & 0xFFFu);
  }
}

void P25_DEMOD::update_pattern() {
  // The installed pattern must hold the pattern and its first block again, and
  // the rows asked for must fit the table; otherwise the old table stays.
  if (pattern_bits == nullptr || pattern_length < kPatternBits || pattern_shift_count < 0 ||
      pattern_shift_count > kPatternShiftRows || bit_words_per_block > kPatternShiftRowWords) {
    std::fprintf(stderr, "P25_DEMOD::update_pattern: pattern of %d bits with %d rows not usable\n", pattern_length,
                 pattern_shift_count);
    return;
  }
  const uint16_t nac = static_cast<uint16_t>(stored_nac & 0xFFF);
  const uint64_t p1 = bch_encode(static_cast<uint16_t>(nac << 4 | 5));
  const uint64_t p2 = bch_encode(static_cast<uint16_t>(nac << 4 | 10));
  uint32_t* copy = pattern_copy_.data();
  std::copy(pattern_bits, pattern_bits + pattern_copy_.size(), copy);
  if (selected_pattern != 0 && selected_pattern != 1) return;

  struct Nid {
    int at;
    int id;
    uint64_t parity;
    int nac_bit;      // inverted NAC bit with pattern 1
    int parity_bits[2];  // inverted parity bits with pattern 1 (47..0 from the first sent)
  };
  const Nid nids[3] = {{48, 5, p1, 0, {34, 14}}, {1776, 10, p2, 8, {22, 2}}, {3504, 5, p1, 0, {34, 14}}};
  for (const Nid& n : nids) {
    uint32_t nac_bits = nac;
    uint64_t parity = n.parity;
    if (selected_pattern == 1) {
      nac_bits ^= 1u << n.nac_bit;
      parity ^= uint64_t{1} << n.parity_bits[0];
      parity ^= uint64_t{1} << n.parity_bits[1];
    }
    PutField(copy, n.at, nac_bits, 12);
    PutField(copy, n.at + 12, static_cast<uint64_t>(n.id), 4);
    PutField(copy, n.at + 16, parity >> 42, 6);
    PutField(copy, n.at + 24, parity & ((uint64_t{1} << 42) - 1), 42);
  }
  // The first LDU1 carries the link control last received, in place of the
  // one the pattern was stored with (with the errors the pattern puts on it).
  PutReceivedLinkControl(copy);

  const int words = bit_words_per_block;
  uint32_t* table = own_shift_table_.data();
  for (int r = 0; r < pattern_shift_count; ++r) {
    const int base = r / 32;
    const int sh = r % 32;
    for (int w = 0; w < words; ++w) {
      uint32_t v = copy[base + w] << sh;
      if (sh != 0) v |= copy[base + w + 1] >> (32 - sh);
      table[static_cast<size_t>(r) * kPatternShiftRowWords + w] = v;
    }
  }
  pattern_shift_table = table;
}

void P25_DEMOD::PutReceivedLinkControl(uint32_t* copy) {
  if (!lc_received_valid) return;
  uint16_t words[kP25LinkControlCodewords];
  for (int c = 0; c < kP25LinkControlCodewords; ++c) {
    uint16_t v = 0;
    for (int k = 0; k < 10; ++k) v = static_cast<uint16_t>(v << 1 | BitAt(copy, LinkControlBit(c, k)));
    words[c] = v;
  }
  // The link control the pattern carries, and its code words without the
  // errors a pattern may put on them.
  uint8_t carried[kP25LinkControlBytes] = {};
  if (DecodeLinkControl(words, carried) < 0) return;  // the pattern carries none
  uint32_t from[kP25LinkControlBytes], to[kP25LinkControlBytes];
  for (int i = 0; i < kP25LinkControlBytes; ++i) {
    from[i] = carried[i];
    to[i] = lc_received[i];
  }
  uint32_t old_words[kP25LinkControlCodewords], new_words[kP25LinkControlCodewords];
  P25EncodeLinkControl(from, old_words);
  P25EncodeLinkControl(to, new_words);
  for (int c = 0; c < kP25LinkControlCodewords; ++c) {
    const uint32_t differ = old_words[c] ^ new_words[c];
    for (int k = 0; k < 10; ++k) {
      if ((differ >> (9 - k)) & 1u) FlipBit(copy, LinkControlBit(c, k));
    }
  }
}

void P25_DEMOD::CopyLduBits() {
  uint32_t* buffer = duid == 5 ? ldu1_bits : ldu2_bits;
  while (pending_bits > 0 && ldu_collected < kLduBits) {
    const int index = digNumBits - pending_bits;
    if (index >= 0 && index < digNumBits) PutBit(buffer, ldu_collected, BitAt(bits.data(), index));
    ++status_counter;
    ++ldu_collected;
    --pending_bits;
    if (status_counter > 69) {
      pending_bits -= 2;
      status_counter = 0;
    }
  }
}

void P25_DEMOD::GatherLinkControl() {
  const uint32_t* buffer = duid == 5 ? ldu1_bits : ldu2_bits;
  static constexpr int kGroups[6] = {288, 472, 656, 840, 1024, 1208};
  int k = 0;
  for (int g : kGroups) {
    for (int c = 0; c < 4; ++c) {
      uint16_t v = 0;
      for (int b = 0; b < 10; ++b) v = static_cast<uint16_t>((v << 1) | BitAt(buffer, g + 10 * c + b));
      lc_codewords[k++] = v;
    }
  }
}

void P25_DEMOD::AddBer(float value) { stats[kStatBer].Add(std::min(value, 100.0f)); }

void P25_DEMOD::frame_sync_ber() {
  const int entry_position = BerPosition;
  pending_bits += digNumBits;
  if (DebugStages == 13) {
    for (int w = 0; w < bit_words_per_block; ++w) TRACE_PRINT("hard decisions(%d)=0x%X;\n", w + 1, bits[w]);
  }

  if (ldu_collecting && pending_bits > 0) {
    CopyLduBits();
    if (ldu_collected >= kLduBits) {
      ldu_collecting = 0;
      GatherLinkControl();
      if (duid == 5) DecodeLdu1();
      else DecodeLdu2();
    }
  }

  try_framesync(&framesync_found, pattern_length);

  // A collection ends with the NID of the next frame. When that NID begins in
  // this block and ends in the next, the sync that shows it lies in this
  // block, not in the next: its first bits are taken now, and the NID step
  // of the next block, where the collection ends, completes it.
  if (framesync_found && ldu_collecting && selected_pattern != 2) BeginNextNid();

  bool moved = false;
  if ((framesync_found || nid_open) && !ldu_collecting) {
    duid = kNoDuid;
    pending_bits = 0;
    DecodeNid();
    BerPosition = Mod(static_cast<int64_t>(BerPosition) + digNumBits, pattern_length);
    moved = true;
    status_counter = 42;
    if (duid == 5 || duid == 10) {
      std::fill(std::begin(duid == 5 ? ldu1_bits : ldu2_bits), std::end(duid == 5 ? ldu1_bits : ldu2_bits), 0u);
      ldu_collecting = 1;
      ldu_collected = 0;
      CopyLduBits();
    }
  }

  if (selected_pattern == 24) {
    if (framesync_found) {
      AddBer(static_cast<float>(nac_bit_errors + fs_bit_errors) * 100.0f / 60.0f);
      framesync_found = 0;
    }
    if (acuire_cnt > 6) AddBer(100.0f);
    return;
  }

  const int words = std::min(bit_words_per_block, kPatternShiftRowWords);
  const uint32_t* table = pattern_shift_table;
  int block_position = entry_position;
  if (ber_resync && pattern_shift_count > 0 && table != nullptr && words >= 2) {
    int min_sum = 2000;
    const uint64_t rx = static_cast<uint64_t>(bits[0]) << 32 | bits[1];
    const int best = BestAlignment(table, pattern_shift_count, rx, &min_sum);
    if (best >= 0) block_position = best;
    if (DebugStages == 94) {
      TRACE_PRINT("TmpBerPos: %d, min_sum %d, 0x%08X %08X\n", block_position, min_sum, bits[0], bits[1]);
    }
  }

  float ber_value = 100.0f;
  const bool row_ok = table != nullptr && block_position >= 0 && block_position < pattern_shift_count;
  if (digNumBits != 0 && row_ok) {
    const uint32_t* row = table + static_cast<size_t>(block_position) * kPatternShiftRowWords;
    int errors = 0;
    for (int w = 0; w < words; ++w) errors += std::popcount(bits[w] ^ row[w]);
    ber_value = static_cast<float>(errors) * 100.0f / static_cast<float>(digNumBits);
    if (ber_value <= 7.0f) {
      BerPosition = Mod(static_cast<int64_t>(block_position) + digNumBits, pattern_length);
      framesync_found = 0;
      ber_resync = 0;
      AddBer(ber_value);
      return;
    }
  }
  ber_resync = 1;
  const int position_before = BerPosition;
  if (selected_pattern == 0) {
    try_framesync(&framesync_found, pattern_length);
    if (DebugStages == 94) {
      TRACE_PRINT("framesync_found %d, BerPosition: %d, 0x%08X %08X\n", framesync_found, BerPosition, bits[0],
                  bits[1]);
    }
  }
  // A block moves the position on once: not again after its NID step, unless
  // the re-check has just placed it at this block.
  if (!moved || BerPosition != position_before) BerPosition = Mod(static_cast<int64_t>(BerPosition) + digNumBits, pattern_length);
  AddBer(ber_value);
}
