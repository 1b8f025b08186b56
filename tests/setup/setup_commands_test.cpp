// The ":setup:", ":debug:" and ":options:" command tables: every row in its
// registered place, with the message it sends (code, destination, payload),
// the code it arms and its result; then the rows with local effects (FPGA
// registers, stack dumps) and their bounds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "tests/rci/lua_test_util.h"
#include "framework/build_stamp.h"
#include "framework/command_codes.h"
#include "rci/lua_interp.h"
#include "rci/lua_state.h"
#include "rci/rci_server.h"
#include "setup/database_interp.h"
#include "setup/identity.h"
#include "setup/setup_codes.h"
#include "setup/setup_commands.h"
#include "setup_fixture.h"
#include "tests/framework/log_capture.h"
#include "engine/command_tables.h"

namespace {

using namespace setup_code;
using Words = std::vector<uint32_t>;

// Keeps every local message of the codes it registers, in order.
class LocalCatcher : public DISPATCHER_CALLBACK {
 public:
  explicit LocalCatcher(std::initializer_list<uint32_t> codes) : DISPATCHER_CALLBACK(16, 64) {
    for (uint32_t code : codes) g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFF, this);
  }
  ~LocalCatcher() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    peersim::Message copy;
    copy.raw.assign(MsgBytes(m), MsgBytes(m) + 4 * MsgLength(m));
    std::lock_guard<std::mutex> hold(lock_);
    got_.push_back(copy);
    changed_.notify_all();
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return got_.size();
  }
  std::optional<peersim::Message> WaitFor(uint32_t code, size_t from, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> hold(lock_);
    std::optional<peersim::Message> found;
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
      for (size_t i = from; i < got_.size(); ++i)
        if (got_[i].Code() == code) return found = got_[i], true;
      return false;
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<peersim::Message> got_;
};

class SetupCommands : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    fpga_->Preset(0x29000004, 0x2307);
    fpga_->Preset(0x29000008, 0x15030008);
    fpga_->Preset(kPttInputRegister, 0xA2000000);      // MF I/O revision 10, PTT input 2
    fpga_->Preset(kRemoteLinesRegister, 0x000A0000);  // inputs 28 and 13 high
    Spit(ActiveTimePath(), "9006\n");
    database_ = std::make_unique<DATABASE_INTERP>();
    lua_ = std::make_unique<lua_interp>();
    local_ = std::make_unique<LocalCatcher>(std::initializer_list<uint32_t>{
        cmd::DATABASE_SAVE, cmd::DATABASE_RECALL, cmd::MOD_CARRIER_STATE, cmd::AUDIO_SPEAKER_STATE,
        kSpiScheduleRfVersion, kSpiScheduleVersionRegister});
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(WriteInterpreterScript(), 0);
    ASSERT_EQ(RunLuaFile(L, platform::RootPath(kInterpreterScript)), 0);
  }
  void TearDown() override {
    if (g_Setup != nullptr) g_Setup->keylog_state(0);
    if (L != nullptr) lua_close(L);
    L = nullptr;
    local_.reset();
    lua_.reset();
    database_.reset();
    SetupFixture::TearDown();
  }
  std::string Run(const std::string& chunk) { return RunLuaForTest(L, chunk); }
  std::string Global(const char* name) { return LuaGlobalText(L, name); }
  // GENERAL_PRINT texts the peer received since `from`.
  std::vector<peersim::Message> Prints(size_t from) {
    std::vector<peersim::Message> out;
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == cmd::GENERAL_PRINT) out.push_back(all[i]);
    return out;
  }

  std::unique_ptr<DATABASE_INTERP> database_;
  std::unique_ptr<lua_interp> lua_;
  std::unique_ptr<LocalCatcher> local_;
  lua_State* L = nullptr;
};

struct Row {
  std::string statement;  // the command, then its arguments
  uint32_t code = 0;      // the message it sends; 0: none
  int dest = 1;           // 1 to the peer, 0 local
  uint32_t armed = 0;     // the code the hand-off awaits; 0: none
  Words words = {};       // leading payload words
  int textAt = -1;        // payload byte of a text; -1: none
  std::string text = {};
  std::string result = "nil";  // a regular expression over the result
  uint32_t answerFor = 0;      // the request whose answer text the peer uses
  std::string answer = {};
};

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

