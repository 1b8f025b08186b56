/*
 * Keeps the subscriber registry that routes a dispatcher message to local subscribers, and the
 * slot pool each subscriber uses to copy a delivered message out of the bus thread. Callback holds
 * a uthash table whose entries head singly linked chains; every entry of a chain shares one key
 * (value AND mask), and entries are appended in registration order. match looks a message up
 * twice, by block key and by full code, and runs each chain found while holding the registry lock.
 * A captured slot stays taken until ReleaseDispatcherMessage clears it.
 */
#include "framework/callback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/log.h"
#include "framework/queue.h"

// The registry cannot go on without its table: report and end the process.
#define uthash_fatal(msg)                                                      \
  do {                                                                         \
    std::printf("%s:%d uthash error msg[%s]\n", "add", __LINE__, msg);         \
    std::exit(-1);                                                             \
  } while (0)
#include <uthash.h>

// One registration. Only chain heads are in the hash table through hh; later entries with the same
// key hang off next and their hh is unused.
struct CallbackEntry {
  uint32_t key;
  uint32_t mask;
  DISPATCHER_CALLBACK* subscriber;
  CallbackEntry* next;
  UT_hash_handle hh;
};

namespace {

// Null when no chain has exactly this key; uthash compares the 4 key bytes.
CallbackEntry* FindKey(CallbackEntry* table, uint32_t key) {
  CallbackEntry* found = nullptr;
  HASH_FIND(hh, table, &key, sizeof(key), found);
  return found;
}

// Calls every subscriber of a chain; returns the last result.
int DeliverToChain(CallbackEntry* chain, DispatcherMessage* message) {
  // Every subscriber runs even after one fails. A failure is only logged, and a later result
  // overwrites it, so only the last subscriber's result reaches match.
  int last = 0;
  for (CallbackEntry* e = chain; e != nullptr; e = e->next) {
    last = e->subscriber->callback(message);
    if (last != 0) {
      ERR_PRINT("Error %s::%d match callback failed %p sys %8x cmd %8x, len %4d, result %d\n",
                "executeCallbackList", __LINE__, static_cast<void*>(message), MsgSystemField(message),
                MsgCommandCode(message), MsgLength(message), last);
    }
  }
  return last;
}

}  // namespace

Callback::Callback() {
  if (pthread_mutex_init(&lock_, nullptr) != 0) ASSERT_ERR("Callback");
}

Callback::~Callback() {
  // HASH_ITER keeps the following entry in tmp, so the head can be deleted and freed inside the
  // loop.
  pthread_mutex_lock(&lock_);
  CallbackEntry *head, *tmp;
  HASH_ITER(hh, table_, head, tmp) {
    HASH_DEL(table_, head);
    CallbackEntry* e = head;
    while (e != nullptr) {
      CallbackEntry* next = e->next;
      std::free(e);
      e = next;
    }
  }
  pthread_mutex_unlock(&lock_);
  pthread_mutex_destroy(&lock_);
}

DISPATCHER_CALLBACK* Callback::add(uint32_t value, uint32_t mask, DISPATCHER_CALLBACK* subscriber) {
  pthread_mutex_lock(&lock_);
  // calloc zeroes the hh handle before uthash uses it.
  auto* entry = static_cast<CallbackEntry*>(std::calloc(1, sizeof(CallbackEntry)));
  if (entry == nullptr) {
    ERR_PRINT("Error: Callback::add malloc err");
    pthread_mutex_unlock(&lock_);
    return nullptr;
  }
  // The key is stored already masked: value 0x1234 with mask 0x3FFFFF00 becomes key 0x1200, the
  // same key match derives for every code 0x1200 to 0x12FF.
  entry->key = value & mask;
  entry->mask = mask;
  entry->subscriber = subscriber;
  entry->next = nullptr;
  // A second registration under an existing key goes to the tail of that chain, so delivery
  // follows registration order; registering one subscriber twice gives it two entries.
  CallbackEntry* head = FindKey(table_, entry->key);
  if (head != nullptr) {
    while (head->next != nullptr) head = head->next;
    head->next = entry;
  } else {
    HASH_ADD(hh, table_, key, sizeof(entry->key), entry);
  }
  pthread_mutex_unlock(&lock_);
  // The subscriber pointer doubles as the handle that remove and find take.
  return subscriber;
}

