/*
 * Implements the command host's own RCI commands and the identity they report. The peer's identity
 * text and the serial number share one mutex between setter threads and *idn?. *idn? builds its
 * answer from the branding file, the board revision, either the peer's text or the serial, and the
 * build stamp. The error query sends one queued text to the peer's console, and *rst arms the
 * completion hand-off before it sends its request.
 */
#include "rci/common_commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/build_stamp.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/queue.h"
#include "platform/platform.h"
#include "rci/completion.h"
#include "rci/rci_args.h"
#include "rci/lua_state.h"
#include "rci/rci_server.h"

// Nothing here may own a resource across a Lua call that can raise an error.

const RciTableEntry g_CommonRciTable[] = {
    {":system:error?", SystemErrorQuery},
    {"*idn?", IdnQuery},
    {"*rst", RciReset},
    {":lua:header", LuaHeader},
    {nullptr, nullptr},
};

namespace {
// Built when the process starts and kept to its end.
QUEUE g_errorQueueStorage(kRciErrorTextBytes, 10, 0);
// Guards both g_idnText and g_IdnSerial, so a reader never sees a half-written identity.
std::mutex g_idnLock;
std::string g_idnText;
constexpr const char* kBrandingFile = "/opt/kova/database/talor.txt";
}  // namespace

QUEUE* g_RciErrorQueue = &g_errorQueueStorage;
char g_IdnSerial[18] = "";

int SetIdnSerialNumber(const char* text) {
  std::lock_guard<std::mutex> hold(g_idnLock);
  return pstrncpy(g_IdnSerial, text, sizeof g_IdnSerial);
}

void SetIdnText(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_idnLock);
  g_idnText = text;
}

std::string IdnText() {
  std::lock_guard<std::mutex> hold(g_idnLock);
  return g_idnText;
}

const char* LuaHeaderText() { return "7Q00 RCI Based upon Lua 5.1.3"; }

int IsBrandedEdition() {
  FILE* f = std::fopen(platform::RootPath(kBrandingFile).c_str(), "r");
  if (f == nullptr) return 0;
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
  std::fclose(f);
  // Only the first line counts, and the marker must begin at index 15. A marker elsewhere, a line
  // of one character or less, or a missing file gives 0.
  return line.size() > 1 && line.find("TALOR logo") == 15 ? 1 : 0;
}

std::string IdentificationText() {
  bool branded = IsBrandedEdition() == 1;
  bool secondModel = IsMfioRevAbove9() == 1;
  // Example: a board without the later revision reports 7Q50 for either edition; on the later
  // revision, the branding chooses between the other two model names.
  const char* model = secondModel ? (branded ? "QRX-4471B" : "B2ZZ") : "7Q50";
  const char* maker = branded ? "PELSARO, " : "Veltrano, ";
  std::string text = IdnText();
  if (text.empty()) {
    std::string serial;
    {
      std::lock_guard<std::mutex> hold(g_idnLock);
      // Copied under the lock because SetIdnSerialNumber may rewrite the array from another
      // thread.
      serial = g_IdnSerial;
    }
    return std::string(maker) + model + ", " + serial + ", 0, " + kBuildDate + ", " + kBuildTime + " ";
  }
  // Two fields of the peer's text, taken by its commas.
  size_t c1 = text.find(',');
  // Example: "a,b,c,d" gives field1 "b" and field2 "c-d". With no comma at all, field1 is the
  // whole text and field2 is the text, a dash and the text again.
  size_t s1 = c1 == std::string::npos ? 0 : c1 + 1;
  size_t c2 = text.find(',', s1);
  std::string field1 = text.substr(s1, c2 == std::string::npos ? std::string::npos : c2 - s1);
  size_t s2 = c2 == std::string::npos ? 0 : c2 + 1;
  size_t c3 = text.find(',', s2);
  std::string field2 = text.substr(s2, c3 == std::string::npos ? std::string::npos : c3 - s2) + "-" +
                       (c3 == std::string::npos ? text : text.substr(c3 + 1));
  return std::string(maker) + model + ", " + field1 + ", " + field2 + ", " + kBuildDate + ", " + kBuildTime;
}

int ReportNextError() {
  int state = g_RciErrorQueue->EmptyState();
  char text[kRciErrorTextBytes] = "0, \"No Error\"\n";
  if (state == 1) {
    g_RciErrorQueue->GetQueue(text);
    // The popped text may fill the whole buffer, so the last byte is forced to a terminator before
    // it is sent.
    text[kRciErrorTextBytes - 1] = '\0';
  }
  DISPATCHERTOOL tool(1);
  tool.SendMsg_1string(cmd::GENERAL_PRINT, text);
  return state;
}

int SystemErrorQuery(lua_State*) {
  ReportNextError();
  return 0;
}

int IdnQuery(lua_State* L) {
  std::string text = IdentificationText();
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int RciReset(lua_State*) {
  // Armed before the request goes out because postSem ignores any code that is not awaited. A
  // completion arriving before arming would be dropped, and the next statement would wait out its
  // timeout.
  needSem(kRstCompletionCode);
  DISPATCHERTOOL tool(1);
  tool.SendMsg(cmd::SETUP_RST);
  return 0;
}

int LuaHeader(lua_State* L) {
  lua_pushstring(L, LuaHeaderText());
  return 1;
}

int LuaResetInterp(lua_State* L) {
  WriteInterpreterScript();
  RunLuaFile(L, platform::RootPath(kInterpreterScript));
  return 0;
}

int LuaTestArgs(lua_State* L) {
  constexpr size_t kLimit = 255;  // the reply fits a 256-byte buffer
  lua_getglobal(L, "numargs");
  int n = lua_isnumber(L, -1) ? TruncToInt32(lua_tonumber(L, -1)) : 0;
  lua_pop(L, 1);
  char text[kLimit + 1];
  int used = std::snprintf(text, sizeof text, "TOTAL args sent: %d\n You sent the following arguments: ", n);
  // The header is capped at 255 characters, and each piece is appended by strncat limited to the
  // room left, so the text stays within 255 characters plus terminator. Example: arguments "a" and
  // 5 end in "a, 5", since numbers have a text form.
  size_t length = used < 0 ? 0 : static_cast<size_t>(used) < kLimit ? static_cast<size_t>(used) : kLimit;
  for (int i = 1; i <= n && length < kLimit; ++i) {
    PushRciArg(L, i);
    // A missing argument is shown as nil, never read as text.
    const char* piece = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
    if (i > 1) {
      std::strncat(text, ", ", kLimit - length);
      length = std::strlen(text);
    }
    std::strncat(text, piece, kLimit - length);
    length = std::strlen(text);
    lua_pop(L, 1);
  }
  lua_pushstring(L, text);
  return 1;
}
