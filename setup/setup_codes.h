// Message codes of the setup service that the command-code catalog does not
// name: requests to the peer, the peer's answers and reports, and the one-way
// settings. Named codes (SETUP_TEMP_RTN, DATABASE_USB_SAVE, ...) are in
// framework/command_codes.h.
#pragma once

#include <cstdint>

namespace setup_code {

// Answered items: request to the peer, answer from it.
constexpr uint32_t kCfVersionQuery = 0x10011, kCfVersion = 0x10010;
// In the Query pairs, the answer code is just below the query code, e.g. 0x10011 asks and 0x10010
// answers. In the Read pairs further down, the value code is one above the read code.
constexpr uint32_t kFtpServerQuery = 0x10078, kFtpServer = 0x10077;
// The FTP user, password and file-path codes lie in the 0x2000xxxx range. Within each pair, the
// answer is still numbered below its request.
constexpr uint32_t kFtpUserQuery = 0x2000001F, kFtpUser = 0x2000001C;
constexpr uint32_t kFtpPasswordQuery = 0x20000020, kFtpPassword = 0x2000001D;
constexpr uint32_t kFtpFilePathQuery = 0x2000001E, kFtpFilePath = 0x2000001B;
// Only the request is named here; its answer code is the GENERAL_STRRCL_LIST_RESP entry of the
// command-code catalog.
constexpr uint32_t kStrrclListQuery = 0x80006F;  // answer: GENERAL_STRRCL_LIST_RESP
constexpr uint32_t kBatteryStatusQuery = 0x10049, kBatteryStatus = 0x10048;
constexpr uint32_t kBatteryRemainingQuery = 0x1004B, kBatteryRemaining = 0x1004A;
// Each peripheral is reached through three consecutive codes: its write code (listed further
// down), then its read code, then its value code.
constexpr uint32_t kLedRead = 0x10061, kLedValue = 0x10062;
constexpr uint32_t kRtcRead = 0x10064, kRtcValue = 0x10065;
constexpr uint32_t kEepromRead = 0x10067, kEepromValue = 0x10068;
constexpr uint32_t kSensorRead = 0x1006D, kSensorValue = 0x1006E;
constexpr uint32_t kBatteryRead = 0x10070, kBatteryValue = 0x10071;
constexpr uint32_t kClockRead = 0x10073, kClockValue = 0x10074;
// The light-sensor getters have no answer partner in this file. Each getter is one above its
// setter, e.g. kLsensorSetMode 0x800058 and kLsensorGetMode 0x800059; GetLux has no setter.
constexpr uint32_t kLsensorGetLux = 0x800057, kLsensorGetMode = 0x800059, kLsensorGetMax = 0x80005B;
constexpr uint32_t kLsensorGetMin = 0x80005D, kLsensorGetBklt = 0x80005F, kLsensorGetCtrs = 0x800061;

// Reports from the peer (or local services) handled by the command thread.
constexpr uint32_t kSendMfioVersion = 0x1001A;
// These arrive as reports rather than as answers to a pair above. They are listed by rising code,
// ending with two 0x80xxxx codes.
constexpr uint32_t kFindScreenPath = 0x1001F;
constexpr uint32_t kSerialNumber = 0x10022;
constexpr uint32_t kPpcMacAddress = 0x10023;
constexpr uint32_t kCfMacAddress = 0x10026;
constexpr uint32_t kPeerPrint = 0x10029;
constexpr uint32_t kPresetList = 0x1002F;
constexpr uint32_t kCurrentTime = 0x10037;
constexpr uint32_t kSendActiveTime = 0x1003A;
constexpr uint32_t kActiveTimeRecalled = 0x1003B;
constexpr uint32_t kAskTemperature = 0x1004C;
constexpr uint32_t kAskBatteryTemperature = 0x1004D;
// kSleepTimeValue and kPowerDownValue are each one above the sleep-time and power-down query codes
// 0x10091 and 0x10094 that setup_commands.cpp sends.
constexpr uint32_t kSleepTimeValue = 0x10092;
constexpr uint32_t kPowerDownValue = 0x10095;
constexpr uint32_t kShutdownTimerError = 0x10097;
// kReportDiskUsage 0x100B1 is one above kDiskUsage 0x100B0, which this processor sends.
constexpr uint32_t kReportDiskUsage = 0x100B1;
constexpr uint32_t kReportVersions = 0x100E2;
constexpr uint32_t kKeyPressed = 0x100F7;
constexpr uint32_t kKeyLogState = 0x100F8;
constexpr uint32_t kIdnText = 0x100FA;
constexpr uint32_t kConfigurationReport = 0x100FD;
constexpr uint32_t kRfCpldVersionWord = 0x800019;
constexpr uint32_t kScreenSaveStatus = 0x800062;

// What this processor sends.
constexpr uint32_t kPpcVersion = 0x10012;
constexpr uint32_t kFpgaVersion = 0x10013;
constexpr uint32_t kRfCpldVersion = 0x10017;
constexpr uint32_t kMfioVersion = 0x10019;
constexpr uint32_t kSetPpcMacAddress = 0x10025;
constexpr uint32_t kSetCfMacAddress = 0x10028;
constexpr uint32_t kSetClock = 0x10039;
constexpr uint32_t kActiveTimeText = 0x1003C;
// kLoadPreset 0x1002E is one below the kPresetList report 0x1002F.
constexpr uint32_t kLoadPreset = 0x1002E;
constexpr uint32_t kSetFtpServer = 0x10079;
constexpr uint32_t kSetFtpUser = 0x20000019;
constexpr uint32_t kSetFtpPassword = 0x2000001A;
constexpr uint32_t kSetFtpFilePath = 0x2000000E;
// These write codes line up with the read codes above: write, read and value form three
// consecutive codes, e.g. 0x10060, 0x10061 and 0x10062 for the LEDs.
constexpr uint32_t kLedWrite = 0x10060, kRtcWrite = 0x10063, kEepromWrite = 0x10066;
constexpr uint32_t kSensorWrite = 0x1006C, kBatteryWrite = 0x1006F, kClockWrite = 0x10072;
// Each light-sensor setter is one below its getter; kLsensorDebug 0x8000FE stands apart and has no
// getter.
constexpr uint32_t kLsensorSetMode = 0x800058, kLsensorSetMax = 0x80005A, kLsensorSetMin = 0x80005C;
constexpr uint32_t kLsensorSetBklt = 0x80005E, kLsensorSetCtrs = 0x800060, kLsensorDebug = 0x8000FE;
constexpr uint32_t kFreezeScreen = 0x800051, kFreezeReading = 0x800052;
constexpr uint32_t kSetConfiguration = 0x100FE;
// Recall is numbered one below save.
constexpr uint32_t kSaveSystemSettings = 0x100DF, kRecallSystemSettings = 0x100DE;
constexpr uint32_t kSpiScheduleRfVersion = 0x10003F, kSpiScheduleVersionRegister = 0x100056;
constexpr uint32_t kDiskUsage = 0x100B0, kRamUsage = 0x100B2;
constexpr uint32_t kCpuLoad = 0x100F6;

}  // namespace setup_code
