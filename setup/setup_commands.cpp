/*
 * Binds remote command texts to Lua C functions and registers them as two tables, setup and debug.
 * Each handler reads its arguments with the Rci*Arg helpers and then does one of three things:
 * calls a method on the global g_Setup, sends a message through a DISPATCHERTOOL to the peer or to
 * local services, or touches an FPGA register. It pushes at most one result. Handlers that await a
 * report call needSem with the code they send before sending it. Every use of g_Setup is guarded:
 * without it, queries answer 0, -1 or empty text and settings do nothing.
 */
#include "setup/setup_commands.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "platform/fpga_port.h"
#include "rci/common_commands.h"
#include "rci/completion.h"
#include "rci/rci_args.h"
#include "setup/cal_tables.h"
#include "setup/setup_codes.h"
#include "setup/setup_interp.h"

// Nothing here may own a resource across a Lua call: a Lua error leaves by
// longjmp and runs no destructor. Every text is copied into a fixed array on
// the stack before it is pushed, and no lock or heap object is held while the
// interpreter runs.

using namespace setup_code;

namespace {

// Targets given to DISPATCHERTOOL: kToPeer sends to the peer, kLocal to services on this
// processor.
constexpr int32_t kToPeer = 1;
constexpr int32_t kLocal = 0;
// Codes used only by handlers in this file; none of them is named in setup_codes.h.
constexpr uint32_t kNfsCalDir = 0x8000A0;
constexpr uint32_t kDrivebyPttOn = 0x80009C;
constexpr uint32_t kDrivebyPttOff = 0x80009D;
constexpr uint32_t kPowerDownQuery = 0x10094;
constexpr uint32_t kSleepTimeQuery = 0x10091;
// Path whose free and total space FlashQuery asks g_Setup about.
constexpr char kFlashPath[] = "/opt/kova";

// Copies at most size - 1 bytes and always writes the terminating zero, so size must be at least
// 1. With size 4 and text "abcdef", the result is "abc".
void CopyText(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Pushes one integer and returns 1, the count of results a Lua C function hands back, so a handler
// can end with return PushInt(...).
int PushInt(lua_State* L, lua_Integer v) {
  lua_pushinteger(L, v);
  return 1;
}

// Builds a fresh dispatcher aimed at the peer on each call; no dispatcher is kept between
// handlers.
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(kToPeer); }

// Answers 0 when the FPGA is not open, so PttHw and the remote-input readers report all bits clear
// instead of reading a closed device.
uint32_t ReadRegister(uint32_t address) { return FpgaIsOpen() ? FpgaRead(address) : 0; }

// ---- version and identity queries ----

template <std::string (SETUP::*Get)(), size_t Size = kSetupTextBytes>
int TextQuery(lua_State* L) {
  // Zero-filled so the pushed text is empty when g_Setup is absent. Size lets long answers, such
  // as the preset list, use a buffer other than kSetupTextBytes.
  char text[Size] = {};
  if (g_Setup != nullptr) CopyText(text, sizeof text, (g_Setup->*Get)());
  lua_pushstring(L, text);
  return 1;
}

int VersionGet(lua_State*) {
  // Only asks g_Setup to send its version report; nothing is pushed, so the command has no value.
  if (g_Setup != nullptr) g_Setup->report_versions();
  return 0;
}

int LoadPreset(lua_State* L) {
  char name[256];
  RciTextArg(L, 1, name, sizeof name);
  // Does nothing without g_Setup, and the command never pushes a result.
  if (g_Setup != nullptr) g_Setup->load_preset(name);
  return 0;
}

// ---- memory and flash ----

template <int (SETUP::*Get)(int64_t*)>
int RamQuery(lua_State* L) {
  int64_t kb = 0;
  // A negative return from the getter is answered as the text "-1", the same as a missing g_Setup.
  // Otherwise the kilobyte count is formatted as decimal text, so the query answers a string, not
  // a number.
  int result = g_Setup != nullptr ? (g_Setup->*Get)(&kb) : -1;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", result < 0 ? -1L : static_cast<long>(kb));
  lua_pushstring(L, text);
  return 1;
}

template <int (SETUP::*Get)(const char*, int64_t*)>
int FlashQuery(lua_State* L) {
  int64_t kb = 0;
  // Same result rules as RamQuery, but the getter is asked about kFlashPath.
  int result = g_Setup != nullptr ? (g_Setup->*Get)(kFlashPath, &kb) : -1;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", result < 0 ? -1L : static_cast<long>(kb));
  lua_pushstring(L, text);
  return 1;
}

// ---- clock and dates ----

int DateNew(lua_State* L) {
  // Arguments are taken in day, month, year order and handed on as signed values.
  int32_t day = RciInt32Arg(L, 1), month = RciInt32Arg(L, 2), year = RciInt32Arg(L, 3);
  if (g_Setup != nullptr) g_Setup->set_date(day, month, year);
  return 0;
}
int CalDueNew(lua_State* L) {
  // Unlike DateNew, the values reach set_cal_due_date as unsigned, so a negative argument arrives
  // as a large number, e.g. -1 as 4294967295.
  int32_t day = RciInt32Arg(L, 1), month = RciInt32Arg(L, 2), year = RciInt32Arg(L, 3);
  if (g_Setup != nullptr)
    g_Setup->set_cal_due_date(static_cast<uint32_t>(day), static_cast<uint32_t>(month), static_cast<uint32_t>(year));
  return 0;
}
int TimeNew(lua_State* L) {
  // Hour, minute and second are taken in that order and passed on as given.
  int32_t hour = RciInt32Arg(L, 1), minute = RciInt32Arg(L, 2), second = RciInt32Arg(L, 3);
  if (g_Setup != nullptr) g_Setup->set_time(hour, minute, second);
  return 0;
}
int ClearActiveTime(lua_State*) {
  // Arms the wait on DATABASE_SAVE and sends that same code locally. The first word is
  // CAL_TABLE_ACTIVE_TIME_RESET and the second is 0.
  needSem(cmd::DATABASE_SAVE);
  DISPATCHERTOOL(kLocal).SendMsg_2uint(cmd::DATABASE_SAVE, CAL_TABLE_ACTIVE_TIME_RESET, 0);
  return 0;
}

// ---- temperatures and battery ----

// The peer reports temperatures as floats: NaN and huge values are kept
// within the integer answer.
int TempInternal(lua_State* L) {
  // Index 1 is asked for the internal reading; TempRemote asks index 0. Both answer 0 without
  // g_Setup.
  return PushInt(L, g_Setup != nullptr ? TruncToInt32(g_Setup->get_temperature(1)) : 0);
}
int TempRemote(lua_State* L) {
  return PushInt(L, g_Setup != nullptr ? TruncToInt32(g_Setup->get_temperature(0)) : 0);
}
int TempBattery(lua_State* L) {
  return PushInt(L, g_Setup != nullptr ? TruncToInt32(g_Setup->get_battery_temperature()) : 0);
}
int BatteryOverload(lua_State* L) {
  // Cast straight to lua_Integer, without the TruncToInt32 step the temperature readers use.
  return PushInt(L, g_Setup != nullptr ? static_cast<lua_Integer>(g_Setup->get_battery_status()) : 0);
}
int BatteryRemaining(lua_State* L) {
  return PushInt(L, g_Setup != nullptr ? static_cast<lua_Integer>(g_Setup->get_battery_remaining()) : 0);
}

// ---- FTP settings and transfers ----

int FtpServerSet(lua_State* L) {
  // Four words are taken in argument order and passed to set_ftp_server unchanged.
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2), c = RciWordArg(L, 3), d = RciWordArg(L, 4);
  if (g_Setup != nullptr) g_Setup->set_ftp_server(a, b, c, d);
  return 0;
}

