/*
 * Builds bus messages from typed arguments and hands them to the global client. Each SendMsg
 * variant fills a Payload with leading words and then a bounded text, raw bytes or a 32-bit array,
 * chooses the total length in words, and calls Build. Build takes a release-after-send buffer,
 * writes the header, zeroes and fills the payload in big-endian order, marks a spare trailing word
 * and sends. Failures are logged and returned as -1, -2 or the client's send result. The debug
 * helpers format numbers into text and send it as one string to destination 1.
 */
#include "framework/dispatcher_tool.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/command_codes.h"
#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"

namespace {

// Largest element count the array builders accept; a larger count is refused with -2.
constexpr uint32_t kMaxArrayCount = 3749;
// Bound for a text in bytes, terminator included, so at most 14999 characters are sent and
// counted.
constexpr int kStringLimit = 15000;

}  // namespace

// What a builder puts after the header: words (converted to big-endian), then
// either raw bytes (texts) or an array of 32-bit words.
struct DISPATCHERTOOL::Payload {
  uint32_t words[8] = {};
  uint32_t wordCount = 0;
  const void* bytes = nullptr;  // copied byte for byte
  uint32_t byteCount = 0;
  const void* array = nullptr;  // 32-bit words, converted one by one
  uint32_t arrayWords = 0;
  bool countChecked = false;    // refuse an array above 3749 elements
  uint32_t checkedCount = 0;
  uint32_t checkedBytes = 0;
  const char* text = nullptr;   // copied with its terminator, bounded
};

// Destinations above 3, or a missing client or pool, stop at an assertion.
DISPATCHERTOOL::DISPATCHERTOOL(int destination) : destination_(destination) {
  if (destination > 3) ASSERT_ERR("DISPATCHERTOOL");
  if (g_Dispatcher == nullptr) ASSERT_ERR("DISPATCHERTOOL");
  if (g_DispatcherMemory == nullptr) ASSERT_ERR("DISPATCHERTOOL");
}

int DISPATCHERTOOL::Build(const char* name, uint32_t code, uint32_t lengthWords, const Payload& p) {
  DispatcherMessage* m = g_Dispatcher != nullptr ? g_Dispatcher->dispatcher_client_malloc(lengthWords, 1) : nullptr;
  if (m == nullptr) {
    ERR_PRINT("DISPATCHERTOOL::%s MEM_ILLEGAL %x\n", name, code);
    return -1;
  }
  MsgSetHeader(m, static_cast<uint16_t>(lengthWords), static_cast<uint8_t>(destination_), code);
  // The buffer is taken before this check, so a refused array must give it back through
  // dispatcher_client_free.
  if (p.countChecked && p.checkedCount > kMaxArrayCount) {
    ERR_PRINT("DISPATCHERTOOL::%s size err %d \n", name, static_cast<int>(p.checkedBytes));
    g_Dispatcher->dispatcher_client_free(m);
    return -2;
  }
  uint8_t* out = MsgPayload(m);
  // The payload area is cleared first: the spare word after a payload (and
  // the bytes after a text) never carry what the buffer held before.
  std::memset(out, 0, static_cast<size_t>(lengthWords) * 4 - kMsgHeaderBytes);
  // Leading words come first; text, bytes and array all start right after them, and each builder
  // sets at most one of the three.
  for (uint32_t i = 0; i < p.wordCount; ++i) StoreBe32(out + 4 * i, p.words[i]);
  out += 4 * p.wordCount;
  if (p.text != nullptr) pstrncpy(reinterpret_cast<char*>(out), p.text, kStringLimit);
  if (p.bytes != nullptr && p.byteCount > 0) std::memcpy(out, p.bytes, p.byteCount);
  if (p.array != nullptr) {
    const auto* src = static_cast<const uint8_t*>(p.array);
    // Each word is read with memcpy, so the source array needs no 4-byte alignment.
    for (uint32_t i = 0; i < p.arrayWords; ++i) {
      uint32_t w;
      std::memcpy(&w, src + 4 * i, 4);
      StoreBe32(out + 4 * i, w);
    }
  }
  // Most lengths leave one whole word after what was filled: mark it, so that
  // a receiver counts only the words the request carries.
  uint64_t filled = 4ull * p.wordCount + 4ull * p.arrayWords + p.byteCount;
  // Counts the text the same way SendMsg_1string bounds its length: up to 14999 characters plus
  // the terminator.
  if (p.text != nullptr) filled += strnlen(p.text, kStringLimit - 1) + 1;
  // Filled bytes are rounded up to a whole word: 5 filled bytes count as 8, and the flag is set
  // only if at least 4 more bytes remain after header plus those 8.
  if (static_cast<uint64_t>(lengthWords) * 4 >= kMsgHeaderBytes + (filled + 3) / 4 * 4 + 4)
    MsgSetFlags(m, static_cast<uint8_t>(MsgFlags(m) | MSG_FLAG_SPARE_WORD));
  int result = g_Dispatcher->dispatcher_client_send(m);
  if (result != 0) {
    // Only the log text differs between the two branches.
    if (std::strcmp(name, "SendMsg_2uint") == 0)
      ERR_PRINT("DISPATCHERTOOL::%s dispatcher err  %x, %d\n", name, code, result);
    else
      ERR_PRINT("DISPATCHERTOOL::%s dispatcher err %x, %d\n", name, code, result);
    // The send result is returned as it came; the buffer is not freed here.
    return result;
  }
  return 0;
}

