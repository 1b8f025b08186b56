/*
 * Maps source objects to 32-bit ids that are never 0 and can be checked later. The low kIndexBits
 * bits of an id pick an entry in entries_ and the high 22 bits carry that entry's generation. ids_
 * maps each address back to its id, so registering the same address and kind again returns the
 * same id. Withdrawing an id clears the entry, bumps its generation and queues the index on free_,
 * so every id given out before then fails IndexOf. The public methods take mutex_ once; IndexOf
 * and WithdrawIndex expect it to be held already. The free functions wrap the one process-wide
 * registry for the producers and consumers of message words.
 */
#include "hardware/source_ids.h"

#include "framework/log.h"

namespace {
// kCapacity is 1 << 10, so kCapacity - 1 is 0x3FF and keeps exactly the index bits of an id.
constexpr uint32_t kIndexMask = SourceIdRegistry::kCapacity - 1;
// The 22 bits above the index; a generation is wrapped to this width so shifting it in MakeId
// loses no bits.
constexpr uint32_t kGenerationMask = 0xFFFFFFFFu >> SourceIdRegistry::kIndexBits;

// For example, index 5 with generation 3 gives (3 << 10) | 5 = 3077.
uint32_t MakeId(uint32_t index, uint32_t generation) {
  return (generation << SourceIdRegistry::kIndexBits) | index;
}
}  // namespace

// Generation 0 rejects the word 0 and any word with no bits above the index, because a live entry
// never has generation 0. For example, 3077 names index 5 only while entry 5 still holds an object
// at generation 3; once it is withdrawn, the entry is at generation 4 and the id gives -1.
int SourceIdRegistry::IndexOf(uint32_t id) const {
  uint32_t index = id & kIndexMask;
  uint32_t generation = id >> kIndexBits;
  if (generation == 0 || index >= entries_.size()) return -1;
  const Entry& e = entries_[index];
  if (e.object == nullptr || e.generation != generation) return -1;
  return static_cast<int>(index);
}

// A second call with the same address and kind returns the first id. A different kind on the same
// address first withdraws the old id, so the address gets a fresh one.
uint32_t SourceIdRegistry::Register(SourceKind kind, const void* object) {
  if (object == nullptr || kind == SourceKind::NONE) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = ids_.find(object);
  if (known != ids_.end()) {
    Entry& e = entries_[known->second & kIndexMask];
    if (e.kind == kind) return known->second;
    // The address now holds an object of another kind: the old id goes.
    WithdrawIndex(known->second & kIndexMask);
  }
  uint32_t index;
  // Withdrawn indices are reused oldest first; the vector grows only when none is waiting.
  if (!free_.empty()) {
    index = free_.front();
    free_.pop_front();
  } else if (entries_.size() < kCapacity) {
    index = static_cast<uint32_t>(entries_.size());
    // A new entry starts at generation 1, so even index 0 gets the id 1 << 10 = 1024 and never 0.
    entries_.push_back(Entry{nullptr, 1, SourceKind::NONE});
  } else {
    ERR_PRINT("SourceIdRegistry::Register err: %u ids in use\n", static_cast<unsigned>(kCapacity));
    return 0;
  }
  Entry& e = entries_[index];
  e.object = object;
  e.kind = kind;
  // The generation was bumped when the index was withdrawn, so this id differs from the one that
  // index carried before.
  uint32_t id = MakeId(index, e.generation);
  ids_[object] = id;
  return id;
}

uint32_t SourceIdRegistry::IdOf(const void* object) const {
  if (object == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = ids_.find(object);
  return known != ids_.end() ? known->second : 0;
}

void* SourceIdRegistry::Lookup(uint32_t id, SourceKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int index = IndexOf(id);
  if (index < 0 || entries_[index].kind != kind) return nullptr;
  return const_cast<void*>(entries_[index].object);
}

// The caller holds mutex_ and passes an index whose entry still holds an object, since the map
// entry is erased by that object.
void SourceIdRegistry::WithdrawIndex(uint32_t index) {
  Entry& e = entries_[index];
  ids_.erase(e.object);
  e.object = nullptr;
  e.kind = SourceKind::NONE;
  // The next id of this entry differs from every id given out before it
  // until the generation wraps, which takes 2^22 reuses of the entry.
  e.generation = (e.generation + 1) & kGenerationMask;
  // Generation 0 is skipped after a wrap so that IndexOf keeps refusing it.
  if (e.generation == 0) e.generation = 1;
  free_.push_back(index);
}

bool SourceIdRegistry::Withdraw(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  int index = IndexOf(id);
  if (index < 0) return false;
  WithdrawIndex(static_cast<uint32_t>(index));
  return true;
}

bool SourceIdRegistry::WithdrawObject(const void* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = ids_.find(object);
  if (known == ids_.end()) return false;
  WithdrawIndex(known->second & kIndexMask);
  return true;
}

uint32_t SourceIdRegistry::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // ids_ has one key per live id, so its size is the count.
  return static_cast<uint32_t>(ids_.size());
}

SourceIdRegistry& SourceIds() {
  // Never destroyed: nodes deleted during process exit still withdraw their ids.
  static SourceIdRegistry* registry = new SourceIdRegistry;
  return *registry;
}

// Only looks the handle up and never registers it, so an unbound handle gives 0.
uint32_t CaptureSourceId(PARAMETRIC_THREAD* handle) { return SourceIds().IdOf(handle); }

uint32_t AnnounceTdmSource(TDM_RESOURCES_DEF* node) { return SourceIds().Register(SourceKind::TDM_NODE, node); }

namespace {
// *out is cleared first, so the caller sees null both for word 0 (result 0) and for a refused word
// (result -1); only a live id of the asked kind fills it.
template <class T>
int FromWord(uint32_t word, SourceKind kind, const char* what, const char* who, T** out) {
  *out = nullptr;
  if (word == 0) return 0;
  void* object = SourceIds().Lookup(word, kind);
  if (object == nullptr) {
    ERR_PRINT("%s err: unknown %s id 0x%08x refused\n", who != nullptr ? who : "?", what, word);
    return -1;
  }
  *out = static_cast<T*>(object);
  return 0;
}
}  // namespace

int CaptureFromWord(uint32_t word, const char* who, PARAMETRIC_THREAD** out) {
  return FromWord(word, SourceKind::CAPTURE, "capture", who, out);
}

int TdmSourceFromWord(uint32_t word, const char* who, TDM_RESOURCES_DEF** out) {
  return FromWord(word, SourceKind::TDM_NODE, "source block", who, out);
}
