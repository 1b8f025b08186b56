// The dispatcher message: a 16-byte header and 32-bit payload words, kept
// big-endian in memory exactly as they travel on the peer link.
//
//   bytes 0-1  length in words, header included     bytes 6  buffer flags
//   byte  2    destination (0 local, 1 peer, 2 both) byte  7  link sequence
//   byte  3    source (0)                            8-11     reserved 0
//   bytes 4-5  marker 0x0FAD                         12-15    command word
//
// Command word = (command code << 2) | system field. Every access converts one
// field or one word; a message is never byte-swapped as a whole, so text
// payloads stay in byte order.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

struct DispatcherMessage {
  uint8_t header[16];
  // payload words follow in the same buffer
};

constexpr uint32_t kMsgHeaderWords = 4;
constexpr uint32_t kMsgHeaderBytes = 16;
constexpr uint32_t kMsgPoolWords = 3750;      // largest message a pool buffer holds
constexpr uint32_t kMsgMaxReceiveWords = 8191;  // largest message accepted on receive
constexpr uint16_t kMsgMarker = 0x0FAD;

enum MsgDestination : uint8_t { DEST_LOCAL = 0, DEST_PEER = 1, DEST_BOTH = 2 };

enum MsgBufferFlags : uint8_t {
  // Set by the builders while the message is on this processor: the last
  // payload word is their spare word, not part of the payload. Never sent.
  MSG_FLAG_SPARE_WORD = 0x10,
  MSG_FLAG_ALLOCATED = 0x20,
  MSG_FLAG_QUEUED = 0x40,
  MSG_FLAG_RELEASE_AFTER_SEND = 0x80,
};

inline uint8_t* MsgBytes(DispatcherMessage* m) { return reinterpret_cast<uint8_t*>(m); }
inline const uint8_t* MsgBytes(const DispatcherMessage* m) { return reinterpret_cast<const uint8_t*>(m); }

inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  v = htonl(v);
  std::memcpy(p, &v, 4);
}
// A float's IEEE bits as a word, and back.
inline uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
inline float WordFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline uint16_t MsgLength(const DispatcherMessage* m) { return LoadBe16(m->header); }
inline void MsgSetLength(DispatcherMessage* m, uint16_t words) { StoreBe16(m->header, words); }
inline uint8_t MsgDestination(const DispatcherMessage* m) { return m->header[2]; }
inline void MsgSetDestination(DispatcherMessage* m, uint8_t d) { m->header[2] = d; }
inline uint8_t MsgSource(const DispatcherMessage* m) { return m->header[3]; }
inline uint16_t MsgMarker(const DispatcherMessage* m) { return LoadBe16(m->header + 4); }
// The flags byte of a pool buffer is read by every allocation's search of
// the pool while the buffer's owner changes it: it is reached atomically.
inline uint8_t MsgFlags(const DispatcherMessage* m) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(m->header[6])).load(std::memory_order_relaxed);
}
inline void MsgSetFlags(DispatcherMessage* m, uint8_t f) {
  std::atomic_ref<uint8_t>(m->header[6]).store(f, std::memory_order_relaxed);
}
inline uint8_t MsgSequence(const DispatcherMessage* m) { return m->header[7]; }
inline uint32_t MsgCommandWord(const DispatcherMessage* m) { return LoadBe32(m->header + 12); }
inline uint32_t MsgCommandCode(const DispatcherMessage* m) { return MsgCommandWord(m) >> 2; }
inline uint32_t MsgSystemField(const DispatcherMessage* m) { return MsgCommandWord(m) & 3u; }

// Fills the fixed header fields a send writes: source 0, marker, reserved 0,
// the sequence number and the command word of `code` with system field 0.
inline void MsgSetHeader(DispatcherMessage* m, uint16_t lengthWords, uint8_t destination,
                         uint32_t code) {
  MsgSetLength(m, lengthWords);
  m->header[2] = destination;
  m->header[3] = 0;
  StoreBe16(m->header + 4, kMsgMarker);
  StoreBe32(m->header + 8, 0);
  StoreBe32(m->header + 12, code << 2);
}
inline void MsgSetSequence(DispatcherMessage* m, uint8_t seq) { m->header[7] = seq; }
inline void MsgSetCommandWord(DispatcherMessage* m, uint32_t word) { StoreBe32(m->header + 12, word); }

inline uint8_t* MsgPayload(DispatcherMessage* m) { return MsgBytes(m) + kMsgHeaderBytes; }
inline const uint8_t* MsgPayload(const DispatcherMessage* m) { return MsgBytes(m) + kMsgHeaderBytes; }
inline uint32_t MsgPayloadWord(const DispatcherMessage* m, uint32_t i) {
  return LoadBe32(MsgPayload(m) + 4 * i);
}
inline void MsgSetPayloadWord(DispatcherMessage* m, uint32_t i, uint32_t v) {
  StoreBe32(MsgPayload(m) + 4 * i, v);
}

// A text that the peer sends: from payload byte `offset` (4: after its leading
// word) up to its terminator, never beyond the message of `lengthWords` words.
inline std::string MsgPeerText(const uint8_t* payload, uint32_t lengthWords, size_t offset = 4) {
  size_t payloadBytes = lengthWords > kMsgHeaderWords ? (static_cast<size_t>(lengthWords) - kMsgHeaderWords) * 4 : 0;
  std::string text;
  for (size_t i = offset; i < payloadBytes && payload[i] != 0; ++i) text += static_cast<char>(payload[i]);
  return text;
}

// Length rule of every builder: (16 + payload bytes) / 4 rounded down, plus 1.
inline uint32_t MsgLengthForPayloadBytes(uint32_t payloadBytes) {
  return (kMsgHeaderBytes + payloadBytes) / 4 + 1;
}

// The payload words a request really carries: every word after the header,
// less the spare word that most builders add (a message from the peer has
// none marked).
inline uint32_t MsgRequestWords(const DispatcherMessage* m) {
  uint32_t length = MsgLength(m);
  uint32_t spare = (MsgFlags(m) & MSG_FLAG_SPARE_WORD) != 0 ? 1 : 0;
  return length > kMsgHeaderWords + spare ? length - kMsgHeaderWords - spare : 0;
}
