// The builders' bytes, taken from the send queue before the link is up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "framework/dispatcher_tool.h"
#include "tests/framework/log_capture.h"

namespace {

// Drives the message builders while the link is still down, so each built message waits on the
// dispatcher's send queue, and Take pulls it off to check its bytes. A message is a run of
// big-endian 32-bit words: four header words, then the payload, which Word indexes from byte 16.
// The tests build through DISPATCHERTOOL or the debug-print helpers and check the header, the
// payload words or text, and the spare word after them. They check refusals by return code, by
// logged text and by the pool's in-use count.
class Builders : public BusFixture {
 protected:
  // Bytes of the next queued message (whole length), and gives it back.
  std::vector<uint8_t> Take() {
    // Null means the queue is empty, and the caller gets an empty vector; DebugPrintsToThePeer
    // relies on this to show that nothing was sent.
    DispatcherMessage* m = g_Dispatcher->TakeQueuedForTest();
    if (m == nullptr) return {};
    // MsgLength counts 32-bit words with the header included, so a one-int message of length 6
    // copies 24 bytes, spare word and all.
    std::vector<uint8_t> out(MsgBytes(m), MsgBytes(m) + 4 * MsgLength(m));
    // The bytes are copied before the buffer goes back to the pool; the tests that check InUse
    // rely on every taken message being released here.
    ReleaseMessage(g_DispatcherMemory, m);
    return out;
  }
  static uint32_t Word(const std::vector<uint8_t>& b, size_t i) {
    // Payload word i starts 16 bytes in, after the four header words; for example, word 1 of a
    // 24-byte message is bytes 20 to 23.
    size_t o = 16 + 4 * i;
    // The word is assembled most significant byte first, to match the big-endian layout of the
    // message.
    return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) | b[o + 3];
  }
};

TEST_F(Builders, OneIntToThePeerIsByteExact) {
  DISPATCHERTOOL tool(1);
  ASSERT_EQ(tool.SendMsg_1int(0x400010, 1), 0);
  auto b = Take();
  // Six words: four of header, one for the value 1 and one spare word after it.
  ASSERT_EQ(b.size(), 24u);
  // Bytes 0 and 1 hold the length in words (6), and byte 2 holds the destination given to the tool
  // (1); the next three bytes are matched as they stand.
  const uint8_t header[] = {0x00, 0x06, 0x01, 0x00, 0x0F, 0xAD};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), std::vector<uint8_t>(header, header + 6));
  // Only the two bits under 0x60 are checked, so other flag bits in byte 6 may also be set.
  EXPECT_EQ(b[6] & 0x60, 0x60) << "allocated and queued";
  EXPECT_EQ(b[7], 1) << "first link sequence number";
  // Bytes 12 to 15 carry the command code shifted left by two, big-endian: 0x400010 << 2 is
  // 0x01000040. Bytes 8 to 11 are zero.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x01, 0x00, 0x00, 0x40}));
  EXPECT_EQ(Word(b, 0), 1u);
}

TEST_F(Builders, SpareWordIsClearedWhatEverTheBufferHeld) {
  // Dirty every pool buffer, then build: the spare word after the payload is 0.
  for (uint32_t i = 0; i < DISPATCHER_MEMORY::kBufferCount; ++i) {
    DispatcherMessage* m = nullptr;
    // An allocation of 100 words leaves 96 payload words, all set to 0xFF, so any buffer the next
    // build reuses starts dirty.
    ASSERT_EQ(g_DispatcherMemory->Malloc(100, 1, &m), 0);
    std::memset(MsgPayload(m), 0xFF, 4 * 96);
    ReleaseMessage(g_DispatcherMemory, m);
  }
  DISPATCHERTOOL tool(1);
  ASSERT_EQ(tool.SendMsg_1int(0x400010, 1), 0);
  auto b = Take();
  ASSERT_EQ(b.size(), 24u);
  // Word 1 is the spare word after the single payload word.
  EXPECT_EQ(Word(b, 1), 0u);
  ASSERT_EQ(tool.SendMsg_1string(0x800015, "abcd"), 0);
  b = Take();
  // Four characters fill payload word 0, so the terminating zero lands in bytes 20 to 23, and that
  // whole spare word must be zero.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), std::vector<uint8_t>(4, 0));
}

