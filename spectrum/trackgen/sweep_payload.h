// The payload of a message captured by a sweep service: words read by index,
// lengths checked before use (a short message is refused with a print).
#pragma once

#include <bit>
#include <cstdint>

#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"

class SweepPayload {
 public:
  SweepPayload(DispatcherSlot* slot, uint32_t length, const char* service, uint32_t code)
      : slot_(slot), count_(length > kMsgHeaderWords ? length - kMsgHeaderWords : 0), service_(service), code_(code) {}

  bool Need(uint32_t n) const {
    if (count_ >= n) return true;
    ERR_PRINT("%s::CmdTask %X with %u payload words, %u needed; ignored\n", service_, code_,
              static_cast<unsigned>(count_), static_cast<unsigned>(n));
    return false;
  }
  uint32_t Word(uint32_t i) const { return DISPATCHER_CALLBACK::GetMessageWord(slot_, i); }
  int32_t Int() const { return static_cast<int32_t>(Word(0)); }
  // A double as two words, high word first.
  double Double() const { return std::bit_cast<double>((static_cast<uint64_t>(Word(0)) << 32) | Word(1)); }

 private:
  DispatcherSlot* slot_;
  uint32_t count_;
  const char* service_;
  uint32_t code_;
};
