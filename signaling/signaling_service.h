// What the signaling services share: each subscribes to the whole signaling
// block 0x1000000-0x10000FF, acts on its own codes and releases the others
// without a word; payload words are read only as far as the message carries them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/service.h"

constexpr uint32_t kSignalingBlock = 0x1000000;

// The configuration of a tone-sequence encoder service: its callback and
// queue errors are printed under the trace bit.
inline ServiceConfig SequenceServiceConfig(const char* name, const char* callbackName, int gate) {
  ServiceConfig config{name, callbackName, gate};
  config.errorBits = LOG_TRACE;
  return config;
}

// The payload words of one captured message.
class SignalingPayload {
 public:
  SignalingPayload(const char* service, DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length)
      : service_(service), slot_(slot), code_(code), data_(data), length_(length),
        count_(MsgRequestWords(DISPATCHER_CALLBACK::GetMessage(slot))) {}

  // True when the message carries `n` words; otherwise prints and gives false.
  bool Need(uint32_t n) const {
    if (count_ >= n) return true;
    ERR_PRINT("%s::CmdTask %X with %u payload words, %u needed; ignored\n", service_, code_,
              static_cast<unsigned>(count_), static_cast<unsigned>(n));
    return false;
  }
  uint32_t Word(uint32_t i) const { return DISPATCHER_CALLBACK::GetMessageWord(slot_, i); }
  int32_t Int(uint32_t i) const { return static_cast<int32_t>(Word(i)); }
  float Float(uint32_t i) const { return WordFloat(Word(i)); }
  double Double(uint32_t i) const {
    const uint64_t bits = (static_cast<uint64_t>(Word(i)) << 32) | Word(i + 1);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // A text sent to an encoder: an unused word, then the characters, read no
  // further than the message reaches.
  std::string Text() const { return MsgPeerText(data_, length_, 4); }

 private:
  const char* service_;
  DispatcherSlot* slot_;
  uint32_t code_;
  const uint8_t* data_;
  uint32_t length_;
  uint32_t count_;
};
