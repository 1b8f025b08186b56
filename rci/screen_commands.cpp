/*
 * Maps each ":screen:" command to a folder path on the peer and sends that path in a dispatcher
 * message. Every row of the two command tables is an instance of one template handler: it wraps
 * the row's own command text in braces, looks that key up in the record table paired with its
 * command table, and hands the path to ScreenSelect. ScreenSelect arms the GENERAL_SHOW_SCREEN
 * hand-off and then sends the path. FindScreenPath forms its key and looks it up the same way, in
 * the main records only, and sends the result under GENERAL_FIND_SCREEN_PATH. A key that no record
 * holds sends kInvalidScreenName in place of a path.
 */
#include "rci/screen_commands.h"

#include <cstdio>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/d_client.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/completion.h"

// Nothing here may own a resource across a Lua call: a Lua error leaves by
// longjmp and runs no destructor. The handlers call no Lua function at all.

const ScreenRecord g_ScreenTable[kScreenCount] = {
    {"{:screen:sinad_meter}", "/opt/kova/screens/2 - METERS/1 - SINAD"},
    {"{:screen:distortion_meter}", "/opt/kova/screens/2 - METERS/2 - DISTORTION"},
    {"{:screen:af_counter_meter}", "/opt/kova/screens/2 - METERS/3 - AF COUNTER"},
    {"{:screen:audio_level_meter}", "/opt/kova/screens/2 - METERS/4 - AUDIO LEVEL METER"},
    {"{:screen:duplex_test}", "/opt/kova/screens/3 - SYSTEM/1 - DUPLEX TEST"},
    {"{:screen:duplex_test_setup}", "/opt/kova/screens/3 - SYSTEM/1 - DUPLEX TEST/setup"},
    {"{:screen:receiver_test}", "/opt/kova/screens/3 - SYSTEM/2 - RECEIVER TEST"},
    {"{:screen:receiver_test_setup}", "/opt/kova/screens/3 - SYSTEM/2 - RECEIVER TEST/setup"},
    {"{:screen:transmitter_test}", "/opt/kova/screens/3 - SYSTEM/3 - TRANSMITTER TEST"},
    {"{:screen:transmitter_test_setup}", "/opt/kova/screens/3 - SYSTEM/3 - TRANSMITTER TEST/setup"},
    {"{:screen:swr_test}", "/opt/kova/screens/3 - SYSTEM/4 - ANT-CABLE TEST"},
    {"{:screen:audio}", "/opt/kova/screens/3 - SYSTEM/5 - AUDIO"},
    {"{:screen:audio_setup}", "/opt/kova/screens/3 - SYSTEM/5 - AUDIO/setup"},
    {"{:screen:self_test}", "/opt/kova/screens/4 - SELFTEST/1 - SELFTEST"},
    {"{:screen:diagnostic_tests}", "/opt/kova/screens/4 - SELFTEST/2 - DIAGNOSTIC"},
    {"{:screen:swr_pd_cal}", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/0 - SWR Phase Detect Cal"},
    {"{:screen:al_cal}", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/2 - Audio Level Cal"},
    {"{:screen:usb}", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/9 - USB Save & Recall"},
    {"{:screen:annunciator}", "/opt/kova/screens/5 - UTIL/1 - ANNUNCIATOR"},
    {"{:screen:remote_config}", "/opt/kova/screens/5 - UTIL/2 - REMOTE"},
    {"{:screen:version}", "/opt/kova/screens/5 - UTIL/3 - VERSION"},
    {"{:screen:date_time_config}", "/opt/kova/screens/5 - UTIL/4 - DATE AND TIME"},
    {"{:screen:hwconfig}", "/opt/kova/screens/5 - UTIL/5 - HW CONFIG"},
    {"{:screen:usbmanager}", "/opt/kova/screens/5 - UTIL/7 - USB MANAGER"},
    {"{:screen:unitcopy}", "/opt/kova/screens/5 - UTIL/8 - UNIT COPY"},
};

// Only the SystemScreen rows search these records. FindScreenPath never looks here, so a system
// screen's command text gets kInvalidScreenName from it.
const ScreenRecord g_SystemScreenTable[kSystemScreenCount] = {
    {"{:screen:analyzer}", "/opt/kova/screens/3 - SYSTEM/6 - ANALYZER"},
    {"{:screen:scope}", "/opt/kova/screens/3 - SYSTEM/7 - OSCILLOSCOPE"},
    {"{:screen:trackgen}", "/opt/kova/screens/3 - SYSTEM/8 - TRACK GEN"},
};

namespace {

// Key buffers are exactly as large as a record's key field, so any key that fits can be compared
// with every record.
constexpr size_t kKeyBytes = sizeof(ScreenRecord::key);

// "{" + text + "}" in a key buffer; false when it does not fit (no key of a
// table is that long, so such a text names no screen).
bool FormKey(const char* text, char (&key)[kKeyBytes]) {
  // A null text forms "{}", which no record holds. snprintf returns the length it would have
  // written: a 130-character text gives n = 132, which is not below 128, so the call reports false
  // even though the buffer holds a cut key.
  int n = std::snprintf(key, sizeof key, "{%s}", text != nullptr ? text : "");
  return n >= 0 && static_cast<size_t>(n) < sizeof key;
}

// The handler of row `Row` of a screen command table: forms the key of its
// own command text and looks it up in its record table.
template <const RciTableEntry* Rows, const ScreenRecord* Records, size_t Count, size_t Row>
int ScreenRow(lua_State* L) {
  char key[kKeyBytes];
  // The fit result is not checked here. Every command text in the two tables below is far shorter
  // than the 126 characters a key can wrap.
  FormKey(Rows[Row].command, key);
  return ScreenSelect(L, Records, Count, key);
}

template <size_t Row>
int MainScreen(lua_State* L) {
  // Row only chooses which command text to use; the record is then found by comparing keys. For
  // example, MainScreen<4> reads ":screen:duplex_test", forms "{:screen:duplex_test}" and matches
  // whichever record holds that key.
  return ScreenRow<ScreenRciTable, g_ScreenTable, kScreenCount, Row>(L);
}

template <size_t Row>
int SystemScreen(lua_State* L) {
  return ScreenRow<SystemScreenRciTable, g_SystemScreenTable, kSystemScreenCount, Row>(L);
}

}  // namespace

// Each command text must equal a record key without its braces, or that row sends
// kInvalidScreenName. The null pair ends the table.
const RciTableEntry ScreenRciTable[] = {
    {":screen:sinad_meter", MainScreen<0>},
    {":screen:distortion_meter", MainScreen<1>},
    {":screen:af_counter_meter", MainScreen<2>},
    {":screen:audio_level_meter", MainScreen<3>},
    {":screen:duplex_test", MainScreen<4>},
    {":screen:duplex_test_setup", MainScreen<5>},
    {":screen:receiver_test", MainScreen<6>},
    {":screen:receiver_test_setup", MainScreen<7>},
    {":screen:transmitter_test", MainScreen<8>},
    {":screen:transmitter_test_setup", MainScreen<9>},
    {":screen:swr_test", MainScreen<10>},
    {":screen:audio", MainScreen<11>},
    {":screen:audio_setup", MainScreen<12>},
    {":screen:self_test", MainScreen<13>},
    {":screen:diagnostic_tests", MainScreen<14>},
    {":screen:swr_pd_cal", MainScreen<15>},
    {":screen:al_cal", MainScreen<16>},
    {":screen:usb", MainScreen<17>},
    {":screen:annunciator", MainScreen<18>},
    {":screen:remote_config", MainScreen<19>},
    {":screen:version", MainScreen<20>},
    {":screen:date_time_config", MainScreen<21>},
    {":screen:hwconfig", MainScreen<22>},
    {":screen:usbmanager", MainScreen<23>},
    {":screen:unitcopy", MainScreen<24>},
    {nullptr, nullptr},
};

const RciTableEntry SystemScreenRciTable[] = {
    {":screen:analyzer", SystemScreen<0>},
    {":screen:scope", SystemScreen<1>},
    {":screen:trackgen", SystemScreen<2>},
    {nullptr, nullptr},
};

// This is a linear search with an exact strcmp; if two records share a key, the first one wins. A
// null table, a null key or a count of 0 gives kInvalidScreenName.
const char* ScreenPath(const ScreenRecord* table, size_t count, const char* key) {
  if (table != nullptr && key != nullptr) {
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(table[i].key, key) == 0) return table[i].path;
  }
  return kInvalidScreenName;
}

int SendScreenPathMessage(uint32_t code, const char* text) {
  // Every text sent here is a table path or a fixed text, shorter than a path.
  size_t length = strnlen(text, sizeof(ScreenRecord::path) - 1);
  // One word per four characters on top of 17: a 40-character path gives 17 + 10 = 27 words, and a
  // 3-character text gives 17.
  uint32_t words = 17 + static_cast<uint32_t>(length / 4);
  // With no dispatcher, this fails the same way as having no free buffer: nothing is sent and -1
  // is returned.
  DispatcherMessage* m = g_Dispatcher != nullptr ? g_Dispatcher->dispatcher_client_malloc(words, 1) : nullptr;
  if (m == nullptr) {
    ERR_PRINT("screen path 0x%X not sent: no message buffer\n", static_cast<unsigned>(code));
    return -1;
  }
  MsgSetHeader(m, static_cast<uint16_t>(words), DEST_PEER, code);
  uint8_t* payload = MsgPayload(m);
  // The payload after the header is zeroed before the copy, so every byte past the text is zero.
  std::memset(payload, 0, (words - kMsgHeaderWords) * 4);
  std::memcpy(payload, text, length);
  // The dispatcher's own result is returned unchanged; 0 means the message was queued.
  return g_Dispatcher->dispatcher_client_send(m);
}

int ScreenSelect(lua_State*, const ScreenRecord* table, size_t count, const char* key) {
  // The hand-off is armed before the send, in the same order the scripting commands use. A failed
  // send is only traced, and the handler returns no Lua values either way.
  needSem(cmd::GENERAL_SHOW_SCREEN);
  if (SendScreenPathMessage(cmd::GENERAL_SHOW_SCREEN, ScreenPath(table, count, key)) != 0)
    TRACE_PRINT("screen_name dispatcher failed\n");
  return 0;
}

int FindScreenPath(const char* name) {
  char key[kKeyBytes];
  // A name whose key does not fit is sent as kInvalidScreenName rather than looked up with a cut
  // key.
  const char* path = FormKey(name, key) ? ScreenPath(g_ScreenTable, kScreenCount, key) : kInvalidScreenName;
  int result = SendScreenPathMessage(cmd::GENERAL_FIND_SCREEN_PATH, path);
  if (result != 0) ERR_PRINT("FindScreenPath dispatcher failed\n");
  return result;
}
