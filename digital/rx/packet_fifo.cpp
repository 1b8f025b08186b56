/*
 * Stores packets back to back in one byte array, with an (offset, length) index entry per packet,
 * and converts a volume to and from the bytes of a playback file. addPacket appends at
 * m_writeOffset. getPacket reads in arrival order by moving m_readIndex, and peekPacket reads any
 * position without moving it. reset only zeroes the counters, so the next writes overwrite the old
 * bytes from offset 0 and no storage is freed. load checks the file's header against the file's
 * size and kMaxFileStorage before it sizes the arrays, so a file can only grow the store to a
 * bounded size.
 */
#include "digital/rx/packet_fifo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/log.h"
#include "framework/message.h"

namespace {

// Writes v as four big-endian bytes, the form of every header and length word in a playback file.
void AppendBe32(std::string* out, uint32_t v) {
  uint8_t b[4];
  StoreBe32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

// Reads the big-endian word at `at`; the callers first check that four bytes remain there.
uint32_t ReadBe32(const std::string& s, size_t at) { return LoadBe32(reinterpret_cast<const uint8_t*>(s.data()) + at); }

}  // namespace

bool PacketFifo::setSize(unsigned numPackets, unsigned maxPacketSize) {
  const size_t bytes = static_cast<size_t>(numPackets) * maxPacketSize;
  // Both arrays only grow: setSize(100, 36) after setSize(200, 36) keeps room for 200 packets, and
  // getCapacity still reports 200.
  if (m_dataStorage.size() < bytes) m_dataStorage.resize(bytes, 0);
  if (m_packetIndex.size() < numPackets) m_packetIndex.resize(numPackets, {0, 0});
  m_maxPacketSize = maxPacketSize;
  reset();
  return !m_dataStorage.empty();
}

void PacketFifo::reset() {
  m_numPackets = 0;
  m_writeIndex = 0;
  m_readIndex = 0;
  m_writeOffset = 0;
}

int PacketFifo::addPacket(const uint8_t* data, unsigned length) {
  if (data == nullptr || m_numPackets >= m_packetIndex.size()) return 0;
  // A packet longer than the maximum is cut rather than refused: 40 bytes with a maximum of 36
  // stores 36 bytes and returns 1.
  uint32_t n = std::min<uint32_t>(length, m_maxPacketSize);
  // Only a caller that stores more packets than it sized for could run past
  // the byte store; such a packet is dropped rather than written out of bounds.
  if (static_cast<size_t>(m_writeOffset) + n > m_dataStorage.size()) return 0;
  if (n > 0) std::memcpy(m_dataStorage.data() + m_writeOffset, data, n);
  // The write index and the packet count always move together, and reset puts both back to 0, so
  // the index entries fill from the start after each reset.
  m_packetIndex[m_writeIndex] = {m_writeOffset, n};
  m_writeOffset += n;
  ++m_writeIndex;
  ++m_numPackets;
  return 1;
}

unsigned PacketFifo::peekPacket(unsigned index, uint8_t* buffer, unsigned size) const {
  // index counts from the first stored packet and does not depend on the read position.
  if (index >= m_numPackets) return 0;
  const auto& [offset, length] = m_packetIndex[index];
  unsigned n = std::min<unsigned>(length, size);
  if (n > 0 && buffer != nullptr) std::memcpy(buffer, m_dataStorage.data() + offset, n);
  // A null buffer gives 0 even for a non-empty packet, so 0 does not always mean an empty packet.
  return buffer != nullptr ? n : 0;
}

unsigned PacketFifo::getPacket(uint8_t* buffer, unsigned size) {
  if (m_readIndex >= m_numPackets) return 0;
  unsigned n = peekPacket(m_readIndex, buffer, size);
  // The read position advances even when the packet was cut to fit size or the buffer was null.
  ++m_readIndex;
  return n;
}

unsigned PacketFifo::save(std::string* out) const {
  AppendBe32(out, m_numPackets);
  AppendBe32(out, m_maxPacketSize);
  unsigned items = 2;
  for (uint32_t i = 0; i < m_numPackets; ++i) {
    const auto& [offset, length] = m_packetIndex[i];
    AppendBe32(out, length);
    out->append(reinterpret_cast<const char*>(m_dataStorage.data()) + offset, length);
    // Counts one item for each length word and one for each byte: packets of 10 and 3 bytes give 2
    // + 11 + 4 = 17.
    items += 1 + length;
  }
  return items;
}

unsigned PacketFifo::load(const std::string& file, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
  };
  if (error != nullptr) error->clear();
  // Emptying the volume first means a file that is refused leaves it with no packets.
  reset();
  if (file.size() < 8) {
    fail("file shorter than its header");
    return 0;
  }
  const uint32_t numPackets = ReadBe32(file, 0);
  const uint32_t maxPacketSize = ReadBe32(file, 4);
  // Each packet needs at least its 4-byte length word, so a 20-byte file can claim at most (20 -
  // 8) / 4 = 3 packets.
  if (numPackets > (file.size() - 8) / 4) {
    fail("packet count larger than the file can hold");
    return 0;
  }
  // The product is taken in 64 bits so that a large count times a large size cannot wrap below the
  // limit.
  if (static_cast<uint64_t>(numPackets) * maxPacketSize > kMaxFileStorage || maxPacketSize > kMaxFileStorage) {
    fail("packet store larger than the limit");
    return 0;
  }
  setSize(numPackets, maxPacketSize);
  // The temporary buffer is exactly maxPacketSize bytes, so any record longer than the header's
  // maximum is refused below.
  m_tempBuffer.assign(maxPacketSize, 0);
  unsigned items = 2;
  size_t at = 8;
  for (uint32_t i = 0; i < numPackets; ++i) {
    if (file.size() - at < 4) {
      fail("record header cut short");
      break;
    }
    const uint32_t length = ReadBe32(file, at);
    if (length > m_tempBuffer.size()) {
      fail("record longer than the maximum packet size");
      break;
    }
    // `at` never passes the file's size, because each record is checked before it is consumed, so
    // these unsigned subtractions cannot wrap.
    if (file.size() - at - 4 < length) {
      fail("record cut short");
      break;
    }
    if (length > 0) std::memcpy(m_tempBuffer.data(), file.data() + at + 4, length);
    at += 4 + static_cast<size_t>(length);
    static const uint8_t kEmpty = 0;
    // With a maximum size of 0 the temporary buffer is empty and its data() may be null; the
    // static byte gives addPacket a non-null pointer, so zero-length packets are still stored.
    addPacket(m_tempBuffer.empty() ? &kEmpty : m_tempBuffer.data(), length);
    items += 1 + length;
  }
  // addPacket does not move the read position; resetting it here means playback starts at the
  // first loaded packet.
  m_readIndex = 0;
  return items;
}

int PacketFifo::loadFixedData(unsigned numPackets, unsigned maxPacketSize) {
  // A failed allocation while growing is only traced; the temporary buffer is still resized below
  // and the result stays 0.
  try {
    const size_t bytes = static_cast<size_t>(numPackets) * maxPacketSize;
    if (m_dataStorage.size() < bytes) m_dataStorage.resize(bytes, 0);
  } catch (const std::bad_alloc&) {
    TRACE_PRINT("PacketFifo::loadFixedData exception caught!");
  }
  m_tempBuffer.assign(maxPacketSize, 0);
  return 0;
}

std::string PlaybackFilePath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".dat";
}
