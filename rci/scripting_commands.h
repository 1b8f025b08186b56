// The ":scripting:" commands: a front-panel script's hands on the peer's user
// interface (dialog, soft keys, keys, meters, alarm, screen drawing, serial
// port), plus a pause and texts written to the last accepted RCI client.
//
// Each message command turns its arguments into one message to the peer; most
// arm the completion hand-off first, so that the script's next RCI statement
// waits until the peer reports the command done. The queries also wait for the
// peer's answer text (LUA_STRING_REPLY_A or _B, taken by the lua_interp
// service); that wait is bounded like the completion wait (NeedSemTimeoutMs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

// The 41 rows, in their fixed order.
extern const RciTableEntry ScriptingRciTable[];

// Registers ScriptingRciTable; 0.
int RegisterScriptingRci(lua_State* L);

// A text argument fills a 256-byte buffer: at most 255 characters, or 253
// between the two quotes of a quoted text. Longer texts are cut.
constexpr size_t kScriptingTextBytes = 256;

// The pause of ":scripting:sleep" for an argument of `ms` milliseconds, in
// microseconds: nothing below 0; ms x 1000 up to 1000; whole seconds (the
// remainder dropped) up to 60000; 60 s above.
int64_t ScriptingSleepMicroseconds(int32_t ms);

// What ":scripting:getkey?" and ":scripting:checkkey?" make of the answer text:
// its leading base-10 integer (0 when it has no leading digits).
int32_t ScriptingKeyValue(const char* text);

// The texts of ":scripting:rci:cmd" and ":scripting:rci:resp".
constexpr const char* kRciCmdText = "RCI_CMD no longer needed.\n";
constexpr const char* kRciRespText = "RCI_RESP no longer needed.\n";