// One row per builder: the expected length in words with the header included, and the payload
// words expected in order from byte 16.
struct WordCase {
  const char* name;
  std::function<int(DISPATCHERTOOL&)> send;
  uint32_t length;
  std::vector<uint32_t> words;
};

TEST_F(Builders, WordPayloadsInArgumentOrder) {
  // Most rows follow length = 4 header words + payload words + 1 spare word; for 3int that is 4 +
  // 3 + 1 = 8, and for the bare SendMsg 4 + 0 + 1 = 5.
  const WordCase cases[] = {
      {"SendMsg", [](DISPATCHERTOOL& t) { return t.SendMsg(0x101); }, 5, {}},
      {"2int", [](DISPATCHERTOOL& t) { return t.SendMsg_2int(0x101, -1, 2); }, 7, {0xFFFFFFFF, 2}},
      {"3int", [](DISPATCHERTOOL& t) { return t.SendMsg_3int(0x101, 1, 2, 3); }, 8, {1, 2, 3}},
      {"8int", [](DISPATCHERTOOL& t) { return t.SendMsg_8int(0x101, 1, 2, 3, 4, 5, 6, 7, 8); }, 13,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"2uint", [](DISPATCHERTOOL& t) { return t.SendMsg_2uint(0x101, 0x80000000u, 5); }, 7, {0x80000000u, 5}},
      {"3uint", [](DISPATCHERTOOL& t) { return t.SendMsg_3uint(0x101, 7, 8, 9); }, 8, {7, 8, 9}},
      {"4uint", [](DISPATCHERTOOL& t) { return t.SendMsg_4uint(0x101, 1, 2, 3, 4); }, 9, {1, 2, 3, 4}},
      {"6uint", [](DISPATCHERTOOL& t) { return t.SendMsg_6uint(0x101, 1, 2, 3, 4, 5, 6); }, 11, {1, 2, 3, 4, 5, 6}},
      {"1float", [](DISPATCHERTOOL& t) { return t.SendMsg_1float(0x101, 1.0f); }, 6, {0x3F800000}},
      {"2float", [](DISPATCHERTOOL& t) { return t.SendMsg_2float(0x101, -2.0f, 0.5f); }, 7,
       {0xC0000000, 0x3F000000}},
      {"4float", [](DISPATCHERTOOL& t) { return t.SendMsg_4float(0x101, 1, 2, 3, 4); }, 9,
       {0x3F800000, 0x40000000, 0x40400000, 0x40800000}},
      {"5float", [](DISPATCHERTOOL& t) { return t.SendMsg_5float(0x101, 0, 0, 0, 0, 1); }, 10,
       {0, 0, 0, 0, 0x3F800000}},
      {"8float", [](DISPATCHERTOOL& t) { return t.SendMsg_8float(0x101, 0, 0, 0, 0, 0, 0, 0, 1); }, 13,
       {0, 0, 0, 0, 0, 0, 0, 0x3F800000}},
      {"1dbl", [](DISPATCHERTOOL& t) { return t.SendMsg_1dbl(0x101, 1.0); }, 7, {0x3FF00000, 0}},
      {"1int_1float", [](DISPATCHERTOOL& t) { return t.SendMsg_1int_1float(0x101, 3, 1.0f); }, 7, {3, 0x3F800000}},
      {"1uint_2float", [](DISPATCHERTOOL& t) { return t.SendMsg_1uint_2float(0x101, 3, 1.0f, 2.0f); }, 8,
       {3, 0x3F800000, 0x40000000}},
      {"2uint_1float", [](DISPATCHERTOOL& t) { return t.SendMsg_2uint_1float(0x101, 3, 4, 2.0f); }, 8,
       {3, 4, 0x40000000}},
      {"1intptr", [](DISPATCHERTOOL& t) {
         const int32_t v[3] = {-2, 0, 7};
         return t.SendMsg_1intptr(0x101, 3, v);
       }, 8, {0xFFFFFFFE, 0, 7}},
      {"1floatptr", [](DISPATCHERTOOL& t) {
         const float v[2] = {1.0f, -1.0f};
         return t.SendMsg_1floatptr(0x101, 2, v);
       }, 7, {0x3F800000, 0xBF800000}},
      {"1int_2uint_1vptr", [](DISPATCHERTOOL& t) {
         const uint32_t records[4] = {0x11, 0x22, 0x33, 0x44};
         // The expected payload is 9, 2 and the four record words, with length 10 = 4 + 6 and no
         // spare word; the 8 is not among the payload words.
         return t.SendMsg_1int_2uint_1vptr(0x101, 9, 2, 8, records);
       }, 10, {9, 2, 0x11, 0x22, 0x33, 0x44}},
  };
  // Destination 0 keeps these messages on this processor, so byte 2 of each header must read 0.
  DISPATCHERTOOL tool(0);
  for (const auto& c : cases) {
    ASSERT_EQ(c.send(tool), 0) << c.name;
    auto b = Take();
    ASSERT_EQ(b.size(), 4u * c.length) << c.name;
    EXPECT_EQ(b[2], 0) << c.name;
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Word(b, i), c.words[i]) << c.name << " word " << i;
    // A receiver counts exactly the words filled, whether or not a spare follows.
    EXPECT_EQ(MsgRequestWords(reinterpret_cast<const DispatcherMessage*>(b.data())), c.words.size()) << c.name;
  }
}

