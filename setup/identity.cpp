/*
 * Supplies the manufacturer, model and serial number as texts and registers three RCI queries that
 * push them onto the Lua stack. Each query copies its text into a stack buffer first, so no heap
 * object is alive when the push may raise a Lua error.
 */
#include "setup/identity.h"

#include <cstring>
#include <string>

#include "framework/fpga.h"
#include "setup/setup_interp.h"

// Nothing here may own a resource across a Lua call that can raise an error.

namespace {

constexpr size_t kAnswerBytes = 264;

// Copies at most 263 bytes plus a terminator, so a longer text is cut there.
int PushText(lua_State* L, const char* text) {
  char buffer[kAnswerBytes];
  size_t n = strnlen(text, kAnswerBytes - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  lua_pushlstring(L, buffer, n);
  return 1;
}

int SerialQuery(lua_State* L) {
  char serial[kSetupTextBytes] = "";
  // The std::string is destroyed when this block ends, before PushText reaches Lua.
  if (g_Setup != nullptr) {
    std::string text = g_Setup->get_serial_number();
    std::strncpy(serial, text.c_str(), sizeof serial - 1);
  }
  return PushText(L, serial);
}
int ManufacturerQuery(lua_State* L) { return PushText(L, GetManufacturerName()); }
int ModelQuery(lua_State* L) { return PushText(L, GetModelName()); }

}  // namespace

const char* GetManufacturerName() { return "Veltrano"; }

const char* GetModelName() { return IsMfioRevAbove9() == 1 ? "B2ZZ" : "7Q50"; }

std::string GetSerialNumber() {
  std::string serial = g_Setup != nullptr ? g_Setup->get_serial_number() : std::string();
  if (serial.size() > kSetupTextBytes - 1) serial.resize(kSetupTextBytes - 1);
  return serial;
}

const RciTableEntry IdentityRciTable[] = {
    {":options:serial?", SerialQuery},
    {":options:man?", ManufacturerQuery},
    {":options:model?", ModelQuery},
    {nullptr, nullptr},
};

int RegisterIdentityRci(lua_State* L) { return RegisterRciTable(L, IdentityRciTable); }
