// The commands of the command host itself: identification, reset, error
// queue, header, and two debugging commands of the interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

class QUEUE;

// The common table: ":system:error?", "*idn?", "*rst", ":lua:header".
extern const RciTableEntry g_CommonRciTable[];

// Error texts for the remote user: 10 texts of 128 bytes. Nothing fills it.
extern QUEUE* g_RciErrorQueue;
constexpr int kRciErrorTextBytes = 128;

// Serial number shown by *idn? (at most 17 characters).
extern char g_IdnSerial[18];
int SetIdnSerialNumber(const char* text);
// Identification text reported by the peer; *idn? uses it when not empty.
void SetIdnText(const std::string& text);
std::string IdnText();

// Whether the branding file marks the branded edition (1) or not (0).
int IsBrandedEdition();
// Sends the oldest error text (or "0, \"No Error\"\n") to the peer's console;
// returns the queue state (1 not empty, 2 empty) it found.
int ReportNextError();
// The identification text *idn? answers.
std::string IdentificationText();
// "7Q00 RCI Based upon Lua 5.1.3".
const char* LuaHeaderText();

int SystemErrorQuery(lua_State* L);
int IdnQuery(lua_State* L);
int RciReset(lua_State* L);
int LuaHeader(lua_State* L);
// Rows of the :debug: table.
int LuaResetInterp(lua_State* L);
int LuaTestArgs(lua_State* L);

constexpr uint32_t kRstCompletionCode = 0x100FC;