// textOffset is the byte offset of the text within the payload, counted from byte 16.
struct TextCase {
  const char* name;
  std::function<int(DISPATCHERTOOL&)> send;
  uint32_t length;
  size_t textOffset;
  std::string text;
};

TEST_F(Builders, TextPayloadsKeepByteOrder) {
  const TextCase cases[] = {
      {"empty", [](DISPATCHERTOOL& t) { return t.SendMsg_1string(0x800015, ""); }, 5, 0, ""},
      {"abc", [](DISPATCHERTOOL& t) { return t.SendMsg_1string(0x800015, "abc"); }, 6, 0, "abc"},
      {"abcd (spare word)", [](DISPATCHERTOOL& t) { return t.SendMsg_1string(0x800015, "abcd"); }, 6, 0, "abcd"},
      {"2int_1string", [](DISPATCHERTOOL& t) { return t.SendMsg_2int_1string(0x800015, 5, 3, "hi"); }, 6, 4, "hi"},
      {"2int_1uint_1string",
       [](DISPATCHERTOOL& t) { return t.SendMsg_2int_1uint_1string(0x800015, 5, 6, 6, "hello"); }, 8, 8, "hello"},
      {"3int_1uint_1string",
       [](DISPATCHERTOOL& t) { return t.SendMsg_3int_1uint_1string(0x800015, 1, 2, 3, 2, "x"); }, 8, 12, "x"},
  };
  DISPATCHERTOOL tool(1);
  for (const auto& c : cases) {
    ASSERT_EQ(c.send(tool), 0) << c.name;
    auto b = Take();
    ASSERT_EQ(b.size(), 4u * c.length) << c.name;
    // The string read stops at the first zero byte, so the text must be zero-terminated inside the
    // copied bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16 + c.textOffset)), c.text) << c.name;
  }
  // The table checks only the text, so the leading integer of 2int_1string is read back here on
  // its own.
  ASSERT_EQ(tool.SendMsg_2int_1string(0x800015, 5, 3, "hi"), 0);
  EXPECT_EQ(Word(Take(), 0), 5u);
}

TEST_F(Builders, Refusals) {
  DISPATCHERTOOL tool(1);
  {
    LogCapture log(LOG_ERROR);
    // No handler owns 0x2000, so the send fails with -3, and both the dispatcher and the tool log
    // it.
    EXPECT_EQ(tool.SendMsg_1int(0x2000, 1), -3);
    std::string printed = log.Take();
    EXPECT_NE(printed.find("D_CLIENT::dispatcher_client_send missing cmd 0x2000\n"), std::string::npos);
    EXPECT_NE(printed.find("DISPATCHERTOOL::SendMsg_1int dispatcher err 2000, -3\n"), std::string::npos);
    // A refused message must not stay allocated.
    EXPECT_EQ(g_DispatcherMemory->InUse(), 0u) << "the refused buffer is free again";
  }
  {
    LogCapture log(LOG_ERROR);
    std::vector<float> many(3746, 0.0f);
    // 4 header words + 3746 floats + 1 spare word = 3751, one more than the 3750-word largest
    // message, so the build fails with -1.
    EXPECT_EQ(tool.SendMsg_1floatptr(0x101, 3746, many.data()), -1) << "3751 words: too long for the pool";
    EXPECT_NE(log.Take().find("DISPATCHERTOOL::SendMsg_1floatptr MEM_ILLEGAL 101\n"), std::string::npos);
  }
  {
    LogCapture log(LOG_ERROR);
    const uint8_t records[8] = {};
    // A count of 3750 is refused with -2, and the pool is empty afterwards.
    EXPECT_EQ(tool.SendMsg_1int_2uint_1vptr(0x101, 0, 3750, 0, records), -2) << "count above 3749";
    EXPECT_NE(log.Take().find("DISPATCHERTOOL::SendMsg_1int_2uint_1vptr size err 0 \n"), std::string::npos);
    EXPECT_EQ(g_DispatcherMemory->InUse(), 0u);
  }
  {
    LogCapture log(LOG_ERROR);
    std::string huge(14983, 'x');
    // One character more than the largest accepted text below does not fit, and the send fails
    // with -1.
    EXPECT_EQ(tool.SendMsg_1string(0x800015, huge.c_str()), -1);
  }
  std::string largest(14982, 'y');
  EXPECT_EQ(tool.SendMsg_1string(0x800015, largest.c_str()), 0);
  // 14982 characters make a message of exactly 3750 words, the largest the pool hands out.
  EXPECT_EQ(Take().size(), 4u * 3750);
}

