/*
 * Builds DMR slots bit by bit. Small block-code encoders (QR, Golay, Hamming) produce the EMB,
 * slot type, TACT and embedded LC words. Put and BitAt write and read bits in arrays of 32-bit
 * words, most significant bit first. MsVoiceBurst and DataBurst use these to assemble 288-bit
 * slots. SlotStream turns a slot generator into 4FSK symbol levels: it asks for each slot once and
 * in index order, and caches the results so Keyed and Sent can look back.
 */
#include "platform/sim/dmr_bursts.h"

#include <bit>

#include "platform/sim/fsk4_renderer.h"

namespace platform::dmr {
namespace {

// Sync words as sent, first bit most significant.
constexpr uint64_t kSyncWords[4] = {0x755FD7DF75F7ull, 0xDFF57D75DF5Dull, 0x7F7D5DD57DFDull, 0xD5D7F77FD757ull};

// QR (16,7): code word of each data bit (bit 0 first).
constexpr uint32_t kQrRows[7] = {0x0273, 0x04E5, 0x09C9, 0x11E2, 0x21B7, 0x411E, 0x804F};
// Hamming (16,11): parity of each data bit (bit 0 first).
constexpr uint32_t kHamming16Parity[11] = {0x07, 0x0D, 0x19, 0x16, 0x0B, 0x15, 0x0E, 0x1C, 0x1F, 0x1A, 0x13};
// Hamming (7,4): parity of each data bit (bit 0 first).
constexpr uint32_t kHamming7Parity[4] = {0x3, 0x6, 0x7, 0x5};
// Golay (23,12) generator x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1.
constexpr uint32_t kGolayPoly = 0xC75;

// Linear encoding: the XOR of the row of every set data bit; e.g. data 0b101 gives rows[0] ^
// rows[2].
uint32_t XorRows(const uint32_t* rows, int k, uint32_t data) {
  uint32_t c = 0;
  for (int i = 0; i < k; ++i)
    if ((data >> i) & 1u) c ^= rows[i];
  return c;
}

// The extended Golay (24,12) word: the systematic cyclic code word shifted up
// by one with an even-parity bit below.
uint32_t ExtendedGolay(uint32_t data) {
  // Polynomial long division: after bits 22..11 are cleared, the remainder left in bits 10..0 is
  // the parity of the systematic word.
  uint32_t rem = data << 11;
  for (int b = 22; b >= 11; --b)
    if ((rem >> b) & 1u) rem ^= kGolayPoly << (b - 11);
  const uint32_t word = data << 11 | rem;
  // The appended bit makes the count of ones in the 24-bit word even.
  return word << 1 | (std::popcount(word) & 1u);
}

// Bits are counted from the top of w[0]; e.g. i = 33 reads bit 30 of w[1].
uint32_t BitAt(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }

void Put(uint32_t* w, int at, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) {
    const int k = at + i;
    const uint32_t m = 1u << (31 - (k & 31));
    // Writes the low n bits of value, highest first, setting or clearing each one so earlier
    // contents are overwritten.
    if ((value >> (n - 1 - i)) & 1u) {
      w[k >> 5] |= m;
    } else {
      w[k >> 5] &= ~m;
    }
  }
}

void CopyBits(uint32_t* dst, int at, const uint32_t* src, int from, int n) {
  for (int i = 0; i < n; ++i) Put(dst, at + i, BitAt(src, from + i), 1);
}

}  // namespace

uint64_t SyncWord(SyncType type) { return kSyncWords[static_cast<int>(type) & 3]; }

uint32_t EncodeEmb(int colour_code, int pi, int lcss) {
  // Seven data bits: colour code in bits 6..3, pi in bit 2, lcss in bits 1..0; inputs out of range
  // are masked.
  const uint32_t d = static_cast<uint32_t>((colour_code & 15) << 3 | (pi & 1) << 2 | (lcss & 3));
  return XorRows(kQrRows, 7, d);
}

uint32_t EncodeSlotType(int colour_code, int data_type) {
  const uint32_t d = static_cast<uint32_t>((colour_code & 15) << 4 | (data_type & 15));
  // Only 8 data bits go in, so the top 4 bits of the 24-bit word are zero and the 20 bits kept
  // hold the whole word.
  return ExtendedGolay(d) & 0xFFFFFu;
}