// A text query of the FTP settings; the trace line names the item. The
// password is never printed.
template <std::string (SETUP::*Get)(), bool Secret>
int FtpQuery(lua_State* L, const char* label) {
  // Starts empty, so a missing g_Setup gives an empty answer and an empty trace.
  char text[kSetupTextBytes] = "";
  if (g_Setup != nullptr) CopyText(text, sizeof text, (g_Setup->*Get)());
  // Secret is a template constant, so only the password instantiation masks. It prints eight
  // asterisks whatever the length, and nothing when the password is empty; the full text is still
  // pushed to the caller.
  if (Secret)
    TRACE_PRINT("%s done %s \n", label, text[0] != '\0' ? "********" : "");
  else
    TRACE_PRINT("%s done %s \n", label, text);
  lua_pushstring(L, text);
  return 1;
}
// Each wrapper fixes three things: the getter, whether to mask, and the label printed in the trace
// line.
int FtpServerQuery(lua_State* L) { return FtpQuery<&SETUP::get_ftp_server, false>(L, "get_ftp_addr"); }
int FtpUserQuery(lua_State* L) { return FtpQuery<&SETUP::get_ftp_user, false>(L, "get_ftp_user"); }
int FtpPasswordQuery(lua_State* L) { return FtpQuery<&SETUP::get_ftp_password, true>(L, "get_ftp_pass"); }
int FtpFilePathQuery(lua_State* L) { return FtpQuery<&SETUP::get_ftp_file_path, false>(L, "get_ftp_dir"); }