TEST_F(SetupCommands, EveryRowIsRegisteredInOrderAndSendsItsMessage) {
  // What the peer and the services reported before.
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_FILL_IN_RF_VERSION, {0x3000}));
  ASSERT_TRUE(sim_->Send(kRfCpldVersionWord, {0x21}));
  ASSERT_TRUE(sim_->SendText(cmd::SETUP_DIGITAL_CPLD_VERSION, {0}, "D5"));
  ASSERT_TRUE(sim_->SendText(kCfMacAddress, {0}, "66:77"));
  ASSERT_TRUE(sim_->SendText(kPpcMacAddress, {0}, "00:11"));
  ASSERT_TRUE(sim_->SendText(kPresetList, {0}, "p1,p2"));
  ASSERT_TRUE(sim_->Send(kConfigurationReport, {3}));
  ASSERT_TRUE(sim_->Send(kScreenSaveStatus, {4}));
  ASSERT_TRUE(Eventually([] { return g_Setup->screen_save_status() == 4; }));
  std::string ppc;
  ASSERT_TRUE(PpcVersionText(kReleaseTag, kBuildDate, &ppc));
  const std::string number = "s:[0-9]+";

  const std::vector<Row> setupRows = {
      {":setup:version:fpga?", kFpgaVersion, 1, 0, {}, 0, "2.3.07:15-Mar-08", "s:2\\.3\\.07:15-Mar-08"},
      {":setup:version:coldfire?", kCfVersionQuery, 1, 0, {}, -1, "", "s:CF 3\\.1", kCfVersionQuery, "CF 3.1"},
      {":setup:version:powerpc?", kPpcVersion, 1, 0, {}, 0, ppc, "s:" + std::regex_replace(ppc, std::regex("\\."), "\\.")},
      {":setup:version:mf_hdw?", 0, 1, 0, {}, -1, "", "s:10"},
      {":setup:version:rf_hdw?", 0, 1, 0, {}, -1, "", "s:0x3"},
      {":setup:version:cpld:digital?", 0, 1, 0, {}, -1, "", "s:D5"},
      {":setup:version:cpld:rf?", 0, 1, 0, {}, -1, "", "s:0x21"},
      {":setup:version:cfmacaddr?", 0, 1, 0, {}, -1, "", "s:66:77"},
      {":setup:presetlist?", 0, 1, 0, {}, -1, "", "s:p1,p2"},
      {":setup:load:preset 'p2'", kLoadPreset, 1, 0, {}, 0, "p2"},
      {":setup:ppcram:free?", 0, 1, 0, {}, -1, "", number},
      {":setup:ppcram:total?", 0, 1, 0, {}, -1, "", number},
      {":setup:ppcflash:free?", 0, 1, 0, {}, -1, "", number},
      {":setup:ppcflash:total?", 0, 1, 0, {}, -1, "", number},
      {":setup:date:current?", 0, 1, 0, {}, -1, "", "s:[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}"},
      {":setup:date:new 1, 0, 2010", kSetClock},
      {":setup:date:cal_due?", 0, 1, 0, {}, -1, "", "s:[\\s\\S]*"},
      {":setup:date:cal:new 5, 9, 2007", cmd::DATABASE_SAVE, 0, 0, {15, 5, 9, 2007}},
      {":setup:time:current?", 0, 1, 0, {}, -1, "", "s:[0-9]{2}:[0-9]{2}:[0-9]{2}"},
      {":setup:time:new 13, 14, 15", kSetClock},
      {":setup:time:active?", cmd::DATABASE_RECALL, 0, 0, {24, kActiveTimeRecalled}, -1, "",
       "s:    1 Days,   1 Hr,   1 Min,   0 Sec"},
      {":setup:temp:internal?", cmd::SETUP_TEMP_QRY, 1, 0, {1}, -1, "", "n:36", cmd::SETUP_TEMP_QRY, "36.7"},
      {":setup:temp:remote?", cmd::SETUP_TEMP_QRY, 1, 0, {0}, -1, "", "n:-2", cmd::SETUP_TEMP_QRY, "-2.9"},
      {":setup:temp:battery?", cmd::SETUP_BATTERY_TEMP_QRY, 1, 0, {}, -1, "", "n:-3", cmd::SETUP_BATTERY_TEMP_QRY,
       "-3.5"},
      {":setup:battery:overload?", kBatteryStatusQuery, 1, 0, {}, -1, "", "n:85", kBatteryStatusQuery, "0x55"},
      {":setup:battery:remaining?", kBatteryRemainingQuery, 1, 0, {}, -1, "", "n:-2", kBatteryRemainingQuery, "-2"},
      {":setup:ftp:server 192, 168, 1, 2", kSetFtpServer, 1, 0, {192, 168, 1, 2}},
      {":setup:ftp:server?", kFtpServerQuery, 1, 0, {}, -1, "", "s:10\\.0\\.0\\.1", kFtpServerQuery, "10.0.0.1"},
      {":setup:ftp:database:save 3", cmd::DATABASE_FTP_SAVE_DONE, 1, 0, {3}},
      {":setup:ftp:database:recall 4", cmd::DATABASE_FTP_RECALL, 1, cmd::DATABASE_FTP_RECALL, {4}},
      {":setup:ftp:user 'bob'", kSetFtpUser, 1, 0, {}, 0, "bob"},
      {":setup:ftp:user?", kFtpUserQuery, 1, 0, {}, -1, "", "s:alice", kFtpUserQuery, "alice"},
      {":setup:ftp:password 'pw1'", kSetFtpPassword, 1, 0, {}, 0, "pw1"},
      {":setup:ftp:password?", kFtpPasswordQuery, 1, 0, {}, -1, "", "s:pw2", kFtpPasswordQuery, "pw2"},
      {":setup:ftp:filepath '/x'", kSetFtpFilePath, 1, 0, {}, 0, "/x"},
      {":setup:ftp:filepath?", kFtpFilePathQuery, 1, 0, {}, -1, "", "s:/y", kFtpFilePathQuery, "/y"},
      {":setup:nfs:cal_dir", 0x8000A0, 1, 0, {0}},
      {":setup:database:usb:save", cmd::DATABASE_USB_SAVE, 1, 0, {0}},
      {":setup:database:usb:recall", cmd::SETUP_DB_IMPORT_REQ, 1, 0, {0}},
      {":setup:sleeptime 30", 0x10090, 1, 0x10090, {30}},
      {":setup:sleeptime?", 0x10091, 1, 0x10091, {}, -1, "", "n:45", 0x10091, "45"},
      {":setup:powerdown 20", 0x10093, 1, 0x10093, {20}},
      {":setup:powerdown?", 0x10094, 1, 0x10094, {}, -1, "", "n:25", 0x10094, "25"},
      {":setup:driveby:ptt 1", 0x80009C, 1, 0x80009C},
      {":setup:ptt:7Qxx 1", cmd::AUDIO_SPEAKER_STATE, 0, cmd::AUDIO_SPEAKER_STATE, {0}, -1, "", "n:1"},
      {":setup:rem:out41 1"},
      {":setup:rem:out29 1"},
      {":setup:rem:out15 1"},
      {":setup:rem:out30 1"},
      {":setup:rem:in40", 0, 1, 0, {}, -1, "", "n:0"},
      {":setup:rem:in28", 0, 1, 0, {}, -1, "", "n:1"},
      {":setup:rem:in14", 0, 1, 0, {}, -1, "", "n:0"},
      {":setup:rem:in13", 0, 1, 0, {}, -1, "", "n:1"},
      {":setup:rem:inall", 0, 1, 0, {}, -1, "", "n:10"},
      {":setup:ptt:hw?", 0, 1, 0, {}, -1, "", "n:2"},
      {":setup:screen:save", 0x800063, 1, 0x800063, {0}},
      {":setup:screen:save:status?", 0, 1, 0, {}, -1, "", "n:4"},
      {":setup:screen:default", 0x800071, 1, 0x800071, {0}},
      {":setup:screen:default:all", 0x800072, 1, 0x800072, {0}},
      {":screen:rec:more 2", 0x1026, 1, 0x1026, {2}},
      {":screen:mod_source:more 3", 0x4002D, 1, 0x4002D, {3}},
      {":setup:piezo:alarm 1, 2, 3, 4", 0x100A0, 1, 0x100A0, {1, 2, 3, 4}},
      {":setup:piezo:alarm:state 5, 6, 7, 8", 0x100A1, 1, 0x100A1, {5, 6, 7, 8}},
      {":setup:piezo:alarm:mute 1", 0x100A2, 1, 0x100A2, {1}},
      {":setup:piezo:tone 6, -7", 0x100A3, 1, 0x100A3, {6, static_cast<uint32_t>(-7)}},
      {":setup:piezo:tone:state 8, 9", 0x100A4, 1, 0x100A4, {8, 9}},
      {":setup:piezo:tone:mute 0", 0x100A5, 1, 0x100A5, {0}},
      {":setup:piezo:keyclick 3", 0, 1, 0, {}, -1, "", "n:3"},
      {":setup:piezo:keyclick?", 0, 1, 0, {}, -1, "", "n:3"},
      {":setup:report:clear 9", 0x800053, 1, 0x800053, {9}},
      {":setup:logkeys:state 1", kCfVersionQuery},
      {":setup:logkeys:state?", 0, 1, 0, {}, -1, "", "n:1"},
      {":setup:configuration 6", kSetConfiguration, 1, 0, {6}},
      {":setup:configuration?", 0, 1, 0, {}, -1, "", "n:3"},
      {":setup:settings:recall 'f1'", kRecallSystemSettings, 1, 0, {}, 0, "f1"},
      {":setup:settings:save 'f2'", kSaveSystemSettings, 1, 0, {}, 0, "f2"},
  };
  const std::vector<Row> debugRows = {
      {":debug:keypress 5", 0x80004D, 1, 0x80004D, {5}, -1, "", "n:5"},
      {":debug:freeze:screen 1", kFreezeScreen, 1, 0, {1}},
      {":debug:freeze:reading 1", kFreezeReading, 1, 0, {1}},
      {":debug:led:write 1, 2", kLedWrite, 1, 0, {1, 2}},
      {":debug:led:read? 3", kLedRead, 1, 0, {3}, -1, "", "n:17", kLedRead, "17"},
      {":debug:rtc:write 4, 5", kRtcWrite, 1, 0, {4, 5}},
      {":debug:rtc:read? 6", kRtcRead, 1, 0, {6}, -1, "", "n:18", kRtcRead, "18"},
      {":debug:eeprom:write 1, 2, 3", kEepromWrite, 1, 0, {1, 2, 3}},
      {":debug:eeprom:read? 4, 5", kEepromRead, 1, 0, {4, 5}, -1, "", "n:19", kEepromRead, "19"},
      {":debug:sensor:temp:write 7, 8", kSensorWrite, 1, 0, {7, 8}},
      {":debug:sensor:temp:read? 9", kSensorRead, 1, 0, {9}, -1, "", "n:-4", kSensorRead, "-4"},
      {":debug:battery:write 1, 2", kBatteryWrite, 1, 0, {1, 2}},
      {":debug:battery:read? 3", kBatteryRead, 1, 0, {3}, -1, "", "n:21", kBatteryRead, "21"},
      {":debug:clock:write 1, 2", kClockWrite, 1, 0, {1, 2}},
      {":debug:clock:read? 3", kClockRead, 1, 0, {3}, -1, "", "n:22", kClockRead, "22"},
      {":debug:ppc:macaddr:new 1, 2, 3, 4", kSetPpcMacAddress, 1, 0, {1, 2, 3, 4}},
      {":debug:ppc:macaddr?", 0, 1, 0, {}, -1, "", "s:00:11"},
      {":debug:strrcl:recall:list?", kStrrclListQuery, 1, 0, {}, -1, "", "s:a;b", kStrrclListQuery, "a;b"},
      {":debug:art:mkdir 1", 0x80004E, 1, 0x80004E, {1}},
      {":debug:art:clear 2", 0x80004F, 1, 0x80004F, {2}},
      {":debug:art:update 3", 0x800050, 1, 0x800050, {3}},
      {":debug:art:scripts:save", 0x20000012, 1, 0x20000012, {0}},
      {":debug:art:scripts:recall", 0x20000013, 1, 0x20000013, {0}},
      {":debug:fpga:test:ctrl"},
      {":debug:fpga:write 0x29000104, 0xDEADBEEF"},
      {":debug:fpga:read? 0x29000104", 0, 1, 0, {}, -1, "", "n:3735928559"},
      {":debug:fpga:flush_dcache"},
      {":debug:key 6", 0x80004D, 1, 0x80004D, {6}, -1, "", "n:6"},
      {":debug:i2c:battery:write 1, 2", 0x800055, 1, 0x800055, {1, 2}},
      {":debug:i2c:battery:read? 3", 0x800056, 1, 0x800056, {3}},
      {":debug:i2c:lsensor:getlux?", kLsensorGetLux, 1, 0, {}, -1, "", "n:300", kLsensorGetLux, "300"},
      {":debug:i2c:lsensor:setmode 2", kLsensorSetMode, 1, 0, {2}},
      {":debug:i2c:lsensor:getmode?", kLsensorGetMode, 1, 0, {}, -1, "", "n:2", kLsensorGetMode, "2"},
      {":debug:i2c:lsensor:setmax 900", kLsensorSetMax, 1, 0, {900}},
      {":debug:i2c:lsensor:getmax?", kLsensorGetMax, 1, 0, {}, -1, "", "n:900", kLsensorGetMax, "900"},
      {":debug:i2c:lsensor:setmin 3", kLsensorSetMin, 1, 0, {3}},
      {":debug:i2c:lsensor:getmin?", kLsensorGetMin, 1, 0, {}, -1, "", "n:3", kLsensorGetMin, "3"},
      {":debug:i2c:lsensor:setbklt 4", kLsensorSetBklt, 1, 0, {4}},
      {":debug:i2c:lsensor:getbklt?", kLsensorGetBklt, 1, 0, {}, -1, "", "n:4", kLsensorGetBklt, "4"},
      {":debug:i2c:lsensor:setctrs 5", kLsensorSetCtrs, 1, 0, {5}},
      {":debug:i2c:lsensor:getctrs?", kLsensorGetCtrs, 1, 0, {}, -1, "", "n:5", kLsensorGetCtrs, "5"},
      {":debug:i2c:lsensor:debuglux 6", kLsensorDebug, 1, 0, {6}},
      {":debug:link 1, 2, 3, 4, 5", 0x80001B, 1, 0x80001B, {1, 2, 3, 4, 5, 0}},
      {":debug:thread:state 90, 1"},
      {":debug:screendump:xbm", 0x20000014, 1, 0x20000014, {0}},
      {":debug:time:clr_active_time", cmd::DATABASE_SAVE, 0, cmd::DATABASE_SAVE, {25, 0}},
      {":debug:version:get", kSpiScheduleVersionRegister, 0, 0, {1, 0}},
      {":debug:lua:dumpstack", cmd::GENERAL_PRINT, 1, 0, {}, 0, "\n"},
      {":debug:lua:dumpnum 3", cmd::GENERAL_PRINT, 1, 0, {}, 0, "\n"},
      {":debug:lua:reset:interp"},
      {":debug:lua:test:args 1, 2", 0, 1, 0, {}, -1, "", "s:TOTAL args sent: [0-9]+\n You sent the following arguments: .*"},
      {":debug:statusbar:message 7", cmd::SETUP_TEMP_RTN, 1, 0, {Bits(95.0f)}},
  };
  ASSERT_EQ(setupRows.size(), 76u);
  ASSERT_EQ(debugRows.size(), 52u);

  // Registered after the common table and the tables that come before the
  // setup tables: :setup: then :debug:, then the identity table.
  lua_getglobal(L, "RciTable");
  // The row holding `command`, searched from row `from` on; 0 when none does.
  auto findRow = [&](int from, const std::string& command) {
    for (int index = from;; ++index) {
      lua_rawgeti(L, -1, index);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return 0;
      }
      lua_rawgeti(L, -1, 1);
      const bool found = std::string(lua_tostring(L, -1)) == command;
      lua_pop(L, 2);
      if (found) return index;
    }
  };
  const int first = findRow(5, ":setup:version:fpga?");
  ASSERT_GE(first, 5);
  auto expectRow = [&](int index, const std::string& command) {
    lua_rawgeti(L, -1, index);
    lua_rawgeti(L, -1, 1);
    EXPECT_EQ(std::string(lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : ""), command) << index;
    lua_pop(L, 2);
  };
  auto commandOf = [](const Row& r) { return r.statement.substr(0, r.statement.find(' ')); };
  for (size_t i = 0; i < setupRows.size(); ++i) {
    EXPECT_EQ(SetupRciTable[i].command, commandOf(setupRows[i])) << i;
    expectRow(first + static_cast<int>(i), commandOf(setupRows[i]));
  }
  EXPECT_EQ(SetupRciTable[76].command, nullptr);
  for (size_t i = 0; i < debugRows.size(); ++i) {
    EXPECT_EQ(DebugRciTable[i].command, commandOf(debugRows[i])) << i;
    expectRow(first + 76 + static_cast<int>(i), commandOf(debugRows[i]));
  }
  EXPECT_EQ(DebugRciTable[52].command, nullptr);
  EXPECT_EQ(DebugRciTable[0].handler, DebugRciTable[27].handler) << ":debug:keypress and :debug:key";
  // The identity table comes later (after the hardware services' tables),
  // its three rows together.
  const int identity = findRow(first + 128, ":options:serial?");
  ASSERT_GE(identity, first + 128);
  expectRow(identity + 1, ":options:man?");
  expectRow(identity + 2, ":options:model?");
  lua_pop(L, 1);

  std::vector<Row> rows = setupRows;
  rows.insert(rows.end(), debugRows.begin(), debugRows.end());
  // The peer answers the two time queries without their completions, and
  // completes nothing: the armed code can be seen after each statement.
  for (const Row& row : rows)
    if (row.armed != 0) sim_->RemoveAnswer(row.armed);
  sim_->SetAnswer(0x10091, [](peersim::PeerSimulator& s, const peersim::Message&) { s.Send(0x10092, {45}); });
  sim_->SetAnswer(0x10094, [](peersim::PeerSimulator& s, const peersim::Message&) { s.Send(0x10095, {25}); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    if (row.answerFor != 0) sim_->SetAnswerText(row.answerFor, row.answer);
    size_t from = sim_->ReceivedCount();
    size_t localFrom = local_->Count();
    std::string chunk = "r = nil; r = " + row.statement;
    size_t space = row.statement.find(' ');
    std::string command = row.statement.substr(0, space);
    if (command.find(":7Q") != std::string::npos) {
      // A component that starts with a digit is no RCI statement token: the
      // row is reached through the dispatch function itself.
      std::string args = space == std::string::npos ? "" : row.statement.substr(space + 1);
      chunk = "RciArgs = {" + args + "}; RciResult = nil; main_interp('" + command + "'); r = RciResult";
    }
    ASSERT_EQ(Run(chunk), "");
    std::string result = Global("r");
    if (row.answerFor != 0 && !std::regex_match(result, std::regex(row.result))) {
      // On a loaded host the peer's answer may come after the statement's
      // fixed wait; the statement run again reads what the answer stored.
      ASSERT_EQ(Run(chunk), "");
      result = Global("r");
    }
    EXPECT_TRUE(std::regex_match(result, std::regex(row.result))) << "[" << result << "]";
    EXPECT_EQ(g_NeedSemArmed.load(), row.armed != 0);
    // The database service completes its save at once.
    if (row.armed != cmd::DATABASE_SAVE) {
      EXPECT_EQ(g_NeedSemId.load(), row.armed);
    }
    if (row.code != 0) {
      auto m = row.dest == 0 ? local_->WaitFor(row.code, localFrom) : Next(row.code, from);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->Destination(), static_cast<uint32_t>(row.dest));
      for (size_t w = 0; w < row.words.size(); ++w)
        EXPECT_EQ(m->Word(static_cast<uint32_t>(w)), row.words[w]) << "word " << w;
      if (row.textAt >= 0) {
        EXPECT_EQ(m->Text(static_cast<uint32_t>(row.textAt)), row.text);
      }
    }
    ResetHandOff();
    SetNeedSemTimeoutMs(5000);
  }
}

