// FREQLIST and FREQLIST_INTERP: the frequency list service.
//
// The peer keeps the frequency lists; this service relays selections and
// name requests from RCI commands to the peer and keeps the list name, the
// entry index and the entry name that the peer reports. It holds no list
// entries itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/service.h"

struct lua_State;
struct RciTableEntry;

constexpr int GATE_FREQLIST_INTERP = 92;

namespace freqlist {
constexpr uint32_t FREQLIST_INDEX = 0x18101;
constexpr uint32_t FREQLIST_SELECT = 0x18102;
constexpr uint32_t FREQLIST_LIST_NAME = 0x18103;
constexpr uint32_t FREQLIST_INDEX_NAME = 0x18104;
constexpr uint32_t FREQLIST_INDEX_NAME_REQUEST = 0x18105;
}  // namespace freqlist

class FREQLIST {
 public:
  static constexpr size_t kRequestSize = 129;  // 128 characters and the NUL
  static constexpr size_t kNameSize = 256;     // 255 characters and the NUL

  void SetIndex(int index) { index_.store(index); }
  void SetIndexNotify(int index);
  int GetIndex() const { return index_.load(); }
  void SetListName(uint32_t unused, const char* text);
  void SetIndexName(uint32_t unused, const char* text);
  std::string GetListName() const;
  std::string GetIndexName() const;
  std::string GetRequestText() const;
  void StoreListName(const char* text);
  void SelectList(const char* text);
  void RequestIndexName(const char* text);

 private:
  // The command thread writes the names and the RCI thread reads them: the
  // lock keeps every read to a whole, terminated text.
  mutable std::mutex lock_;
  char request_[kRequestSize] = "";
  std::atomic<int> index_{0};
  char listName_[kNameSize] = "";
  char indexName_[kNameSize] = "Index0";
};

class FREQLIST_INTERP : public Service<FREQLIST_INTERP> {
 public:
  FREQLIST_INTERP();
  ~FREQLIST_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern std::atomic<FREQLIST*> g_Freqlist;
extern FREQLIST_INTERP* g_FreqlistInterp;

// The ":freqlist:" command table.
extern const RciTableEntry* const g_FreqlistRciTable;
int RegisterFreqlistRci(lua_State* L);