template <void (SETUP::*Set)(const char*)>
int TextSetting(lua_State* L) {
  // The value is read into a fixed 256-byte array before the setter runs. The same handler serves
  // the three FTP texts and the save and recall of system settings.
  char text[256];
  RciTextArg(L, 1, text, sizeof text);
  if (g_Setup != nullptr) (g_Setup->*Set)(text);
  return 0;
}

int FtpDatabaseSave(lua_State* L) {
  // The number goes to export_for_ftp as given, and no wait is armed, unlike the FTP recall below.
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->export_for_ftp(n);
  return 0;
}
int FtpDatabaseRecall(lua_State* L) {
  // Recall is sent to the peer. The wait is armed on DATABASE_FTP_RECALL, and the same code
  // carries the number.
  needSem(cmd::DATABASE_FTP_RECALL);
  int32_t n = RciInt32Arg(L, 1);
  Peer().SendMsg_1int(cmd::DATABASE_FTP_RECALL, n);
  return 0;
}
int NfsCalDir(lua_State*) {
  // Sends 0 as the only argument and, unlike the Armed handlers, arms no wait.
  Peer().SendMsg_1int(kNfsCalDir, 0);
  return 0;
}
int UsbSave(lua_State*) {
  if (g_Setup != nullptr) g_Setup->export_for_usb();
  return 0;
}
int UsbRecall(lua_State*) {
  if (g_Setup != nullptr) g_Setup->request_import();
  return 0;
}

// ---- settings to the peer, each armed with the code it sends ----

template <uint32_t Code>
int ArmedInt(lua_State* L) {
  // The wait is armed before anything is read or sent, so it is in place before the peer can
  // report that code.
  needSem(Code);
  int32_t n = RciInt32Arg(L, 1);
  Peer().SendMsg_1int(Code, n);
  return 0;
}
template <uint32_t Code>
int ArmedZero(lua_State*) {
  // For commands with no argument; 0 fills the one integer the message carries.
  needSem(Code);
  Peer().SendMsg_1int(Code, 0);
  return 0;
}
template <uint32_t Code>
int ArmedTwoInts(lua_State* L) {
  needSem(Code);
  // Two signed arguments in order, used by the piezo tone settings and the I2C battery write.
  int32_t a = RciInt32Arg(L, 1), b = RciInt32Arg(L, 2);
  Peer().SendMsg_2int(Code, a, b);
  return 0;
}
template <uint32_t Code>
int ArmedFourWords(lua_State* L) {
  needSem(Code);
  // Four unsigned words in order, used by the piezo alarm settings.
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2), c = RciWordArg(L, 3), d = RciWordArg(L, 4);
  Peer().SendMsg_4uint(Code, a, b, c, d);
  return 0;
}
int DebugLink(lua_State* L) {
  needSem(0x80001B);
  // Five words from the script, plus a sixth fixed at 0, go out under the same code the wait is
  // armed with.
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2), c = RciWordArg(L, 3), d = RciWordArg(L, 4), e = RciWordArg(L, 5);
  Peer().SendMsg_6uint(0x80001B, a, b, c, d, e, 0);
  return 0;
}
int BatteryReadRequest(lua_State* L) {
  needSem(0x800056);
  int32_t n = RciInt32Arg(L, 1);
  Peer().SendMsg_1int(0x800056, n);
  return 0;  // the answer goes to the peer's own screen
}
int KeyPress(lua_State* L) {
  // Echoes the key number back as the result; both :debug:keypress and :debug:key use this
  // handler.
  needSem(0x80004D);
  int32_t n = RciInt32Arg(L, 1);
  Peer().SendMsg_1int(0x80004D, n);
  return PushInt(L, n);
}

int PowerDownQuery(lua_State* L) {
  // Sends the query, then pushes the power-down time g_Setup holds at that moment, or 0 without
  // g_Setup.
  needSem(kPowerDownQuery);
  Peer().SendMsg(kPowerDownQuery);
  return PushInt(L, g_Setup != nullptr ? g_Setup->get_power_down_time() : 0);
}
int SleepTimeQuery(lua_State* L) {
  // Same order as PowerDownQuery: the query goes to the peer first, then the stored sleep time is
  // pushed.
  needSem(kSleepTimeQuery);
  Peer().SendMsg(kSleepTimeQuery);
  return PushInt(L, g_Setup != nullptr ? g_Setup->get_sleep_time() : 0);
}

// ---- PTT and remote-control lines ----

