// The RCI command registry of the interpreter.
//
// Every service publishes its remote commands as a table of {command text,
// handler} rows ended by a row whose text is null. RegisterRciTable appends the
// rows to the Lua table RciTable (RciTable[i] = {text, handler}, indices from 1
// in registration order), which the dispatch function main_interp searches,
// ignoring case, for each executed RCI statement.
//
// Handler convention: a handler is called with no arguments; it reads argument
// n by running "temparg = RciArgs[n]" and converting the global temparg; a
// setting returns 0 results, a query pushes one value and returns 1; a handler
// that starts an asynchronous operation calls needSem (rci/completion.h) with
// the awaited code before it sends its request.
#pragma once

#include "rci/lua_api.h"

struct RciTableEntry {
  const char* command;  // null ends the table
  lua_CFunction handler;
};

struct ScriptTableEntry {
  const char* name;  // null ends the table
  const char* alias;  // also defined as a global function name
  lua_CFunction handler;
};

// Appends every row to RciTable; returns 0.
int RegisterRciTable(lua_State* L, const RciTableEntry* table);
// Appends every row to ScriptTable and defines each alias as a global; returns 0.
int RegisterScriptTable(lua_State* L, const ScriptTableEntry* table);

// The ordered list of command tables belongs to the process that knows every
// service (the engine): it installs the function that registers them, in their
// fixed order, before the first state is made. Null registers no table.
using CommandTableList = void (*)(lua_State* L);
void SetCommandTableList(CommandTableList list);

// Sets up a new interpreter state: the registration counters start at 1, the
// tables RciTable, RciArgs and ScriptTable are created empty, the installed
// command-table list registers every table, then the screen geometry globals
// are defined. Returns 0.
int RciInit(lua_State* L);

// The screen geometry globals of the peer's screen scripts (MAX_XPIX ...,
// X0_POS .. X40_POS, Y0_POS .. Y17_POS and the anchors NW .. SE). Returns 0.
int SetScreenGeometryGlobals(lua_State* L);

// Loads and runs a chunk; errors are dropped (the message is popped).
// Returns 0 when it ran, else the load or call status.
int RunLuaChunk(lua_State* L, const char* chunk);
