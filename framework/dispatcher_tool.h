// DISPATCHERTOOL: the builders of every message the engine sends.
//
// A tool holds only the destination (0 this processor, 1 the peer, 2 both).
// Each builder takes a pool buffer, writes the header and the payload as
// big-endian words (floats as their IEEE bits, doubles high word first, texts
// byte for byte) and hands it to the bus. Results: 0 queued; -1 no buffer;
// -2 count too large; or the send's -2/-3/-4.
#pragma once

#include <cstdint>

class DISPATCHERTOOL {
 public:
  explicit DISPATCHERTOOL(int destination);
  int Destination() const { return destination_; }

  int SendMsg(uint32_t code);
  int SendMsg_1int(uint32_t code, int32_t a);
  int SendMsg_2int(uint32_t code, int32_t a, int32_t b);
  int SendMsg_3int(uint32_t code, int32_t a, int32_t b, int32_t c);
  int SendMsg_8int(uint32_t code, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                   int32_t a7, int32_t a8);
  int SendMsg_2uint(uint32_t code, uint32_t a, uint32_t b);
  int SendMsg_3uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c);
  int SendMsg_4uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  int SendMsg_6uint(uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
  int SendMsg_1float(uint32_t code, float f);
  int SendMsg_2float(uint32_t code, float f, float g);
  int SendMsg_4float(uint32_t code, float f1, float f2, float f3, float f4);
  int SendMsg_5float(uint32_t code, float f1, float f2, float f3, float f4, float f5);
  int SendMsg_8float(uint32_t code, float f1, float f2, float f3, float f4, float f5, float f6, float f7,
                     float f8);
  int SendMsg_1dbl(uint32_t code, double d);
  int SendMsg_1int_1float(uint32_t code, int32_t a, float f);
  int SendMsg_1uint_2float(uint32_t code, uint32_t a, float f, float g);
  int SendMsg_2uint_1float(uint32_t code, uint32_t a, uint32_t b, float f);
  int SendMsg_1string(uint32_t code, const char* text);
  int SendMsg_2int_1string(uint32_t code, int32_t a, uint32_t n, const void* bytes);
  int SendMsg_2int_1uint_1string(uint32_t code, int32_t a, int32_t b, uint32_t n, const void* bytes);
  int SendMsg_3int_1uint_1string(uint32_t code, int32_t a, int32_t b, int32_t c, uint32_t n, const void* bytes);
  // count elements of `size` bytes (a multiple of 4), each made of 32-bit words.
  int SendMsg_1int_2uint_1vptr(uint32_t code, int32_t a, uint32_t count, uint32_t size, const void* elements);
  int SendMsg_1floatptr(uint32_t code, uint32_t n, const float* values);
  int SendMsg_1intptr(uint32_t code, uint32_t n, const int32_t* values);

 private:
  struct Payload;
  int Build(const char* name, uint32_t code, uint32_t lengthWords, const Payload& payload);
  int SendArray(const char* name, uint32_t code, uint32_t n, const void* values);

  int destination_;
};

// Debug text to the peer's console (GENERAL_DEBUG_DUMP): "PPC: %d [%s]".
int PpcDebugPrint(int value, const char* text);
// "Hex: " and the first 16 values as "%d,".
int PpcDebugDumpDecimal(const int32_t* values, int count);
// One message per group of 16 values, each "Hex: " and the values as "%X,".
int PpcDebugDumpHex(const int32_t* values, int count);