TEST_F(SetupCommands, RemoteOutputsSetTheirBitOnlyForZero) {
  fpga_->ClearPreset(kRemoteLinesRegister);
  FpgaWrite(kRemoteLinesRegister, 0xF0000);
  ASSERT_EQ(Run(":setup:rem:out30 0"), "");
  EXPECT_EQ(FpgaRead(kRemoteLinesRegister), 0xF0008u);
  ASSERT_EQ(Run(":setup:rem:out30 1"), "");
  EXPECT_EQ(FpgaRead(kRemoteLinesRegister), 0xF0000u);
  ASSERT_EQ(Run(":setup:rem:out41 0; :setup:rem:out29 0; :setup:rem:out15 0"), "");
  EXPECT_EQ(FpgaRead(kRemoteLinesRegister), 0xF0007u);
  ASSERT_EQ(Run(":setup:rem:out29 2"), "");
  EXPECT_EQ(FpgaRead(kRemoteLinesRegister), 0xF0005u) << "2 clears as 1 does";
}

TEST_F(SetupCommands, FpgaDebugCommandsStayInsideTheWindow) {
  fpga_->ClearTrace();
  size_t from = sim_->ReceivedCount();
  LogCapture log(LOG_ERROR);
  for (const char* bad : {"r = :debug:fpga:read? 0x29F00004", "r = :debug:fpga:read? 0x29000102",
                          "r = :debug:fpga:read? 0x10", "r = :debug:fpga:read? -4", "r = :debug:fpga:read? 'x'",
                          ":debug:fpga:write 0x29F00004, 1", ":debug:fpga:write 0x29000002, 1",
                          ":debug:fpga:write 0xFFFFFFFC, 1"}) {
    ASSERT_EQ(Run(std::string("r = nil; ") + bad), "") << bad;
    EXPECT_EQ(Global("r"), "nil") << bad;
  }
  EXPECT_TRUE(fpga_->Trace().empty()) << "nothing was written";
  std::string out = log.Take();
  EXPECT_NE(out.find("address 0x29F00004 is not a 4-byte aligned register of the FPGA window"), std::string::npos)
      << out;
  ASSERT_TRUE(Eventually([&] { return Prints(from).size() == 8; }));
  // The last register of the window is inside.
  ASSERT_EQ(Run(":debug:fpga:write 0x29F00000, 0x12345678; r = :debug:fpga:read? 0x29F00000"), "");
  EXPECT_EQ(Global("r"), "n:305419896");
}

