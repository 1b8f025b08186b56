// DMR slots as a transmitter puts them on the air, for the bench's 4FSK
// renderer: voice superframes with EMB and embedded link control, data bursts
// with slot type and CACH, and a symbol stream of slots.
//
// Built from the air-interface constants alone (sync words, the QR (16,7),
// Golay (20,8) and Hamming codes, the embedded-signalling matrix, the O.153
// test sequence), never from the receiver's tables.
//
// A slot is 288 bits (9 words, most significant bit first), laid out as the
// receiver sees one time slot: 12 bits of the preceding CACH (or edge bits),
// 108 payload bits, the 48-bit centre field, 108 payload bits, 12 bits of the
// following CACH. A data burst carries 98 information bits, 10 slot-type
// bits, the sync, 10 slot-type bits and 98 information bits in the same 264.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::dmr {

constexpr int kSlotBits = 288;
constexpr int kSlotWords = 9;
constexpr int kSlotSymbols = kSlotBits / 2;
using Slot = std::array<uint32_t, kSlotWords>;

enum class SyncType { BsVoice = 0, BsData = 1, MsVoice = 2, MsData = 3 };
uint64_t SyncWord(SyncType type);

// Code words.
uint32_t EncodeEmb(int colour_code, int pi, int lcss);  // 16 bits
uint32_t EncodeSlotType(int colour_code, int data_type);  // 20 bits
uint32_t EncodeTact(int at, int tc, int lcss);            // 7 bits
// A CACH: the TACT word spread over bits 0, 4, 8, 12, 14, 18, 22 (as sent),
// the 17 signalling bits in the rest. Bit 23 of the result is sent first.
uint32_t EncodeCach(int at, int tc, int lcss, uint32_t signalling);
uint32_t EncodeHamming16_11(uint32_t data);  // data << 5 | parity

struct LinkControl {
  int pf = 0, flco = 0, fid = 0, service_options = 0;
  uint32_t destination = 0, source = 0;  // 24 bits each
};
std::array<uint8_t, 9> LcBytes(const LinkControl& lc);
// The four 32-bit embedded-signalling fragments of nine LC bytes with the
// 5-bit checksum (the sum of the bytes modulo 31 when checksum < 0).
std::array<uint32_t, 4> EmbeddedLcFragments(const std::array<uint8_t, 9>& bytes, int checksum = -1);

// The 511-bit O.153 sequence and the 1296-bit voice test pattern (the
// sequence repeated; errored: bits 99, 199, ..., 1199 and 1295 inverted).
std::vector<uint32_t> O153Bits();
std::vector<uint32_t> VoicePatternBits(bool errored);

struct VoiceSuperframe {
  int colour_code = 1;
  int pi = 0;
  LinkControl lc;
  std::vector<uint32_t> payload = VoicePatternBits(false);  // 1296 bits, 216 per burst
  uint32_t emb_flips = 0;  // XORed into every EMB (bursts B..F)
};
// Burst 0..5 (A..F) of an MS voice superframe: A the MS voice sync, B..E the
// EMB with the LC fragments (LCSS 1, 3, 3, 2), F the EMB with a null fragment.
// `edges` fills the 12 leading and 12 trailing bits (bit 23 first).
Slot MsVoiceBurst(const VoiceSuperframe& sf, int burst, uint32_t edges = 0);

// A data burst with the given sync and slot type; `info` holds the 196
// information bits (null: zeros); cach_tail and cach_head (12 bits each) go
// to the slot's first and last 12 bits.
Slot DataBurst(SyncType sync, int colour_code, int data_type, const uint32_t* info, uint32_t cach_tail,
               uint32_t cach_head);

// The symbol levels of a run of slots: `slot(n)` gives slot n (nullopt: no
// carrier, level 0); slots are asked for in order, each once.
class SlotStream {
 public:
  explicit SlotStream(std::function<std::optional<Slot>(int64_t)> slot) : slot_(std::move(slot)) {}
  // The level (+3, +1, -1, -3; 0 unkeyed) of the next symbol.
  int Next();
  // True when symbol j lies in a keyed slot.
  bool Keyed(int64_t j);
  // Slot n as sent (nullopt when unkeyed or not yet made).
  const std::optional<Slot>& Sent(int64_t n);

 private:
  void MakeUpTo(int64_t n);
  std::function<std::optional<Slot>(int64_t)> slot_;
  std::vector<std::optional<Slot>> slots_;
  int64_t symbol_ = 0;
};

}  // namespace platform::dmr