int Callback::remove(DISPATCHER_CALLBACK* handle) {
  pthread_mutex_lock(&lock_);
  CallbackEntry *head, *tmp;
  HASH_ITER(hh, table_, head, tmp) {
    CallbackEntry* previous = nullptr;
    // Only the first entry holding this handle is removed; a subscriber registered under several
    // keys needs one call per entry.
    for (CallbackEntry* e = head; e != nullptr; previous = e, e = e->next) {
      if (e->subscriber != handle) continue;
      if (previous != nullptr) {
        previous->next = e->next;
        std::free(e);
      } else if (e->next != nullptr) {
        // The next entry takes the head's place; the head keeps its hash handle.
        CallbackEntry* next = e->next;
        // The key is not copied because every entry of a chain has the same key.
        e->mask = next->mask;
        e->subscriber = next->subscriber;
        e->next = next->next;
        std::free(next);
      } else {
        // The chain's last entry goes, so the key leaves the table.
        HASH_DEL(table_, e);
        std::free(e);
      }
      pthread_mutex_unlock(&lock_);
      return 0;
    }
  }
  pthread_mutex_unlock(&lock_);
  // -1 when no chain holds the handle.
  return -1;
}

DISPATCHER_CALLBACK* Callback::find(DISPATCHER_CALLBACK* handle) {
  pthread_mutex_lock(&lock_);
  CallbackEntry *head, *tmp;
  HASH_ITER(hh, table_, head, tmp) {
    for (CallbackEntry* e = head; e != nullptr; e = e->next) {
      if (e->subscriber == handle) {
        pthread_mutex_unlock(&lock_);
        return handle;
      }
    }
  }
  pthread_mutex_unlock(&lock_);
  ERR_PRINT("Error: %s:%d handle[%p] not found\n", "find", __LINE__, static_cast<void*>(handle));
  return nullptr;
}

int Callback::match(DispatcherMessage* message) {
  uint32_t code = MsgCommandCode(message);
  // The block key drops the 8 operation bits and the 2 system bits: code 0x1001 gives block key
  // 0x1000.
  uint32_t blockKey = code & 0x3FFFFF00u;
  pthread_mutex_lock(&lock_);
  CallbackEntry* exact = FindKey(table_, code);
  CallbackEntry* block = FindKey(table_, blockKey);
  // -1 only when neither lookup finds a chain.
  if (exact == nullptr && block == nullptr) {
    pthread_mutex_unlock(&lock_);
    ERR_PRINT("Error: %s:%d sys 0x%08x cmd 0x%08x not found\n", "match", __LINE__,
              MsgSystemField(message), code);
    return -1;
  }
  // The block chain runs before the exact chain; when the low 8 bits are 0 both lookups find the
  // same entry, and it runs once.
  int blockResult = block != nullptr ? DeliverToChain(block, message) : 0;
  int exactResult = (exact != nullptr && exact != block) ? DeliverToChain(exact, message) : 0;
  pthread_mutex_unlock(&lock_);
  // Results are summed and negated, so 0 only when the counted chains give 0 in total.
  return -(blockResult + exactResult);
}

DISPATCHER_CALLBACK::DISPATCHER_CALLBACK(uint32_t slotCount, uint32_t slotWords)
    : slotCount_(slotCount), slotWords_(slotWords) {
  // Slots are value-initialised to zero; on failure the count becomes 0 so the loops below and in
  // the destructor touch nothing.
  slots_ = new (std::nothrow) DispatcherSlot[slotCount]();
  if (slots_ == nullptr) {
    ASSERT_ERR("DISPATCHER_CALLBACK");
    slotCount_ = 0;
  }
  // One zeroed block holds every slot's first buffer: 4 slots of 64 words take 1024 bytes, and
  // slot 2 starts 128 words in.
  slotBlock_ = ZeroedBlock(static_cast<size_t>(slotCount_) * slotWords * sizeof(uint32_t));
  for (uint32_t i = 0; i < slotCount_; ++i) {
    slots_[i].buffer = slotBlock_.data() != nullptr ? slotBlock_.Words() + static_cast<size_t>(i) * slotWords : nullptr;
    slots_[i].capacity = slots_[i].buffer != nullptr ? slotWords : 0;
    slots_[i].inUse = 0;
    if (slots_[i].buffer == nullptr && slotWords != 0) ASSERT_ERR("DISPATCHER_CALLBACK");
  }
  if (pthread_mutex_init(&lock_, nullptr) != 0) ASSERT_ERR("DISPATCHER_CALLBACK");
}

DISPATCHER_CALLBACK::~DISPATCHER_CALLBACK() {
  // FreeBuffer frees only buffers enlarged outside the block; the block itself belongs to
  // slotBlock_.
  for (uint32_t i = 0; i < slotCount_; ++i) FreeBuffer(slots_[i]);
  delete[] slots_;
  pthread_mutex_destroy(&lock_);
}

bool DISPATCHER_CALLBACK::InSlotBlock(const uint32_t* buffer) const {
  const auto* first = static_cast<const uint8_t*>(slotBlock_.data());
  const auto* p = reinterpret_cast<const uint8_t*>(buffer);
  // Half-open byte range [first, first + size) of the block.
  return first != nullptr && p >= first && p < first + slotBlock_.size();
}