TEST_F(SetupCommands, StackDumpsStayWithinTheHandlersStack) {
  size_t from = sim_->ReceivedCount();
  ASSERT_EQ(Run(":debug:lua:dumpnum 1000"), "");
  ASSERT_EQ(Run(":debug:lua:dumpnum 0"), "");
  ASSERT_EQ(Run(":debug:lua:dumpnum -5"), "");
  ASSERT_TRUE(Eventually([&] { return Prints(from).size() == 3; }));
  for (const auto& m : Prints(from)) EXPECT_EQ(m.Text(0), "\n") << "only the final line end";
}

TEST_F(SetupCommands, StatusbarEventsAndTheirRange) {
  struct Case {
    int n;
    uint32_t code;
    uint32_t word;
  } cases[] = {{0, cmd::REC_DEBUG_STATUSBAR_MESSAGE, 1},  {1, cmd::GEN_DEBUG_STATUSBAR_MESSAGE, 1},
               {2, cmd::RFPOWER_DEBUG_STATUSBAR_MESSAGE, 1}, {3, cmd::GEN_DEBUG_WARNING_GENLOCK, 1},
               {4, cmd::REC_GEN_DEBUG_WARNING_RECLOCK, 1}, {5, cmd::GEN_DEBUG_WARNING_GENLOCK, 0},
               {6, cmd::REC_GEN_DEBUG_WARNING_RECLOCK, 0}, {7, cmd::SETUP_TEMP_RTN, Bits(95.0f)},
               {8, cmd::SETUP_TEMP_RTN, Bits(85.0f)},      {9, cmd::SETUP_TEMP_RTN, Bits(-20.0f)},
               {10, cmd::SETUP_BATTERY_TEMP_RTN, Bits(53.0f)}};
  for (const Case& c : cases) {
    size_t from = sim_->ReceivedCount();
    ASSERT_EQ(Run(":debug:statusbar:message " + std::to_string(c.n)), "");
    auto m = Next(c.code, from);
    ASSERT_TRUE(m.has_value()) << c.n;
    EXPECT_EQ(m->Word(0), c.word) << c.n << " " << FloatOf(m->Word(0));
  }
  size_t before = sim_->ReceivedCount();
  ASSERT_EQ(Run("r = nil; r = :debug:statusbar:message 11; :debug:freeze:screen 0"), "");
  ASSERT_TRUE(Next(kFreezeScreen, before).has_value());
  EXPECT_EQ(sim_->ReceivedCount(), before + 1) << "11 sends nothing";
  EXPECT_EQ(Global("r"), "nil");
}