namespace {
// The fold expression appends each argument in order, cast to 32 bits, advancing count; eight
// arguments fill words exactly.
template <typename... W>
void Words(uint32_t* out, uint32_t& count, W... w) {
  ((out[count++] = static_cast<uint32_t>(w)), ...);
}
}  // namespace

// Length is 5 words plus one per argument: SendMsg_3int builds 8 words.
#define WORDS_BUILDER(NAME, ...)                               \
  Payload p;                                                   \
  Words(p.words, p.wordCount, __VA_ARGS__);                    \
  return Build(NAME, code, 5 + p.wordCount, p)

// A 5-word message with no payload.
int DISPATCHERTOOL::SendMsg(uint32_t code) { return Build("SendMsg", code, 5, Payload{}); }
int DISPATCHERTOOL::SendMsg_1int(uint32_t code, int32_t a) { WORDS_BUILDER("SendMsg_1int", a); }
int DISPATCHERTOOL::SendMsg_2int(uint32_t code, int32_t a, int32_t b) { WORDS_BUILDER("SendMsg_2int", a, b); }
int DISPATCHERTOOL::SendMsg_3int(uint32_t code, int32_t a, int32_t b, int32_t c) {
  WORDS_BUILDER("SendMsg_3int", a, b, c);
}
int DISPATCHERTOOL::SendMsg_8int(uint32_t code, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                 int32_t a6, int32_t a7, int32_t a8) {
  WORDS_BUILDER("SendMsg_8int", a1, a2, a3, a4, a5, a6, a7, a8);
}
int DISPATCHERTOOL::SendMsg_2uint(uint32_t code, uint32_t a, uint32_t b) { WORDS_BUILDER("SendMsg_2uint", a, b); }
int DISPATCHERTOOL::SendMsg_3uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
  WORDS_BUILDER("SendMsg_3uint", a, b, c);
}
int DISPATCHERTOOL::SendMsg_4uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  WORDS_BUILDER("SendMsg_4uint", a, b, c, d);
}
int DISPATCHERTOOL::SendMsg_6uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                  uint32_t f) {
  WORDS_BUILDER("SendMsg_6uint", a, b, c, d, e, f);
}
int DISPATCHERTOOL::SendMsg_1float(uint32_t code, float f) { WORDS_BUILDER("SendMsg_1float", FloatWord(f)); }
int DISPATCHERTOOL::SendMsg_2float(uint32_t code, float f, float g) {
  WORDS_BUILDER("SendMsg_2float", FloatWord(f), FloatWord(g));
}
int DISPATCHERTOOL::SendMsg_4float(uint32_t code, float f1, float f2, float f3, float f4) {
  WORDS_BUILDER("SendMsg_4float", FloatWord(f1), FloatWord(f2), FloatWord(f3), FloatWord(f4));
}
int DISPATCHERTOOL::SendMsg_5float(uint32_t code, float f1, float f2, float f3, float f4, float f5) {
  WORDS_BUILDER("SendMsg_5float", FloatWord(f1), FloatWord(f2), FloatWord(f3), FloatWord(f4), FloatWord(f5));
}
int DISPATCHERTOOL::SendMsg_8float(uint32_t code, float f1, float f2, float f3, float f4, float f5, float f6,
                                   float f7, float f8) {
  WORDS_BUILDER("SendMsg_8float", FloatWord(f1), FloatWord(f2), FloatWord(f3), FloatWord(f4), FloatWord(f5),
                FloatWord(f6), FloatWord(f7), FloatWord(f8));
}
// Sends the double's bit pattern, high half first.
int DISPATCHERTOOL::SendMsg_1dbl(uint32_t code, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  WORDS_BUILDER("SendMsg_1dbl", static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits));
}
int DISPATCHERTOOL::SendMsg_1int_1float(uint32_t code, int32_t a, float f) {
  WORDS_BUILDER("SendMsg_1int_1float", a, FloatWord(f));
}
int DISPATCHERTOOL::SendMsg_1uint_2float(uint32_t code, uint32_t a, float f, float g) {
  WORDS_BUILDER("SendMsg_1uint_2float", a, FloatWord(f), FloatWord(g));
}
int DISPATCHERTOOL::SendMsg_2uint_1float(uint32_t code, uint32_t a, uint32_t b, float f) {
  WORDS_BUILDER("SendMsg_2uint_1float", a, b, FloatWord(f));
}