TEST_F(Builders, SendRefusesNullAndRequeuedMessages) {
  LogCapture log(LOG_ERROR);
  // A null message is refused with -1.
  EXPECT_EQ(g_Dispatcher->dispatcher_client_send(nullptr), -1);
  DispatcherMessage* m = g_Dispatcher->dispatcher_client_malloc(5, 1);
  ASSERT_NE(m, nullptr);
  MsgSetHeader(m, 5, DEST_LOCAL, 0x101);
  EXPECT_EQ(g_Dispatcher->dispatcher_client_send(m), 0);
  // The second send finds the message already queued and refuses it, so the queue still holds one
  // entry.
  EXPECT_EQ(g_Dispatcher->dispatcher_client_send(m), -2) << "already queued";
  EXPECT_EQ(g_Dispatcher->QueuedCount(), 1u);
}

TEST_F(Builders, SendQueueHolds599BeforeTheLinkIsUp) {
  DISPATCHERTOOL tool(0);
  // Messages to destination 0 still wait for the link, so all 599 stay queued and each keeps its
  // pool buffer.
  for (int i = 0; i < 599; ++i) ASSERT_EQ(tool.SendMsg_1int(0x101, i), 0) << i;
  LogCapture log(LOG_ERROR);
  // The 600th message is refused with -4 and its buffer released, which leaves 599 in use.
  EXPECT_EQ(tool.SendMsg_1int(0x101, 599), -4);
  EXPECT_EQ(g_DispatcherMemory->InUse(), 599u);
}

TEST_F(Builders, DebugPrintsToThePeer) {
  // The debug print goes to the peer (byte 2 is 1) as a text payload of the form PPC: number
  // [text].
  ASSERT_EQ(PpcDebugPrint(42, "hello"), 0);
  auto b = Take();
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16)), "PPC: 42 [hello]");
  std::string longText(300, 'z');
  ASSERT_EQ(PpcDebugPrint(1, longText.c_str()), 0);
  // A 300-character text is cut so that the formatted string and its terminator fit in 152 bytes,
  // which leaves 151 characters.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Take().data() + 16)), 151u) << "cut to the 152-byte buffer";

  std::vector<int32_t> values(20);
  for (int i = 0; i < 20; ++i) values[i] = i + 10;
  // Twenty values give two messages. The first carries 16 values, 10 to 25 in hex (A to 19), and
  // the second carries the last four, 26 to 29 (1A to 1D), each value followed by a comma.
  ASSERT_EQ(PpcDebugDumpHex(values.data(), 20), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Take().data() + 16)),
            "Hex: A,B,C,D,E,F,10,11,12,13,14,15,16,17,18,19,");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Take().data() + 16)), "Hex: 1A,1B,1C,1D,");
  // The decimal dump keeps the Hex: prefix but prints 10, 11 and 12 in decimal.
  ASSERT_EQ(PpcDebugDumpDecimal(values.data(), 3), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Take().data() + 16)), "Hex: 10,11,12,");
  // A count of zero returns 0 and builds no message, so the next Take finds the queue empty.
  EXPECT_EQ(PpcDebugDumpDecimal(values.data(), 0), 0);
  EXPECT_TRUE(Take().empty()) << "a count below 1 sends nothing";
}

}  // namespace