TEST_F(SetupCommands, DrivebyPttArmsTheCodeItSendsSoTheNextStatementGoesOn) {
  SetNeedSemTimeoutMs(2000);
  LogCapture log(LOG_ERROR);
  size_t from = sim_->ReceivedCount();
  ASSERT_EQ(Run(":setup:driveby:ptt 2; :setup:driveby:ptt 1; :setup:nfs:cal_dir"), "");
  EXPECT_EQ(WaitNeedSem(), 0);
  ASSERT_TRUE(Next(0x80009D, from).has_value());
  ASSERT_TRUE(Next(0x80009C, from).has_value());
  std::string out = log.Take();
  EXPECT_EQ(out.find("no completion"), std::string::npos) << out;
  EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
}

TEST_F(SetupCommands, DateNewAsksForTheDayAtTheCurrentTimeOfDay) {
  size_t from = sim_->ReceivedCount();
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(Run(":setup:date:new 1, 0, 2010"), "");
  auto m = Next(kSetClock, from);
  ASSERT_TRUE(m.has_value());
  std::time_t asked = static_cast<std::time_t>(static_cast<int32_t>(m->Word(0)));
  std::tm a{}, now{};
  localtime_r(&asked, &a);
  localtime_r(&before, &now);
  EXPECT_EQ(a.tm_year, 110);
  EXPECT_EQ(a.tm_mon, 0);
  EXPECT_EQ(a.tm_mday, 1);
  EXPECT_EQ(a.tm_hour, now.tm_hour);
}