int DISPATCHERTOOL::SendMsg_1string(uint32_t code, const char* text) {
  Payload p;
  // A null text is sent as an empty string.
  p.text = text != nullptr ? text : "";
  uint32_t length = static_cast<uint32_t>(std::strlen(p.text));
  if (length > static_cast<uint32_t>(kStringLimit - 1)) length = kStringLimit - 1;  // pstrncpy cuts it there
  // A 10-character text gives (10 + 17) / 4 + 1 = 7 words.
  return Build("SendMsg_1string", code, (length + 17) / 4 + 1, p);
}

int DISPATCHERTOOL::SendMsg_2int_1string(uint32_t code, int32_t a, uint32_t n, const void* bytes) {
  Payload p;
  Words(p.words, p.wordCount, a);
  p.bytes = bytes;
  // With null bytes nothing is copied, yet the length still counts n, so those payload bytes stay
  // zero.
  p.byteCount = bytes != nullptr ? n : 0;
  // n = 6 gives (6 + 20) / 4 + 1 = 7 words; each further leading word in the builders below raises
  // the constant by 4.
  return Build("SendMsg_2int_1string", code, (n + 20) / 4 + 1, p);
}

int DISPATCHERTOOL::SendMsg_2int_1uint_1string(uint32_t code, int32_t a, int32_t b, uint32_t n, const void* bytes) {
  Payload p;
  Words(p.words, p.wordCount, a, b);
  p.bytes = bytes;
  p.byteCount = bytes != nullptr ? n : 0;
  return Build("SendMsg_2int_1uint_1string", code, (n + 24) / 4 + 1, p);
}

int DISPATCHERTOOL::SendMsg_3int_1uint_1string(uint32_t code, int32_t a, int32_t b, int32_t c, uint32_t n,
                                               const void* bytes) {
  Payload p;
  Words(p.words, p.wordCount, a, b, c);
  p.bytes = bytes;
  p.byteCount = bytes != nullptr ? n : 0;
  return Build("SendMsg_3int_1uint_1string", code, (n + 28) / 4 + 1, p);
}

