/*
 * Receives the peer's messages as a bus service. Completion codes go to postSem, which releases
 * the completion hand-off. Text answers are stored under a lock, and then semaphore A or B is
 * posted. A reader takes that semaphore and then copies the text with CopyLuaReplyText. Both
 * semaphores are initialised by a static object during program start, before any service runs.
 */
#include "rci/lua_interp.h"

#include <cstring>
#include <mutex>

#include "framework/command_codes.h"
#include "framework/thread.h"
#include "rci/completion.h"

sem_t g_LuaReplySemA;
sem_t g_LuaReplySemB;
lua_interp* g_LuaInterp = nullptr;

namespace {
std::mutex g_LuaReplyTextLock;
char g_LuaReplyText[kLuaReplyTextBytes] = "";

// Both answer semaphores exist from process start, before any user.
struct ReplySemaphores {
  ReplySemaphores() {
    sem_init(&g_LuaReplySemA, 0, 0);
    sem_init(&g_LuaReplySemB, 0, 0);
  }
} g_replySemaphores;

// Copies the text answer (from payload byte 4, within the message) and posts.
void CopyReplyText(const uint8_t* data, uint32_t lengthWords, sem_t* sem) {
  // A longer answer is cut to the buffer.
  std::string text = MsgPeerText(data, lengthWords);
  StoreLuaReplyText(text.data(), text.size());
  sem_post(sem);
}
}  // namespace

// The answer is clipped to leave room for the terminator. Example: a 2000-byte answer keeps its
// first 1023 bytes.
void StoreLuaReplyText(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(g_LuaReplyTextLock);
  size_t n = length < kLuaReplyTextBytes - 1 ? length : kLuaReplyTextBytes - 1;
  std::memcpy(g_LuaReplyText, text, n);
  g_LuaReplyText[n] = '\0';
}

// A zero size returns 0 without touching out. Example: size 16 against a 40-character answer
// copies 15 characters and returns 15.
size_t CopyLuaReplyText(char* out, size_t size) {
  if (size == 0) return 0;
  std::lock_guard<std::mutex> hold(g_LuaReplyTextLock);
  size_t n = strnlen(g_LuaReplyText, size - 1);
  std::memcpy(out, g_LuaReplyText, n);
  out[n] = '\0';
  return n;
}

// Takes every leftover post so that a stale answer cannot satisfy the next wait. Example: a count
// of 3 gives three successful trywaits, and the fourth fails at 0.
void ResetLuaReplySemA() {
  while (sem_trywait(&g_LuaReplySemA) == 0) {
  }
}

lua_interp::lua_interp()
    : Service(ServiceConfig{"lua_interp", "lua_interp:callback", GATE_LUA_INTERP}) {
  Start({RegisterBlock(0x10000), RegisterCode(cmd::GENERAL_FILL_IN_RF_VERSION), RegisterCode(0x800019),
         RegisterMasked(0x20000000, 0x3FFFFFD0), RegisterBlock(0x800000)});
}

lua_interp::~lua_interp() { Stop(); }

bool lua_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  switch (code) {
    case cmd::LUA_CMD_COMPLETE:
      if (length >= 5) postSem(DISPATCHER_CALLBACK::GetMessageWord(slot, 0));
      return true;
    case cmd::LUA_STRING_REPLY_A:
      CopyReplyText(data, length, &g_LuaReplySemA);
      return true;
    case cmd::LUA_STRING_REPLY_B:
      CopyReplyText(data, length, &g_LuaReplySemB);
      return true;
    default:
      return true;  // the other codes of its registrations belong to other services
  }
}