TEST_F(SetupCommands, PasswordQueryNeverPrintsThePassword) {
  sim_->SetAnswerText(kFtpPasswordQuery, "Hunter2secret");
  sim_->SetAnswerText(kFtpUserQuery, "operator");
  LogCapture log(LOG_TRACE | LOG_ERROR);
  ASSERT_EQ(Run("p = :setup:ftp:password?; u = :setup:ftp:user?"), "");
  std::string out = log.Take();
  EXPECT_EQ(Global("p"), "s:Hunter2secret");
  EXPECT_EQ(out.find("Hunter2secret"), std::string::npos) << out;
  EXPECT_NE(out.find("get_ftp_pass done ******** "), std::string::npos) << out;
  EXPECT_NE(out.find("get_ftp_user done operator "), std::string::npos) << out;
}

// The peer's float temperatures become whole numbers without undefined
// conversions: NaN is 0, huge values stop at the ends of 32 bits.
TEST_F(SetupCommands, TemperatureAnswersOutsideTheIntegerRange) {
  struct Case {
    const char* peer;
    const char* expected;
  };
  const Case cases[] = {{"nan", "n:0"}, {"1e30", "n:2147483647"}, {"-inf", "n:-2147483648"}, {"-7.9", "n:-7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    sim_->SetAnswerText(cmd::SETUP_TEMP_QRY, c.peer);
    sim_->SetAnswerText(cmd::SETUP_BATTERY_TEMP_QRY, c.peer);
    ASSERT_EQ(Run("i = :setup:temp:internal?; r = :setup:temp:remote?; b = :setup:temp:battery?"), "");
    EXPECT_EQ(Global("i"), c.expected);
    EXPECT_EQ(Global("r"), c.expected);
    EXPECT_EQ(Global("b"), c.expected);
  }
}

TEST_F(SetupCommands, IdentityQueries) {
  ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, "7Q50-000123"));
  ASSERT_TRUE(Eventually([] { return g_Setup->get_serial_number() == "7Q50-000123"; }));
  ASSERT_EQ(Run("m = :options:man?; s = :options:serial?; a = :options:model?"), "");
  EXPECT_EQ(Global("m"), "s:Veltrano");
  EXPECT_EQ(Global("s"), "s:7Q50-000123");
  EXPECT_EQ(Global("a"), "s:B2ZZ") << "revision 10";
  fpga_->Preset(kPttInputRegister, 0x92000000);
  ASSERT_EQ(Run("a = :options:model?"), "");
  EXPECT_EQ(Global("a"), "s:7Q50") << "revision 9";
  fpga_->Preset(kPttInputRegister, 0xF0000000);
  EXPECT_STREQ(GetModelName(), "B2ZZ");
}

}  // namespace
