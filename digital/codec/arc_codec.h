// ARC_CODEC: the channel coder of the ARC control channel (CCH).
//
// 80 data bits (72 field bits and a CRC-8) become 120 transmitted bits:
// RS(24,16) over GF(32) (x^5 + x^2 + 1, roots a^1 .. a^8, systematic), each
// 5-bit symbol most significant bit first, then XORed with a fixed 120-bit
// scrambling sequence. Bits are held one per 16-bit word (0 or 1), in
// transmission order.
//
// The codec also holds the two frame records (frame number 0 and 1) that
// the ARC demodulator fills and the ARC modulator builds its frames from;
// they are a plain layout of 34 words each (see the word indices below).
#pragma once

#include <cstdint>
#include <memory>

class REED_SOLOMON_CODES;

// Word indices of an ARC frame record.
enum ArcRecordWord : int {
  kArcSyncWord = 0,        // sync high << 16 | sync low
  kArcSyncTail = 1,        // sync tail (its high byte is sent) << 16 | reserved
  kArcChannelCode = 2,     // 24 bits
  kArcFrameType = 3,       // 8 bits
  kArcFrameNumber = 4,     // 0 or 1
  kArcCallAddress = 5,     // 24 bits (own ID in record 1)
  kArcCommsMode = 6,       // 3 bits
  kArcVersion = 7,         // 2 bits
  kArcCommsFormat = 8,     // 2 bits
  kArcEmergency = 9,       // 1 bit
  kArcEncryption = 10,     // 1 bit
  kArcReserved = 11,       // 2 bits
  kArcSlowData1 = 12,      // 32 bits
  kArcSlowData2 = 13,      // 4 bits
  kArcPayload = 14,        // 20 words, most significant bit first
  kArcRecordWords = 34,
};
constexpr int kArcPayloadWords = 20;

class ARC_CODEC {
 public:
  static constexpr int kDataBits = 80;
  static constexpr int kCodedBits = 120;
  static constexpr int kSymbols = 24;
  static constexpr int kDataSymbols = 16;

  ARC_CODEC();
  ~ARC_CODEC();
  ARC_CODEC(const ARC_CODEC&) = delete;
  ARC_CODEC& operator=(const ARC_CODEC&) = delete;

  // CRC-8 (x^8 + x^2 + x + 1, reflected 0xE0, from 0) over the lowest bit of
  // each of the first nbits words.
  static uint8_t Crc8(const uint16_t* bits, int nbits);
  // The same over 80 words: 0 for an intact data block.
  static uint8_t Crc8_80(const uint16_t* bits) { return Crc8(bits, kDataBits); }

  // Clears the symbols and packs d0..d79 into data symbols 0..15.
  void PackSymbols(const uint16_t* bits);
  // Encodes the packed symbols (parity into 16..23) and writes the 120
  // scrambled bits to out.
  void Encode(uint16_t* out);
  // in: 120 received bits, most significant bit first in four words. Returns
  // 1 with data = d0..d79, or -1 (data unchanged) when not correctable.
  // descrambled always receives the 120 descrambled bits.
  int Decode(const uint32_t* in, uint16_t* data, uint16_t* descrambled);

  const uint16_t* Scrambling() const { return scramble_; }
  const int* Symbols() const { return symbols_; }

  // The frame records, by frame number.
  uint32_t records[2][kArcRecordWords] = {};

 private:
  int symbols_[kSymbols] = {};
  uint16_t scramble_[kCodedBits] = {};
  std::unique_ptr<REED_SOLOMON_CODES> rs_;
};