uint32_t EncodeTact(int at, int tc, int lcss) {
  const uint32_t d = static_cast<uint32_t>((at & 1) << 3 | (tc & 1) << 2 | (lcss & 3));
  // Four data bits sit above three parity bits.
  return d << 3 | XorRows(kHamming7Parity, 4, d);
}

uint32_t EncodeCach(int at, int tc, int lcss, uint32_t signalling) {
  static const int kTactAt[7] = {0, 4, 8, 12, 14, 18, 22};
  const uint32_t tact = EncodeTact(at, tc, lcss);
  uint32_t cach = 0;
  int t = 0, s = 16;
  for (int i = 0; i < 24; ++i) {
    uint32_t bit;
    // Walks the 24 positions in sent order: the seven listed in kTactAt take TACT bits from its
    // top bit down, and the other 17 take signalling bits 16 down to 0.
    if (t < 7 && kTactAt[t] == i) {
      bit = (tact >> (6 - t)) & 1u;
      ++t;
    } else {
      bit = (signalling >> s--) & 1u;
    }
    // Position i lands on bit 23 - i, so the first bit sent is the top bit.
    cach |= bit << (23 - i);
  }
  return cach;
}

uint32_t EncodeHamming16_11(uint32_t data) {
  data &= 0x7FFu;
  return data << 5 | XorRows(kHamming16Parity, 11, data);
}

std::array<uint8_t, 9> LcBytes(const LinkControl& lc) {
  return {static_cast<uint8_t>((lc.pf & 1) << 7 | (lc.flco & 0x3F)),
          static_cast<uint8_t>(lc.fid),
          static_cast<uint8_t>(lc.service_options),
          static_cast<uint8_t>(lc.destination >> 16),
          static_cast<uint8_t>(lc.destination >> 8),
          static_cast<uint8_t>(lc.destination),
          static_cast<uint8_t>(lc.source >> 16),
          static_cast<uint8_t>(lc.source >> 8),
          static_cast<uint8_t>(lc.source)};
}

std::array<uint32_t, 4> EmbeddedLcFragments(const std::array<uint8_t, 9>& bytes, int checksum) {
  if (checksum < 0) {
    int sum = 0;
    for (uint8_t b : bytes) sum += b;
    // Default checksum, e.g. bytes summing to 100 give 100 % 31 = 7.
    checksum = sum % 31;
  }
  uint32_t lc[3] = {};
  for (int i = 0; i < 9; ++i) Put(lc, 8 * i, bytes[static_cast<size_t>(i)], 8);
  // Seven rows of 11 bits: 11 LC bits in rows 0 and 1, 10 LC bits and one
  // checksum bit (the top one in row 2) in rows 2..6; row 7 the column parity.
  uint32_t rows[8] = {};
  int pos = 0;
  for (int r = 0; r < 7; ++r) {
    uint32_t data = 0;
    for (int i = 0; i < (r < 2 ? 11 : 10); ++i) data = data << 1 | BitAt(lc, pos++);
    // Rows 2..6 take checksum bits 4..0 in turn; for row 2, 6 - r is 4.
    if (r >= 2) data = data << 1 | ((static_cast<uint32_t>(checksum) >> (6 - r)) & 1u);
    rows[r] = EncodeHamming16_11(data);
    // Row 7 is the XOR of the seven encoded rows, which gives each column even parity.
    rows[7] ^= rows[r];
  }
  // Read out column by column, the most significant column first, row 0 first.
  std::array<uint32_t, 4> frag{};
  // Bit k comes from row k % 8 and column 15 - k / 8: 16 columns of 8 rows give 128 bits, 32 per
  // fragment.
  for (int k = 0; k < 128; ++k) Put(frag.data(), k, (rows[k % 8] >> (15 - k / 8)) & 1u, 1);
  return frag;
}

std::vector<uint32_t> O153Bits() {
  std::vector<uint32_t> w(16, 0);
  uint32_t reg = 0x1FF;  // nine ones; output the oldest bit, feed back taps 9 and 5
  for (int n = 0; n < 511; ++n) {
    const uint32_t out = reg & 1u;
    const uint32_t fb = (reg ^ (reg >> 4)) & 1u;
    // Each step emits bit 0 and shifts bit 0 XOR bit 4 in at the top; the 511 outputs fill 16
    // words with the last bit unused.
    reg = reg >> 1 | fb << 8;
    Put(w.data(), n, out, 1);
  }
  return w;
}

