// lua_interp: the bus service of the command host. It takes the peer's
// answers that RCI handlers wait for: command completions (released through
// the completion hand-off) and the text answers of the scripting queries.
#pragma once

#include <semaphore.h>

#include "framework/service.h"

constexpr size_t kLuaReplyTextBytes = 1024;
// The last text answer (g_LuaReplyText), read after its semaphore was taken.
// An answer nobody asked for, or a second one, may arrive while a reader
// copies it: both sides go through these two, which hold its lock.
// Stores `text` (cut to the buffer); CopyLuaReplyText copies it into `out`
// (at most size - 1 characters and a terminator) and gives its length.
void StoreLuaReplyText(const char* text, size_t length);
size_t CopyLuaReplyText(char* out, size_t size);
extern sem_t g_LuaReplySemA;
extern sem_t g_LuaReplySemB;

// Sets the answer semaphore A back to 0 (the command server does this at start).
void ResetLuaReplySemA();

class lua_interp : public Service<lua_interp> {
 public:
  lua_interp();
  ~lua_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern lua_interp* g_LuaInterp;
