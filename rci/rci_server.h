// The RCI command server (TCP, one client at a time) and the execution of
// command lines from TCP clients and from the peer.
#pragma once

#include <cstdint>
#include <string>

#include "rci/lua_api.h"

constexpr int kRciReadMax = 256;          // one read; 255 is the longest chunk run
constexpr int kRciLineMax = 4095;         // longest line ExecuteRciLine runs
constexpr int kRciDevelopmentLineMax = 255;
constexpr const char* kRciPrompt = "\n# ";
constexpr const char* kInterpreterScript = "/opt/kova/Lua/interpreter.lua";

// Starts the command server (its listener and thread) and hands the peer's
// lines to it. 0.
int rci_init();
// Ends the server thread and closes the interpreter state (process shutdown).
void rci_shutdown();
// 0 when started; -1 when already started once or when the port cannot be
// listened on (reported; the thread still makes the interpreter state and
// runs the peer's lines, only the server is missing). The server binds
// --rci-bind, else 127.0.0.1 on the simulated instrument and all addresses on
// the board.
int InterpServerInit();
void* PppcRciServerTask(void* unused);
// The port actually listened on (the setting, or the one chosen for port 0).
int RciServerPort();

// Creates the folders and links under /opt/kova/Lua and /var and writes the
// dispatch script. 0, or -1 when the script cannot be written (reported).
int WriteInterpreterScript();

// Runs one line; 0 with the reply text (possibly empty), -1 when refused for its length.
int ExecuteRciLine(const char* line, std::string* reply, lua_State* L);
// The development interpreter (multi-line collection); 0 with the reply, -1 when refused.
int InterpretLine(const char* line, std::string* reply, lua_State* L);

void RunRciSilent(uint32_t replyCode, const char* line);
void RunRciDevelopment(uint32_t replyCode, const char* line);
void RunRciDevelopmentExit(uint32_t replyCode, const char* line);
void ResetLuaState();

// Clears a final line feed (and a carriage return before it) found before
// position min(length, limit), then lower-cases the text in place.
void CleanRciLine(char* text, size_t limit);

// The text of the banner each client gets when it connects.
std::string RciBanner();