// The wait is armed with the code actually sent, so that the peer's report
// of either code releases the next statement.
int DrivebyPtt(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  // Only 1 switches on; 0, 2 or any other value sends the off code.
  uint32_t code = n == 1 ? kDrivebyPttOn : kDrivebyPttOff;
  needSem(code);
  Peer().SendMsg(code);
  return 0;
}
int Ptt7Qxx(lua_State* L) {
  // Of the two local messages, only AUDIO_SPEAKER_STATE has a wait armed.
  needSem(cmd::AUDIO_SPEAKER_STATE);
  int32_t n = RciInt32Arg(L, 1);
  DISPATCHERTOOL local(kLocal);
  // Carrier and speaker always get opposite states. n == 1 sends carrier 1 and speaker 0; any
  // other n sends carrier 0 and speaker 1. n is echoed as the result.
  local.SendMsg_1int(cmd::MOD_CARRIER_STATE, n == 1 ? 1 : 0);
  local.SendMsg_1int(cmd::AUDIO_SPEAKER_STATE, n == 1 ? 0 : 1);
  return PushInt(L, n);
}
// Bits 24 and 25 of the PTT input register give 0 to 3. For example, 0x03000000 gives 3, and a
// closed FPGA gives 0.
int PttHw(lua_State* L) { return PushInt(L, (ReadRegister(kPttInputRegister) >> 24) & 3u); }

template <int Bit>
int RemoteOut(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  // With the FPGA closed, the command changes nothing and pushes no result.
  if (!FpgaIsOpen()) return 0;
  uint32_t v = FpgaRead(kRemoteLinesRegister);
  // Read-modify-write keeps the other lines: a nonzero argument clears the bit and zero sets it.
  // For example, Bit 2 with v 0x0F and n 1 gives 0x0B.
  v = n != 0 ? (v & ~(1u << Bit)) : (v | (1u << Bit));
  FpgaWrite(kRemoteLinesRegister, v);
  return 0;
}
template <int Bit>
int RemoteIn(lua_State* L) {
  // The inputs sit in bits 16 to 19 of the same register whose bits 0 to 3 the outputs drive; each
  // reader returns 0 or 1.
  return PushInt(L, (ReadRegister(kRemoteLinesRegister) >> Bit) & 1u);
}
// Returns all four inputs at once as 0 to 15; for example, a register of 0x00050000 gives 5.
int RemoteInAll(lua_State* L) { return PushInt(L, (ReadRegister(kRemoteLinesRegister) >> 16) & 0xFu); }

// ---- local values ----

int KeyclickSet(lua_State* L) {
  // The value is echoed as the result even when g_Setup is absent.
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->set_keyclick(n);
  return PushInt(L, n);
}
int KeyclickQuery(lua_State* L) { return PushInt(L, g_Setup != nullptr ? g_Setup->get_keyclick() : 0); }
int ScreenSaveStatus(lua_State* L) { return PushInt(L, g_Setup != nullptr ? g_Setup->screen_save_status() : 0); }
int ConfigurationSet(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->set_configuration(n);
  return 0;
}
int ConfigurationQuery(lua_State* L) { return PushInt(L, g_Setup != nullptr ? g_Setup->configuration() : 0); }
int LogKeysSet(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->keylog_state(n);
  return 0;
}
int LogKeysQuery(lua_State* L) { return PushInt(L, g_Setup != nullptr ? g_Setup->log_keys() : 0); }
int FreezeScreen(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->set_freeze_screen(n);
  return 0;
}
int FreezeReading(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  if (g_Setup != nullptr) g_Setup->set_freeze_reading(n);
  return 0;
}

// ---- the peer's peripherals ----

template <void (SETUP::*Write)(int32_t, int32_t)>
int PeripheralWrite2(lua_State* L) {
  // Two signed arguments in order, for the write methods of the LED, RTC, temperature sensor,
  // battery and clock.
  int32_t a = RciInt32Arg(L, 1), b = RciInt32Arg(L, 2);
  if (g_Setup != nullptr) (g_Setup->*Write)(a, b);
  return 0;
}
template <typename R, R (SETUP::*Read)(int32_t)>
int PeripheralRead1(lua_State* L) {
  // R is the getter's return type. int32_t keeps a negative sensor temperature negative, while
  // uint32_t values stay non-negative when widened.
  int32_t a = RciInt32Arg(L, 1);
  return PushInt(L, g_Setup != nullptr ? static_cast<lua_Integer>((g_Setup->*Read)(a)) : 0);
}
int EepromWrite(lua_State* L) {
  // The EEPROM write takes three words and the read takes two, unlike the two-argument peripherals
  // above.
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2), c = RciWordArg(L, 3);
  if (g_Setup != nullptr) g_Setup->write_eeprom(a, b, c);
  return 0;
}
int EepromRead(lua_State* L) {
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2);
  return PushInt(L, g_Setup != nullptr ? static_cast<lua_Integer>(g_Setup->read_eeprom(a, b)) : 0);
}
int PpcMacNew(lua_State* L) {
  // Four words are passed in order to set_ppc_mac_address.
  uint32_t a = RciWordArg(L, 1), b = RciWordArg(L, 2), c = RciWordArg(L, 3), d = RciWordArg(L, 4);
  if (g_Setup != nullptr) g_Setup->set_ppc_mac_address(a, b, c, d);
  return 0;
}