void DISPATCHER_CALLBACK::FreeBuffer(DispatcherSlot& slot) {
  if (!InSlotBlock(slot.buffer)) std::free(slot.buffer);
  slot.buffer = nullptr;
}

DispatcherSlot* DISPATCHER_CALLBACK::CaptureDispatcherMessage(DispatcherMessage* message) {
  uint32_t length = MsgLength(message);
  // An oversized message is refused before the lock is taken.
  if (length > kMsgMaxReceiveWords) {
    ERR_PRINT("DISPATCHER_CALLBACK::CaptureDispatcherMessage len err %d\n", static_cast<int>(length));
    return nullptr;
  }
  pthread_mutex_lock(&lock_);
  DispatcherSlot* slot = nullptr;
  uint32_t index = 0;
  // Takes the first free slot in index order; when all are taken the message is dropped with null.
  for (; index < slotCount_; ++index) {
    if (slots_[index].inUse == 0) {
      slot = &slots_[index];
      break;
    }
  }
  if (slot == nullptr) {
    pthread_mutex_unlock(&lock_);
    ERR_PRINT("DISPATCHER_CALLBACK::CaptureDispatcherMessage buff err %d %d\n", static_cast<int>(slotCount_),
              static_cast<int>(slotCount_));
    ERR_PRINT("\t\tCmd 0x%08X, Len %4d\n", MsgCommandCode(message), static_cast<int>(length));
    return nullptr;
  }
  // A longer message gets a fresh zeroed buffer of exactly its length; the old buffer is freed
  // only if it was itself an enlargement. The slot keeps the larger buffer after release.
  if (length > slot->capacity) {
    TRACE_PRINT("DISPATCHER_CALLBACK::CaptureDispatcherMessage resize buffer %p %d\n",
                static_cast<void*>(this), static_cast<int>(length));
    FreeBuffer(*slot);
    // On failure the slot is left with no buffer and capacity 0, and a later capture into it
    // allocates again.
    slot->buffer = static_cast<uint32_t*>(std::calloc(length, sizeof(uint32_t)));
    if (slot->buffer == nullptr) {
      slot->capacity = 0;
      pthread_mutex_unlock(&lock_);
      ERR_PRINT("DISPATCHER_CALLBACK::CaptureDispatcherMessage msgptr->callback_ptr err");
      return nullptr;
    }
    slot->capacity = length;
  }
  // Reached with a zero-capacity slot, for example one built with slotWords 0 and given a
  // zero-length message.
  if (slot->capacity == 0 || slot->buffer == nullptr) {
    pthread_mutex_unlock(&lock_);
    ERR_PRINT("DISPATCHER_CALLBACK::CaptureDispatcherMessage overwriting struct err %d\n",
              static_cast<int>(index));
    return nullptr;
  }
  // Copies the whole message, header included, at 4 bytes per word; the lock is held from the
  // search to here so two bus threads cannot claim the same slot.
  std::memcpy(slot->buffer, message, static_cast<size_t>(length) * 4);
  slot->inUse = 1;
  pthread_mutex_unlock(&lock_);
  return slot;
}

int DISPATCHER_CALLBACK::CaptureAndQueue(DispatcherMessage* message, QUEUE* queue) {
  DispatcherSlot* slot = CaptureDispatcherMessage(message);
  if (slot == nullptr) return -1;
  // PutQueue is given the address of the slot pointer.
  if (queue->PutQueue(&slot) != 0) {
    ReleaseDispatcherMessage(slot);
    return -1;
  }
  return 0;
}

void DISPATCHER_CALLBACK::ReleaseDispatcherMessage(DispatcherSlot* slot) {
  if (slot == nullptr) return;
  pthread_mutex_lock(&lock_);
  // Only the flag is cleared; the buffer and its capacity stay with the slot for the next capture.
  slot->inUse = 0;
  pthread_mutex_unlock(&lock_);
}

uint32_t DISPATCHER_CALLBACK::SlotsInUse() {
  pthread_mutex_lock(&lock_);
  uint32_t n = 0;
  for (uint32_t i = 0; i < slotCount_; ++i) n += slots_[i].inUse ? 1 : 0;
  pthread_mutex_unlock(&lock_);
  return n;
}

void DISPATCHER_CALLBACK::Dump(int a, int b, const void* c) {
  // a, b and c are only printed.
  TRACE_PRINT("DISPATCHER_CALLBACK::Dump  %p Buff %d, Length %d, Ptr %p\n", static_cast<void*>(this), a, b, c);
  pthread_mutex_lock(&lock_);
  for (uint32_t i = 0; i < slotCount_; ++i)
    TRACE_PRINT("%4d  %2d   %4d   %p\n", static_cast<int>(i), static_cast<int>(slots_[i].inUse),
                static_cast<int>(slots_[i].capacity), static_cast<void*>(slots_[i].buffer));
  pthread_mutex_unlock(&lock_);
}
