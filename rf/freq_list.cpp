/*
 * Relays frequency-list selections and index-name requests from the ':freqlist:' Lua commands to
 * the peer. It also keeps the list name, entry index and entry name that the peer reports back.
 * FREQLIST_INTERP's handler writes these on the service thread through SetIndex, SetListName and
 * SetIndexName, and the RCI getters read them from the Lua side. The texts are guarded by lock_
 * and the index is atomic. The RCI setters go through SetIndexNotify, SelectList and
 * RequestIndexName, which also send messages to the peer.
 */
#include "rf/freq_list.h"

#include <cstdio>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

std::atomic<FREQLIST*> g_Freqlist{nullptr};
FREQLIST_INTERP* g_FreqlistInterp = nullptr;

// The RCI command uses this version. Unlike SetIndex, which the handler calls for a peer report,
// it also sends the new index to the peer.
void FREQLIST::SetIndexNotify(int index) {
  index_.store(index);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(freqlist::FREQLIST_INDEX, index);
}

// The leading word of the peer message is accepted and ignored.
void FREQLIST::SetListName(uint32_t, const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(listName_, text, sizeof listName_);
}

void FREQLIST::SetIndexName(uint32_t, const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(indexName_, text, sizeof indexName_);
}

// Returns a copy, so the caller can use it after the lock is released.
std::string FREQLIST::GetListName() const {
  std::lock_guard<std::mutex> hold(lock_);
  return listName_;
}

std::string FREQLIST::GetIndexName() const {
  std::lock_guard<std::mutex> hold(lock_);
  return indexName_;
}

std::string FREQLIST::GetRequestText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return request_;
}

// Only records the text as the request text; nothing is sent to the peer.
void FREQLIST::StoreListName(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(request_, text, sizeof request_);
}

// The text is copied out under the lock and sent after the lock is released, so the lock is never
// held across a send. Both the peer and the local index are reset to entry 0.
void FREQLIST::SelectList(const char* text) {
  std::string request;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pstrncpy(request_, text, sizeof request_);
    request = request_;
  }
  DISPATCHERTOOL peer(DEST_PEER);
  peer.SendMsg_1string(freqlist::FREQLIST_SELECT, request.c_str());
  peer.SendMsg_1int(freqlist::FREQLIST_INDEX, 0);
  index_.store(0);
  // The lock is taken again because it was released for the sends. index_ is atomic and needs no
  // lock.
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(indexName_, "Index0", sizeof indexName_);
}

// Only sends the request. The answer arrives later as FREQLIST_INDEX_NAME, and the handler stores
// it.
void FREQLIST::RequestIndexName(const char* text) {
  std::string request;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pstrncpy(request_, text, sizeof request_);
    request = request_;
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg_1string(freqlist::FREQLIST_INDEX_NAME_REQUEST, request.c_str());
}

// The worker is published before Start, so the first command finds it.
FREQLIST_INTERP::FREQLIST_INTERP()
    : Service(ServiceConfig{"FREQLIST_INTERP", "FREQLIST_INTERP_CALLBACK", GATE_FREQLIST_INTERP, 55, 64, 64, false,
                            -2, {32, 35, 39, 68}}) {
  g_Freqlist.store(new FREQLIST);
  // Besides the masked block, four exact codes are registered. They reach the default case and are
  // ignored.
  Start({RegisterMasked(0x18100, 0x3FFFFFD0), RegisterCode(0x800013), RegisterCode(0x40002),
         RegisterCode(0x400003), RegisterCode(0x80000F)});
}

FREQLIST_INTERP::~FREQLIST_INTERP() {
  Stop();
  delete g_Freqlist.exchange(nullptr);
}

bool FREQLIST_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  FREQLIST* list = g_Freqlist.load();
  if (list == nullptr) return true;
  const uint32_t words = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  switch (code) {
    case freqlist::FREQLIST_INDEX:
      if (words < 1) {
        ERR_PRINT("FREQLIST_INTERP: 0x%x without its index\n", code);
        break;
      }
      // The index word is read as signed, so 0xFFFFFFFF gives -1.
      list->SetIndex(static_cast<int32_t>(DISPATCHER_CALLBACK::GetMessageWord(slot, 0)));
      break;
    case freqlist::FREQLIST_LIST_NAME:
    case freqlist::FREQLIST_INDEX_NAME: {
      // Both name codes require the leading word, even though the setters ignore it.
      if (words < 1) {
        ERR_PRINT("FREQLIST_INTERP: 0x%x without its leading word\n", code);
        break;
      }
      // The name ends at its NUL or at the end of the message, whichever comes first.
      const std::string text = MsgPeerText(data, length);
      const uint32_t lead = DISPATCHER_CALLBACK::GetMessageWord(slot, 0);
      if (code == freqlist::FREQLIST_LIST_NAME) {
        list->SetListName(lead, text.c_str());
      } else {
        list->SetIndexName(lead, text.c_str());
      }
      break;
    }
    default:
      break;  // the other codes of the block and the exact registrations: nothing to do
  }
  // Returns true for every code, including ignored codes and codes with too few words.
  return true;
}

// ---- The ":freqlist:" commands ----

namespace {

// When this returns null, every command returns no Lua values.
FREQLIST* List() {
  FREQLIST* list = g_Freqlist.load();
  if (list == nullptr) ERR_PRINT("the frequency list service does not exist\n");
  return list;
}

// A string argument is used up to its first 128 characters.
void TextArg(lua_State* L, char (&out)[FREQLIST::kRequestSize]) { RciTextArg(L, 1, out, sizeof out); }

// Goes through SetIndexNotify, so the peer is told about the change as well.
int SetIndex(lua_State* L) {
  if (FREQLIST* list = List()) list->SetIndexNotify(RciInt32Arg(L, 1));
  return 0;
}
int GetIndex(lua_State* L) {
  FREQLIST* list = List();
  if (list == nullptr) return 0;
  lua_pushinteger(L, list->GetIndex());
  return 1;
}
int SelectList(lua_State* L) {
  char text[FREQLIST::kRequestSize];
  TextArg(L, text);
  if (FREQLIST* list = List()) list->SelectList(text);
  return 0;
}
int GetList(lua_State* L) {
  FREQLIST* list = List();
  if (list == nullptr) return 0;
  const std::string name = list->GetListName();
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}
int RequestIndexName(lua_State* L) {
  char text[FREQLIST::kRequestSize];
  TextArg(L, text);
  // Prints a fixed marker line on stdout before the request, even when the service is absent.
  std::fputs("freqlist_indexname\n", stdout);
  std::fflush(stdout);
  if (FREQLIST* list = List()) list->RequestIndexName(text);
  return 0;
}
int GetIndexName(lua_State* L) {
  FREQLIST* list = List();
  if (list == nullptr) return 0;
  const std::string name = list->GetIndexName();
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

const RciTableEntry kFreqlistTable[] = {
    {":freqlist:index", SetIndex},
    {":freqlist:index?", GetIndex},
    {":freqlist:list", SelectList},
    {":freqlist:list?", GetList},
    {":freqlist:indexname", RequestIndexName},
    {":freqlist:indexname?", GetIndexName},
    {nullptr, nullptr},
};

}  // namespace

const RciTableEntry* const g_FreqlistRciTable = kFreqlistTable;

int RegisterFreqlistRci(lua_State* L) { return RegisterRciTable(L, g_FreqlistRciTable); }
