// The screen commands: ":screen:<name>" brings one of the peer's screens up.
//
// The peer keeps each front-panel screen as a folder under its screen tree.
// Each command looks its screen's folder up in a fixed table and sends the
// path to the peer as a show-screen message; FindScreenPath answers the peer's
// own question for the path of a screen named by its command text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

// One screen: key "{" + RCI command + "}" and the folder path on the peer.
struct ScreenRecord {
  char key[128];
  char path[512];
};

constexpr size_t kScreenCount = 25;
constexpr size_t kSystemScreenCount = 3;
extern const ScreenRecord g_ScreenTable[kScreenCount];
extern const ScreenRecord g_SystemScreenTable[kSystemScreenCount];

// The main table (25 rows, searched in g_ScreenTable) and the table of the
// three system screens (searched in g_SystemScreenTable).
extern const RciTableEntry ScreenRciTable[];
extern const RciTableEntry SystemScreenRciTable[];

// The text sent for a key that no record holds.
constexpr const char* kInvalidScreenName = "Invalid Screen Name";

// The path of the first record whose key equals `key` exactly, else
// kInvalidScreenName.
const char* ScreenPath(const ScreenRecord* table, size_t count, const char* key);

// A path message to the peer: the text from payload byte 0, zero-filled up to
// the end of the message, whose length is 17 + L / 4 words for a text of L
// characters. 0 when queued; -1 when no buffer is free (nothing is sent);
// else the bus's refusal.
int SendScreenPathMessage(uint32_t code, const char* text);

// The handler behind every screen row: arms the hand-off for
// GENERAL_SHOW_SCREEN, then sends the path of `key` (or kInvalidScreenName).
int ScreenSelect(lua_State* L, const ScreenRecord* table, size_t count, const char* key);

// The peer asks for the path of the screen whose command text is `name`
// (":screen:version"): looks it up in g_ScreenTable only and sends the path,
// or kInvalidScreenName, as GENERAL_FIND_SCREEN_PATH. Returns the send's result.
int FindScreenPath(const char* name);
