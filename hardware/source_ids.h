// Source ids: the one-word names of sample sources that services hand each
// other by message.
//
// A producer hands a consumer a FIFO capture handle (PARAMETRIC_THREAD) or the
// TDM block node that carries an audio source in one 32-bit payload word. An
// address does not fit in that word, and a word that came over the bus must
// never become an address, so the word is an id from this registry:
//
// - ids are never 0 (0 keeps its meaning: detach, or no block);
// - an id is an entry index and that entry's generation: once the object is
//   withdrawn the id fails for good, even when the entry is used again;
// - every operation takes the registry's lock; a lookup returns the object of
//   the kind asked, or null for 0, an unknown id, a stale id or another kind.
//
// Capture handles get their id when PARAMETRIC_MASTER::Grabe binds them and
// lose it in Release; a TDM node gets one when its service announces it as a
// source (AnnounceTdmSource) and loses it when the node is deleted. Lookups of
// TDM nodes made while holding the TDM mutex see a node that stays alive
// until the mutex is released: nodes are withdrawn under that mutex before
// they are deleted. Where such a word goes to the peer, the id is what it
// carries: the peer only hands it back.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

class PARAMETRIC_THREAD;
class TDM_RESOURCES_DEF;

enum class SourceKind : uint8_t { NONE = 0, CAPTURE = 1, TDM_NODE = 2 };

class SourceIdRegistry {
 public:
  static constexpr uint32_t kIndexBits = 10;
  static constexpr uint32_t kCapacity = 1u << kIndexBits;  // live ids at one time

  SourceIdRegistry() = default;
  SourceIdRegistry(const SourceIdRegistry&) = delete;
  SourceIdRegistry& operator=(const SourceIdRegistry&) = delete;

  // The object's id, registering it first when it has none; 0 for a null
  // object or a full registry (with a print).
  uint32_t Register(SourceKind kind, const void* object);
  // The object's id, or 0 when it has none.
  uint32_t IdOf(const void* object) const;
  // The object an id names, or null.
  void* Lookup(uint32_t id, SourceKind kind) const;
  // Withdraws an id, or the id of an object; true when one was withdrawn.
  bool Withdraw(uint32_t id);
  bool WithdrawObject(const void* object);
  // Live ids (tests and reports).
  uint32_t Count() const;

 private:
  struct Entry {
    const void* object = nullptr;
    uint32_t generation = 0;  // of the id given out last (or next)
    SourceKind kind = SourceKind::NONE;
  };
  int IndexOf(uint32_t id) const;  // -1 when the id names no live entry
  void WithdrawIndex(uint32_t index);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::deque<uint32_t> free_;  // withdrawn entries, reused oldest first
  std::unordered_map<const void*, uint32_t> ids_;
};

// The process-wide registry.
SourceIdRegistry& SourceIds();

// Producer side.
uint32_t CaptureSourceId(PARAMETRIC_THREAD* handle);      // the handle's id (0: none, not bound)
uint32_t AnnounceTdmSource(TDM_RESOURCES_DEF* node);      // registers the node; 0 for null

// Consumer side: the object a message word names. Word 0 gives null and 0 (a
// detach or a withdrawn block); an id that names no live object is refused
// with a print naming `who` and gives -1, and the caller changes nothing.
int CaptureFromWord(uint32_t word, const char* who, PARAMETRIC_THREAD** out);
int TdmSourceFromWord(uint32_t word, const char* who, TDM_RESOURCES_DEF** out);