int DISPATCHERTOOL::SendMsg_1int_2uint_1vptr(uint32_t code, int32_t a, uint32_t count, uint32_t size,
                                             const void* elements) {
  Payload p;
  Words(p.words, p.wordCount, a, count);
  // The product is taken in 64 bits so count × size cannot wrap; checkedBytes keeps only the low
  // 32 bits, for the log.
  uint64_t bytes = static_cast<uint64_t>(count) * size;
  p.countChecked = true;
  p.checkedCount = count;
  p.checkedBytes = static_cast<uint32_t>(bytes);
  p.array = elements;
  // Bytes past the last whole word are dropped: count 10, size 4 gives 40 bytes, 10 words and a
  // length of 16.
  p.arrayWords = elements != nullptr ? static_cast<uint32_t>(bytes / 4) : 0;
  uint64_t length = bytes / 4 + 6;
  // The length is capped at 0xFFFF, the most the 16-bit header length holds.
  return Build("SendMsg_1int_2uint_1vptr", code, length > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(length), p);
}

// The n 32-bit values are the payload; n is not sent (the length carries it).
int DISPATCHERTOOL::SendArray(const char* name, uint32_t code, uint32_t n, const void* values) {
  Payload p;
  p.countChecked = true;
  p.checkedCount = n;
  p.checkedBytes = 4 * n;
  p.array = values;
  p.arrayWords = values != nullptr ? n : 0;
  // n = 100 gives 105 words; above 0xFFF0 the length is pinned at 0xFFFF to stay within 16 bits.
  return Build(name, code, n > 0xFFF0 ? 0xFFFF : n + 5, p);
}

int DISPATCHERTOOL::SendMsg_1floatptr(uint32_t code, uint32_t n, const float* values) {
  return SendArray("SendMsg_1floatptr", code, n, values);
}

int DISPATCHERTOOL::SendMsg_1intptr(uint32_t code, uint32_t n, const int32_t* values) {
  return SendArray("SendMsg_1intptr", code, n, values);
}

int PpcDebugPrint(int value, const char* text) {
  // snprintf cuts anything that does not fit the 152-byte buffer.
  char buffer[152];
  std::snprintf(buffer, sizeof buffer, "PPC: %d [%s]", value, text != nullptr ? text : "");
  DISPATCHERTOOL tool(1);
  return tool.SendMsg_1string(cmd::GENERAL_DEBUG_DUMP, buffer);
}

int PpcDebugDumpDecimal(const int32_t* values, int count) {
  // A count below 1 sends nothing and returns 0; at most the first 16 values are sent, and item
  // holds the widest value, "-2147483648,".
  if (count < 1) return 0;
  std::string text = "Hex: ";
  char item[16];
  for (int i = 0; i < count && i < 16; ++i) {
    std::snprintf(item, sizeof item, "%d,", values[i]);
    text += item;
  }
  DISPATCHERTOOL tool(1);
  return tool.SendMsg_1string(cmd::GENERAL_DEBUG_DUMP, text.c_str());
}

int PpcDebugDumpHex(const int32_t* values, int count) {
  int result = 0;
  DISPATCHERTOOL tool(1);
  char item[16];
  // One message per group of 16 values (count 40 sends 16, 16 and 8); the last send's result is
  // returned, and a count of 0 or less returns 0 with nothing sent.
  for (int start = 0; start < count; start += 16) {
    std::string text = "Hex: ";
    for (int i = start; i < count && i < start + 16; ++i) {
      std::snprintf(item, sizeof item, "%X,", static_cast<unsigned>(values[i]));
      text += item;
    }
    result = tool.SendMsg_1string(cmd::GENERAL_DEBUG_DUMP, text.c_str());
  }
  return result;
}
