// Local delivery of dispatcher messages.
//
// `Callback` is the subscriber registry: keys (a command code with low bits
// masked off) map to chains of subscribers in registration order. `match`
// delivers a message to the chain of its block of 256 codes first, then to the
// chain of its exact code.
//
// `DISPATCHER_CALLBACK` is the base of every service's subscriber: it owns a
// fixed set of slot buffers into which `callback` copies each delivered message
// before handing the slot to the service's thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "framework/message.h"
#include "framework/zeroed_block.h"

class QUEUE;
class DISPATCHER_CALLBACK;

struct CallbackEntry;

class Callback {
 public:
  Callback();
  ~Callback();
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // Value and mask in command-code form. Returns the subscriber (the handle) or 0.
  DISPATCHER_CALLBACK* add(uint32_t value, uint32_t mask, DISPATCHER_CALLBACK* subscriber);
  int remove(DISPATCHER_CALLBACK* handle);
  DISPATCHER_CALLBACK* find(DISPATCHER_CALLBACK* handle);
  int match(DispatcherMessage* message);

 private:
  CallbackEntry* table_ = nullptr;  // uthash table of chain heads
  pthread_mutex_t lock_;
};

// Rotates a value or mask given in command-word form (as in bytes 12..15 of a
// message) right by 2 into command-code form; the 2 system bits land in bits 31-30.
inline uint32_t CommandWordToCodeForm(uint32_t word) { return (word >> 2) | (word << 30); }

struct DispatcherSlot {
  uint32_t inUse;
  uint32_t capacity;  // words
  uint32_t* buffer;
};

class DISPATCHER_CALLBACK {
 public:
  DISPATCHER_CALLBACK(uint32_t slotCount, uint32_t slotWords);
  virtual ~DISPATCHER_CALLBACK();
  DISPATCHER_CALLBACK(const DISPATCHER_CALLBACK&) = delete;
  DISPATCHER_CALLBACK& operator=(const DISPATCHER_CALLBACK&) = delete;

  // Called on a bus thread for every delivered message; 0 on success.
  virtual int callback(DispatcherMessage* message) = 0;

  DispatcherSlot* CaptureDispatcherMessage(DispatcherMessage* message);
  // Captures the message and puts its slot on the service queue. A slot that
  // the queue refuses (full) is given back at once. 0, or -1 when the message
  // could not be captured or queued.
  int CaptureAndQueue(DispatcherMessage* message, QUEUE* queue);

  static uint8_t* GetMessageData(DispatcherSlot* slot) {
    return reinterpret_cast<uint8_t*>(slot->buffer) + kMsgHeaderBytes;
  }
  static DispatcherMessage* GetMessage(DispatcherSlot* slot) {
    return reinterpret_cast<DispatcherMessage*>(slot->buffer);
  }
  static uint32_t GetMessageCmd(DispatcherSlot* slot) { return MsgCommandCode(GetMessage(slot)); }
  static uint32_t GetMessageLength(DispatcherSlot* slot) { return MsgLength(GetMessage(slot)); }
  // Payload word i of the captured message, converted to host order.
  static uint32_t GetMessageWord(DispatcherSlot* slot, uint32_t i) {
    return MsgPayloadWord(GetMessage(slot), i);
  }

  void ReleaseDispatcherMessage(DispatcherSlot* slot);
  void Dump(int a, int b, const void* c);

  uint32_t SlotCount() const { return slotCount_; }
  uint32_t SlotsInUse();
  const DispatcherSlot& Slot(uint32_t i) const { return slots_[i]; }

 private:
  // The slot's buffer is its part of slotBlock_, not one enlarged since.
  bool InSlotBlock(const uint32_t* buffer) const;
  void FreeBuffer(DispatcherSlot& slot);

  uint32_t slotCount_;
  uint32_t slotWords_;
  DispatcherSlot* slots_;
  // The slots' first buffers, one block untouched until a slot takes a message.
  ZeroedBlock slotBlock_;
  pthread_mutex_t lock_;
};