// Each expansion defines a handler that traces its command name, then calls the given g_Setup
// light-sensor method. Setters return nothing; getters push the method's result, or 0 without
// g_Setup.
#define LSENSOR_SET(FN, NAME, OP)                      \
  int FN(lua_State* L) {                               \
    TRACE_PRINT("%s:%d\n", NAME, __LINE__);            \
    int32_t n = RciInt32Arg(L, 1);                          \
    if (g_Setup != nullptr) g_Setup->OP(n);            \
    return 0;                                          \
  }
#define LSENSOR_GET(FN, NAME, OP)                                   \
  int FN(lua_State* L) {                                            \
    TRACE_PRINT("%s:%d\n", NAME, __LINE__);                         \
    return PushInt(L, g_Setup != nullptr ? g_Setup->OP() : 0);      \
  }
// LsensorDebugLux calls lsensorDebug; every other handler calls the method whose name matches its
// own.
LSENSOR_GET(LsensorGetLux, "i2c_lsensor_getlux", lsensorGetLux)
LSENSOR_SET(LsensorSetMode, "i2c_lsensor_setmode", lsensorSetMode)
LSENSOR_GET(LsensorGetMode, "i2c_lsensor_getmode", lsensorGetMode)
LSENSOR_SET(LsensorSetMax, "i2c_lsensor_setmax", lsensorSetMax)
LSENSOR_GET(LsensorGetMax, "i2c_lsensor_getmax", lsensorGetMax)
LSENSOR_SET(LsensorSetMin, "i2c_lsensor_setmin", lsensorSetMin)
LSENSOR_GET(LsensorGetMin, "i2c_lsensor_getmin", lsensorGetMin)
LSENSOR_SET(LsensorSetBklt, "i2c_lsensor_setbklt", lsensorSetBklt)
LSENSOR_GET(LsensorGetBklt, "i2c_lsensor_getbklt", lsensorGetBklt)
LSENSOR_SET(LsensorSetCtrs, "i2c_lsensor_setctrs", lsensorSetCtrs)
LSENSOR_GET(LsensorGetCtrs, "i2c_lsensor_getctrs", lsensorGetCtrs)
LSENSOR_SET(LsensorDebugLux, "i2c_lsensor_debuglux", lsensorDebug)
#undef LSENSOR_SET
#undef LSENSOR_GET

// ---- FPGA registers and run gates ----

// A register address from outside must name a 4-byte register inside the
// FPGA window; anything else is refused with a clear text.
bool CheckFpgaAddress(const char* what, uint32_t address, bool valid) {
  // All three must hold: RciWordArg marked the argument valid, the address lies in the FPGA
  // window, and the FPGA is open. Otherwise the text goes to the error log and to the peer
  // console, and the caller pushes nothing.
  if (valid && platform::FpgaAddressInWindow(address) && FpgaIsOpen()) return true;
  char text[128];
  std::snprintf(text, sizeof text, "%s: address 0x%08X is not a 4-byte aligned register of the FPGA window\n",
                what, address);
  ERR_PRINT("%s", text);
  Peer().SendMsg_1string(cmd::GENERAL_PRINT, text);
  return false;
}

int FpgaReadQuery(lua_State* L) {
  bool valid = false;
  // valid is filled by RciWordArg and is checked before the address is used.
  uint32_t address = RciWordArg(L, 1, &valid);
  if (!CheckFpgaAddress(":debug:fpga:read?", address, valid)) return 0;
  uint32_t v = FpgaRead(address);
  // The trace shows the value as hex, unsigned and signed. The pushed result is the unsigned
  // value, so 0xFFFFFFFF arrives as 4294967295.
  TRACE_PRINT("FPGA Read[0x%08x]:  0x%08x  %10u  %10d\n", address, v, v, static_cast<int32_t>(v));
  return PushInt(L, static_cast<lua_Integer>(v));
}
int FpgaWriteCommand(lua_State* L) {
  bool valid = false;
  uint32_t address = RciWordArg(L, 1, &valid);
  // Both arguments are read before the check, but only the address is validated; any 32-bit value
  // may be written.
  uint32_t value = RciWordArg(L, 2);
  if (!CheckFpgaAddress(":debug:fpga:write", address, valid)) return 0;
  TRACE_PRINT("FPGA Write[0x%08x]:  0x%08x  %10u  %10d\n", address, value, value, static_cast<int32_t>(value));
  FpgaWrite(address, value);
  return 0;
}
int FpgaFlush(lua_State*) {
  // Both FpgaFlush and FpgaTest do nothing when the FPGA is closed.
  if (FpgaIsOpen()) FpgaSync();
  return 0;
}
int FpgaTest(lua_State*) {
  if (FpgaIsOpen()) FpgaTestCtrl();
  return 0;
}
int ThreadState(lua_State* L) {
  int32_t gate = RciInt32Arg(L, 1), on = RciInt32Arg(L, 2);
  // The gate number and on flag go to thread_control_state as given.
  thread_control_state(gate, on);
  return 0;
}