std::vector<uint32_t> VoicePatternBits(bool errored) {
  const std::vector<uint32_t> seq = O153Bits();
  std::vector<uint32_t> w(41, 0);
  for (int n = 0; n < 1296; ++n) {
    // n % 511 restarts the sequence after each 511 bits, so 1296 bits hold two full repeats and
    // part of a third.
    uint32_t b = BitAt(seq.data(), n % 511);
    if (errored && ((n + 1) % 100 == 0 || n == 1295)) b ^= 1u;
    Put(w.data(), n, b, 1);
  }
  return w;
}

Slot MsVoiceBurst(const VoiceSuperframe& sf, int burst, uint32_t edges) {
  Slot s{};
  Put(s.data(), 0, edges >> 12, 12);
  // Each burst owns 216 payload bits: the first 108 go before the centre field and the next 108
  // after it.
  CopyBits(s.data(), 12, sf.payload.data(), 216 * burst, 108);
  if (burst == 0) {
    Put(s.data(), 120, SyncWord(SyncType::MsVoice), 48);
  } else {
    // The LCSS of each burst; entry 0 is unused because burst A carries the sync.
    static const int kLcss[6] = {0, 1, 3, 3, 2, 0};
    const uint32_t emb = EncodeEmb(sf.colour_code, sf.pi, kLcss[burst]) ^ sf.emb_flips;
    uint32_t fragment = 0;
    // Bursts B..E carry fragments 0..3; for F the fragment stays zero.
    if (burst <= 4) fragment = EmbeddedLcFragments(LcBytes(sf.lc))[static_cast<size_t>(burst - 1)];
    // The 16-bit EMB is split around the 32-bit fragment, 8 bits on each side, which fills the
    // 48-bit centre field.
    Put(s.data(), 120, emb >> 8, 8);
    Put(s.data(), 128, fragment, 32);
    Put(s.data(), 160, emb & 0xFFu, 8);
  }
  CopyBits(s.data(), 168, sf.payload.data(), 216 * burst + 108, 108);
  Put(s.data(), 276, edges, 12);
  return s;
}

Slot DataBurst(SyncType sync, int colour_code, int data_type, const uint32_t* info, uint32_t cach_tail,
               uint32_t cach_head) {
  Slot s{};
  const uint32_t zeros[7] = {};
  // A null info is read as zeros: 7 words hold 224 bits, enough for 196.
  if (info == nullptr) info = zeros;
  const uint32_t slot_type = EncodeSlotType(colour_code, data_type);
  Put(s.data(), 0, cach_tail, 12);
  CopyBits(s.data(), 12, info, 0, 98);
  // The 20-bit slot type is split into 10 bits before the sync and 10 after it.
  Put(s.data(), 110, slot_type >> 10, 10);
  Put(s.data(), 120, SyncWord(sync), 48);
  Put(s.data(), 168, slot_type & 0x3FFu, 10);
  CopyBits(s.data(), 178, info, 98, 98);
  Put(s.data(), 276, cach_head, 12);
  return s;
}

// Calls the generator for every slot up to and including n, in index order, and caches each
// result; slots already made are not asked for again.
void SlotStream::MakeUpTo(int64_t n) {
  while (static_cast<int64_t>(slots_.size()) <= n) slots_.push_back(slot_(static_cast<int64_t>(slots_.size())));
}

int SlotStream::Next() {
  // The symbol count splits into slot n and dibit k; e.g. symbol 150 is slot 1, dibit 6, bits 12
  // and 13.
  const int64_t n = symbol_ / kSlotSymbols;
  const int k = static_cast<int>(symbol_ % kSlotSymbols);
  ++symbol_;
  MakeUpTo(n);
  const std::optional<Slot>& s = slots_[static_cast<size_t>(n)];
  // An unkeyed slot sends level 0.
  if (!s) return 0;
  return DibitLevel(BitAt(s->data(), 2 * k) << 1 | BitAt(s->data(), 2 * k + 1));
}

bool SlotStream::Keyed(int64_t j) {
  // Negative symbols lie before the stream and count as unkeyed.
  if (j < 0) return false;
  const int64_t n = j / kSlotSymbols;
  MakeUpTo(n);
  return slots_[static_cast<size_t>(n)].has_value();
}

const std::optional<Slot>& SlotStream::Sent(int64_t n) {
  // Static, so the returned reference stays valid when n is out of range.
  static const std::optional<Slot> kNone;
  if (n < 0 || n >= static_cast<int64_t>(slots_.size())) return kNone;
  return slots_[static_cast<size_t>(n)];
}

}  // namespace platform::dmr
