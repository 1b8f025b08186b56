/*
 * Tests PacketFifo, a store of packets with a fixed size and a read position. The tests store,
 * read, save and load packets, and check how the store behaves on files that are cut short or
 * carry bad values. A saved file is an 8-byte header, holding the packet count and the largest
 * packet size, then a 4-byte length and the bytes for each packet, all numbers big-endian. The
 * tests expect save and load to return 2, plus the packet count, plus the stored bytes.
 */
#include "digital/rx/packet_fifo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Makes n bytes that count up from first and wrap at 256, so Bytes(3, 254) gives 254, 255, 0.
std::vector<uint8_t> Bytes(unsigned n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (unsigned i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Writes the value big-endian, as the file's header fields and record lengths are written, so
// Be32(36) is 00 00 00 24.
std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::vector<uint8_t> Next(PacketFifo& f, unsigned size) {
  std::vector<uint8_t> b(size, 0xEE);
  // The buffer starts filled with 0xEE and is cut to the count getPacket returns, so the filler
  // never reaches a comparison, and an empty read gives an empty vector.
  b.resize(f.getPacket(b.data(), size));
  return b;
}

TEST(PacketFifo, LongPacketIsCutWhenStoredSavedAndPlayed) {
  PacketFifo f;
  f.setSize(4, 36);
  auto p = Bytes(40, 1);
  ASSERT_EQ(f.addPacket(p.data(), 40), 1);
  std::string file;
  // The 40-byte packet is stored as only 36 bytes: 2 + 1 packet + 36 bytes gives 39, and the file
  // is 8 + 4 + 36 bytes long.
  EXPECT_EQ(f.save(&file), 2u + 1u + 36u);
  ASSERT_EQ(file.size(), 8u + 4u + 36u);
  EXPECT_EQ(file.substr(8, 4), Be32(36));
  PacketFifo g;
  g.load(file);
  EXPECT_EQ(Next(g, 64), Bytes(36, 1));
  EXPECT_EQ(Next(f, 64), Bytes(36, 1));
}

TEST(PacketFifo, SmallerSizingKeepsCapacityAndRestartsAtOffsetZero) {
  PacketFifo f;
  f.setSize(1000, 36);
  for (unsigned i = 0; i < 1000; ++i) ASSERT_EQ(f.addPacket(Bytes(36, i).data(), 36), 1);
  EXPECT_EQ(f.addPacket(Bytes(36, 0).data(), 36), 0) << "a full volume stores nothing";
  // Sizing the store smaller drops its packets but keeps its 1000-packet capacity.
  f.setSize(100, 36);
  EXPECT_EQ(f.getCapacity(), 1000u);
  EXPECT_EQ(f.getNumPackets(), 0u);
  ASSERT_EQ(f.addPacket(Bytes(36, 200).data(), 36), 1);
  std::string file;
  f.save(&file);
  // Offset 12 skips the header and the first record length, so the new packet sits at offset zero
  // of the storage.
  EXPECT_EQ(file.substr(12), std::string(reinterpret_cast<const char*>(Bytes(36, 200).data()), 36));
  EXPECT_EQ(f.addPacket(nullptr, 36), 0);
}

TEST(PacketFifo, ShortBufferTakesThePacketHeadAndMovesOn) {
  PacketFifo f;
  f.setSize(2, 36);
  f.addPacket(Bytes(36, 0).data(), 36);
  f.addPacket(Bytes(36, 100).data(), 36);
  // A 10-byte buffer takes only the head of the 36-byte packet, and the read position still moves
  // on to the next packet.
  EXPECT_EQ(Next(f, 10), Bytes(10, 0));
  EXPECT_EQ(Next(f, 10), Bytes(10, 100));
  EXPECT_EQ(Next(f, 10).size(), 0u);
  EXPECT_EQ(f.getRemaining(), 0u);
  f.rewind();
  EXPECT_EQ(f.getRemaining(), 2u);
}

TEST(PacketFifo, EmptyVolumeAndEmptyFile) {
  PacketFifo f;
  f.setSize(0, 36);
  std::string file;
  EXPECT_EQ(f.save(&file), 2u);
  // An empty store saves only its header: a count of 0 and a largest size of 36 (0x24).
  EXPECT_EQ(file, std::string("\0\0\0\0\0\0\0\x24", 8));
  PacketFifo g;
  g.setSize(3, 10);
  g.addPacket(Bytes(5, 0).data(), 5);
  // Loading replaces g's sizing and packets and sets its read position back to 0.
  EXPECT_EQ(g.load(file), 2u);
  EXPECT_EQ(g.getNumPackets(), 0u);
  EXPECT_EQ(g.getMaxPacketSize(), 36u);
  EXPECT_EQ(g.getReadIndex(), 0u);
}

TEST(PacketFifo, WriteThenReadKeepsPacketsAndOrderAndCopiesAreValues) {
  PacketFifo f;
  f.setSize(5, 36);
  const unsigned lengths[] = {36, 1, 0, 20, 36};
  for (unsigned i = 0; i < 5; ++i) {
    auto p = Bytes(lengths[i] + 1, 10 * i);  // never a null pointer, also for the empty packet
    f.addPacket(p.data(), lengths[i]);
  }
  Next(f, 36);
  std::string file;
  // The lengths 36 + 1 + 0 + 20 + 36 add up to 93, saved with 5 packets. The packet read before
  // the save does not move g's read position after load.
  EXPECT_EQ(f.save(&file), 2u + 5u + 93u);
  PacketFifo g;
  std::string error;
  EXPECT_EQ(g.load(file, &error), 2u + 5u + 93u);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(g.getReadIndex(), 0u);
  PacketFifo copy = g;
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(Next(g, 36), Bytes(lengths[i], 10 * i)) << i;
  EXPECT_EQ(copy.getReadIndex(), 0u) << "a copy has its own read position";
  EXPECT_EQ(Next(copy, 36), Bytes(36, 0));
}

// Hostile files: each is refused or read up to its fault without reading
// past the file (the sanitizer build checks the bounds).
TEST(PacketFifo, HostileFilesKeepOnlyCompletePackets) {
  const std::string rec1 = Be32(3) + "abc";
  const std::string rec2 = Be32(2) + "de";
  struct Case {
    const char* name;
    std::string file;
    unsigned packets;
    bool error;
  };
  const Case cases[] = {
      {"empty", "", 0, true},
      {"header cut", Be32(1) + std::string(2, '\0'), 0, true},
      {"count above file", Be32(3) + Be32(4) + rec1, 0, true},
      {"count all ones", Be32(0xFFFFFFFF) + Be32(4) + rec1, 0, true},
      {"max size all ones", Be32(1) + Be32(0xFFFFFFFF) + rec1, 0, true},
      {"no packets, max size all ones", Be32(0) + Be32(0xFFFFFFFF), 0, true},
      {"store above cap", Be32(2) + Be32(9u << 20) + rec1 + rec2, 0, true},
      {"record header cut", Be32(2) + Be32(4) + rec1 + std::string(3, '\0'), 1, true},
      {"record bytes cut", Be32(2) + Be32(4) + rec1 + Be32(3) + "de", 1, true},
      {"record above max", Be32(2) + Be32(4) + rec1 + Be32(5) + "fghij", 1, true},
      {"length all ones", Be32(2) + Be32(4) + rec1 + Be32(0xFFFFFFFF), 1, true},
      {"sound", Be32(2) + Be32(4) + rec1 + rec2, 2, false},
  };
  for (const Case& c : cases) {
    PacketFifo f;
    // The earlier "zz" packet must be gone after every load, and a size of 2 packets of 4 bytes
    // bounds what a bad header may allocate.
    f.setSize(2, 4);
    f.addPacket(reinterpret_cast<const uint8_t*>("zz"), 2);
    std::string error;
    f.load(c.file, &error);
    EXPECT_EQ(f.getNumPackets(), c.packets) << c.name;
    EXPECT_EQ(!error.empty(), c.error) << c.name;
    EXPECT_LE(f.getCapacity(), 8u) << c.name << ": no large allocation";
    if (c.packets > 0) {
      // The first complete record, "abc", must read back even when a later record is faulty.
      EXPECT_EQ(Next(f, 8), std::vector<uint8_t>({'a', 'b', 'c'})) << c.name;
    }
  }
}

TEST(PacketFifo, PlaybackFilePath) {
  EXPECT_EQ(PlaybackFilePath("/opt/kova/database/playback", "NXDN_4800"),
            "/opt/kova/database/playback/NXDN_4800.dat");
}

}  // namespace