// ---- script stack dumps to the peer's console ----

void SendStackValue(lua_State* L, int index) {
  DISPATCHERTOOL peer = Peer();
  // Each value goes out as its own GENERAL_PRINT message, followed by one holding a space. Numbers
  // go through TruncToInt32 and are sent as integers; strings go as text and booleans as "true" or
  // "false". Any other type is sent as its type name, such as "nil" or "table".
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      peer.SendMsg_1int(cmd::GENERAL_PRINT, TruncToInt32(lua_tonumber(L, index)));
      break;
    case LUA_TSTRING:
      peer.SendMsg_1string(cmd::GENERAL_PRINT, lua_tostring(L, index));
      break;
    case LUA_TBOOLEAN:
      peer.SendMsg_1string(cmd::GENERAL_PRINT, lua_toboolean(L, index) ? "true" : "false");
      break;
    default:
      peer.SendMsg_1string(cmd::GENERAL_PRINT, lua_typename(L, lua_type(L, index)));
  }
  peer.SendMsg_1string(cmd::GENERAL_PRINT, " ");
}

int DumpStack(lua_State* L) {
  int top = lua_gettop(L);
  // Walks from index 1 up to the top, so the command's own arguments are part of the dump.
  for (int i = 1; i <= top; ++i) SendStackValue(L, i);
  Peer().SendMsg_1string(cmd::GENERAL_PRINT, "\n");
  return 0;
}

// Positions -n .. -1, never below the handler's own stack.
int DumpNum(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  int top = lua_gettop(L);
  // Example: with 3 values on the stack and n 5, n becomes 3, and indices -3, -2 and -1 are sent,
  // deepest first.
  if (n > top) n = top;
  // A count of 0 or below dumps nothing (and is never negated).
  if (n > 0)
    for (int i = -n; i <= -1; ++i) SendStackValue(L, i);
  Peer().SendMsg_1string(cmd::GENERAL_PRINT, "\n");
  return 0;
}

int StatusbarMessage(lua_State* L) {
  int32_t n = RciInt32Arg(L, 1);
  DISPATCHERTOOL peer = Peer();
  // Each number from 0 to 10 sends one fixed message to the peer; any other number sends nothing.
  switch (n) {
    case 0: peer.SendMsg_1int(cmd::REC_DEBUG_STATUSBAR_MESSAGE, 1); break;
    case 1: peer.SendMsg_1int(cmd::GEN_DEBUG_STATUSBAR_MESSAGE, 1); break;
    case 2: peer.SendMsg_1int(cmd::RFPOWER_DEBUG_STATUSBAR_MESSAGE, 1); break;
    case 3: peer.SendMsg_1int(cmd::GEN_DEBUG_WARNING_GENLOCK, 1); break;
    case 4: peer.SendMsg_1int(cmd::REC_GEN_DEBUG_WARNING_RECLOCK, 1); break;
    case 5: peer.SendMsg_1int(cmd::GEN_DEBUG_WARNING_GENLOCK, 0); break;
    case 6: peer.SendMsg_1int(cmd::REC_GEN_DEBUG_WARNING_RECLOCK, 0); break;
    // Cases 7 to 10 send fixed float readings under the temperature answer codes, as if the peer
    // had measured them.
    case 7: peer.SendMsg_1float(cmd::SETUP_TEMP_RTN, 95.0f); break;
    case 8: peer.SendMsg_1float(cmd::SETUP_TEMP_RTN, 85.0f); break;
    case 9: peer.SendMsg_1float(cmd::SETUP_TEMP_RTN, -20.0f); break;
    case 10: peer.SendMsg_1float(cmd::SETUP_BATTERY_TEMP_RTN, 53.0f); break;
    default: break;
  }
  return 0;
}

}  // namespace

