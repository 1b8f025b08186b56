// PacketFifo: one playback volume, the packets of one protocol in arrival
// order, held in arrays that are sized when a recording starts and only grow.
//
// The playback file holds one volume: big-endian u32 numPackets and
// maxPacketSize, then per packet a u32 length and that many bytes, nothing
// else. A volume has no lock; its owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class PacketFifo {
 public:
  // Largest byte store a file may ask for (numPackets x maxPacketSize).
  static constexpr uint64_t kMaxFileStorage = 16u << 20;

  PacketFifo() = default;
  virtual ~PacketFifo() = default;
  PacketFifo(const PacketFifo&) = default;
  PacketFifo& operator=(const PacketFifo&) = default;

  // Grows the byte store to numPackets x maxPacketSize and the index to
  // numPackets entries (never shrinks), sets the maximum packet size and
  // empties the volume. True when the byte store is not empty.
  bool setSize(unsigned numPackets, unsigned maxPacketSize);
  // Empties the volume; arrays and maximum packet size stay.
  void reset();
  void rewind() { m_readIndex = 0; }

  unsigned getNumPackets() const { return m_numPackets; }
  unsigned getRemaining() const { return m_numPackets - m_readIndex; }
  unsigned getReadIndex() const { return m_readIndex; }
  unsigned getMaxPacketSize() const { return m_maxPacketSize; }
  unsigned getCapacity() const { return static_cast<unsigned>(m_packetIndex.size()); }

  // Stores one packet cut to the maximum packet size: 1, or 0 (nothing
  // stored) when data is null or the volume is full.
  int addPacket(const uint8_t* data, unsigned length);
  // Copies at most size bytes of the next packet and moves on to the one
  // after it (also when the packet was cut): the copied count, 0 at the end.
  unsigned getPacket(uint8_t* buffer, unsigned size);
  // getPacket of packet `index` without moving the read position.
  unsigned peekPacket(unsigned index, uint8_t* buffer, unsigned size) const;

  // Appends the volume in playback-file form to *out: the item count of the
  // writes (2 for the header, per packet 1 + its length).
  unsigned save(std::string* out) const;
  // Reads a playback file's bytes into the volume: the item count read.
  // A file that is refused (short header, counts the bytes cannot hold, a
  // byte store above kMaxFileStorage) leaves the volume empty; a record that
  // is cut short or longer than the maximum packet size ends the reading,
  // keeping the packets before it. *error (when given) says why, else is empty.
  unsigned load(const std::string& file, std::string* error = nullptr);

  // Grows the byte store to numPackets x maxPacketSize and makes the
  // temporary buffer exactly maxPacketSize bytes; fills in no packet. 0.
  int loadFixedData(unsigned numPackets, unsigned maxPacketSize);

 private:
  uint32_t m_maxPacketSize = 0;
  uint32_t m_numPackets = 0;
  uint32_t m_writeIndex = 0;
  uint32_t m_readIndex = 0;
  std::vector<uint8_t> m_dataStorage;
  std::vector<uint8_t> m_tempBuffer;
  uint32_t m_writeOffset = 0;
  std::vector<std::pair<uint32_t, uint32_t>> m_packetIndex;  // (offset, length)
};

// Path of a volume's playback file: "<folder>/<name>.dat".
std::string PlaybackFilePath(const std::string& folder, const std::string& name);
