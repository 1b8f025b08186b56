// Stopping running chunks.
//
// A chunk from a client may loop or sleep for ever; the engine must still shut
// down, and a client that goes away must not leave its chunk running. Every
// state that CreateLuaState makes carries a count hook that ends the running
// chunk with a Lua error once a stop applies to it:
//   - StopAllChunks (shutdown): every chunk on every thread, from then on;
//   - a ClientChunks scope on the running thread: the chunks it runs end once
//     their client has gone (its side closed and nothing left to read).
// Once a stop applies the hook raises at every instruction, so a pcall in the
// script cannot keep the chunk alive. The waits inside a chunk (":scripting:sleep",
// the completion and answer waits) end early the same way.
#pragma once

#include <cstdint>

#include "rci/lua_api.h"

constexpr const char* kChunkStoppedText = "RCI chunk stopped";

// Sets the stop hook in a new state (its coroutines inherit it).
void InstallChunkStopHook(lua_State* L);

// Shutdown: every running and later chunk ends; sleeping chunks wake.
void StopAllChunks();
bool AllChunksStopped();

// Whether the chunk running on the calling thread is to end.
bool ChunkStopRequested();

// While alive, the chunks the calling thread runs belong to the client on
// `fd`: they end once that client has gone.
class ClientChunks {
 public:
  explicit ClientChunks(int fd);
  ~ClientChunks();
  ClientChunks(const ClientChunks&) = delete;
  ClientChunks& operator=(const ClientChunks&) = delete;
};

// Sleeps `us` microseconds unless the calling thread's chunk is to end first.
// True when the whole time was slept.
bool SleepUnlessStopped(int64_t us);

// The longest a wait inside a chunk goes without looking for a stop.
constexpr int kChunkStopPollMs = 20;