// Command texts ending in ? are queries that push an answer. The table is closed by a null pair.
const RciTableEntry SetupRciTable[] = {
    {":setup:version:fpga?", TextQuery<&SETUP::get_fpga_version>},
    {":setup:version:coldfire?", TextQuery<&SETUP::get_cf_version>},
    {":setup:version:powerpc?", TextQuery<&SETUP::get_ppc_version>},
    {":setup:version:mf_hdw?", TextQuery<&SETUP::get_mfio_version>},
    {":setup:version:rf_hdw?", TextQuery<&SETUP::get_rf_version>},
    {":setup:version:cpld:digital?", TextQuery<&SETUP::get_digital_cpld_version>},
    {":setup:version:cpld:rf?", TextQuery<&SETUP::get_rf_cpld_version>},
    {":setup:version:cfmacaddr?", TextQuery<&SETUP::get_cf_mac_address>},
    {":setup:presetlist?", TextQuery<&SETUP::get_preset_list, kPresetListBytes>},
    {":setup:load:preset", LoadPreset},
    {":setup:ppcram:free?", RamQuery<&SETUP::get_free_ram>},
    {":setup:ppcram:total?", RamQuery<&SETUP::get_total_ram>},
    {":setup:ppcflash:free?", FlashQuery<&SETUP::get_free_disk>},
    {":setup:ppcflash:total?", FlashQuery<&SETUP::get_total_disk>},
    {":setup:date:current?", TextQuery<&SETUP::get_date_text>},
    {":setup:date:new", DateNew},
    {":setup:date:cal_due?", TextQuery<&SETUP::get_cal_due_date, kCalDueTextBytes>},
    {":setup:date:cal:new", CalDueNew},
    {":setup:time:current?", TextQuery<&SETUP::get_time_text>},
    {":setup:time:new", TimeNew},
    {":setup:time:active?", TextQuery<&SETUP::get_active_time>},
    {":setup:temp:internal?", TempInternal},
    {":setup:temp:remote?", TempRemote},
    {":setup:temp:battery?", TempBattery},
    {":setup:battery:overload?", BatteryOverload},
    {":setup:battery:remaining?", BatteryRemaining},
    {":setup:ftp:server", FtpServerSet},
    {":setup:ftp:server?", FtpServerQuery},
    {":setup:ftp:database:save", FtpDatabaseSave},
    {":setup:ftp:database:recall", FtpDatabaseRecall},
    {":setup:ftp:user", TextSetting<&SETUP::set_ftp_user>},
    {":setup:ftp:user?", FtpUserQuery},
    {":setup:ftp:password", TextSetting<&SETUP::set_ftp_password>},
    {":setup:ftp:password?", FtpPasswordQuery},
    {":setup:ftp:filepath", TextSetting<&SETUP::set_ftp_file_path>},
    {":setup:ftp:filepath?", FtpFilePathQuery},
    {":setup:nfs:cal_dir", NfsCalDir},
    {":setup:database:usb:save", UsbSave},
    {":setup:database:usb:recall", UsbRecall},
    {":setup:sleeptime", ArmedInt<0x10090>},
    {":setup:sleeptime?", SleepTimeQuery},
    {":setup:powerdown", ArmedInt<0x10093>},
    {":setup:powerdown?", PowerDownQuery},
    {":setup:driveby:ptt", DrivebyPtt},
    {":setup:ptt:7Qxx", Ptt7Qxx},
    {":setup:rem:out41", RemoteOut<0>},
    {":setup:rem:out29", RemoteOut<1>},
    {":setup:rem:out15", RemoteOut<2>},
    {":setup:rem:out30", RemoteOut<3>},
    {":setup:rem:in40", RemoteIn<16>},
    {":setup:rem:in28", RemoteIn<17>},
    {":setup:rem:in14", RemoteIn<18>},
    {":setup:rem:in13", RemoteIn<19>},
    {":setup:rem:inall", RemoteInAll},
    {":setup:ptt:hw?", PttHw},
    {":setup:screen:save", ArmedZero<0x800063>},
    {":setup:screen:save:status?", ScreenSaveStatus},
    {":setup:screen:default", ArmedZero<0x800071>},
    {":setup:screen:default:all", ArmedZero<0x800072>},
    {":screen:rec:more", ArmedInt<0x1026>},
    {":screen:mod_source:more", ArmedInt<0x4002D>},
    {":setup:piezo:alarm", ArmedFourWords<0x100A0>},
    {":setup:piezo:alarm:state", ArmedFourWords<0x100A1>},
    {":setup:piezo:alarm:mute", ArmedInt<0x100A2>},
    {":setup:piezo:tone", ArmedTwoInts<0x100A3>},
    {":setup:piezo:tone:state", ArmedTwoInts<0x100A4>},
    {":setup:piezo:tone:mute", ArmedInt<0x100A5>},
    {":setup:piezo:keyclick", KeyclickSet},
    {":setup:piezo:keyclick?", KeyclickQuery},
    {":setup:report:clear", ArmedInt<0x800053>},
    {":setup:logkeys:state", LogKeysSet},
    {":setup:logkeys:state?", LogKeysQuery},
    {":setup:configuration", ConfigurationSet},
    {":setup:configuration?", ConfigurationQuery},
    {":setup:settings:recall", TextSetting<&SETUP::RecallSystemSettings>},
    {":setup:settings:save", TextSetting<&SETUP::SaveSystemSettings>},
    {nullptr, nullptr},
};

// Same form as SetupRciTable; :debug:keypress and :debug:key share the KeyPress handler.
const RciTableEntry DebugRciTable[] = {
    {":debug:keypress", KeyPress},
    {":debug:freeze:screen", FreezeScreen},
    {":debug:freeze:reading", FreezeReading},
    {":debug:led:write", PeripheralWrite2<&SETUP::write_led>},
    {":debug:led:read?", PeripheralRead1<uint32_t, &SETUP::read_led>},
    {":debug:rtc:write", PeripheralWrite2<&SETUP::write_rtc>},
    {":debug:rtc:read?", PeripheralRead1<uint32_t, &SETUP::read_rtc>},
    {":debug:eeprom:write", EepromWrite},
    {":debug:eeprom:read?", EepromRead},
    {":debug:sensor:temp:write", PeripheralWrite2<&SETUP::write_sensor_temperature>},
    {":debug:sensor:temp:read?", PeripheralRead1<int32_t, &SETUP::read_sensor_temperature>},
    {":debug:battery:write", PeripheralWrite2<&SETUP::write_battery>},
    {":debug:battery:read?", PeripheralRead1<uint32_t, &SETUP::read_battery>},
    {":debug:clock:write", PeripheralWrite2<&SETUP::write_clock>},
    {":debug:clock:read?", PeripheralRead1<uint32_t, &SETUP::read_clock>},
    {":debug:ppc:macaddr:new", PpcMacNew},
    {":debug:ppc:macaddr?", TextQuery<&SETUP::get_ppc_mac_address>},
    {":debug:strrcl:recall:list?", TextQuery<&SETUP::get_strrcl_list, kStrrclListBytes>},
    {":debug:art:mkdir", ArmedInt<0x80004E>},
    {":debug:art:clear", ArmedInt<0x80004F>},
    {":debug:art:update", ArmedInt<0x800050>},
    {":debug:art:scripts:save", ArmedZero<0x20000012>},
    {":debug:art:scripts:recall", ArmedZero<0x20000013>},
    {":debug:fpga:test:ctrl", FpgaTest},
    {":debug:fpga:write", FpgaWriteCommand},
    {":debug:fpga:read?", FpgaReadQuery},
    {":debug:fpga:flush_dcache", FpgaFlush},
    {":debug:key", KeyPress},
    {":debug:i2c:battery:write", ArmedTwoInts<0x800055>},
    {":debug:i2c:battery:read?", BatteryReadRequest},
    {":debug:i2c:lsensor:getlux?", LsensorGetLux},
    {":debug:i2c:lsensor:setmode", LsensorSetMode},
    {":debug:i2c:lsensor:getmode?", LsensorGetMode},
    {":debug:i2c:lsensor:setmax", LsensorSetMax},
    {":debug:i2c:lsensor:getmax?", LsensorGetMax},
    {":debug:i2c:lsensor:setmin", LsensorSetMin},
    {":debug:i2c:lsensor:getmin?", LsensorGetMin},
    {":debug:i2c:lsensor:setbklt", LsensorSetBklt},
    {":debug:i2c:lsensor:getbklt?", LsensorGetBklt},
    {":debug:i2c:lsensor:setctrs", LsensorSetCtrs},
    {":debug:i2c:lsensor:getctrs?", LsensorGetCtrs},
    {":debug:i2c:lsensor:debuglux", LsensorDebugLux},
    {":debug:link", DebugLink},
    {":debug:thread:state", ThreadState},
    {":debug:screendump:xbm", ArmedZero<0x20000014>},
    {":debug:time:clr_active_time", ClearActiveTime},
    {":debug:version:get", VersionGet},
    {":debug:lua:dumpstack", DumpStack},
    {":debug:lua:dumpnum", DumpNum},
    {":debug:lua:reset:interp", LuaResetInterp},
    {":debug:lua:test:args", LuaTestArgs},
    {":debug:statusbar:message", StatusbarMessage},
    {nullptr, nullptr},
};

int RegisterSetupRci(lua_State* L) {
  // Both tables are installed in the same Lua state; the function returns 0 because it pushes
  // nothing.
  RegisterRciTable(L, SetupRciTable);
  RegisterRciTable(L, DebugRciTable);
  return 0;
}
